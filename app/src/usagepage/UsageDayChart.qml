import QtQuick
import QtQuick.Layouts
import QtCharts
import Ormiva

// Turns per day: a bar for each day of the period, stacked by engine, a label under each day up
// to ten days and under every fifth beyond; the empty view while the period has no turns.
ColumnLayout {
    id: section

    required property UsagePage page

    spacing: 8

    UsageCaption { text: "Turns per day" }

    EmptyState {
        objectName: "chartEmpty"
        Layout.fillWidth: true
        Layout.preferredHeight: 200
        visible: !section.page.hasRows
        symbol: "chart.bar"
        title: "Nothing yet"
        subtitle: "Send a prompt in Chat or Agent mode and it shows up here"
    }

    // Made when the period has turns: a chart set up while hidden would not lay out its labels.
    Loader {
        Layout.fillWidth: true
        Layout.preferredHeight: 220 + 24
        active: section.page.hasRows
        visible: active
        sourceComponent: Rectangle {
            radius: 10
            color: Theme.surface2

            ChartView {
                id: chart
                objectName: "dayChart"
                // The engines drawn, one stacked segment each.
                readonly property int barSets: bars.count
                anchors.fill: parent
                anchors.margins: 12
                antialiasing: true
                backgroundColor: "transparent"
                plotAreaColor: "transparent"
                backgroundRoundness: 0
                margins { left: 0; right: 0; top: 0; bottom: 0 }
                legend.alignment: Qt.AlignTop
                legend.labelColor: Theme.textMuted
                legend.font: QV.Font.caption

                CategoryAxis {
                    id: days
                    startValue: -0.5
                    labelsPosition: CategoryAxis.AxisLabelsPositionOnValue
                    labelsColor: Theme.textMuted
                    labelsFont: QV.Font.caption
                    gridLineColor: Theme.border
                    lineVisible: false
                }
                ValueAxis {
                    id: turns
                    min: 0
                    labelFormat: "%d"
                    labelsColor: Theme.textMuted
                    labelsFont: QV.Font.caption
                    gridLineColor: Theme.border
                    lineVisible: false
                }
                StackedBarSeries {
                    id: bars
                    axisX: days
                    axisY: turns
                    barWidth: 0.7
                }

                function redraw() {
                    const drawn = section.page.chart
                    const labels = drawn.labels ?? []
                    if (labels.length === 0) return
                    bars.clear()
                    for (const label of days.categoriesLabels.slice()) days.remove(label)
                    days.min = -0.5
                    days.max = labels.length - 0.5
                    labels.forEach((label, index) => { if (label !== "") days.append(label, index) })
                    turns.max = Math.max(4, drawn.maxTurns ?? 0)
                    turns.applyNiceNumbers()
                    for (const one of drawn.series ?? []) bars.append(one.name, one.turns)
                }

                Connections {
                    target: section.page
                    function onLoaded() { chart.redraw() }
                }
                Component.onCompleted: redraw()
            }
        }
    }
}
