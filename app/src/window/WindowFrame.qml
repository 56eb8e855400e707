import QtQuick
import QtQuick.Layouts
import Ormiva

// The window's frame: the sidebar column, a hairline, and the main column with the top
// bar above the page: the lane grid of the selected workspace in Code mode, the chat page in
// Chat mode, the agents page in Agent mode, the welcome page with no workspace selected; pages
// whose views come later show their empty view.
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
                    default: return emptyPage
                    }
                }
            }
        }
    }

    Component {
        id: codePage
        LaneGrid {
            objectName: "codePage"
            store: frame.windowState.laneStore
            client: frame.windowState.client
            workspaceId: frame.windowState.selectedWorkspaceId
            workspacePath: frame.windowState.selectedWorkspacePath
            // A workspace's name is its folder's last path component.
            workspaceName: workspacePath.split("/").pop()
        }
    }

    Component {
        id: chatPage
        ChatView {
            store: frame.windowState.laneStore
            client: frame.windowState.client
            agents: frame.windowState.agents
            onNewThread: frame.windowState.showNewLane = true
        }
    }

    Component {
        id: delegationsPage
        DelegationView {
            objectName: "delegationsPage"
            delegations: frame.windowState.delegations
            store: frame.windowState.laneStore
        }
    }

    Component {
        id: welcomePage
        WelcomeView { client: frame.windowState.client }
    }

    Component {
        id: promptsPage
        PromptsView {
            objectName: "promptsPage"
        }
    }

    // Made anew each time the page opens.
    Component {
        id: settingsPage
        Item {
            SettingsView {
                objectName: "settingsPage"
                anchors.fill: parent
                anchors.margins: 12
                client: frame.windowState.client
                agents: frame.windowState.agents
            }
        }
    }

    // Made anew each time the page opens, so it starts on 7 days. Loaded by its address, so
    // the charts module it imports loads with the page, not with the window.
    Component {
        id: usagePage
        Loader {
            Component.onCompleted: setSource("qrc:/Ormiva/UsageView.qml", {
                objectName: "usagePage",
                client: frame.windowState.client,
                store: frame.windowState.laneStore,
                agents: frame.windowState.agents,
                routines: frame.windowState.routines
            })
        }
    }

    // Made anew each time the page opens, so it starts with a fresh selection.
    Component {
        id: inboxPage
        InboxView {
            objectName: "inboxPage"
            inbox: frame.windowState.inbox
            client: frame.windowState.client
            store: frame.windowState.laneStore
            delegations: frame.windowState.delegations
            routines: frame.windowState.routines
            agents: frame.windowState.agents
        }
    }

    Component {
        id: agentsPage
        AgentsView {
            agents: frame.windowState.agents
            store: frame.windowState.laneStore
            client: frame.windowState.client
            routines: frame.windowState.routines
        }
    }

    Component {
        id: emptyPage
        EmptyView2 {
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
