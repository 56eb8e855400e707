import QtQuick
import QtQuick.Layouts
import Ormiva

// The window's frame: the sidebar column, a hairline, and the main column with the top
// bar above the page. Pages whose views come later show their empty view; the Code and
// Chat pages are the slots of the lane grid and the chat page.
Item {
    id: frame

    required property MainWindowState windowState

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "sidebarColumn"
            Layout.preferredWidth: 250
            Layout.fillHeight: true
            color: Theme.surface1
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
                    default: return emptyPage
                    }
                }
            }
        }
    }

    Component {
        id: codePage
        EmptyView2 {
            objectName: "codePage"
            symbol: "square.grid.2x2"
            title: "Code"
        }
    }

    Component {
        id: chatPage
        EmptyView2 {
            objectName: "chatPage"
            symbol: "bubble.left.and.text.bubble.right"
            title: "Chat"
        }
    }

    Component {
        id: emptyPage
        EmptyView2 {
            readonly property var titles: ({
                settings: "Settings", usage: "Usage", inbox: "Inbox", delegations: "Delegations",
                prompts: "Prompts", agents: "Agents", welcome: "Open a folder to start"
            })
            readonly property var symbols: ({
                settings: "gearshape", usage: "chart.bar", inbox: "tray", delegations: "arrow.triangle.branch",
                prompts: "text.quote", agents: "person.crop.circle", welcome: "folder"
            })
            objectName: frame.windowState.page + "Page"
            symbol: symbols[frame.windowState.page] ?? ""
            title: titles[frame.windowState.page] ?? ""

            QVButtonStyle {
                objectName: "addFolderButton"
                visible: frame.windowState.page === "welcome"
                kind: "primary"
                text: "Add folder"
                onClicked: CommandBus.post("qv.openWorkspace")
            }
        }
    }
}
