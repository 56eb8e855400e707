import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// One named agent's page: a header (face, name renamed by a double click, engine, "New chat",
// the delete question, the options) over one of three contents: the agent's chat open in place,
// the memory editing mode, or the overview (brief beside memory, who may ask questions, the
// agent's chats). Every text of the agent's own is drawn as plain text, the brief as markdown.
Rectangle {
    id: page

    required property string agentId
    required property QtObject agents
    required property LaneStore store
    required property CoreClient client
    // The routine store; without one the page has no routines section.
    property QtObject routines: null
    readonly property AgentPageModel model: pageModel

    objectName: "agentPage"
    color: Theme.surface0

    AgentPageModel {
        id: pageModel
        agents: page.agents
        store: page.store
        client: page.client
        routines: page.routines
        agentId: page.agentId
    }

    component Heading: Text {
        textFormat: Text.PlainText
        font: QV.Font.heading
        color: Theme.text
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "agentHeader"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            spacing: 12

            // With a chat open: the way back to the page.
            AgentFace {
                visible: !!pageModel.current
                agent: pageModel.agent
                size: 20
            }
            QVButtonStyle {
                objectName: "backToAgent"
                visible: !!pageModel.current
                small: true
                text: pageModel.agent.name
                contentItem: Row {
                    spacing: 4
                    QVIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron.left"
                        size: QV.Font.iconSmall.pointSize
                        color: Theme.text
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: pageModel.agent.name
                        textFormat: Text.PlainText
                        font: QV.Font.caption
                        color: Theme.text
                    }
                }
                onClicked: pageModel.closeChat()
                OptionalHelp { text: "Back to agent page" }
            }

            AgentFacePicker {
                objectName: "facePicker"
                visible: !pageModel.current
                agent: pageModel.agent
                onSelect: face => pageModel.chooseFace(face)
            }
            TextField {
                id: nameField
                objectName: "agentNameEditor"
                visible: !pageModel.current && pageModel.editingName
                Layout.preferredWidth: 240
                placeholderText: "Agent name"
                placeholderTextColor: Theme.textFaint
                text: pageModel.nameDraft
                font: QV.Font.heading
                color: Theme.text
                background: null
                onTextEdited: pageModel.nameDraft = text
                Keys.onReturnPressed: pageModel.saveName()
                Keys.onEnterPressed: pageModel.saveName()
                Keys.onEscapePressed: pageModel.cancelRenaming()
                onVisibleChanged: if (visible) forceActiveFocus()
            }
            QVButtonStyle {
                objectName: "saveName"
                visible: nameField.visible
                enabled: pageModel.canSaveName
                small: true
                text: "Save"
                onClicked: pageModel.saveName()
            }
            QVButtonStyle {
                objectName: "cancelName"
                visible: nameField.visible
                small: true
                text: "Cancel"
                onClicked: pageModel.cancelRenaming()
            }
            Heading {
                objectName: "agentPageName"
                visible: !pageModel.current && !pageModel.editingName
                Layout.maximumWidth: 320
                text: pageModel.agent.name
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.role: Accessible.Button
                Accessible.name: "Rename agent"
                Accessible.onPressAction: pageModel.startRenaming()
                TapHandler { onDoubleTapped: pageModel.startRenaming() }
                OptionalHelp { text: "Double-click to rename" }
            }

            Rectangle {
                objectName: "engineChip"
                implicitWidth: engineRow.implicitWidth + 16
                implicitHeight: engineRow.implicitHeight + 8
                radius: height / 2
                color: Theme.surface3
                Row {
                    id: engineRow
                    anchors.centerIn: parent
                    spacing: 4
                    QVIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: pageModel.engineSymbol
                        size: 10
                        color: Theme.textMuted
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: pageModel.engineName
                        textFormat: Text.PlainText
                        font: QV.Font.caption
                        color: Theme.textMuted
                    }
                }
            }

            Item { Layout.fillWidth: true }

            QVButtonStyle {
                objectName: "newAgentChat"
                kind: "primary"
                small: true
                text: "New chat"
                contentItem: Row {
                    spacing: 4
                    QVIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "plus.bubble"
                        size: QV.Font.iconSmall.pointSize
                        color: Theme.primaryText
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "New chat"
                        font: QV.Font.caption
                        color: Theme.primaryText
                    }
                }
                onClicked: pageModel.startChat()
            }

            // Made for each question, so it always opens asking.
            Loader {
                objectName: "deleteConfirmation"
                active: pageModel.confirmingDelete
                visible: active
                sourceComponent: InlineDestructiveAction {
                    title: "Delete agent"
                    confirmation: pageModel.deleteConfirmation
                    confirming: true
                    small: true
                    // "Cancel" closes the question once the press is over.
                    onConfirmingChanged: if (!confirming) Qt.callLater(() => pageModel.confirmingDelete = false)
                    onAction: pageModel.deleteAgent()
                }
            }

            Dropdown {
                objectName: "agentOptions"
                implicitWidth: 30
                implicitHeight: 30
                style: "plain"
                menuWidth: 240
                text: "Agent options"
                items: [
                    { id: "reveal", title: "Reveal memory file", symbol: "folder", action: () => pageModel.revealMemory() },
                    { id: "divider", divider: true },
                    { id: "delete", title: "Delete agent", symbol: "trash", action: () => pageModel.confirmingDelete = true }
                ]
                QVIcon {
                    anchors.centerIn: parent
                    name: "ellipsis"
                    size: QV.Font.icon.pointSize
                    color: Theme.textMuted
                }
                OptionalHelp { text: "Agent options" }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            // Keyed by the chat's pane, so each chat starts with its Changes panel hidden.
            Repeater {
                model: pageModel.pane ? [pageModel.pane] : []
                delegate: AgentChat {
                    required property ChatPane modelData
                    anchors.fill: parent
                    pane: modelData
                    store: page.store
                    client: page.client
                    Component.onDestruction: pageModel.release(modelData)
                }
            }
            Loader {
                anchors.fill: parent
                active: !pageModel.pane && pageModel.editingMemory
                sourceComponent: memoryEditing
            }
            Loader {
                anchors.fill: parent
                active: !pageModel.pane && !pageModel.editingMemory
                sourceComponent: overview
            }
        }
    }

    Component {
        id: memoryEditing

        ColumnLayout {
            objectName: "memoryEditing"
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.topMargin: 24
                Heading { text: "Edit memory" }
                Item { Layout.fillWidth: true }
                QVButtonStyle {
                    objectName: "memoryDone"
                    kind: "primary"
                    text: "Done"
                    onClicked: pageModel.finishMemoryEditing()
                }
            }
            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.bottomMargin: pageModel.memory.error !== "" ? 0 : 24
                TextArea {
                    id: memoryText
                    objectName: "memoryText"
                    text: pageModel.memory.text
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    font: QV.Font.mono
                    color: Theme.text
                    background: null
                    Accessible.name: "Agent memory"
                    onTextChanged: pageModel.editMemory(text)
                    Component.onCompleted: {
                        cursorPosition = length
                        forceActiveFocus()
                    }
                }
            }
            RowLayout {
                visible: pageModel.memory.error !== ""
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.bottomMargin: 24
                spacing: 8
                Text {
                    objectName: "memoryEditingError"
                    Layout.fillWidth: true
                    text: pageModel.memory.error
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: QV.Font.caption
                    color: Theme.danger
                }
                // MEMORY.md changed on disk under unsaved text: the user picks which one stays.
                QVButtonStyle {
                    objectName: "memoryEditingReload"
                    visible: pageModel.memory.changedOnDisk && pageModel.memory.dirty
                    small: true
                    text: "Reload"
                    onClicked: {
                        pageModel.reloadMemory()
                        // Typing goes on in the editor, after the file's text.
                        memoryText.cursorPosition = memoryText.length
                        memoryText.forceActiveFocus()
                    }
                    OptionalHelp { text: "Read MEMORY.md from disk, replacing your unsaved edits" }
                }
                QVButtonStyle {
                    objectName: "memoryEditingReplace"
                    visible: pageModel.memory.changedOnDisk && pageModel.memory.dirty
                    small: true
                    text: "Replace"
                    onClicked: {
                        pageModel.saveMemoryOver()
                        memoryText.forceActiveFocus()
                    }
                    OptionalHelp { text: "Write your text over the MEMORY.md on disk" }
                }
            }
        }
    }

    Component {
        id: overview

        ScrollView {
            id: scroller
            objectName: "agentOverview"
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AsNeeded

            Item {
                implicitWidth: scroller.availableWidth
                implicitHeight: sections.implicitHeight + 48

                ColumnLayout {
                    id: sections
                    x: 24
                    y: 24
                    width: scroller.availableWidth - 48
                    spacing: 32

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 24

                        // The brief.
                        ColumnLayout {
                            objectName: "briefSection"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            Layout.alignment: Qt.AlignTop
                            spacing: 12

                            RowLayout {
                                Layout.fillWidth: true
                                Layout.minimumHeight: 30
                                Heading { text: "Brief" }
                                Item { Layout.fillWidth: true }
                                QVButtonStyle {
                                    objectName: "editBrief"
                                    visible: !pageModel.editingBrief
                                    small: true
                                    text: "Edit"
                                    onClicked: pageModel.startBriefEditing()
                                }
                            }
                            Rectangle {
                                visible: pageModel.editingBrief
                                Layout.fillWidth: true
                                Layout.minimumHeight: 300
                                implicitHeight: briefText.implicitHeight
                                radius: 6
                                color: Theme.surface2
                                TextArea {
                                    id: briefText
                                    objectName: "briefText"
                                    anchors.fill: parent
                                    padding: 8
                                    text: pageModel.briefDraft
                                    textFormat: TextEdit.PlainText
                                    wrapMode: TextEdit.Wrap
                                    font: QV.Font.body
                                    color: Theme.text
                                    background: null
                                    onTextChanged: pageModel.briefDraft = text
                                    onVisibleChanged: if (visible) forceActiveFocus()
                                }
                            }
                            RowLayout {
                                visible: pageModel.editingBrief
                                Layout.fillWidth: true
                                Item { Layout.fillWidth: true }
                                QVButtonStyle {
                                    objectName: "cancelBrief"
                                    small: true
                                    text: "Cancel"
                                    onClicked: pageModel.cancelBriefEditing()
                                }
                                QVButtonStyle {
                                    objectName: "saveBrief"
                                    kind: "primary"
                                    small: true
                                    text: "Save"
                                    onClicked: pageModel.saveBrief()
                                }
                            }
                            // A brief may run to a megabyte: only the parts in view are laid out.
                            LongMarkdownView {
                                objectName: "briefView"
                                visible: !pageModel.editingBrief && pageModel.hasBrief
                                Layout.fillWidth: true
                                text: pageModel.brief
                            }
                            Text {
                                objectName: "briefHint"
                                visible: !pageModel.editingBrief && !pageModel.hasBrief
                                Layout.fillWidth: true
                                text: "Add a brief to describe what this agent should do"
                                wrapMode: Text.Wrap
                                font: QV.Font.body
                                color: Theme.textMuted
                            }
                        }

                        MemoryEditor {
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            Layout.alignment: Qt.AlignTop
                            page: pageModel
                            onEdit: pageModel.editingMemory = true
                        }
                    }

                    // Who may ask the agent questions.
                    ColumnLayout {
                        objectName: "questionsSection"
                        Layout.fillWidth: true
                        spacing: 8

                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 12
                            Heading { text: "Questions" }
                            Item { Layout.fillWidth: true }
                            Dropdown {
                                objectName: "grantsMenu"
                                style: "plain"
                                menuWidth: 240
                                header: "Who can ask this agent"
                                text: "Who can ask " + pageModel.agent.name
                                items: pageModel.grantItems.map((item, index) => item.divider
                                    ? { id: "divider" + index, divider: true }
                                    : Object.assign({ id: item.key }, item, { action: () => pageModel.chooseGrant(item.key) }))
                                DropdownChrome { text: pageModel.grantLabel }
                                OptionalHelp { text: "Choose which chats may ask this agent questions" }
                            }
                        }
                        Text {
                            text: "Allow questions from selected agents or from any chat"
                            font: QV.Font.caption
                            color: Theme.textMuted
                        }
                    }

                    // The agent's chats.
                    ColumnLayout {
                        objectName: "chatsSection"
                        Layout.fillWidth: true
                        spacing: 12

                        RowLayout {
                            spacing: 8
                            Heading { text: "Chats" }
                            CountBadge {
                                objectName: "chatCount"
                                count: pageModel.chatCount
                            }
                        }
                        Text {
                            objectName: "noChats"
                            visible: pageModel.chatCount === 0
                            text: "Start a chat to hand this agent some work"
                            font: QV.Font.body
                            color: Theme.textMuted
                        }
                        Repeater {
                            model: pageModel.chats
                            delegate: AgentChatRow {
                                Layout.fillWidth: true
                                onClicked: pageModel.openChat(laneId)
                            }
                        }
                    }

                    Loader {
                        Layout.fillWidth: true
                        active: !!page.routines
                        visible: active
                        sourceComponent: RoutinesView {
                            agentId: page.agentId
                            routines: page.routines
                            agents: page.agents
                            store: page.store
                            // Pending memory edits are written before a routine's chat starts or opens.
                            prepareChat: () => pageModel.saveMemory()
                        }
                    }

                    Text {
                        objectName: "chatError"
                        visible: pageModel.chatError !== ""
                        Layout.fillWidth: true
                        text: pageModel.chatError
                        wrapMode: Text.Wrap
                        font: QV.Font.caption
                        color: Theme.danger
                    }
                }
            }
        }
    }
}
