import QtQuick
import QtQuick.Layouts
import QtCharts
import Ormiva

// The tool calls of each engine as one horizontal bar, succeeded then failed, the engine with
// most calls on top.
ColumnLayout {
    id: section

    required property UsagePage page

    spacing: 8

    UsageCaption { text: "Calls per engine" }

    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: (section.page.tools.chartHeight ?? 140) + 24
        radius: 10
        color: Theme.surface2

        ChartView {
            id: chart
            objectName: "toolChart"
            // The engines from the bottom bar up, as the category axis runs, and the end of the
            // calls axis.
            readonly property var engines: engineAxis.categories
            readonly property real callsShown: callAxis.max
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

            ValueAxis {
                id: callAxis
                min: 0
                labelFormat: "%d"
                labelsColor: Theme.textMuted
                labelsFont: QV.Font.caption
                gridLineColor: Theme.border
                lineVisible: false
            }
            BarCategoryAxis {
                id: engineAxis
                labelsColor: Theme.textMuted
                labelsFont: QV.Font.caption
                gridVisible: false
                lineVisible: false
            }
            HorizontalStackedBarSeries {
                id: bars
                axisX: callAxis
                axisY: engineAxis
                barWidth: 0.6

                BarSet { id: succeeded; objectName: "succeeded"; label: "Succeeded"; color: Theme.accent; borderColor: Theme.accent }
                BarSet { id: failed; objectName: "failed"; label: "Failed"; color: Theme.danger; borderColor: Theme.danger }
            }

            // The drawn segments of each bar from the bottom up: [succeeded, failed].
            function segments() { return [succeeded.values, failed.values] }

            function redraw() {
                const tools = section.page.tools
                // The axis lists its categories from the bottom up.
                const engines = (tools.engines ?? []).slice().reverse()
                engineAxis.categories = engines
                succeeded.values = (tools.succeeded ?? []).slice().reverse()
                failed.values = (tools.failed ?? []).slice().reverse()
                const most = Math.max(1, ...(tools.succeeded ?? []).map((count, index) => count + tools.failed[index]))
                callAxis.max = most
                callAxis.applyNiceNumbers()
            }

            Connections {
                target: section.page
                function onLoaded() { chart.redraw() }
            }
            Component.onCompleted: redraw()
        }
    }
}
