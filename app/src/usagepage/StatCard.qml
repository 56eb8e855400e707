import QtQuick
import QtQuick.Layouts
import Ormiva

// One figure of the usage page: its symbol and title, the figure, and a line or two that explain
// it. Carries no action.
Rectangle {
    id: card

    property string title
    property string value
    property string detail
    property string symbol

    implicitHeight: column.implicitHeight + 24
    radius: 10
    color: Theme.surface2

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 4

        RowLayout {
            spacing: 4
            QVIcon {
                name: card.symbol
                size: QV.Font.icon.pointSize
                color: Theme.textMuted
            }
            Text {
                objectName: "statTitle"
                text: card.title
                textFormat: Text.PlainText
                font: QV.Font.section
                color: Theme.textMuted
            }
        }
        Text {
            objectName: "statValue"
            text: card.value
            textFormat: Text.PlainText
            font: QV.Font.title
            color: Theme.text
        }
        Text {
            objectName: "statDetail"
            Layout.fillWidth: true
            // A card as tall as its neighbours keeps its lines at the top.
            Layout.fillHeight: true
            verticalAlignment: Text.AlignTop
            text: card.detail
            textFormat: Text.PlainText
            font: QV.Font.caption
            color: Theme.textMuted
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
}
