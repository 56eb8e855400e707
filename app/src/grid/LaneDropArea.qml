import QtQuick
import Ormiva

// A drop target for a dragged lane: the lane's id as plain text, from a card header or a tab
// of this window, or text from elsewhere (which names no lane and changes nothing). A card
// or tab bar names the lane whose card shows the outline while a drag is over it; the
// grid-wide area takes drops only on gutters.
DropArea {
    id: area

    required property LaneGridModel grid
    property string targetLaneId
    property bool gutters: false

    signal laneDropped(string laneId)

    // A drag of this window carries its lane on its source; one from outside carries text.
    function laneIdOf(drop) {
        if (drop.source && drop.source.draggedLaneId !== undefined)
            return drop.source.draggedLaneId
        return drop.hasText ? drop.text : ""
    }

    keys: ["text/plain"]

    onEntered: (drag) => {
        if (area.gutters)
            drag.accepted = area.grid.dragOverGutter(drag.x, drag.y)
        else
            area.grid.dragEntered(area.targetLaneId)
    }
    onPositionChanged: (drag) => {
        if (area.gutters)
            drag.accepted = area.grid.dragOverGutter(drag.x, drag.y)
    }
    onExited: area.gutters ? area.grid.dragLeftGutters() : area.grid.dragExited(area.targetLaneId)
    onDropped: (drop) => {
        const laneId = area.laneIdOf(drop)
        if (area.gutters) {
            drop.accepted = laneId !== "" && area.grid.dropOnGutter(laneId, drop.x, drop.y)
            area.grid.dragLeftGutters()
            return
        }
        area.grid.dragExited(area.targetLaneId)
        if (laneId === "") {
            drop.accepted = false
            return
        }
        drop.acceptProposedAction()
        area.laneDropped(laneId)
    }
}
