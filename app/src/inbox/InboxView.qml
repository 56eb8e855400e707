import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// The inbox page: the unseen routine runs, then the inbox's items under their sections, in one
// list driven by the keyboard. The window makes it anew each time it opens, so it starts with a
// fresh selection; the keys, the selection and every action live in InboxPage.
Rectangle {
    id: view

    property InboxStore inbox
    property CoreClient client
    property LaneStore store
    property DelegationStore delegations
    property var routines: null
    property var agents: null
    // The page's state, made with the view unless given.
    property InboxPage page: InboxPage {
        inbox: view.inbox
        client: view.client
        store: view.store
        settings: AppSettings
        delegations: view.delegations
        routines: view.routines
        agents: view.agents
    }

    objectName: "inboxView"
    color: Theme.surface0
    focus: true
    // Key-down only: a held key's repeats are not consumed.
    Keys.onPressed: (event) => {
        event.accepted = view.page.handle(event.key, event.text, event.modifiers, event.isAutoRepeat)
    }

    ColumnLayout {
        id: column
        width: Math.max(0, Math.min(1040, view.width - 48))
        height: view.height - 24
        x: (view.width - width) / 2
        y: 24
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.bottomMargin: 12
            spacing: 8

            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                spacing: 4
                Text {
                    objectName: "inboxTitle"
                    text: "Inbox"
                    textFormat: Text.PlainText
                    font: QV.Font.heading
                    color: Theme.text
                }
                Text {
                    objectName: "inboxSubtitle"
                    text: view.page.subtitle
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: Theme.textMuted
                    opacity: view.page.empty ? 0 : 1
                    Accessible.ignored: view.page.empty
                }
            }
            Item { Layout.fillWidth: true }
            Row {
                objectName: "keyHints"
                Layout.alignment: Qt.AlignTop
                spacing: 12
                Repeater {
                    model: view.page.keyHints
                    InboxKeyHint {
                        required property var modelData
                        key: modelData.key
                        label: modelData.label
                    }
                }
            }
        }

        EmptyState {
            objectName: "inboxEmpty"
            visible: view.page.empty
            Layout.fillWidth: true
            Layout.fillHeight: true
            symbol: "tray"
            title: "Nothing needs you"
            QVButtonStyle {
                objectName: "backToWork"
                text: "Back to work"
                kind: "secondary"
                onClicked: view.page.leave()
            }
        }

        ListView {
            id: list
            objectName: "inboxList"
            visible: !view.page.empty
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 2
            boundsBehavior: Flickable.StopAtBounds
            model: view.page.rows
            ScrollBar.vertical: PaneScrollBar {}

            delegate: Item {
                id: entry

                required property int index
                required property string rowId
                required property string type
                required property string title
                required property int count
                required property var lines
                required property var date

                objectName: "row:" + rowId
                width: ListView.view.width
                height: loader.item ? loader.item.implicitHeight : 0

                // The pointer entering a run or item row selects it.
                HoverHandler {
                    enabled: entry.type === "run" || entry.type === "item"
                    onHoveredChanged: if (hovered) view.page.selectedId = entry.rowId
                }

                Loader {
                    id: loader
                    width: parent.width
                    sourceComponent: entry.type === "routines" ? routinesHeading
                                     : entry.type === "run" ? runRow
                                     : entry.type === "section" ? sectionHeader : itemRow
                }

                Component {
                    id: routinesHeading
                    Item {
                        implicitHeight: headingRow.implicitHeight + 16
                        Row {
                            id: headingRow
                            y: 8
                            spacing: 8
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: entry.title
                                textFormat: Text.PlainText
                                font: QV.Font.caption
                                color: Theme.textMuted
                            }
                            CountBadge {
                                anchors.verticalCenter: parent.verticalCenter
                                count: entry.count
                            }
                        }
                    }
                }

                Component {
                    id: runRow
                    RoutineRunRow {
                        lines: entry.lines
                        selected: view.page.selectedId === entry.rowId
                        onOpen: view.page.openRun(entry.rowId)
                        onRetry: view.page.retryRun(entry.rowId)
                        onMarkRead: view.page.markRunSeen(entry.rowId)
                    }
                }

                Component {
                    id: sectionHeader
                    Item {
                        implicitHeight: header.implicitHeight + 12
                        SectionHeader {
                            id: header
                            objectName: "section-" + entry.title
                            y: 12
                            width: parent.width
                            title: entry.title
                            CountBadge { count: entry.count }
                            QVButtonStyle {
                                objectName: "markAllRead"
                                visible: entry.title === "Finished"
                                kind: "secondary"
                                small: true
                                text: "Mark all read"
                                onClicked: view.page.markAllRead()
                                OptionalHelp { text: "Clear the unread mark on these chats" }
                            }
                        }
                    }
                }

                Component {
                    id: itemRow
                    InboxRowView {
                        lines: entry.lines
                        selected: view.page.selectedId === entry.rowId
                        age: {
                            view.page.tick
                            return view.page.age(entry.date)
                        }
                        onAct: (action) => view.page.act(entry.rowId, action)
                    }
                }
            }
        }
    }

    Connections {
        target: view.page
        function onSelectedIdChanged() {
            if (view.page.selectedRow >= 0) list.positionViewAtIndex(view.page.selectedRow, ListView.Contain)
        }
    }

    Component.onCompleted: {
        page.appear()
        Qt.callLater(() => view.forceActiveFocus())
    }
}
