import QtQuick
import QtQuick.Layouts
import Ormiva

// A named agent: its face, name and number of chats; a click selects it (its chats are listed
// under it); its menu deletes it, once the question under the name is answered.
Item {
    id: agentRow

    // The list line this row draws (typed as Item: that line loads this file).
    required property Item view
    readonly property bool closing: view.sidebar.closingId === view.key

    implicitHeight: closing ? 30 + confirm.implicitHeight + 6 : 30
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: view.title
    Accessible.onPressAction: view.sidebar.selectAgent(view.key)
    Keys.onReturnPressed: view.sidebar.selectAgent(view.key)

    RowChrome {
        id: chrome
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 30
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        selected: agentRow.view.selected
        onClicked: agentRow.view.sidebar.selectAgent(agentRow.view.key)

        AgentFace {
            agent: agentRow.view.agent
            size: 20
        }
        Text {
            objectName: "agentName"
            Layout.fillWidth: true
            text: agentRow.view.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: agentRow.view.selected ? QV.Font.bodyMedium : QV.Font.body
            color: Theme.text
        }
        CountBadge {
            visible: agentRow.view.count >= 1
            count: agentRow.view.count
        }
    }
    // The question the agent's page asks, on a line of its own so that it is never cut.
    CloseConfirmation {
        id: confirm
        anchors.right: chrome.right
        anchors.top: chrome.bottom
        visible: agentRow.closing
        sidebar: agentRow.view.sidebar
    }
    ControlFocus {
        objectName: "navigationRing"
        anchors.fill: chrome
        focused: agentRow.view.highlighted
    }
    ControlFocus { anchors.fill: chrome }
    RightClickCatcher {
        anchors.fill: chrome
        onRightClick: (position) => agentRow.view.sidebar.openMenu(DropdownScope.controller,
                                                                    Qt.rect(position.x, position.y, 0, 0),
                                                                    "agent", agentRow.view.key, 300)
    }
}
