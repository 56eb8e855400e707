import QtQuick
import QtQuick.Layouts
import Ormiva

// A pane under its workspace, or a chat under its agent: status, engine, pin, title; a click
// focuses it, the hover "More" and a right click open its menu.
Item {
    id: laneRow

    // The list line this row draws (typed as Item: that line loads this file).
    required property Item view

    readonly property Lane lane: view.lane
    readonly property bool editing: view.sidebar.editingId === view.key
    readonly property bool closing: view.sidebar.closingId === view.key
    readonly property bool actionsShown: chrome.hovering && !editing && !closing

    implicitHeight: 30
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: lane ? lane.title : ""
    Accessible.onPressAction: view.sidebar.focusLane(view.key, true)
    Keys.onReturnPressed: view.sidebar.focusLane(view.key, true)

    Connections {
        target: CommandBus
        function onPosted(name, object) {
            if (name === "qv.renameLane" && object === laneRow.view.key && laneRow.lane
                    && laneRow.view.sidebar.renamableInPlace(laneRow.view.key))
                laneRow.view.sidebar.editingId = laneRow.view.key
        }
    }

    RowChrome {
        id: chrome
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        indent: 12
        selected: laneRow.view.selected
        onClicked: laneRow.view.sidebar.focusLane(laneRow.view.key, false)

        LaneStatusDot { lane: laneRow.lane }
        EngineTile {
            engine: laneRow.view.engineCase
            symbol: laneRow.lane ? laneRow.lane.symbol : ""
        }
        QVIcon {
            visible: laneRow.lane && laneRow.lane.pinned
            name: "pin.fill"
            size: 9
            color: Theme.textMuted
        }
        Loader {
            Layout.fillWidth: true
            active: laneRow.editing
            visible: active
            sourceComponent: LaneTitleEditor {
                title: laneRow.lane ? laneRow.lane.title : ""
                font: QV.Font.bodySemibold
                onCommitted: (draft) => laneRow.view.sidebar.rename(laneRow.view.key, draft)
                onEnded: laneRow.view.sidebar.editingId = ""
            }
        }
        Text {
            objectName: "laneTitle"
            visible: !laneRow.editing
            Layout.fillWidth: true
            text: laneRow.lane ? laneRow.lane.title : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: laneRow.view.selected || (laneRow.lane && laneRow.lane.unread) ? QV.Font.bodySemibold : QV.Font.body
            color: laneRow.view.selected || (laneRow.lane && laneRow.lane.unread) ? Theme.text : Theme.textMuted
        }
        Item {
            Layout.preferredWidth: Math.max(20, status.implicitWidth, confirm.visible ? confirm.implicitWidth : 0)
            Layout.preferredHeight: 20
            Item {
                id: status
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: laneRow.lane && laneRow.lane.unread ? 6 : caption.implicitWidth
                implicitHeight: 20
                opacity: laneRow.actionsShown || laneRow.closing ? 0 : 1
                StatusDot {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: laneRow.lane && laneRow.lane.unread
                    color: Theme.accent
                }
                LaneStatusText {
                    id: caption
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    lane: laneRow.lane
                    visible: laneRow.lane && !laneRow.lane.unread && laneRow.lane.kindName === "thread" && text !== ""
                }
            }
            IconButtonStyle {
                id: moreButton
                objectName: "laneMore"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                symbol: "ellipsis"
                opacity: laneRow.actionsShown ? 1 : 0
                enabled: laneRow.actionsShown
                Accessible.name: "More"
                onClicked: laneRow.view.openMenuUnder(moreButton, "lane", 200)
                Behavior on opacity { NumberAnimation { duration: QV.Motion.fast.duration } }
                OptionalHelp { text: "More" }
            }
            CloseConfirmation {
                id: confirm
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: laneRow.closing
                sidebar: laneRow.view.sidebar
            }
        }
    }
    ControlFocus {
        objectName: "navigationRing"
        anchors.fill: chrome
        focused: laneRow.view.highlighted
    }
    ControlFocus { anchors.fill: chrome }
    RightClickCatcher {
        anchors.fill: chrome
        onRightClick: (position) => laneRow.view.sidebar.openMenu(DropdownScope.controller,
                                                                   Qt.rect(position.x, position.y, 0, 0),
                                                                   "lane", laneRow.view.key, 200)
    }
}
