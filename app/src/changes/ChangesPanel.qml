import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// The column beside a chat that lists what changed in the chat's folder and shows the
// selected file's diff, under the fleet relaunch bar of a fleet seat and the finish bar of a
// chat in its own worktree. It loads when it comes on screen, after each completed turn, when
// the chat's folder changes, on the reload button and after the finish bar's own changes.
Rectangle {
    id: panel

    required property CoreClient client
    required property Lane lane
    required property LaneStore store
    readonly property ChangesPanelModel changes: changesModel
    readonly property WorktreeFinishBarModel finishModel: finishBar.model
    readonly property FleetRelaunchBarModel fleetModel: fleetBar.model

    color: Theme.surface0

    ChangesPanelModel {
        id: changesModel
        client: panel.client
        lane: panel.lane
    }

    Component.onCompleted: changesModel.reload()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "changesHeader"
            Layout.fillWidth: true
            Layout.preferredHeight: 28
            z: 1
            color: Theme.surface1

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                spacing: 4

                Text {
                    text: "Changes"
                    font: QV.Font.section
                    color: Theme.text
                }
                CountBadge {
                    objectName: "fileCountBadge"
                    count: changesModel.fileCount
                }
                Item { Layout.fillWidth: true }
                // Shrinks to 0.7 of its size in a tight header before its end is cut.
                Item {
                    id: totals
                    objectName: "totals"
                    // Whole points: the layout hands out whole points, and a width rounded down
                    // below a fractional natural width would shrink or cut the texts for nothing.
                    readonly property real naturalWidth: Math.ceil(plusMetrics.advanceWidth) + 2
                                                         + Math.ceil(minusMetrics.advanceWidth)
                    // The texts scale, the 2-point gap does not; rounded down so that glyph
                    // rounding at the smaller size never cuts a text that was meant to fit.
                    readonly property real fit: Math.max(0.7, Math.min(1, Math.floor(
                        100 * (width - 2) / Math.max(naturalWidth - 2, 1) + 1e-6) / 100))
                    Layout.fillWidth: true
                    Layout.preferredWidth: naturalWidth
                    Layout.maximumWidth: naturalWidth
                    implicitHeight: plus.implicitHeight

                    TextMetrics {
                        id: plusMetrics
                        font: QV.Font.monoSmall
                        text: plus.text
                    }
                    TextMetrics {
                        id: minusMetrics
                        font: QV.Font.monoSmall
                        text: minus.text
                    }
                    Text {
                        id: plus
                        objectName: "totalAdditions"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, totals.width)
                        text: "+" + changesModel.totalAdditions
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.family: QV.Font.monoSmall.family
                        font.pointSize: QV.Font.monoSmall.pointSize * totals.fit
                        color: Theme.success
                    }
                    Text {
                        id: minus
                        objectName: "totalDeletions"
                        anchors.verticalCenter: parent.verticalCenter
                        x: plus.width + 2
                        width: Math.max(0, Math.min(implicitWidth, totals.width - x))
                        visible: width > 0
                        text: "\u2212" + changesModel.totalDeletions
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.family: QV.Font.monoSmall.family
                        font.pointSize: QV.Font.monoSmall.pointSize * totals.fit
                        color: Theme.danger
                    }
                }
                QVIcon {
                    objectName: "loadingSpinner"
                    Layout.preferredWidth: 14
                    visible: changesModel.loading
                    name: "arrow.triangle.2.circlepath"
                    size: 10
                    color: Theme.textMuted
                    RotationAnimator on rotation {
                        running: changesModel.loading
                        from: 0
                        to: 360
                        duration: 900
                        loops: Animation.Infinite
                    }
                }
                Dropdown {
                    objectName: "diffOptions"
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                    style: "plain"
                    menuWidth: 220
                    header: "Diff view"
                    text: "Diff view options, " + (changesModel.split ? "Split" : "Unified")
                    items: [
                        { id: "unified", title: "Unified", symbol: "rectangle", checked: !changesModel.split,
                          action: () => changesModel.split = false },
                        { id: "split", title: "Split", detail: "Unified below 520 pt", symbol: "rectangle.split.2x1",
                          checked: changesModel.split, action: () => changesModel.split = true },
                        { id: "collapse", title: "Collapse unchanged", checked: changesModel.collapse,
                          action: () => changesModel.collapse = !changesModel.collapse },
                    ]

                    Rectangle {
                        width: 24
                        height: 24
                        radius: 4
                        color: Theme.surface3
                        QVIcon {
                            objectName: "diffOptionsIcon"
                            anchors.centerIn: parent
                            name: changesModel.split ? "rectangle.split.2x1" : "rectangle"
                            color: Theme.textMuted
                        }
                        OptionalHelp { text: "Diff view options" }
                    }
                }
                IconButtonStyle {
                    objectName: "reloadChanges"
                    symbol: "arrow.clockwise"
                    Accessible.name: "Reload changes"
                    onClicked: changesModel.reload()
                    OptionalHelp { text: "Reload" }
                }
            }
        }

        FleetRelaunchBar {
            id: fleetBar
            objectName: "fleetRelaunchBar"
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            store: panel.store
            fleetId: changesModel.fleetId
        }

        WorktreeFinishBar {
            id: finishBar
            objectName: "worktreeFinishBar"
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            client: panel.client
            store: panel.store
            lane: panel.lane
            reloadTick: changesModel.reloadTick
            onReloadRequested: changesModel.reload()
        }

        RowLayout {
            objectName: "failureLine"
            Layout.fillWidth: true
            Layout.margins: 8
            visible: changesModel.failure !== ""
            spacing: 4
            QVIcon {
                Layout.alignment: Qt.AlignTop
                name: "exclamationmark.triangle"
                color: Theme.textMuted
            }
            Text {
                Layout.fillWidth: true
                text: changesModel.failure
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: QV.Font.caption
                color: Theme.textMuted
            }
        }

        EmptyState {
            objectName: "noChanges"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 16
            visible: changesModel.fileCount === 0
            symbol: "doc.text.magnifyingglass"
            title: "No changes yet"
            subtitle: "Edits the agent makes in this folder show up here after each turn"
        }

        SplitPane {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: changesModel.fileCount > 0
            axis: Qt.Vertical
            count: changesModel.diff ? 2 : 1
            firstPreferredLength: changesModel.listIdealHeight

            ListView {
                id: fileList
                objectName: "changedFiles"
                clip: true
                leftMargin: 4
                rightMargin: 4
                model: panel.changes.files
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: PaneScrollBar { policy: ScrollBar.AlwaysOn }
                delegate: ChangedFileRow {
                    width: ListView.view.width - 8
                    onClicked: panel.changes.select(path)
                }
            }

            // A new diff identity gets a fresh viewer; the same one keeps its place.
            Repeater {
                model: panel.changes.shownDiffs
                delegate: DiffView {
                    required property DiffViewModel modelData
                    objectName: "diffView"
                    diff: modelData
                }
            }
        }
    }
}
