import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// The form that creates or edits a routine of the page's agent: name, prompt, cadence, the
// one-off date with the moment it names, the hour and weekday, Cancel and Save. Its fields live
// in the page (RoutinesPage), which also decides whether they can be saved.
ColumnLayout {
    id: form

    required property RoutinesPage page

    objectName: "routineForm"
    spacing: 12

    component Field: TextField {
        Layout.fillWidth: true
        padding: 8
        placeholderTextColor: Theme.textFaint
        font: QV.Font.body
        color: Theme.text
        background: Rectangle {
            radius: 6
            color: Theme.surface2
        }
    }
    component FieldLabel: Text {
        font: QV.Font.caption
        color: Theme.textMuted
    }

    Text {
        objectName: "routineFormTitle"
        text: form.page.formTitle
        font: QV.Font.bodyMedium
        color: Theme.text
    }

    Field {
        objectName: "routineNameField"
        placeholderText: "Routine name"
        text: form.page.name
        onTextEdited: form.page.name = text
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 120
        radius: 6
        color: Theme.surface2
        ScrollView {
            anchors.fill: parent
            TextArea {
                id: promptEditor
                objectName: "routinePromptField"
                padding: 8
                text: form.page.prompt
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font: QV.Font.body
                color: Theme.text
                background: null
                Accessible.name: "Routine prompt"
                onTextChanged: if (text !== form.page.prompt) form.page.prompt = text
            }
        }
        // Over the editor's top corner; clicks go through to the editor.
        Text {
            objectName: "routinePromptPlaceholder"
            visible: form.page.prompt === ""
            x: 12
            y: 12
            text: "Describe the work this routine should do"
            font: QV.Font.body
            color: Theme.textFaint
            enabled: false
        }
    }

    Field {
        id: dateField
        objectName: "routineDateField"
        visible: form.page.cadence === "once"
        placeholderText: "tomorrow 9:00, 2026-09-08 14:30, or in 2 hours"
        text: form.page.onceText
        Accessible.name: "Run date and time"
        onTextEdited: form.page.onceText = text
        ControlFocus { focused: dateField.activeFocus; radius: 6 }
    }
    Text {
        objectName: "routineDateLine"
        visible: form.page.cadence === "once"
        text: form.page.dateLine
        textFormat: Text.PlainText
        font: QV.Font.caption
        color: form.page.dateLineFails ? Theme.danger : Theme.textMuted
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        FieldLabel { text: "Cadence" }
        Dropdown {
            objectName: "routineCadence"
            style: "plain"
            menuWidth: 240
            text: "Cadence"
            items: form.page.cadenceItems.map(item => Object.assign({ id: "cadence:" + item.key }, item,
                                                                    { action: () => form.page.chooseCadence(item.key) }))
            DropdownChrome { text: form.page.cadenceTitle }
        }
        Dropdown {
            objectName: "routineWeekday"
            visible: form.page.cadence === "weekly"
            style: "plain"
            menuWidth: 240
            text: "Weekday"
            items: form.page.weekdayItems.map(item => Object.assign({ id: "weekday:" + item.key }, item,
                                                                    { action: () => form.page.weekday = item.key }))
            DropdownChrome { text: form.page.weekdayName }
        }
        FieldLabel {
            visible: form.page.cadence === "daily" || form.page.cadence === "weekly"
            text: "Hour"
        }
        QVStepper {
            objectName: "routineHour"
            visible: form.page.cadence === "daily" || form.page.cadence === "weekly"
            from: 0
            to: 23
            step: 1
            title: "Hour of day"
            value: form.page.hour
            format: value => String(Math.trunc(value)).padStart(2, "0") + ":00"
            Accessible.name: "Hour of day"
            // The buttons set the value; the page keeps it, and the stepper follows the page again.
            onValueChanged: if (value !== form.page.hour) {
                form.page.hour = value
                value = Qt.binding(() => form.page.hour)
            }
        }
        Item { Layout.fillWidth: true }
        QVButtonStyle {
            objectName: "cancelRoutine"
            small: true
            text: "Cancel"
            onClicked: form.page.cancelForm()
        }
        QVButtonStyle {
            objectName: "saveRoutine"
            kind: "primary"
            small: true
            text: "Save routine"
            enabled: form.page.valid
            onClicked: form.page.save()
        }
    }
}
