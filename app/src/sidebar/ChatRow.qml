import QtQuick
import QtQuick.Layouts
import Ormiva

// One chat of the chat list: engine tile with its activity dot, title, excerpt, "Archived" and
// folder lines, the status; under the pointer an action bar (pin, archive, more, close; for
// an archived chat unarchive and delete). Closing asks in place first.
Item {
    id: chatRow

    // The list line this row draws (typed as Item: that line loads this file).
    required property Item view

    readonly property Lane lane: view.lane
    readonly property bool archived: lane ? lane.archived : false
    readonly property bool unread: lane ? lane.unread : false
    readonly property bool editing: view.sidebar.editingId === view.key
    readonly property bool closing: view.sidebar.closingId === view.key
    readonly property bool archivable: view.sidebar.mode === "Chat"
    readonly property bool barShown: closing || (hover.hovered && !editing)
    readonly property LaneStatus status: LaneStatus { lane: chatRow.lane }

    implicitHeight: (view.showFolder ? 40 : 32) + (view.detail !== "" ? 16 : 0) + (archived ? 16 : 0)
    Accessible.role: Accessible.Button
    Accessible.name: lane ? lane.title + (archived ? ", Archived" : "") : ""
    Accessible.onPressAction: view.sidebar.focusLane(view.key, false)

    Rectangle {
        id: background
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        radius: 6
        color: chatRow.view.selected ? Theme.surface2 : hover.hovered ? Theme.hover : "transparent"

        HoverHandler { id: hover }
        TapHandler { onTapped: chatRow.view.sidebar.focusLane(chatRow.view.key, false) }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 8

            EngineTile {
                engine: chatRow.view.engineCase
                symbol: chatRow.lane ? chatRow.lane.symbol : ""
                StatusDot {
                    id: activityDot
                    objectName: "chatActivityDot"
                    visible: chatRow.status.active
                    x: parent.width / 2 + 8 - width / 2
                    y: parent.height / 2 - 8 - height / 2
                    color: Theme[chatRow.status.dotTone] ?? Theme.neutral
                    PulseModifier {
                        target: activityDot
                        active: chatRow.status.dotPulses
                    }
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Loader {
                    Layout.fillWidth: true
                    active: chatRow.editing
                    visible: active
                    sourceComponent: LaneTitleEditor {
                        title: chatRow.lane ? chatRow.lane.title : ""
                        font: QV.Font.bodySemibold
                        onCommitted: (draft) => chatRow.view.sidebar.rename(chatRow.view.key, draft)
                        onEnded: chatRow.view.sidebar.editingId = ""
                    }
                }
                Text {
                    objectName: "chatTitle"
                    visible: !chatRow.editing
                    Layout.fillWidth: true
                    text: chatRow.lane ? chatRow.lane.title : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: chatRow.view.selected || chatRow.unread ? QV.Font.bodySemibold : QV.Font.body
                    color: chatRow.view.selected || chatRow.unread ? Theme.text : Theme.textMuted
                }
                Text {
                    objectName: "chatSnippet"
                    visible: chatRow.view.detail !== ""
                    Layout.fillWidth: true
                    text: chatRow.view.detail
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
                Text {
                    visible: chatRow.archived
                    text: "Archived"
                    font: QV.Font.badge
                    color: Theme.textMuted
                }
                Text {
                    visible: chatRow.view.showFolder
                    Layout.fillWidth: true
                    text: chatRow.view.folder
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
            }
            Item {
                Layout.preferredWidth: statusArea.implicitWidth
                Layout.preferredHeight: 20
                Item {
                    id: statusArea
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: chatRow.archived ? 0 : chatRow.unread ? 6 : caption.implicitWidth
                    implicitHeight: 20
                    opacity: hover.hovered && !chatRow.editing ? 0 : 1
                    StatusDot {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !chatRow.archived && chatRow.unread
                        color: Theme.accent
                    }
                    LaneStatusText {
                        id: caption
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        lane: chatRow.lane
                        visible: !chatRow.archived && !chatRow.unread && text !== ""
                    }
                }
            }
        }

        // Over the status, at the trailing end, while shown.
        Rectangle {
            id: bar
            objectName: "chatActions"
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: actions.implicitWidth + 36
            radius: 6
            opacity: chatRow.barShown ? 1 : 0
            enabled: chatRow.barShown
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: QV.Motion.fast.duration } }
            // Opaque under the buttons, so titles and the status never show through: the
            // column's own colour, then the hover tint over it as the row itself has.
            readonly property color base: chatRow.view.selected ? Theme.surface2 : Theme.surface1
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Qt.rgba(bar.base.r, bar.base.g, bar.base.b, 0) }
                GradientStop { position: 24 / bar.width; color: bar.base }
                GradientStop { position: 1; color: bar.base }
            }
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                visible: !chatRow.view.selected
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Qt.rgba(Theme.hover.r, Theme.hover.g, Theme.hover.b, 0) }
                    GradientStop { position: 24 / bar.width; color: Theme.hover }
                    GradientStop { position: 1; color: Theme.hover }
                }
            }

            Row {
                id: actions
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4

                CloseConfirmation {
                    visible: chatRow.closing
                    sidebar: chatRow.view.sidebar
                }
                IconButtonStyle {
                    objectName: "unarchiveChat"
                    visible: !chatRow.closing && chatRow.archived
                    symbol: "arrow.up.bin"
                    Accessible.name: "Unarchive"
                    onClicked: chatRow.view.sidebar.unarchive(chatRow.view.key)
                    OptionalHelp { text: "Unarchive" }
                }
                IconButtonStyle {
                    objectName: "deleteChat"
                    visible: !chatRow.closing && chatRow.archived
                    symbol: "trash"
                    Accessible.name: "Delete chat"
                    onClicked: chatRow.view.sidebar.askToClose(chatRow.view.key)
                    OptionalHelp { text: "Delete chat" }
                }
                IconButtonStyle {
                    objectName: "pinChat"
                    visible: !chatRow.closing && !chatRow.archived
                    symbol: chatRow.lane && chatRow.lane.pinned ? "pin.slash" : "pin"
                    Accessible.name: chatRow.lane && chatRow.lane.pinned ? "Unpin" : "Pin"
                    onClicked: chatRow.view.sidebar.togglePin(chatRow.view.key)
                    OptionalHelp { text: chatRow.lane && chatRow.lane.pinned ? "Unpin" : "Pin" }
                }
                IconButtonStyle {
                    objectName: "archiveChat"
                    visible: !chatRow.closing && !chatRow.archived && chatRow.archivable
                    symbol: "archivebox"
                    Accessible.name: "Archive chat"
                    onClicked: chatRow.view.sidebar.archive(chatRow.view.key)
                    OptionalHelp { text: "Archive chat" }
                }
                IconButtonStyle {
                    id: more
                    objectName: "chatMore"
                    visible: !chatRow.closing && !chatRow.archived
                    symbol: "ellipsis"
                    Accessible.name: "More"
                    onClicked: chatRow.view.openMenuUnder(more, "chat", 220)
                    OptionalHelp { text: "More" }
                }
                IconButtonStyle {
                    objectName: "closeChat"
                    visible: !chatRow.closing && !chatRow.archived
                    symbol: "xmark"
                    Accessible.name: "Close chat"
                    onClicked: chatRow.view.sidebar.askToClose(chatRow.view.key)
                    OptionalHelp { text: "Close chat" }
                }
            }
        }

        RightClickCatcher {
            anchors.fill: parent
            onRightClick: (position) => chatRow.view.sidebar.openMenu(DropdownScope.controller,
                                                                      Qt.rect(position.x, position.y, 0, 0),
                                                                      "chat", chatRow.view.key, 220)
        }
    }
}
