import QtQuick
import Ormiva

// A compact number with a decrease and an increase button. The buttons set `value`
// within [from, to]; the stepper takes no keys of its own.
Rectangle {
    id: stepper

    property real value: 0
    property real from: 0
    property real to: 100
    property real step: 1
    // What the number is; used in the buttons' help and accessibility names.
    property string title
    // Value → shown text; the default truncates toward zero.
    property var format: StepperRules.defaultFormat

    implicitWidth: row.implicitWidth + 8
    implicitHeight: 26
    radius: 6
    color: Theme.surface3

    Row {
        id: row
        x: 4
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        IconButtonStyle {
            objectName: "decrease"
            anchors.verticalCenter: parent.verticalCenter
            symbol: "minus"
            enabled: StepperRules.canDecrease(stepper.value, stepper.from)
            Accessible.name: "Decrease " + stepper.title.toLowerCase()
            onClicked: stepper.value = StepperRules.decreased(stepper.value, stepper.from, stepper.step)
            OptionalHelp { text: "Decrease " + stepper.title.toLowerCase() }
        }

        Text {
            objectName: "valueText"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(40, implicitWidth)
            text: stepper.format(stepper.value)
            textFormat: Text.PlainText
            font: QV.Font.monoSmall
            color: Theme.text
            horizontalAlignment: Text.AlignHCenter
        }

        IconButtonStyle {
            objectName: "increase"
            anchors.verticalCenter: parent.verticalCenter
            symbol: "plus"
            enabled: StepperRules.canIncrease(stepper.value, stepper.to)
            Accessible.name: "Increase " + stepper.title.toLowerCase()
            onClicked: stepper.value = StepperRules.increased(stepper.value, stepper.to, stepper.step)
            OptionalHelp { text: "Increase " + stepper.title.toLowerCase() }
        }
    }
}
