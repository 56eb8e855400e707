import QtQuick
import QtQuick.Controls
import Ormiva

// The scroll bar of panes and the transcript in the theme's colours: a thin handle shown while the view
// scrolls or the pointer is on it.
ScrollBar {
    id: bar

    policy: ScrollBar.AsNeeded
    padding: 2

    contentItem: Rectangle {
        implicitWidth: 6
        implicitHeight: 6
        radius: 3
        color: Theme.textMuted
        opacity: bar.pressed ? 0.8 : bar.active || bar.hovered ? 0.5 : 0
        Behavior on opacity {
            NumberAnimation { duration: QV.Motion.fast.duration; easing.type: QV.Motion.fast.easing }
        }
    }
    background: Item {}
}
