import QtQuick
import Ormiva

// The status of a pane lane: a terminal's process (running, finished, failed); other
// panes show no dot.
StatusDot {
    required property LaneCardModel card

    visible: card.statusTone !== "none"
    color: card.statusTone === "running" ? Theme.success : card.statusTone === "failed" ? Theme.danger : Theme.textMuted
}
