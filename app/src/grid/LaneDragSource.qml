import QtQuick
import Ormiva

// Makes its parent the handle for dragging a lane: past the drag threshold a small label
// follows the pointer carrying the lane's id as plain text, and releasing drops it on
// whatever target lies under the pointer.
Item {
    id: source

    property string laneId
    property string label

    anchors.fill: parent

    Rectangle {
        id: ghost
        objectName: "laneDragGhost"

        // Read by the drop targets.
        readonly property string draggedLaneId: source.laneId

        visible: handler.active
        width: Math.min(ghostText.implicitWidth + 16, 220)
        height: 24
        radius: 6
        color: Theme.surface3
        opacity: 0.9
        Drag.keys: ["text/plain"]
        Drag.mimeData: ({ "text/plain": source.laneId })
        Drag.supportedActions: Qt.MoveAction
        Drag.proposedAction: Qt.MoveAction
        Drag.hotSpot.x: handler.centroid.pressPosition.x
        Drag.hotSpot.y: handler.centroid.pressPosition.y

        Text {
            id: ghostText
            anchors.centerIn: parent
            width: parent.width - 16
            text: source.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: QV.Font.caption
            color: Theme.text
        }
    }

    DragHandler {
        id: handler
        target: ghost
        onActiveChanged: {
            if (active) {
                ghost.Drag.active = true
                return
            }
            ghost.Drag.drop()
            ghost.Drag.active = false
            ghost.x = 0
            ghost.y = 0
        }
    }
}
