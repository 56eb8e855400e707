import QtQuick
import Ormiva

// The keyboard focus ring: a 2-point accent outline inside the control's edge,
// shown only while the user navigates with the keyboard. Place it as the last child
// of the control it rings.
Item {
    id: ring

    // Absent: the ring follows its parent's own keyboard focus. Present: this value.
    property var focused: undefined
    property real radius: 6

    readonly property bool hasFocus: focused === undefined ? (parent ? parent.activeFocus : false) : !!focused

    objectName: "focusRing"
    anchors.fill: parent
    // Reads the keyboard state first: that creates its watcher before the first key arrives.
    visible: KeyboardInput.navigating && hasFocus
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: Math.min(ring.radius, width / 2, height / 2)
        color: "transparent"
        border.width: 2
        border.color: Theme.accent
    }
}
