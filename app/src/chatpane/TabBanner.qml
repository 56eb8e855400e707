import QtQuick
import QtQuick.Layouts
import Ormiva

// A banner that sits on what follows it like a tab: rounded at the top, square at the
// bottom, 40 high, an icon, its text and its controls.
Rectangle {
    id: banner

    property string symbol
    property string text
    default property alias controls: row.data

    implicitHeight: 40
    radius: 10
    color: Theme.surface2

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: parent.radius
        color: parent.color
    }

    RowLayout {
        id: row
        x: 16
        width: parent.width - 32
        height: parent.height
        spacing: 12

        QVIcon {
            name: banner.symbol
            size: 11
            weight: Font.Medium
            color: Theme.textMuted
        }
        Text {
            objectName: "bannerText"
            text: banner.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            // Whole pixels: the layout snaps widths to them, and a fraction short elides the last word.
            Layout.preferredWidth: Math.ceil(implicitWidth)
            Layout.maximumWidth: Math.ceil(implicitWidth)
            Layout.fillWidth: true
            font: QV.Font.body
            color: Theme.text
        }
    }
}
