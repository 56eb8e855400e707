import QtQuick
import QtQuick.Templates as T
import Ormiva

// A 20 × 20 button showing one symbol; the whole square takes clicks.
T.AbstractButton {
    id: control

    property string symbol
    property bool active: false

    hoverEnabled: true
    padding: 0
    implicitWidth: 20
    implicitHeight: 20
    Accessible.name: symbol

    contentItem: Item {
        QVIcon {
            anchors.centerIn: parent
            name: control.symbol
            size: 11
            weight: Font.Medium
            color: control.active ? Theme.accent : control.hovered ? Theme.text : Theme.textMuted
        }
    }

    background: Item {
        // Hover fades in and out; a press shows at once.
        Rectangle {
            anchors.fill: parent
            radius: 4
            color: Theme.hover
            opacity: control.hovered ? 1 : 0
            Behavior on opacity {
                NumberAnimation { duration: QV.Motion.fast.duration; easing.type: QV.Motion.fast.easing }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 4
            color: Theme.hover
            visible: control.pressed && !control.hovered
        }
    }

    ControlFocus { radius: 4 }
}
