import QtQuick
import QtQuick.Layouts
import Ormiva

// The period's turns, agent time and tokens of each engine, most turns first.
UsageTableCard {
    id: byEngine

    required property UsagePage page

    caption: "By engine"
    columns: [
        { title: "Engine" },
        { title: "Turns", width: 56, trailing: true },
        { title: "Time", width: 56, trailing: true },
        { title: "In", width: 56, trailing: true },
        { title: "Out", width: 56, trailing: true }
    ]
    empty: !byEngine.page.hasRows

    Repeater {
        model: byEngine.page.byEngine

        UsageTableRow {
            id: engineRow
            required property string engine
            required property string name
            required property string symbol
            required property string turns
            required property string time
            required property string input
            required property string output

            objectName: "engineRow-" + engineRow.engine

            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                QVIcon {
                    name: engineRow.symbol
                    size: 10
                    color: Theme.text
                }
                Text {
                    objectName: "engineName"
                    Layout.fillWidth: true
                    text: engineRow.name
                    textFormat: Text.PlainText
                    font: QV.Font.body
                    color: Theme.text
                    elide: Text.ElideRight
                }
            }
            UsageCell { objectName: "turns"; text: engineRow.turns }
            UsageCell { objectName: "time"; text: engineRow.time }
            UsageCell { objectName: "input"; text: engineRow.input }
            UsageCell { objectName: "output"; text: engineRow.output }
        }
    }
}
