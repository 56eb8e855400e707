import QtQuick
import QtQuick.Templates as T
import Ormiva

// The standard text button: primary, secondary or danger, in two sizes.
T.AbstractButton {
    id: control

    property string kind: "secondary"
    property bool small: false

    readonly property color labelColor: kind === "primary" ? Theme.primaryText
                                        : kind === "danger" ? Theme.danger : Theme.text
    readonly property color fill: kind === "primary" ? (hovered ? Theme.primaryHover : Theme.primaryFill)
                                  : (hovered ? Theme.hover : Theme.surface3)

    hoverEnabled: true
    font: small ? QV.Font.caption : QV.Font.label
    leftPadding: small ? 8 : 12
    rightPadding: leftPadding
    topPadding: small ? 4 : 8
    bottomPadding: topPadding
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    Accessible.name: text

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.labelColor
        opacity: control.enabled ? 1 : 0.45
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: 6
        color: control.fill
        opacity: control.enabled ? 1 : 0.5
        Behavior on color {
            ColorAnimation { duration: QV.Motion.fast.duration; easing.type: QV.Motion.fast.easing }
        }
    }

    ControlFocus { radius: 6 }
}
