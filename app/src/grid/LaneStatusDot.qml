import QtQuick
import Ormiva

// The dot of any lane: a chat's activity, a terminal's state, a neutral dot for files and
// browser panes.
StatusDot {
    id: dot

    required property Lane lane

    readonly property LaneStatus status: LaneStatus { lane: dot.lane }

    objectName: "laneStatusDot"
    color: Theme[status.dotTone] ?? Theme.neutral
    Accessible.name: status.kind === "terminal" ? status.terminalLabel : ""

    PulseModifier {
        target: dot
        active: dot.status.dotPulses
    }
    OptionalHelp { text: dot.status.kind === "terminal" ? dot.status.terminalHelp : undefined }
}
