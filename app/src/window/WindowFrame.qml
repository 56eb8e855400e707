import QtQuick
import QtQuick.Layouts
import Ormiva

// The window's frame: the sidebar column, a hairline, and the main column with the top
// bar above the page: the lane grid of the selected workspace in Code mode, the chat page in
// Chat mode, the agents page in Agent mode, the welcome page with no workspace selected (none
// while a saved session is coming back); pages whose views come later show their empty view.
Item {
    id: frame

    required property MainWindowState windowState

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Sidebar {
            objectName: "sidebarColumn"
            Layout.preferredWidth: 250
            Layout.fillHeight: true
            store: frame.windowState.laneStore
            client: frame.windowState.client
            agents: frame.windowState.agents
            delegations: frame.windowState.delegations
            routines: frame.windowState.routines
            inbox: frame.windowState.inbox
        }

        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: Theme.border
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            TopBar {
                objectName: "topBar"
                Layout.fillWidth: true
                windowState: frame.windowState
            }

            // Stays while the store's writes fail: what the chats show is not being kept.
            Rectangle {
                objectName: "historyWriteBanner"
                Layout.fillWidth: true
                Layout.preferredHeight: historyWriteText.implicitHeight + 16
                readonly property string failure: frame.windowState.client.historyWriteFailure
                visible: failure !== ""
                color: Theme.danger

                Text {
                    id: historyWriteText
                    objectName: "historyWriteText"
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    verticalAlignment: Text.AlignVCenter
                    text: parent.failure
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: QV.Font.body
                    color: Theme.primaryText
                }
            }

            Loader {
                objectName: "page"
                Layout.fillWidth: true
                Layout.fillHeight: true
                readonly property string page: frame.windowState.page
                sourceComponent: {
                    switch (page) {
                    case "code": return codePage
                    case "chat": return chatPage
                    case "delegations": return delegationsPage
                    case "welcome": return welcomePage
                    case "prompts": return promptsPage
                    case "settings": return settingsPage
                    case "usage": return usagePage
                    case "inbox": return inboxPage
                    case "agents": return agentsPage
                    case "": return null
                    default: return emptyPage
                    }
                }
            }
        }
    }

    // Every page is made from its file by its address when it opens, so the window's start
    // compiles only the page its first frame draws (and the modules that page imports).
    Component {
        id: codePage
        Loader {
            Component.onCompleted: setSource("qrc:/Ormiva/LaneGrid.qml", {
                objectName: "codePage",
                store: frame.windowState.laneStore,
                client: frame.windowState.client,
                workspaceId: Qt.binding(() => frame.windowState.selectedWorkspaceId),
                workspacePath: Qt.binding(() => frame.windowState.selectedWorkspacePath),
                // A workspace's name is its folder's last path component.
                workspaceName: Qt.binding(() => frame.windowState.selectedWorkspacePath.split("/").pop())
            })
        }
    }

    Component {
        id: chatPage
        Loader {
            id: chat
            Component.onCompleted: setSource("qrc:/Ormiva/ChatView.qml", {
                store: frame.windowState.laneStore,
                client: frame.windowState.client,
                agents: Qt.binding(() => frame.windowState.agents)
            })
            Connections {
                target: chat.item
                function onNewThread() { frame.windowState.showNewLane = true }
            }
        }
    }

    Component {
        id: delegationsPage
        Loader {
            Component.onCompleted: setSource("qrc:/Ormiva/DelegationView.qml", {
                objectName: "delegationsPage",
                delegations: Qt.binding(() => frame.windowState.delegations),
                store: frame.windowState.laneStore
            })
        }
    }

    Component {
        id: welcomePage
        Loader {
            Component.onCompleted: setSource("qrc:/Ormiva/WelcomeView.qml", { client: frame.windowState.client })
        }
    }

    Component {
        id: promptsPage
        Loader {
            Component.onCompleted: setSource("qrc:/Ormiva/PromptsView.qml", { objectName: "promptsPage" })
        }
    }

    // Made anew each time the page opens.
    Component {
        id: settingsPage
        Item {
            Loader {
                anchors.fill: parent
                anchors.margins: 12
                Component.onCompleted: setSource("qrc:/Ormiva/SettingsView.qml", {
                    objectName: "settingsPage",
                    client: frame.windowState.client,
                    agents: Qt.binding(() => frame.windowState.agents)
                })
            }
        }
    }

    // Made anew each time the page opens, so it starts on 7 days; the charts module it imports
    // loads with the page.
    Component {
        id: usagePage
        Loader {
            Component.onCompleted: setSource("qrc:/Ormiva/UsageView.qml", {
                objectName: "usagePage",
                client: frame.windowState.client,
                store: frame.windowState.laneStore,
                agents: Qt.binding(() => frame.windowState.agents),
                routines: Qt.binding(() => frame.windowState.routines)
            })
        }
    }

    // Made anew each time the page opens, so it starts with a fresh selection.
    Component {
        id: inboxPage
        Loader {
            Component.onCompleted: setSource("qrc:/Ormiva/InboxView.qml", {
                objectName: "inboxPage",
                inbox: Qt.binding(() => frame.windowState.inbox),
                client: frame.windowState.client,
                store: frame.windowState.laneStore,
                delegations: Qt.binding(() => frame.windowState.delegations),
                routines: Qt.binding(() => frame.windowState.routines),
                agents: Qt.binding(() => frame.windowState.agents)
            })
        }
    }

    Component {
        id: agentsPage
        Loader {
            Component.onCompleted: setSource("qrc:/Ormiva/AgentsView.qml", {
                agents: Qt.binding(() => frame.windowState.agents),
                store: frame.windowState.laneStore,
                client: frame.windowState.client,
                routines: Qt.binding(() => frame.windowState.routines)
            })
        }
    }

    Component {
        id: emptyPage
        EmptyState {
            readonly property var titles: ({
                settings: "Settings", delegations: "Delegations"
            })
            readonly property var symbols: ({
                settings: "gearshape", delegations: "arrow.triangle.branch"
            })
            objectName: frame.windowState.page + "Page"
            symbol: symbols[frame.windowState.page] ?? ""
            title: titles[frame.windowState.page] ?? ""
        }
    }
}
