import QtQuick
import Ormiva

// A card's rounded background; its content is clipped to the card (see RoundedClip).
Item {
    id: card

    // The card draws the same either way.
    property bool focused: false
    default property alias content: clipper.content

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Theme.surface2
    }

    RoundedClip {
        id: clipper
        anchors.fill: parent
        radius: 10
    }
}
