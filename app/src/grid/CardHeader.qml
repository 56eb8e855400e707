import QtQuick
import QtQuick.Layouts
import Ormiva

// The header of a card that holds one lane: drag handle, status, engine, title (renamed in
// place), branch, terminal status, pin mark, the reader button of an engine terminal and,
// while hovered or focused, the card menu, maximise, new pane and close. It is the handle
// that drags the lane and takes other lanes as tabs; a double-click maximises. Under it,
// on a narrow engine terminal, the Terminal / Reader segments.
ColumnLayout {
    id: header

    required property LaneCardModel card
    required property LaneGridModel grid
    required property LaneStore store
    property bool hovering: false

    readonly property bool controlsShown: hovering || card.focused
    readonly property var menuRows: card.menuItems.map((row, index) => Object.assign({}, row, row.divider ? {} : {
        action: () => header.card.choose(index)
    }))

    spacing: 0

    Item {
        id: strip
        objectName: "cardHeader"
        Layout.fillWidth: true
        Layout.preferredHeight: 32
        Accessible.role: Accessible.Pane
        Accessible.name: header.card.title

        AccessibleAction {
            name: "Maximize lane"
            onTriggered: header.card.toggleMaximised()
        }
        // Beneath the header's controls, which keep their own clicks.
        LaneDragSource {
            laneId: header.card.laneId
            label: header.card.title
        }
        PanelHeader {
            id: panel
            anchors.fill: parent

            QVIcon {
                name: "line.3.horizontal"
                size: 9
                weight: Font.Bold
                color: Theme.textMuted
                Layout.preferredWidth: 10
                OptionalHelp { text: "Drag to reorder" }
            }
            LaneStatusDot { lane: header.card.lane }
            EngineTile {
                engine: header.card.engineCase
                symbol: header.card.symbol
                size: 18
            }
            Loader {
                objectName: "cardTitleEditorSlot"
                active: header.card.editingTitle
                visible: active
                Layout.maximumWidth: 320
                Layout.preferredWidth: 220
                sourceComponent: LaneTitleEditor {
                    objectName: "cardTitleEditor"
                    title: header.card.title
                    font: QV.Font.label
                    onCommitted: (draft) => header.card.commitTitle(draft)
                    onEnded: header.card.editingTitle = false
                }
            }
            Text {
                id: title
                objectName: "cardTitle"
                visible: !header.card.editingTitle
                // As wide as the title, less when the header has less room: cut at its end, never
                // pushing the card's buttons out of the card.
                Layout.minimumWidth: 0
                Layout.preferredWidth: implicitWidth
                Layout.maximumWidth: implicitWidth
                Layout.fillWidth: true
                text: header.card.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: QV.Font.label
                color: Theme.text
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.onPressAction: header.card.editingTitle = true
                OptionalHelp { text: "Double-click to rename" }
                AccessibleAction {
                    name: "Rename lane"
                    onTriggered: header.card.editingTitle = true
                }
            }
            BranchChip {
                visible: header.card.branch !== ""
                Layout.maximumWidth: 160
                text: header.card.branch
            }
            Loader {
                active: header.card.kind === "terminal"
                visible: active
                sourceComponent: TerminalStatus { lane: header.card.lane; dot: false }
            }
            QVIcon {
                objectName: "pinMark"
                visible: header.card.pinned
                name: "pin.fill"
                size: 9
                weight: Font.Bold
                color: Theme.textMuted
            }
            Item { Layout.fillWidth: true }
            IconButtonStyle {
                objectName: "readerButton"
                visible: header.card.hasEngine
                symbol: "doc.richtext"
                active: header.card.showReader
                Accessible.name: "Reader"
                Accessible.checkable: true
                Accessible.checked: header.card.showReader
                onClicked: header.card.showReader = !header.card.showReader
                OptionalHelp { text: "Reader" }
            }
            Row {
                objectName: "cardControls"
                spacing: 2
                opacity: header.controlsShown ? 1 : 0
                enabled: header.controlsShown
                Accessible.ignored: !header.controlsShown
                Behavior on opacity {
                    NumberAnimation { duration: QV.Motion.fast.duration; easing.type: QV.Motion.fast.easing }
                }

                Dropdown {
                    objectName: "cardMenu"
                    width: 20
                    height: 20
                    menuWidth: 250
                    text: "Card options"
                    items: header.menuRows
                    Item {
                        width: 20
                        height: 20
                        QVIcon {
                            anchors.centerIn: parent
                            name: "ellipsis"
                            size: 11
                            weight: Font.Medium
                            color: Theme.textMuted
                        }
                    }
                }
                IconButtonStyle {
                    objectName: "maximiseButton"
                    symbol: header.card.maximised ? "arrow.down.right.and.arrow.up.left" : "arrow.up.left.and.arrow.down.right"
                    active: header.card.maximised
                    Accessible.name: "Maximize"
                    onClicked: header.card.toggleMaximised()
                    OptionalHelp { text: "Maximize" }
                }
                IconButtonStyle {
                    objectName: "newPaneButton"
                    symbol: "plus"
                    Accessible.name: "New pane"
                    onClicked: header.store.openNewPaneMenu(DropdownScope.controller,
                        mapToItem(DropdownScope.scope, 0, 0, width, height), header.card.workspaceId,
                        header.card.cwd, header.card.laneId, AppSettings.defaultMode, undefined)
                    OptionalHelp { text: "New pane" }
                }
                IconButtonStyle {
                    objectName: "closeButton"
                    symbol: "xmark"
                    Accessible.name: "Close"
                    onClicked: header.card.close()
                    OptionalHelp { text: "Close" }
                }
            }

        }
        TapHandler {
            onDoubleTapped: (point) => {
                const at = title.mapFromItem(strip, point.position.x, point.position.y)
                if (title.visible && title.contains(at))
                    header.card.editingTitle = true
                else
                    header.card.toggleMaximised()
            }
        }
        LaneDropArea {
            anchors.fill: parent
            grid: header.grid
            targetLaneId: header.card.laneId
            onLaneDropped: (laneId) => header.grid.dropOnTabs(laneId, header.card.laneId)
        }
        QVContextMenuModifier {
            menuWidth: 250
            items: () => header.menuRows
        }
    }

    Rectangle {
        objectName: "segmentRow"
        visible: header.card.hasEngine && header.card.narrow
        Layout.fillWidth: true
        Layout.preferredHeight: 28
        color: Theme.surface1

        Row {
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            PaneTabLabel {
                card: header.card
                key: "terminal"
                selected: !header.card.showReader
                onSelect: header.card.showReader = false
            }
            PaneTabLabel {
                card: header.card
                key: "reader"
                selected: header.card.showReader
                onSelect: header.card.showReader = true
            }
        }
    }
}
