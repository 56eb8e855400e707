import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// The new-agent sheet: name, engine, model (for engines with a model table), home folder and
// brief. "Create agent" (Return) stays disabled while the name is blank; "Cancel" (Escape) closes
// without storing. While the Model list is open, keys go to the list: Escape closes only it.
// Return in the Brief box breaks the line. Made afresh for every showing.
Rectangle {
    id: sheet

    required property QtObject agents
    required property CoreClient client
    readonly property NewAgentSheetModel model: form

    signal dismiss()

    readonly property bool menuOpen: !!DropdownScope.controller && DropdownScope.controller.isOpen

    function create() {
        if (form.create())
            sheet.dismiss()
    }

    objectName: "newAgentSheet"
    width: 560
    implicitHeight: column.implicitHeight + 48
    height: implicitHeight
    color: Theme.surface2
    Accessible.role: Accessible.Dialog
    Accessible.name: "New agent"

    NewAgentSheetModel {
        id: form
        agents: sheet.agents
        client: sheet.client
        Component.onCompleted: appear()
    }

    Component.onCompleted: Qt.callLater(() => nameField.forceActiveFocus())

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.visible && form.canCreate && !sheet.menuOpen && !briefEditor.activeFocus
        onActivated: sheet.create()
    }
    Shortcut {
        sequence: "Escape"
        enabled: sheet.visible && !sheet.menuOpen
        onActivated: sheet.dismiss()
    }

    component FieldLabel: Text {
        font: QV.Font.section
        color: Theme.textMuted
    }

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 16

        ColumnLayout {
            spacing: 4
            Text {
                text: "New agent"
                font: QV.Font.heading
                color: Theme.text
            }
            Text {
                text: "Name your agent, describe its role, and choose an engine"
                font: QV.Font.caption
                color: Theme.textMuted
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            FieldLabel { text: "Name" }
            TextField {
                id: nameField
                objectName: "agentNameField"
                Layout.fillWidth: true
                padding: 12
                placeholderText: "Release notes writer"
                placeholderTextColor: Theme.textFaint
                text: form.name
                font: QV.Font.body
                color: Theme.text
                background: Rectangle {
                    radius: 6
                    color: Theme.surface3
                    ControlFocus { focused: nameField.activeFocus }
                }
                onTextEdited: form.name = text
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            FieldLabel { text: "Engine" }
            ChipRows {
                objectName: "agentEngineChips"
                Layout.fillWidth: true
                count: form.engines.length
                chip: Chip {
                    required property int index
                    readonly property var engine: form.engines[index]
                    objectName: "agentEngine:" + engine.binaryName
                    title: engine.title
                    systemImage: engine.symbol
                    selected: engine.selected
                    onClicked: form.chooseEngine(engine.binaryName)
                }
            }
        }

        ColumnLayout {
            objectName: "agentModelField"
            visible: form.hasModels
            Layout.fillWidth: true
            spacing: 8
            FieldLabel { text: "Model" }
            Dropdown {
                objectName: "agentModelMenu"
                style: "plain"
                menuWidth: 240
                text: form.modelTitle
                items: form.modelItems.map(item => Object.assign({ id: "model:" + item.model }, item,
                                                                 { action: () => form.chooseModel(item.model) }))
                DropdownChrome { text: form.modelTitle }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            FieldLabel { text: "Home folder" }
            Flow {
                objectName: "agentHomeChips"
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: form.workspaces
                    delegate: Chip {
                        required property var modelData
                        objectName: "agentHome:" + modelData.path
                        title: modelData.title
                        systemImage: "folder"
                        selected: modelData.selected
                        onClicked: form.chooseHome(modelData.path)
                    }
                }
                Text {
                    objectName: "addFolderFirst"
                    visible: form.workspaces.length === 0
                    text: "Add a folder first"
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            FieldLabel { text: "Brief" }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 120
                radius: 6
                color: Theme.surface3

                ScrollView {
                    anchors.fill: parent
                    TextArea {
                        id: briefEditor
                        objectName: "agentBriefField"
                        padding: 8
                        text: form.brief
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        font: QV.Font.body
                        color: Theme.text
                        background: null
                        onTextChanged: form.brief = text
                    }
                }
                Text {
                    x: 12
                    y: 12
                    visible: form.brief === ""
                    text: "Agent brief"
                    font: QV.Font.body
                    color: Theme.textFaint
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "The brief and memory guide this agent"
                font: QV.Font.caption
                color: Theme.textMuted
            }
            Item { Layout.fillWidth: true }
            QVButtonStyle {
                objectName: "cancelNewAgent"
                text: "Cancel"
                onClicked: sheet.dismiss()
            }
            QVButtonStyle {
                objectName: "createAgent"
                kind: "primary"
                text: "Create agent"
                enabled: form.canCreate
                onClicked: sheet.create()
            }
        }
    }
}
