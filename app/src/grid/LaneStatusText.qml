import QtQuick
import Ormiva

// A chat's short status: "Needs you", "Starting…", "Working", "Exited", or the time since its
// last turn ended, renewed every 30 seconds.
Text {
    id: caption

    required property Lane lane

    readonly property LaneStatus status: LaneStatus { lane: caption.lane }
    property date now: new Date()

    objectName: "laneStatusText"
    visible: text !== ""
    text: status.caption === "elapsed" ? status.elapsedSince(status.lastTurnEndedAt, now) : status.caption
    textFormat: Text.PlainText
    font: QV.Font.caption
    color: Theme[status.captionTone] ?? Theme.textMuted

    Timer {
        interval: 30000
        repeat: true
        running: caption.status.caption === "elapsed"
        onTriggered: caption.now = new Date()
    }
}
