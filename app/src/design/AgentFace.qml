import QtQuick
import Ormiva

// An agent's round avatar: its initials or the symbol it picked. Size 40 is the
// large face; every other size the small one.
Rectangle {
    id: face

    property agent agent
    property real size: 20

    readonly property bool showsInitials: agent.face === "initials"

    width: size
    height: size
    radius: size / 2
    color: Theme.surface3
    Accessible.name: AgentFaces.accessibilityLabel(agent)

    Text {
        objectName: "initials"
        anchors.centerIn: parent
        visible: face.showsInitials
        text: face.agent.initials
        textFormat: Text.PlainText
        font: AgentFaces.isLarge(face.size) ? QV.Font.heading : QV.Font.badge
        color: Theme.text
    }

    QVIcon {
        objectName: "symbol"
        anchors.centerIn: parent
        visible: !face.showsInitials
        name: face.agent.face
        size: AgentFaces.symbolSize(face.size)
        color: Theme.text
    }
}
