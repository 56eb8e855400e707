import QtQuick
import QtQuick.Layouts
import Ormiva

// One tab of a group card: status, engine, title (renamed in place by a double-click, the
// menu or the rename command) and a close button shown while hovered or active. A click
// shows the tab; it drags its lane elsewhere; its menu renames, detaches or closes it.
Rectangle {
    id: tab

    required property LaneCardModel card
    required property SlotTabsModel tabs
    required property bool active

    readonly property bool closeShown: hover.hovered || active

    objectName: "tab-" + card.laneId
    implicitWidth: Math.min(row.implicitWidth + 12, 220)
    implicitHeight: 28
    radius: 6
    color: active ? Theme.surface3 : hover.hovered ? Theme.hover : "transparent"
    Accessible.role: Accessible.PageTab
    Accessible.name: card.title
    Accessible.selected: active
    Accessible.onPressAction: tabs.showTab(card.laneId)

    HoverHandler { id: hover }
    AccessibleAction {
        name: "Rename tab"
        onTriggered: tab.card.editingTitle = true
    }

    LaneDragSource {
        laneId: tab.card.laneId
        label: tab.card.title
    }

    TapHandler {
        onTapped: tab.tabs.showTab(tab.card.laneId)
        onDoubleTapped: tab.card.editingTitle = true
    }

    RowLayout {
        id: row
        x: 8
        width: tab.width - 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        LaneStatusDot { lane: tab.card.lane }
        EngineTile {
            engine: tab.card.engineCase
            symbol: tab.card.symbol
            size: 16
        }
        Loader {
            active: tab.card.editingTitle
            visible: active
            Layout.preferredWidth: 140
            sourceComponent: LaneTitleEditor {
                objectName: "tabTitleEditor"
                title: tab.card.title
                font: QV.Font.body
                onCommitted: (draft) => tab.card.commitTitle(draft)
                onEnded: tab.card.editingTitle = false
            }
        }
        Text {
            objectName: "tabTitle"
            visible: !tab.card.editingTitle
            Layout.fillWidth: true
            Layout.maximumWidth: implicitWidth
            text: tab.card.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: tab.active ? QV.Font.bodySemibold : QV.Font.body
            color: tab.active ? Theme.text : Theme.textMuted
            OptionalHelp { text: "Double-click to rename tab" }
        }
        IconButtonStyle {
            objectName: "tabClose"
            symbol: "xmark"
            opacity: tab.closeShown ? 1 : 0
            enabled: tab.closeShown
            Accessible.name: "Close tab"
            Accessible.ignored: !tab.closeShown
            onClicked: tab.card.close()
            OptionalHelp { text: "Close" }
            Behavior on opacity {
                NumberAnimation { duration: QV.Motion.fast.duration; easing.type: QV.Motion.fast.easing }
            }
        }
    }

    QVContextMenuModifier {
        menuWidth: 220
        items: function() {
            const controller = DropdownScope.controller
            const id = () => controller ? controller.newSource() : ""
            return [
                { id: id(), title: "Rename", symbol: "pencil", action: () => tab.card.editingTitle = true },
                { id: id(), title: "Detach into its own card", symbol: "rectangle.on.rectangle",
                  action: () => tab.tabs.detach(tab.card.laneId) },
                { id: id(), title: "", divider: true },
                { id: id(), title: "Close", symbol: "xmark", danger: true, action: () => tab.card.close() }
            ]
        }
    }
}
