import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Ormiva

// The reader face of an engine terminal: its output as clean blocks (answers as markdown,
// tool calls with foldable output, prompts as bubbles), following the newest block until
// the user scrolls back.
Rectangle {
    id: reader

    property TerminalPaneModel model

    color: Theme.surface0

    ReaderPaneState {
        id: state
        model: reader.model
        onScrollToBottom: list.toBottom()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            color: Theme.surface1

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 8

                Text {
                    text: "Reader"
                    font: QV.Font.label
                    color: Theme.text
                }
                CountBadge {
                    objectName: "readerCount"
                    count: state.count
                }
                Item { Layout.fillWidth: true }
                Dropdown {
                    id: options
                    objectName: "readerOptions"
                    implicitWidth: 24
                    implicitHeight: 24
                    menuWidth: 220
                    style: "plain"
                    text: "Reader options"
                    items: {
                        state.assistantOnly
                        const actions = [() => state.assistantOnly = true, () => state.assistantOnly = false,
                                         () => state.copyTranscript(), () => state.clear()]
                        return state.menuItems().map((item, i) => Object.assign(item, { action: actions[i] }))
                    }

                    Item {
                        width: 24
                        height: 24
                        QVIcon {
                            anchors.centerIn: parent
                            name: "ellipsis"
                            // QV.Font.icon: 11 points, medium.
                            size: 11; weight: Font.Medium
                            color: Theme.textMuted
                        }
                    }
                    OptionalHelp { text: "Reader options" }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            EmptyState {
                anchors.fill: parent
                anchors.margins: 16
                visible: state.count === 0
                symbol: "doc.richtext"
                title: "Nothing to read yet"
                subtitle: "Agent output shows up here as it prints, cleaned up and formatted"
            }

            ListView {
                id: list
                objectName: "readerList"
                anchors.fill: parent
                visible: state.count > 0
                clip: true
                model: state
                spacing: 16
                topMargin: 16
                bottomMargin: 18
                leftMargin: 16
                rightMargin: 16
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

                function toBottom() {
                    Qt.callLater(() => list.positionViewAtEnd())
                }
                function reportFrame() {
                    const top = -(list.contentY + list.topMargin - list.originY)
                    const bottom = top + list.contentHeight + list.topMargin + list.bottomMargin
                    if (state.report(top, bottom, list.height))
                        list.toBottom()
                }

                onContentYChanged: reportFrame()
                onContentHeightChanged: reportFrame()
                onHeightChanged: reportFrame()
                onVisibleChanged: if (visible) { state.forgetOrigin(); if (state.following) toBottom() }

                delegate: ReaderBlockRow {
                    width: list.width - list.leftMargin - list.rightMargin
                }
            }

            T.AbstractButton {
                id: jump
                objectName: "jumpToLatest"
                visible: state.count > 0 && !state.following
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 12
                padding: 0
                implicitWidth: implicitContentWidth
                implicitHeight: implicitContentHeight
                Accessible.name: "Jump to latest"
                onClicked: state.jumpToLatest()
                contentItem: Rectangle {
                    implicitWidth: jumpRow.implicitWidth + 24
                    implicitHeight: jumpRow.implicitHeight + 16
                    radius: height / 2
                    color: Theme.surface3
                    RowLayout {
                        id: jumpRow
                        anchors.centerIn: parent
                        spacing: 4
                        QVIcon { name: "arrow.down"; color: Theme.text }
                        Text { text: "Jump to latest"; font: QV.Font.caption; color: Theme.text }
                    }
                }
            }
        }
    }
}
