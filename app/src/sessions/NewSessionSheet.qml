import QtQuick
import QtQuick.Controls
import Ormiva

// The New-session sheet: the form (engines, seats, chat or terminal, permissions, working
// directory, first prompt, what will launch) scrolling above a fixed footer (Save as preset…,
// Cancel, Start). Each section of the form is a NewSession* component beside this file. Its
// height follows the form and what the window offers. Every text from outside (names, paths,
// prompts) is drawn as plain text.
Rectangle {
    id: root

    required property NewSessionSheetModel sheet
    // The height the overlay offers; infinite where none does.
    property real availableHeight: Infinity

    readonly property real formHeight: formColumn.implicitHeight + 48
    readonly property real footerHeight: footer.implicitHeight
    readonly property real scrollHeight: {
        const cap = formHeight > 0 ? formHeight : availableHeight
        const room = Math.max(availableHeight - footerHeight, 0)
        return Math.min(cap, room)
    }

    objectName: "newSessionSheet"
    width: 600
    height: scrollHeight + footerHeight
    color: Theme.surface2
    Accessible.role: Accessible.Dialog
    Accessible.name: sheet.title

    function placeFocus() {
        if (sheet.focused === "prompt")
            promptSection.editor.forceActiveFocus()
        else if (sheet.focused === "preset")
            presetControls.nameField.forceActiveFocus()
    }
    Component.onCompleted: Qt.callLater(placeFocus)
    Connections {
        target: root.sheet
        function onFocusedChanged() { root.placeFocus() }
        function onNamingPresetChanged() {
            if (root.sheet.namingPreset)
                form.contentY = Math.min(presetControls.y + formColumn.y,
                                         Math.max(0, form.contentHeight - form.height))
        }
    }

    Flickable {
        id: form
        objectName: "form"
        width: parent.width
        height: root.scrollHeight
        contentWidth: width
        contentHeight: root.formHeight
        clip: true
        boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick
        ScrollBar.vertical: PaneScrollBar { policy: form.contentHeight > form.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

        Column {
            id: formColumn
            x: 24
            y: 24
            width: form.width - 48
            spacing: 16

            Column {
                objectName: "header"
                width: parent.width
                spacing: 4
                Text {
                    objectName: "sheetTitle"
                    width: parent.width
                    text: root.sheet.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: QV.Font.title
                    color: Theme.text
                }
                Text {
                    objectName: "sheetSubtitle"
                    width: parent.width
                    text: root.sheet.subtitle
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font: QV.Font.monoSmall
                    color: Theme.textMuted
                }
            }

            NewSessionPresetBlock {
                id: presetControls
                width: parent.width
                sheet: root.sheet
            }

            Text {
                objectName: "presetError"
                visible: root.sheet.presetError.length > 0
                width: parent.width
                wrapMode: Text.Wrap
                text: root.sheet.presetError
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.danger
            }

            Text {
                objectName: "unavailableLine"
                visible: root.sheet.unavailableLine.length > 0
                width: parent.width
                wrapMode: Text.Wrap
                text: root.sheet.unavailableLine
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.danger
            }

            NewSessionEngines {
                width: parent.width
                sheet: root.sheet
            }

            NewSessionSeats {
                width: parent.width
                sheet: root.sheet
            }

            NewSessionFolder {
                width: parent.width
                sheet: root.sheet
            }

            NewSessionPrompt {
                id: promptSection
                width: parent.width
                sheet: root.sheet
            }

            NewSessionPreview {
                width: parent.width
                sheet: root.sheet
            }
        }
    }

    Row {
        id: footer
        objectName: "footer"
        y: root.scrollHeight
        x: 24
        width: parent.width - 48
        topPadding: 24
        bottomPadding: 24
        spacing: 8

        QVButtonStyle {
            id: savePresetButton
            objectName: "saveAsPreset"
            kind: "secondary"
            small: true
            anchors.verticalCenter: parent.verticalCenter
            text: "Save as preset\u2026"
            enabled: root.sheet.canSavePreset
            onClicked: root.sheet.beginNamingPreset()
        }
        Item {
            width: footer.width - savePresetButton.width - cancelButton.width - startButton.width - 24
            height: 1
        }
        QVButtonStyle {
            id: cancelButton
            objectName: "cancelButton"
            kind: "secondary"
            anchors.verticalCenter: parent.verticalCenter
            text: "Cancel"
            onClicked: root.sheet.dismiss()
        }
        QVButtonStyle {
            id: startButton
            objectName: "startButton"
            kind: "primary"
            anchors.verticalCenter: parent.verticalCenter
            text: root.sheet.startTitle
            enabled: root.sheet.canStart
            onClicked: root.sheet.startLaunchable()
            OptionalHelp { text: "Start session (Ctrl+Return); the prompt is sent as the first message" }
        }
    }
}
