import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// The usage page: what the engines did over today, 7 or 30 days, read fresh from the core's
// usage rows. The window makes it anew each time it opens, so it starts on 7 days and loads
// then; the page reloads on a change of period and whenever a chat completes a turn.
Rectangle {
    id: view

    property CoreClient client
    property LaneStore store
    property var agents: null
    property var routines: null
    // The page's state, made with the view unless given.
    property UsagePage page: UsagePage {
        client: view.client
        store: view.store
        agents: view.agents
        routines: view.routines
        settings: AppSettings
    }

    // The raw text of a failed load, unfolded under its sentence.
    property bool showingErrorDetails: false
    // Figures of another period stay on show, dimmed, until the answer for the chosen one arrives.
    readonly property real figureOpacity: page.loading ? 0.4 : 1

    color: Theme.surface0

    Flickable {
        id: scroller
        objectName: "usageScroll"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: PaneScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(1040, scroller.width - 48)
            x: (scroller.width - width) / 2
            y: 24
            spacing: 16

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    spacing: 4
                    Text {
                        // Filling, so the column takes the width the picker leaves.
                        Layout.fillWidth: true
                        text: "Usage"
                        textFormat: Text.PlainText
                        font: QV.Font.heading
                        color: Theme.text
                    }
                    Text {
                        text: "Completed turns from every chat. Terminal sessions are not counted. Stored on this computer only"
                        textFormat: Text.PlainText
                        font: QV.Font.caption
                        color: Theme.textMuted
                    }
                    Text {
                        objectName: "usageError"
                        Layout.fillWidth: true
                        visible: view.page.error !== ""
                        text: view.page.errorSummary
                        textFormat: Text.PlainText
                        font: QV.Font.caption
                        color: Theme.danger
                        elide: Text.ElideRight
                    }
                    QVButtonStyle {
                        objectName: "usageErrorToggle"
                        visible: view.page.error !== ""
                        kind: "secondary"
                        small: true
                        text: view.showingErrorDetails ? "Hide details" : "Show details"
                        onClicked: view.showingErrorDetails = !view.showingErrorDetails
                    }
                    TextEdit {
                        objectName: "usageErrorDetails"
                        Layout.fillWidth: true
                        visible: view.page.error !== "" && view.showingErrorDetails
                        text: view.page.error
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font: QV.Font.monoSmall
                        color: Theme.textMuted
                        selectionColor: Theme.accent
                    }
                }
                Segmented {
                    objectName: "period"
                    Layout.alignment: Qt.AlignTop
                    options: view.page.ranges()
                    selection: view.page.range
                    onChosen: value => view.page.range = value
                }
            }

            // Until the first answer the page has no figures: it says so instead of showing an
            // empty period; while another period's figures are computed it says so over the old ones.
            RowLayout {
                objectName: "usageLoading"
                visible: view.page.loading
                spacing: 8
                Spinner {}
                Text {
                    text: "Loading usage\u2026"
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
            }

            RowLayout {
                Layout.fillWidth: true
                visible: view.page.hasFigures
                opacity: view.figureOpacity
                spacing: 12
                Repeater {
                    model: view.page.cards
                    StatCard {
                        required property var modelData
                        objectName: "stat-" + modelData.title
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.preferredWidth: 1
                        Layout.alignment: Qt.AlignTop
                        title: modelData.title
                        value: modelData.value
                        detail: modelData.detail
                        symbol: modelData.symbol
                    }
                }
            }

            UsageDayChart {
                Layout.fillWidth: true
                visible: view.page.hasFigures
                opacity: view.figureOpacity
                page: view.page
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 16
                visible: view.page.hasFigures
                opacity: view.figureOpacity
                UsageByEngine {
                    objectName: "byEngine"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    page: view.page
                }
                UsageSessions {
                    objectName: "busiestSessions"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    page: view.page
                }
            }

            UsageRoutines {
                objectName: "routines"
                Layout.fillWidth: true
                visible: view.page.hasFigures
                opacity: view.figureOpacity
                page: view.page
            }

            UsageTools {
                objectName: "tools"
                Layout.fillWidth: true
                visible: view.page.hasFigures
                opacity: view.figureOpacity
                page: view.page
            }
        }
    }

    Component.onCompleted: page.load()
}
