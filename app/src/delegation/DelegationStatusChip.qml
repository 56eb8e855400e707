import QtQuick
import Ormiva

// A delegation's status at a glance: a dot that pulses while work is under way and the
// status label, both in the status's colour, on a faint capsule of that colour. `status` is
// a Delegation::Status value; a failure reason is text from an engine, drawn plain.
Rectangle {
    id: chip

    property var status

    readonly property color tint: Theme[chipModel.colorName]

    implicitWidth: dot.width + 4 + label.implicitWidth + 16
    implicitHeight: Math.max(dot.height, label.implicitHeight) + 4
    radius: height / 2
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.12)
    Accessible.role: Accessible.StaticText
    Accessible.name: chipModel.label

    DelegationStatusChipModel {
        id: chipModel
        status: chip.status
    }

    StatusDot {
        id: dot
        objectName: "statusDot"
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        color: chip.tint
    }
    PulseModifier {
        target: dot
        active: chipModel.pulses
    }
    Text {
        id: label
        objectName: "statusLabel"
        x: dot.x + dot.width + 4
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, chip.width - x - 8)
        text: chipModel.label
        textFormat: Text.PlainText
        maximumLineCount: 1
        elide: Text.ElideRight
        font: QV.Font.badge
        color: chip.tint
    }
}
