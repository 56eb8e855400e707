import QtQuick
import QtQuick.Layouts
import Ormiva

// A workspace's header line: the chevron expands or collapses its panes, the name selects it,
// the count tells how many panes it has; its menu starts sessions and panes or closes it.
Item {
    id: workspace

    // The list line this row draws (typed as Item: that line loads this file).
    required property Item view

    readonly property bool closing: view.sidebar.closingId === view.key

    implicitHeight: 30

    RowChrome {
        id: chrome
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        selected: workspace.view.selected
        Accessible.role: Accessible.Button
        Accessible.name: "Select " + workspace.view.title
        onClicked: workspace.view.sidebar.selectWorkspace(workspace.view.key)

        IconButtonStyle {
            objectName: "workspaceChevron"
            symbol: workspace.view.expanded ? "chevron.down" : "chevron.right"
            Accessible.name: (workspace.view.expanded ? "Collapse " : "Expand ") + workspace.view.title
            onClicked: workspace.view.sidebar.toggleExpanded(workspace.view.key)
            OptionalHelp { text: workspace.view.expanded ? "Collapse workspace" : "Expand workspace" }
        }
        QVIcon {
            name: "folder"
            size: 11
            color: Theme.textMuted
        }
        Text {
            objectName: "workspaceName"
            Layout.fillWidth: true
            text: workspace.view.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: workspace.view.selected ? QV.Font.bodyMedium : QV.Font.body
            color: Theme.text
        }
        CountBadge {
            visible: workspace.view.count >= 1 && !workspace.closing
            count: workspace.view.count
        }
        CloseConfirmation {
            visible: workspace.closing
            sidebar: workspace.view.sidebar
        }
    }
    ControlFocus {
        objectName: "navigationRing"
        anchors.fill: chrome
        focused: workspace.view.highlighted
    }
    RightClickCatcher {
        anchors.fill: chrome
        onRightClick: (position) => workspace.view.sidebar.openMenu(DropdownScope.controller,
                                                                     Qt.rect(position.x, position.y, 0, 0),
                                                                     "workspace", workspace.view.key, 220)
    }
}
