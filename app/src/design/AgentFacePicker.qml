import QtQuick
import Ormiva

// Chooses an agent's face from a grid of all faces, each previewed on the agent.
// Emits select(face); the caller stores it and passes the updated agent back.
Dropdown {
    id: picker

    property agent agent

    signal select(string face)

    menuWidth: 240
    header: "Agent face"
    style: "plain"
    gridColumns: 4
    text: "Choose agent face"
    items: {
        const list = []
        for (let i = 0; i < faces.count; ++i) {
            const preview = faces.objectAt(i)
            if (!preview)
                continue
            const face = preview.face
            list.push({
                id: face,
                title: AgentFaces.title(face),
                checked: face === picker.agent.face,
                mark: preview.mark,
                statusTone: "muted",
                action: () => picker.select(face)
            })
        }
        return list
    }

    // One preview per face: the agent wearing it, as the grid cell's mark.
    Instantiator {
        id: faces
        model: AgentFaces.allFaces()
        delegate: QtObject {
            required property string modelData
            readonly property string face: modelData
            readonly property Component mark: Component {
                AgentFace {
                    agent: picker.agent.withFace(modelData)
                    size: 28
                }
            }
        }
    }

    Row {
        spacing: 4
        AgentFace {
            anchors.verticalCenter: parent.verticalCenter
            agent: picker.agent
            size: 40
        }
        QVIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.down"
            size: 9
            color: Theme.textMuted
        }
    }

    OptionalHelp { text: "Choose agent face" }
}
