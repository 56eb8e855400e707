import QtQuick
import QtQuick.Layouts
import Ormiva

// The five turns with the most tool calls; a row of a chat still open focuses it and leaves the
// page.
UsageTableCard {
    id: turns

    required property UsagePage page

    caption: "Busiest turns"
    columns: [
        { title: "Turn" },
        { title: "Calls", width: 56, trailing: true },
        { title: "Failed", width: 56, trailing: true },
        { title: "Time", width: 56, trailing: true }
    ]

    Repeater {
        model: turns.page.busiestTurns

        UsageTableRow {
            id: turnRow
            required property Lane lane
            required property string calls
            required property string failed
            required property bool failedAlert
            required property string time

            objectName: "turnRow"
            actionable: turnRow.lane !== null
            onActivated: turns.page.focusLane(turnRow.lane)

            UsageLaneCell { lane: turnRow.lane }
            UsageCell { objectName: "calls"; text: turnRow.calls }
            UsageCell {
                objectName: "failed"
                text: turnRow.failed
                color: turnRow.failedAlert ? Theme.danger : Theme.textMuted
            }
            UsageCell { objectName: "time"; text: turnRow.time }
        }
    }
}
