import QtQuick
import Ormiva

// The Chat-mode page: one chat at full width, with the Changes panel beside it while that is
// open, or, with no chat to show, an offer to start one. Which chat is the page model's.
Item {
    id: view

    required property LaneStore store
    required property CoreClient client
    // The named agents' store; without one the chats know no agent.
    property QtObject agents: null
    readonly property ChatPage page: chatPage

    // "Session with worktree…": the window opens its New-session sheet.
    signal newThread()

    objectName: "chatPage"

    ChatPage {
        id: chatPage
        store: view.store
        client: view.client
        agents: view.agents
    }

    // Keyed by the chat's pane, so the split and its views start fresh for each chat.
    Repeater {
        model: chatPage.pane ? [chatPage.pane] : []

        delegate: SplitPane {
            id: split

            required property ChatPane modelData

            objectName: "chatSplit"
            Component.onDestruction: chatPage.release(modelData)
            anchors.fill: parent
            count: chatPage.showChanges ? 2 : 1
            firstPreferredLength: chatPage.showChanges ? Math.max(420, width - 380) : 0

            // No narrower than 420 points; a narrower share is cut at its right edge.
            Item {
                clip: true
                ThreadView {
                    objectName: "chatThread"
                    width: Math.max(420, parent.width)
                    height: parent.height
                    pane: split.modelData
                }
            }

            // Only while open does the panel take a share of the split.
            Repeater {
                model: chatPage.showChanges ? 1 : 0
                delegate: Item {
                    clip: true
                    ChangesPanel {
                        objectName: "chatChanges"
                        width: Math.min(560, Math.max(300, parent.width))
                        height: parent.height
                        client: view.client
                        lane: split.modelData.lane
                        store: view.store
                    }
                }
            }
        }
    }

    EmptyState {
        objectName: "chatEmpty"
        anchors.fill: parent
        visible: !chatPage.pane
        symbol: "bubble.left.and.text.bubble.right"
        title: chatPage.hasWorkspaces ? "What are we shipping?" : "Add a folder to start"
        subtitle: chatPage.hasWorkspaces
            ? "A chat is a coding session in a folder, read as a conversation. Engine, model and effort live in the composer"
            : "A chat is a coding session inside a folder on your Mac"

        QVButtonStyle {
            objectName: "newChatButton"
            visible: chatPage.hasWorkspaces
            kind: "primary"
            text: "New chat"
            onClicked: CommandBus.post("qv.newLane")
        }
        QVButtonStyle {
            objectName: "worktreeSessionButton"
            visible: chatPage.hasWorkspaces
            kind: "secondary"
            text: "Session with worktree…"
            onClicked: view.newThread()
        }
        QVButtonStyle {
            objectName: "addFolderButton"
            visible: !chatPage.hasWorkspaces
            kind: "primary"
            text: "Add folder"
            onClicked: CommandBus.post("qv.openWorkspace")
        }
    }
}
