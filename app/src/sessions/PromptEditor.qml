import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// The form of one saved prompt: its name, the engine it is offered for and its body. It
// hands the finished draft to `save` and never stores anything itself; the page decides
// whether it closes. No key saves or cancels it.
Rectangle {
    id: editor

    required property var prompt
    readonly property PromptDraft draft: draftModel

    signal save(var prompt)
    signal cancel()

    implicitHeight: form.implicitHeight + 24
    radius: 10
    color: Theme.surface2

    PromptDraft {
        id: draftModel
        prompt: editor.prompt
    }

    ColumnLayout {
        id: form
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        PromptTextField {
            objectName: "promptName"
            Layout.fillWidth: true
            placeholder: "Prompt name"
            text: draftModel.name
            onEdited: (text) => draftModel.name = text
        }

        Dropdown {
            id: engineMenu
            objectName: "engineFilter"
            style: "plain"
            menuWidth: 260
            header: "Engine filter"
            text: "Engine filter: " + draftModel.engineLabel
            items: draftModel.engineItems.map((row, index) => Object.assign({}, row, {
                action: () => draftModel.chooseEngine(index)
            }))

            DropdownChrome {
                objectName: "engineFilterLabel"
                text: draftModel.engineLabel
                symbol: "line.3.horizontal.decrease"
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(120, Math.min(240, area.contentHeight + 16))
            radius: 6
            color: Theme.surface3

            Flickable {
                id: flick
                anchors.fill: parent
                anchors.margins: 8
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: PaneScrollBar {}

                TextArea.flickable: TextArea {
                    id: area
                    objectName: "promptBody"
                    padding: 0
                    background: null
                    text: draftModel.body
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    font: QV.Font.body
                    color: Theme.text
                    selectionColor: Theme.accentSoft
                    selectedTextColor: Theme.text
                    Accessible.name: "Prompt body"
                    onTextChanged: if (text !== draftModel.body) draftModel.body = text
                }
            }
        }

        RowLayout {
            spacing: 8

            QVButtonStyle {
                objectName: "savePrompt"
                kind: "primary"
                text: "Save prompt"
                enabled: draftModel.canSave
                onClicked: editor.save(draftModel.finish())
            }
            QVButtonStyle {
                objectName: "cancelPrompt"
                text: "Cancel"
                onClicked: editor.cancel()
            }
        }
    }
}
