import QtQuick
import QtQuick.Controls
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
        workspacePath: laneGrid.workspacePath
        width: area.width
        height: area.height
    }

    // Above the grid, one bar per fleet of this folder that can be launched again.
    Column {
        id: bars
        objectName: "relaunchBars"
        width: parent.width

        Repeater {
            model: cards.relaunchFleets
            delegate: FleetRelaunchBar {
                required property string modelData
                width: bars.width
                store: laneGrid.store
                fleetId: modelData
            }
        }
    }

    // The grid's own area, below the bars: every position of the cards, gutters and
    // dividers is in its coordinates.
    Item {
        id: area
        objectName: "gridArea"
        anchors.fill: parent
        anchors.topMargin: bars.height

        TabKeyMonitor { installed: laneGrid.visible }

        EmptyState {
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

        // The dividers between the cells: dragging one moves a preview line over the cards, and
        // the cards move once, on release.
        Repeater {
            model: cards.dividers
            delegate: Item {
                id: divider

                required property var modelData

                objectName: "gridDivider-" + modelData.split + "-" + modelData.index
                x: modelData.x
                y: modelData.y
                width: modelData.width
                height: modelData.height
                Accessible.role: Accessible.Slider
                Accessible.name: modelData.vertical ? "Pane height" : "Pane width"
                Accessible.description: modelData.value
                Accessible.onIncreaseAction: cards.adjustDivider(modelData.split, modelData.index, 1)
                Accessible.onDecreaseAction: cards.adjustDivider(modelData.split, modelData.index, -1)

                Rectangle {
                    anchors.centerIn: parent
                    width: divider.modelData.vertical ? 24 : 2
                    height: divider.modelData.vertical ? 2 : 24
                    radius: 1
                    color: Theme.textMuted
                    opacity: grip.containsMouse || grip.pressed ? 1 : 0
                }

                MouseArea {
                    id: grip

                    property point pressedAt

                    function travel(mouse) {
                        const moved = mapToItem(area, mouse.x, mouse.y)
                        return divider.modelData.vertical ? moved.y - pressedAt.y : moved.x - pressedAt.x
                    }

                    anchors.fill: parent
                    hoverEnabled: true
                    preventStealing: true
                    cursorShape: divider.modelData.vertical ? Qt.SizeVerCursor : Qt.SizeHorCursor
                    onPressed: (mouse) => pressedAt = mapToItem(area, mouse.x, mouse.y)
                    onPositionChanged: (mouse) => {
                        if (pressed)
                            cards.dragDivider(divider.modelData.split, divider.modelData.index, travel(mouse))
                    }
                    onReleased: (mouse) => cards.endDividerDrag(divider.modelData.split, divider.modelData.index, travel(mouse))

                    // Beside the pointer: a divider may be as tall or wide as the grid, and a
                    // tip over its middle or its top would stand far from where the user looks.
                    OptionalHelp {
                        objectName: "gridDividerHelp"
                        text: grip.pressed ? undefined : "Drag to resize panes"
                        at: Qt.point(grip.mouseX + 12, grip.mouseY + 16)
                    }
                }
            }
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

        // Over the cards, where a dragged divider would land.
        Rectangle {
            objectName: "gridSplitPreview"
            readonly property var line: cards.splitPreview
            visible: line !== undefined && line !== null
            z: 4
            x: visible ? line.x : 0
            y: visible ? line.y : 0
            width: visible ? line.width : 0
            height: visible ? line.height : 0
            color: Theme.accent
            Accessible.ignored: true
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
}
