import QtQuick
import Ormiva

// The accent ring over a card while the keyboard focus ring shows: it fades in and out and
// never takes a click.
Rectangle {
    id: ring

    property bool shown: false

    objectName: "keyboardFocusRing"
    anchors.fill: parent
    radius: 10
    color: "transparent"
    border.width: 2
    border.color: Theme.accent
    opacity: shown ? 1 : 0
    Accessible.ignored: true

    Behavior on opacity {
        NumberAnimation { duration: QV.Motion.normal.duration; easing.type: QV.Motion.normal.easing }
    }
}
