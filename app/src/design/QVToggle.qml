import QtQuick
import QtQuick.Templates as T
import Ormiva

// The on/off switch. It has no label: put the text beside it and name the switch
// for accessibility. Activating it flips `isOn`.
T.AbstractButton {
    id: control

    property bool isOn: false
    property bool compact: false

    readonly property bool animated: !QV.Motion.reduced

    padding: 0
    implicitWidth: compact ? 28 : 34
    implicitHeight: compact ? 16 : 20
    onClicked: isOn = !isOn

    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: isOn
    Accessible.description: isOn ? "On" : "Off"

    background: Rectangle {
        radius: height / 2
        color: control.isOn ? Theme.accent : control.compact ? Theme.borderStrong : Theme.surface3
        // An outline keeps the track in sight on a card of the same surface (settings groups).
        border.width: control.isOn || control.compact ? 0 : 1
        border.color: Theme.borderStrong
        Behavior on color {
            enabled: control.animated
            ColorAnimation { duration: QV.Motion.fast.duration; easing.type: QV.Motion.fast.easing }
        }
    }

    contentItem: Item {
        Rectangle {
            objectName: "knob"
            width: control.height - 4
            height: width
            radius: width / 2
            y: 2
            x: control.isOn ? control.width - width - 2 : 2
            color: "white"
            Behavior on x {
                enabled: control.animated
                NumberAnimation { duration: QV.Motion.fast.duration; easing.type: QV.Motion.fast.easing }
            }
        }
    }

    ControlFocus { radius: 999 }
}
