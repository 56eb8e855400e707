import QtQuick
import Ormiva

// The page of Agent mode: the selected agent's page (else the first agent's), or, with no agent
// yet, the invitation to create one. Each agent shown gets a page of its own, so choosing another
// agent starts afresh: drafts, open editors and the memory document go with the old page.
Item {
    id: view

    required property QtObject agents
    required property LaneStore store
    required property CoreClient client
    property QtObject routines: null

    objectName: "agentsPage"

    AgentsPageModel {
        id: pageModel
        agents: view.agents
    }

    // Where the agents went when agents.json could not be read, or why a change was not saved.
    Rectangle {
        id: errorBar
        objectName: "agentsError"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        visible: pageModel.error !== ""
        height: visible ? errorText.implicitHeight + 16 : 0
        color: Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, 0.12)

        Text {
            id: errorText
            objectName: "agentsErrorText"
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
            text: pageModel.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: QV.Font.caption
            color: Theme.danger
        }
    }

    Item {
        id: content
        anchors { left: parent.left; right: parent.right; top: errorBar.bottom; bottom: parent.bottom }

        // Keyed by the agent's id: another id makes another page.
        Repeater {
            model: pageModel.shownAgentId !== "" ? [pageModel.shownAgentId] : []
            delegate: AgentPage {
                required property string modelData
                anchors.fill: parent
                agentId: modelData
                agents: view.agents
                store: view.store
                client: view.client
                routines: view.routines
            }
        }

        EmptyState {
            objectName: "agentsEmpty"
            anchors.fill: parent
            visible: pageModel.shownAgentId === ""
            symbol: "person.badge.plus"
            title: "Give an agent a name and a brief"

            QVButtonStyle {
                objectName: "newAgentButton"
                kind: "primary"
                text: "New agent"
                onClicked: CommandBus.post("qv.newAgent")
            }
        }
    }
}
