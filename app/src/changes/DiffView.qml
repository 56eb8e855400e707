import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// One file's diff: a toolbar with the file name, the hunk counter and previous and next
// hunk buttons over one lazy list of rows. Side by side, each row draws an old and a new
// cell; both columns scroll vertically together and each horizontally on its own bar.
Item {
    id: view

    required property DiffViewModel diff

    readonly property real columnWidth: diff.columnWidth

    Binding {
        target: view.diff
        property: "availableWidth"
        value: view.width
    }

    function goTo(delta) {
        const row = diff.navigate(delta)
        if (row >= 0)
            rows.positionViewAtIndex(row, ListView.Beginning)
    }

    Connections {
        target: view.diff
        // Another mode's rows: the current hunk goes back to the top.
        function onRowsRebuilt() {
            const row = view.diff.activeHeaderRow()
            if (row >= 0)
                rows.positionViewAtIndex(row, ListView.Beginning)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "diffToolbar"
            Layout.fillWidth: true
            Layout.preferredHeight: 32
            color: Theme.surface1

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                spacing: 4

                Text {
                    objectName: "diffFileName"
                    Layout.fillWidth: true
                    text: view.diff.fileName
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font: QV.Font.label
                    color: Theme.textMuted
                }
                Text {
                    objectName: "unifiedBadge"
                    visible: view.diff.showsUnifiedBadge
                    text: "Unified"
                    textFormat: Text.PlainText
                    font: QV.Font.badge
                    color: Theme.textMuted
                    OptionalHelp { text: "Split view needs at least 520 pt of width" }
                }
                Text {
                    objectName: "hunkCounter"
                    text: view.diff.counterText
                    textFormat: Text.PlainText
                    font: QV.Font.monoSmall
                    color: Theme.textMuted
                }
                IconButtonStyle {
                    objectName: "previousHunk"
                    symbol: "chevron.up"
                    enabled: view.diff.canGoPrevious
                    opacity: enabled ? 1 : 0.4
                    Accessible.name: "Previous hunk"
                    onClicked: view.goTo(-1)
                    OptionalHelp { text: "Previous change" }
                }
                IconButtonStyle {
                    objectName: "nextHunk"
                    symbol: "chevron.down"
                    enabled: view.diff.canGoNext
                    opacity: enabled ? 1 : 0.4
                    Accessible.name: "Next hunk"
                    onClicked: view.goTo(1)
                    OptionalHelp { text: "Next change" }
                }
            }
        }

        EmptyState {
            objectName: "noTextDiff"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 16
            visible: view.diff.hunkCount === 0
            symbol: "doc"
            title: "No text diff"
            subtitle: view.diff.summary !== "" ? view.diff.summary : "This file has no changed text lines"
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: view.diff.hunkCount > 0
            color: Theme.surface0

            ListView {
                id: rows
                objectName: "diffRows"
                anchors.fill: parent
                anchors.bottomMargin: leftBar.visible || rightBar.visible ? 10 : 0
                clip: true
                reuseItems: true
                model: view.diff
                boundsBehavior: Flickable.StopAtBounds
                flickableDirection: Flickable.VerticalFlick
                ScrollBar.vertical: PaneScrollBar { policy: ScrollBar.AlwaysOn }

                delegate: Item {
                    id: row

                    required property int index
                    required property int rowKind
                    required property string rowId
                    required property string header
                    required property string hint
                    required property int hidden
                    required property real rowHeight
                    required property var leftCell
                    required property var rightCell

                    objectName: "diffRow"
                    width: ListView.view.width
                    height: rowHeight

                    DiffCell {
                        objectName: "leftCell"
                        width: view.columnWidth
                        height: parent.height
                        diff: view.diff
                        rowKind: row.rowKind
                        header: row.header
                        hint: row.hint
                        hidden: row.hidden
                        line: row.leftCell
                        side: view.diff.useSplit ? "old" : "unified"
                        contentWidth: view.diff.leftContentWidth
                        offset: leftBar.position * view.diff.leftContentWidth
                    }
                    DiffCell {
                        objectName: "rightCell"
                        x: view.columnWidth + 2
                        width: view.columnWidth
                        height: parent.height
                        visible: view.diff.useSplit
                        diff: view.diff
                        rowKind: row.rowKind
                        header: row.header
                        hint: row.hint
                        hidden: row.hidden
                        line: row.rightCell
                        side: "new"
                        contentWidth: view.diff.rightContentWidth
                        offset: rightBar.position * view.diff.rightContentWidth
                    }
                }
            }

            // Each column's own horizontal bar; a sideways wheel over a column moves it.
            PaneScrollBar {
                id: leftBar
                objectName: "leftScrollBar"
                orientation: Qt.Horizontal
                x: 0
                width: view.columnWidth
                anchors.bottom: parent.bottom
                size: view.columnWidth / view.diff.leftContentWidth
                visible: size < 1
                policy: ScrollBar.AlwaysOn
            }
            PaneScrollBar {
                id: rightBar
                objectName: "rightScrollBar"
                orientation: Qt.Horizontal
                x: view.columnWidth + 2
                width: view.columnWidth
                anchors.bottom: parent.bottom
                size: view.columnWidth / view.diff.rightContentWidth
                visible: view.diff.useSplit && size < 1
                policy: ScrollBar.AlwaysOn
            }
            WheelHandler {
                target: null
                orientation: Qt.Horizontal
                onWheel: event => {
                    const bar = view.diff.useSplit && point.position.x > view.columnWidth ? rightBar : leftBar
                    const step = -event.angleDelta.x / 120 * 40 / (bar === leftBar ? view.diff.leftContentWidth
                                                                                  : view.diff.rightContentWidth)
                    bar.position = Math.max(0, Math.min(1 - bar.size, bar.position + step))
                }
            }
        }
    }
}
