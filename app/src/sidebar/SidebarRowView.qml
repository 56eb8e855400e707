import QtQuick
import QtQuick.Layouts
import Ormiva

// One line of the sidebar's list, drawn by its kind.
Item {
    id: row

    required property SidebarModel sidebar
    required property string kind
    required property string key
    required property string navigationId
    required property string title
    required property string detail
    required property int count
    required property bool selected
    required property bool expanded
    required property Lane lane
    required property var agent
    required property string laneId
    required property bool showFolder
    required property string engineCase
    required property string folder

    // The keyboard walk's highlight is on this row.
    readonly property bool highlighted: navigationId !== "" && sidebar.navigationId === navigationId

    objectName: "row-" + key
    implicitHeight: loader.item ? loader.item.implicitHeight : 0

    // Opens this row's menu under a trigger of the row.
    function openMenuUnder(trigger, menuKind, width) {
        sidebar.openMenu(DropdownScope.controller,
                         trigger.mapToItem(DropdownScope.scope, 0, 0, trigger.width, trigger.height), menuKind, key, width)
    }

    Loader {
        id: loader
        width: parent.width
        sourceComponent: {
            switch (row.kind) {
            case "section": return section
            case "note": return note
            case "workspace": return workspaceRow
            case "missingWorkspace": return missingWorkspaceRow
            case "lane": return laneRow
            case "agent": return agentRow
            case "chat": return chatRow
            case "archivedHeader": return archivedHeader
            case "message": return messageRow
            }
            return null
        }
    }

    Component {
        id: section
        Item {
            implicitHeight: sectionHeader.implicitHeight + 8
            SectionHeader {
                id: sectionHeader
                y: 8
                width: parent.width
                title: row.title
                Text {
                    visible: row.key === "section:Agents" && row.sidebar.paused
                    text: "Paused"
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
                IconButtonStyle {
                    objectName: "pauseAgents"
                    visible: row.key === "section:Agents"
                    symbol: row.sidebar.paused ? "play.fill" : "pause.fill"
                    Accessible.name: row.sidebar.paused ? "Resume agents" : "Pause agents"
                    onClicked: row.sidebar.togglePaused()
                    OptionalHelp { text: row.sidebar.paused ? "Resume agents" : "Pause agents" }
                }
                IconButtonStyle {
                    objectName: "addWorkspace"
                    visible: row.key === "section:Workspaces"
                    symbol: "plus"
                    Accessible.name: "Add workspace (Ctrl+O)"
                    onClicked: CommandBus.post("qv.openWorkspace")
                    OptionalHelp { text: "Add workspace (Ctrl+O)" }
                }
                CountBadge {
                    visible: row.count >= 0
                    count: row.count
                }
            }
        }
    }

    Component {
        id: note
        Text {
            leftPadding: 16
            rightPadding: 16
            topPadding: 4
            text: row.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: QV.Font.caption
            color: Theme.textMuted
        }
    }

    Component {
        id: workspaceRow
        WorkspaceRow { view: row }
    }

    Component {
        id: missingWorkspaceRow
        MissingWorkspaceRow { view: row }
    }

    Component {
        id: laneRow
        LaneRow { view: row }
    }

    Component {
        id: agentRow
        AgentRow { view: row }
    }

    Component {
        id: chatRow
        ChatRow { view: row }
    }

    Component {
        id: archivedHeader
        Item {
            objectName: "archivedHeader"
            implicitHeight: header.implicitHeight + 8
            Accessible.role: Accessible.Button
            Accessible.name: "Archived chats"
            Accessible.description: row.count + ", " + (row.expanded ? "expanded" : "collapsed")
            SectionHeader {
                id: header
                y: 8
                width: parent.width
                title: "Archived"
                CountBadge { count: row.count }
                QVIcon {
                    name: row.expanded ? "chevron.down" : "chevron.right"
                    size: 9
                    color: Theme.textMuted
                }
            }
            TapHandler { onTapped: row.sidebar.toggleArchivedExpanded() }
        }
    }

    Component {
        id: messageRow
        RowChrome {
            objectName: "messageMatch"
            implicitHeight: 46
            height: 46
            Accessible.role: Accessible.Button
            Accessible.name: row.title
            onClicked: row.sidebar.openMessage(row.laneId)
            QVIcon {
                name: "text.bubble"
                size: 11
                color: Theme.textMuted
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: row.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: QV.Font.body
                    color: Theme.text
                }
                Text {
                    Layout.fillWidth: true
                    text: row.detail
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
            }
        }
    }
}
