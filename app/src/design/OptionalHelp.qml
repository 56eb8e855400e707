import QtQuick
import QtQuick.Controls
import Ormiva

// Hover help over its parent while its text is present and not empty; nothing otherwise. The
// text is drawn as plain text: it may come from outside (commands, tool names, paths) and must
// never be read as markup. `monospaced` shows code in the code font. Drawn in the theme's colours.
Item {
    id: help

    property var text: undefined
    property bool monospaced: false
    property real maximumWidth: 520
    // Where the tip's corner stands, in this item's coordinates; centred above it when absent.
    property var at: undefined

    readonly property bool shown: text !== undefined && text !== null && String(text).length > 0

    anchors.fill: parent

    HoverHandler {
        id: hover
        enabled: help.shown
        onHoveredChanged: if (hovered) tipLoader.active = true
    }

    // The tip is built when the pointer first rests here: a list of cards or rows holds many
    // helps, and building every popup up front costs more than the rows themselves.
    Loader {
        id: tipLoader
        active: false
        sourceComponent: ToolTip {
            id: tip
            objectName: "help"
            parent: help
            visible: hover.hovered && help.shown
            delay: 600
            width: Math.min(implicitWidth, help.maximumWidth)
            x: help.at !== undefined ? help.at.x : (help.width - width) / 2
            y: help.at !== undefined ? help.at.y : -implicitHeight - 3
            contentItem: Text {
                text: help.shown ? String(help.text) : ""
                textFormat: Text.PlainText
                wrapMode: help.monospaced ? Text.WrapAnywhere : Text.Wrap
                font: help.monospaced ? QV.Font.monoSmall : tip.font
                color: Theme.text
            }
            // The style's background follows its own palette, which a popup does not always take
            // from the window when the appearance changes: the theme's, as the text.
            background: Rectangle {
                objectName: "helpBackground"
                color: Theme.surface3
                border.color: Theme.border
                radius: 4
            }
        }
    }
}
