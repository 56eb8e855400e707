import QtQuick
import QtQuick.Layouts
import Ormiva

// The title line above a list section, with the caller's content at its trailing edge.
Item {
    id: header

    property string title
    default property alias trailing: trailingRow.data

    implicitWidth: row.implicitWidth + 32
    implicitHeight: row.implicitHeight + 4

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 16
        anchors.rightMargin: 16

        Text {
            text: header.title
            textFormat: Text.PlainText
            font: QV.Font.section
            color: Theme.textMuted
        }
        Item { Layout.fillWidth: true }
        Row {
            id: trailingRow
            spacing: 8
        }
    }
}
