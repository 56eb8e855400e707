import QtQuick
import Ormiva

// The Code-mode grid of one workspace: a card per slot, placed by the store's layout kind
// (or maximised over the others), with the gutters between and around the cards where a
// "+" inserts a new pane and a dragged lane lands as a card of its own. While it is shown
// Control-Tab and Control-Shift-Tab ask for the focused card's next or previous tab
// ("qv.cycleTab"). With no slots it offers a "New pane" menu.
Item {
    id: laneGrid

    required property LaneStore store
    property CoreClient client
    property string workspaceId
    property string workspaceName
    property string workspacePath
    readonly property LaneGridModel model: cards

    objectName: "laneGrid"

    LaneGridModel {
        id: cards
        store: laneGrid.store
        workspaceId: laneGrid.workspaceId
        width: laneGrid.width
        height: laneGrid.height
    }

    TabKeyMonitor { installed: laneGrid.visible }

    EmptyView2 {
        objectName: "gridEmpty"
        anchors.fill: parent
        visible: cards.slotCount === 0
        symbol: "square.grid.2x2"
        title: "Start a coding session in " + laneGrid.workspaceName

        QVButtonStyle {
            objectName: "newPaneMenuButton"
            kind: "primary"
            text: "New pane"
            onClicked: laneGrid.store.openNewPaneMenu(DropdownScope.controller,
                mapToItem(DropdownScope.scope, 0, 0, width, height), laneGrid.workspaceId, laneGrid.workspacePath, "",
                AppSettings.defaultMode, undefined)
        }
    }

    // Beneath the cards: a lane dropped between them, or along the edges, lands on a gutter.
    LaneDropArea {
        anchors.fill: parent
        enabled: cards.slotCount > 0
        grid: cards
        gutters: true
    }

    Repeater {
        model: cards
        delegate: SlotCard {
            required property real cardX
            required property real cardY
            required property real cardWidth
            required property real cardHeight
            required property bool expanded
            required property bool shown

            objectName: "slot-" + slotId
            x: cardX
            y: cardY
            width: cardWidth
            height: cardHeight
            z: expanded ? 1 : 0
            opacity: shown ? 1 : 0
            enabled: shown
            Accessible.ignored: !shown
            store: laneGrid.store
            grid: cards
            client: laneGrid.client
            workspaceId: laneGrid.workspaceId
            terminalVisible: shown
        }
    }

    Rectangle {
        objectName: "gutterDropBar"
        readonly property var gutter: cards.dropGutter
        visible: gutter !== undefined && gutter !== null
        z: 2
        x: visible ? (gutter.vertical ? gutter.x + gutter.width / 2 - 1.5 : gutter.x) : 0
        y: visible ? (gutter.vertical ? gutter.y : gutter.y + gutter.height / 2 - 1.5) : 0
        width: visible ? (gutter.vertical ? 3 : gutter.width) : 0
        height: visible ? (gutter.vertical ? gutter.height : 3) : 0
        radius: 4
        color: Theme.accent
    }

    Loader {
        readonly property var gutter: cards.plusGutter
        active: gutter !== undefined && gutter !== null
        z: 3
        x: active ? gutter.x - 11 : 0
        y: active ? gutter.y - 11 : 0
        sourceComponent: GutterPlus {
            menuOpen: cards.plusGutter ? cards.plusGutter.active : false
            onClicked: cards.openGutterMenu(DropdownScope.controller, mapToItem(DropdownScope.scope, 0, 0, width, height))
        }
    }

    HoverHandler {
        onPointChanged: cards.trackHover(point.position.x, point.position.y)
        onHoveredChanged: if (!hovered) cards.endHover()
    }
}
