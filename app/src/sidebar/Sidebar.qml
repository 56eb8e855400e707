import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// The window's left column: creation button, page entries, then by mode the agents, the
// workspaces with their panes, or the chat list with its search; the user's initial and the
// Usage and Settings entries at the bottom. It reads and changes the shared stores only.
Rectangle {
    id: column

    required property LaneStore store
    required property CoreClient client
    // The agent and delegation stores, when the application has them.
    property QtObject agents: null
    property QtObject delegations: null
    // The routine store, when the application has one: deleting an agent deletes its routines.
    property QtObject routines: null
    // The inbox, once the application has it: its row counts the decisions waiting.
    property InboxStore inbox: null

    readonly property SidebarModel model: SidebarModel {
        store: column.store
        client: column.client
        settings: AppSettings
        agents: column.agents
        delegations: column.delegations
        routines: column.routines
        onNavigationIdChanged: {
            const index = rows.indexOf(navigationId)
            if (navigationId !== "" && index >= 0)
                list.positionViewAtIndex(index, ListView.Contain)
        }
        onSearchFocusRequested: searchField.focusField()
    }

    objectName: "sidebar"
    color: Theme.surface1

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 44
            Layout.bottomMargin: 8
            spacing: 8
            Rectangle {
                width: 18
                height: 18
                radius: 6
                color: Theme.accent
                QVIcon {
                    anchors.centerIn: parent
                    name: "square.grid.2x2.fill"
                    size: 9
                    color: "white"
                }
            }
            Text {
                text: "Ormiva"
                font: QV.Font.bodySemibold
                color: Theme.text
            }
            Item { Layout.fillWidth: true }
        }

        PrimaryActionButton {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 4
            mode: column.model.mode
        }

        CounterRow {
            objectName: "inboxRow"
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            symbol: "tray"
            title: "Inbox"
            selected: AppSettings.showInbox
            count: column.inbox ? column.inbox.needsYouCount : 0
            shortcut: "Ctrl+Shift+I"
            emptyValue: "Nothing needs you"
            valueFormat: "%1 need you"
            notification: "qv.showInbox"
        }
        CounterRow {
            objectName: "delegationsRow"
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            symbol: "paperplane"
            title: "Delegations"
            selected: AppSettings.showDelegations
            count: column.model.delegationCount
            shortcut: "Ctrl+Alt+D"
            emptyValue: "Nothing running"
            valueFormat: "%1 running"
            notification: "qv.showDelegations"
        }
        PromptsRow {
            objectName: "promptsRow"
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            Layout.bottomMargin: 4
            onActivated: column.model.openPrompts()
        }

        FolderPicker {
            objectName: "folderPicker"
            visible: column.model.showFolderPicker
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 8
            model: column.model
        }

        SidebarSearchField {
            id: searchField
            objectName: "sidebarSearch"
            visible: column.model.mode === "Chat"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 8
            model: column.model
        }

        ListView {
            id: list
            objectName: "sidebarList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 2
            bottomMargin: 12
            focus: true
            activeFocusOnTab: true
            boundsBehavior: Flickable.StopAtBounds
            model: column.model.rows
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            Keys.onUpPressed: (event) => event.accepted = column.model.navigate(-1)
            Keys.onDownPressed: (event) => event.accepted = column.model.navigate(1)
            Keys.onReturnPressed: (event) => event.accepted = column.model.activate()
            Keys.onEnterPressed: (event) => event.accepted = column.model.activate()
            delegate: SidebarRowView {
                width: ListView.view.width
                sidebar: column.model
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            Rectangle {
                width: 22
                height: 22
                radius: 11
                color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.85)
                Text {
                    anchors.centerIn: parent
                    text: column.model.userInitial
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: "white"
                }
            }
            Item { Layout.fillWidth: true }
            IconButtonStyle {
                objectName: "usageButton"
                symbol: "chart.bar"
                active: AppSettings.showUsage
                Accessible.name: "Usage (Ctrl+Shift+U)"
                onClicked: column.model.togglePage("usage")
                OptionalHelp { text: "Usage (Ctrl+Shift+U)" }
            }
            IconButtonStyle {
                objectName: "settingsButton"
                symbol: "gearshape"
                active: AppSettings.showSettings
                Accessible.name: "Settings (Ctrl+,)"
                onClicked: column.model.togglePage("settings")
                OptionalHelp { text: "Settings (Ctrl+,)" }
            }
        }
    }
}
