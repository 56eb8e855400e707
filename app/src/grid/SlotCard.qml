import QtQuick
import QtQuick.Layouts
import Ormiva

// One card of the grid: a lane alone, with its own header, or a tab group, with a tab bar
// over a stack of every tab's card of which only the active one shows. The stack keeps every
// tab's card alive, so a terminal keeps its session and a page stays loaded while hidden.
// The chrome, keyboard focus ring, drop outline and drop target belong to the whole card.
Item {
    id: slot

    required property LaneStore store
    required property LaneGridModel grid
    property CoreClient client
    property string workspaceId
    required property string slotId
    property bool terminalVisible: true

    readonly property SlotTabsModel tabs: tabList
    readonly property bool grouped: tabList.count > 1
    readonly property bool dropTarget: slot.grid.dragTargetLaneId !== "" && tabList.laneIds.indexOf(slot.grid.dragTargetLaneId) >= 0

    SlotTabsModel {
        id: tabList
        store: slot.store
        workspaceId: slot.workspaceId
        slotId: slot.slotId
        // A tab closed by its button or menu leaves the keyboard in the tab bar, where those
        // took it; once the store has focused the tab shown next, that tab takes the keyboard.
        onRowsRemoved: Qt.callLater(slot.handKeyboardToShownTab)
    }

    function handKeyboardToShownTab() {
        if (!tabBar.activeFocus || !tabList.focusedHere)
            return
        for (let i = 0; i < cards.count; ++i) {
            const card = cards.itemAt(i)
            if (card && card.active)
                card.focusTerminal()
        }
    }

    CardChrome {
        anchors.fill: parent

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            TabBar {
                id: tabBar
                visible: slot.grouped
                Layout.fillWidth: true
                Layout.preferredHeight: slot.grouped ? 32 : 0
                tabs: tabList
                grid: slot.grid
            }

            Item {
                id: stack
                Layout.fillWidth: true
                Layout.fillHeight: true

                Repeater {
                    id: cards
                    model: tabList
                    delegate: LaneCard {
                        required property bool active
                        anchors.fill: stack
                        grid: slot.grid
                        store: slot.store
                        client: slot.client
                        showHeader: !slot.grouped
                        terminalVisible: slot.terminalVisible && active
                        tabBarFocused: slot.grouped && tabBar.activeFocus
                        opacity: active ? 1 : 0
                        enabled: active
                        z: active ? 1 : 0
                        Accessible.ignored: !active
                    }
                }
                // Over the panes (a web page takes drops of its own): a drop on the body puts the
                // lane in this card's place in the lane order.
                LaneDropArea {
                    z: 2
                    anchors.fill: parent
                    anchors.topMargin: slot.grouped ? 0 : 32
                    grid: slot.grid
                    targetLaneId: tabList.activeLaneId
                    onLaneDropped: (laneId) => slot.grid.dropOnCard(laneId, tabList.activeLaneId)
                }
            }
        }
    }

    KeyboardFocusRing { shown: tabList.focusedHere && slot.store.keyboardRingVisible }

    Rectangle {
        objectName: "dropOutline"
        anchors.fill: parent
        radius: 10
        color: "transparent"
        border.width: 2
        border.color: Theme.accent
        opacity: slot.dropTarget ? 1 : 0
    }
}
