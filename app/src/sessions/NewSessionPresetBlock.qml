import QtQuick
import Ormiva

// The New-session form's preset block: the menu, the name band, the delete question and the
// git warning. The name band keeps its height while hidden, so the form does not jump.
Column {
    id: block

    required property NewSessionSheetModel sheet
    // The preset name field, which the sheet focuses when the sheet asks for it.
    readonly property alias nameField: presetField

    objectName: "presetControls"
    spacing: 4

    Dropdown {
        objectName: "presetMenu"
        style: "plain"
        menuWidth: 340
        header: "Presets"
        text: block.sheet.presetTitle
        items: block.sheet.presetItems.map(item => item.empty
            ? { id: item.id, title: item.title, disabled: true }
            : { id: item.id, title: item.title, statusTone: "muted",
                trailing: [{ title: "Rename", symbol: "pencil", action: () => block.sheet.renamePreset(item.id) },
                           { title: "Delete", symbol: "trash", action: () => block.sheet.askToDelete(item.id) }],
                action: () => block.sheet.applyPreset(item.id) })
        DropdownChrome { text: block.sheet.presetTitle; symbol: "square.stack" }
    }

    Item {
        objectName: "nameBand"
        width: parent.width
        height: 38

        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            visible: block.sheet.namingPreset

            Rectangle {
                width: 260
                height: presetField.implicitHeight + 16
                radius: 6
                color: Theme.surface3
                anchors.verticalCenter: parent.verticalCenter

                Text {
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    visible: presetField.text.length === 0
                    text: "Preset name"
                    textFormat: Text.PlainText
                    font: QV.Font.body
                    color: Theme.textFaint
                }
                TextInput {
                    id: presetField
                    objectName: "presetNameField"
                    x: 8
                    width: parent.width - 16
                    anchors.verticalCenter: parent.verticalCenter
                    text: block.sheet.presetName
                    font: QV.Font.body
                    color: Theme.text
                    clip: true
                    selectByMouse: true
                    activeFocusOnTab: block.sheet.namingPreset
                    Accessible.name: "Preset name"
                    onTextEdited: block.sheet.presetName = text
                    onActiveFocusChanged: if (activeFocus) block.sheet.focused = "preset"
                    Keys.onReturnPressed: block.sheet.savePreset()
                    Keys.onEnterPressed: block.sheet.savePreset()
                }
                ControlFocus { focused: block.sheet.focused === "preset"; radius: 6 }
            }
            QVButtonStyle {
                objectName: "savePresetButton"
                anchors.verticalCenter: parent.verticalCenter
                kind: "secondary"
                small: true
                text: block.sheet.renaming ? "Rename" : "Save"
                enabled: block.sheet.presetName.trim().length > 0
                onClicked: block.sheet.savePreset()
            }
            QVButtonStyle {
                objectName: "cancelNamingButton"
                anchors.verticalCenter: parent.verticalCenter
                kind: "secondary"
                small: true
                text: "Cancel"
                onClicked: block.sheet.cancelNaming()
            }
        }
    }

    Row {
        objectName: "deleteQuestion"
        visible: block.sheet.deletingName.length > 0
        width: parent.width
        spacing: 8
        Text {
            objectName: "deleteQuestionText"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width - deleteButton.width - cancelDeleteButton.width - 16)
            text: "Delete \u201c" + block.sheet.deletingName + "\u201d?"
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: QV.Font.caption
            color: Theme.textMuted
        }
        QVButtonStyle {
            id: deleteButton
            objectName: "confirmDeleteButton"
            kind: "danger"
            small: true
            text: "Delete"
            onClicked: block.sheet.confirmDelete()
        }
        QVButtonStyle {
            id: cancelDeleteButton
            objectName: "cancelDeleteButton"
            kind: "secondary"
            small: true
            text: "Cancel"
            onClicked: block.sheet.cancelDelete()
        }
    }

    Text {
        objectName: "gitWarning"
        visible: block.sheet.gitWarning
        width: parent.width
        wrapMode: Text.Wrap
        text: "This preset needs a git repository. Choose Shared checkout to launch here."
        textFormat: Text.PlainText
        font: QV.Font.caption
        color: Theme.danger
    }
}
