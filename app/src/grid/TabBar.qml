import QtQuick
import QtQuick.Layouts
import Ormiva

// The tabs of a group card and its maximise button. With the keyboard focus, Left, Right,
// Home and End select a tab; lanes dropped on it join the group.
FocusScope {
    id: bar

    required property SlotTabsModel tabs
    required property LaneGridModel grid

    objectName: "tabBar"
    implicitHeight: 32
    activeFocusOnTab: true
    Accessible.role: Accessible.PageTabList
    Accessible.name: "Tab group"

    onActiveFocusChanged: tabs.tabBarFocusChanged(activeFocus)
    Component.onDestruction: tabs.tabBarFocusChanged(false)
    Keys.onPressed: (event) => {
        event.accepted = bar.tabs.tabKey(event.key)
        if (event.accepted)
            bar.forceActiveFocus()
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.surface1
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 2

        Repeater {
            // Only a group shows tabs; a lone lane's card has its own header.
            model: bar.tabs.count > 1 ? bar.tabs : 0
            delegate: TabItem {
                tabs: bar.tabs
                Layout.maximumWidth: 220
            }
        }
        Item { Layout.fillWidth: true }
        IconButtonStyle {
            objectName: "tabBarMaximise"
            readonly property bool maximised: bar.tabs.activeCard ? bar.tabs.activeCard.maximised : false
            symbol: maximised ? "arrow.down.right.and.arrow.up.left" : "arrow.up.left.and.arrow.down.right"
            active: maximised
            Accessible.name: "Maximize"
            onClicked: if (bar.tabs.activeCard) bar.tabs.activeCard.toggleMaximised()
            OptionalHelp { text: "Maximize" }
        }
    }

    LaneDropArea {
        anchors.fill: parent
        grid: bar.grid
        targetLaneId: bar.tabs.activeLaneId
        onLaneDropped: (laneId) => bar.grid.dropOnTabs(laneId, bar.tabs.activeLaneId)
    }

    ControlFocus { radius: 6 }
    OptionalHelp { text: "Use Left, Right, Home or End to select a tab" }
}
