import QtQuick
import QtQuick.Layouts
import Ormiva

// The eight chats that wrote the most in the period; a row of a chat still open focuses it and
// leaves the page.
UsageTableCard {
    id: sessions

    required property UsagePage page

    caption: "Busiest sessions"
    columns: [
        { title: "Session" },
        { title: "Turns", width: 56, trailing: true },
        { title: "Time", width: 56, trailing: true },
        { title: "Out", width: 56, trailing: true }
    ]
    empty: sessionRows.count === 0
    emptyText: "No sessions in this range"

    Repeater {
        id: sessionRows
        model: sessions.page.sessions

        UsageTableRow {
            id: sessionRow
            required property string key
            required property Lane lane
            required property string turns
            required property string time
            required property string output

            objectName: "sessionRow"
            actionable: sessionRow.lane !== null
            onActivated: sessions.page.focusLane(sessionRow.lane)

            UsageLaneCell { lane: sessionRow.lane }
            UsageCell { objectName: "turns"; text: sessionRow.turns }
            UsageCell { objectName: "time"; text: sessionRow.time }
            UsageCell { objectName: "output"; text: sessionRow.output }
        }
    }
}
