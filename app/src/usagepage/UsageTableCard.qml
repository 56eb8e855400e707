import QtQuick
import QtQuick.Layouts
import Ormiva

// A usage table: its caption (when it has one) over a card holding the header row, then the data
// rows, then the empty text while there are no rows.
ColumnLayout {
    id: table

    property string caption
    property var columns: []
    property bool empty: false
    property string emptyText: "No turns in this range"
    default property alias rows: body.data

    spacing: 8

    UsageCaption {
        visible: table.caption !== ""
        text: table.caption
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight
        radius: 10
        color: Theme.surface2

        ColumnLayout {
            id: card
            width: parent.width
            spacing: 0

            UsageTableHeader {
                Layout.fillWidth: true
                columns: table.columns
            }
            ColumnLayout {
                id: body
                Layout.fillWidth: true
                spacing: 0
            }
            Text {
                objectName: "tableEmpty"
                Layout.fillWidth: true
                Layout.margins: 12
                visible: table.empty
                text: table.emptyText
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.textMuted
            }
        }
    }
}
