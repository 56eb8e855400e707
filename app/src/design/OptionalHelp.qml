import QtQuick
import QtQuick.Controls
import Ormiva

// A hover tooltip over its parent when the text is present and not empty; nothing otherwise.
Item {
    id: help

    property var text: undefined

    readonly property bool shown: text !== undefined && text !== null && String(text).length > 0

    anchors.fill: parent

    HoverHandler {
        id: hover
        enabled: help.shown
    }

    ToolTip.visible: shown && hover.hovered
    ToolTip.text: shown ? String(text) : ""
    ToolTip.delay: 600
}
