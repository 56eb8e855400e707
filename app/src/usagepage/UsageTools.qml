import QtQuick
import QtQuick.Layouts
import Ormiva

// The tool calls of the period: three cards, the calls per engine beside the busiest turns; the
// empty view while no turn made a tool call.
ColumnLayout {
    id: section

    required property UsagePage page

    readonly property bool hasCalls: (section.page.tools.calls ?? 0) > 0

    spacing: 8

    UsageCaption { text: "Tools" }

    Rectangle {
        objectName: "toolsEmpty"
        Layout.fillWidth: true
        Layout.preferredHeight: 160
        visible: !section.hasCalls
        radius: 10
        color: Theme.surface2

        EmptyState {
            anchors.fill: parent
            symbol: "wrench.and.screwdriver"
            title: "No tool calls in this period"
            subtitle: "Reads, edits, commands and searches your agents ran show up here"
        }
    }

    RowLayout {
        Layout.fillWidth: true
        visible: section.hasCalls
        spacing: 12
        Repeater {
            model: section.page.tools.cards
            StatCard {
                required property var modelData
                objectName: "stat-" + modelData.title
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignVCenter
                title: modelData.title
                value: modelData.value
                detail: modelData.detail
                symbol: modelData.symbol
            }
        }
    }

    // Made while there are calls: a chart set up while hidden would not lay out its labels.
    Loader {
        Layout.fillWidth: true
        Layout.topMargin: 8
        active: section.hasCalls
        visible: active
        sourceComponent: RowLayout {
            spacing: 16
            UsageToolChart {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                page: section.page
            }
            UsageBusiestTurns {
                objectName: "busiestTurns"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                page: section.page
            }
        }
    }
}
