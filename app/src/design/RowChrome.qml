import QtQuick
import QtQuick.Layouts
import Ormiva

// A 30-point list row: hover and selection background behind the caller's content.
// The whole rectangle takes hover and clicks.
Item {
    id: chrome

    property bool selected: false
    property real indent: 0
    readonly property bool hovering: hover.hovered
    default property alias content: row.data

    signal clicked()

    implicitHeight: 30
    height: 30

    // Hover fades in and out; selection, drawn over it, changes at once.
    Rectangle {
        anchors.fill: parent
        radius: 6
        color: Theme.hover
        opacity: chrome.hovering ? 1 : 0
        Behavior on opacity {
            NumberAnimation { duration: QV.Motion.fast.duration; easing.type: QV.Motion.fast.easing }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 6
        color: Theme.surface2
        visible: chrome.selected
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: chrome.indent + 12
        anchors.rightMargin: 12
        spacing: 8
    }

    HoverHandler { id: hover }
    TapHandler { onTapped: chrome.clicked() }
}
