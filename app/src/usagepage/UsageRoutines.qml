import QtQuick
import QtQuick.Layouts
import Ormiva

// The routines whose runs completed turns in the period, most runs first; a row of a routine
// whose agent exists opens that agent.
ColumnLayout {
    id: section

    required property UsagePage page

    spacing: 8

    UsageCaption { text: "Routines" }

    Rectangle {
        objectName: "routinesEmpty"
        Layout.fillWidth: true
        Layout.preferredHeight: 160
        visible: routineRows.count === 0
        radius: 10
        color: Theme.surface2

        EmptyState {
            anchors.fill: parent
            symbol: "calendar.badge.clock"
            title: "No routine runs in this period"
            subtitle: "Runs started by a routine show up here once a turn finishes"
        }
    }

    UsageTableCard {
        Layout.fillWidth: true
        visible: routineRows.count > 0
        columns: [
            { title: "Routine" },
            { title: "Agent", width: 140 },
            { title: "Runs", width: 56, trailing: true },
            { title: "Last run", width: 72, trailing: true },
            { title: "Time", width: 56, trailing: true }
        ]

        Repeater {
            id: routineRows
            model: section.page.routineStats

            UsageTableRow {
                id: routineRow
                required property string routine
                required property string name
                required property string agentId
                required property string agentName
                required property string runs
                required property string lastRun
                required property string time
                // The row's hover help, from the model.
                required help

                objectName: "routineRow"
                actionable: routineRow.agentId !== ""
                onActivated: section.page.openAgent(routineRow.agentId)

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    QVIcon {
                        name: "calendar.badge.clock"
                        size: QV.Font.icon.pointSize
                        color: Theme.textMuted
                    }
                    Text {
                        objectName: "routineName"
                        Layout.fillWidth: true
                        text: routineRow.name
                        textFormat: Text.PlainText
                        font: QV.Font.body
                        color: Theme.text
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
                Text {
                    objectName: "agentName"
                    Layout.preferredWidth: 140
                    text: routineRow.agentName
                    textFormat: Text.PlainText
                    font: QV.Font.body
                    color: Theme.textMuted
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                UsageCell { objectName: "runs"; text: routineRow.runs }
                UsageCell { objectName: "lastRun"; text: routineRow.lastRun; columnWidth: 72 }
                UsageCell { objectName: "time"; text: routineRow.time }
            }
        }
    }
}
