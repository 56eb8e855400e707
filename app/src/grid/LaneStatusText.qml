import QtQuick
import Ormiva

// A chat's short status: "Needs you", "Starting…", "Working", "Exited", or the time since its
// last turn ended: read afresh whenever the chat changes, then every second for the first
// minute and every 30 seconds after.
Text {
    id: caption

    required property Lane lane

    readonly property LaneStatus status: LaneStatus { lane: caption.lane }
    property date now: new Date()
    readonly property bool showsElapsed: status.caption === "elapsed"

    objectName: "laneStatusText"
    visible: text !== ""
    text: showsElapsed ? status.elapsedSince(status.lastTurnEndedAt, now) : status.caption
    textFormat: Text.PlainText
    font: QV.Font.caption
    color: Theme[status.captionTone] ?? Theme.textMuted

    Connections {
        target: caption.status
        function onChanged() { caption.now = new Date() }
    }

    Timer {
        interval: caption.now - caption.status.lastTurnEndedAt < 60000 ? 1000 : 30000
        repeat: true
        running: caption.showsElapsed
        onTriggered: caption.now = new Date()
    }
}
