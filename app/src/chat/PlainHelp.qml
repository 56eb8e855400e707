import QtQuick
import QtQuick.Controls
import Ormiva

// Hover help over its parent, drawn as plain text in the theme's colours: the texts it
// shows (commands, tool names) come from outside and must never be read as markup.
Item {
    id: help

    property string text

    anchors.fill: parent

    HoverHandler {
        id: hover
        enabled: help.text !== ""
    }

    ToolTip {
        objectName: "plainHelp"
        visible: hover.hovered && help.text !== ""
        delay: 600
        width: Math.min(implicitWidth, 520)
        contentItem: Text {
            text: help.text
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            font: QV.Font.monoSmall
            color: Theme.text
        }
        background: Rectangle {
            radius: 6
            color: Theme.surface2
            border.color: Theme.border
        }
    }
}
