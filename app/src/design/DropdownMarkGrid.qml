import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Ormiva

// The open menu as a grid of equal cells, each showing its item's mark or title.
MenuChrome {
    id: grid

    readonly property DropdownController controller: DropdownScope.controller
    property var header: undefined
    property int columns: 2

    function reveal(index) {
        const cell = index >= 0 ? cells.itemAt(index) : null
        if (!cell)
            return
        const top = column.y + cellGrid.y + cell.y
        flick.contentY = controller.revealOffset(flick.contentY, flick.height, top, top + cell.height)
    }

    Flickable {
        id: flick
        objectName: "dropdownGridScroll"
        width: grid.width
        height: grid.height
        contentWidth: width
        contentHeight: column.implicitHeight + 16
        boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: 8
            y: 8
            width: flick.width - 16
            spacing: 8

            Text {
                visible: grid.header !== undefined
                width: column.width
                height: 16
                verticalAlignment: Text.AlignVCenter
                text: grid.header ?? ""
                textFormat: Text.PlainText
                font: QV.Font.section
                color: Theme.textMuted
                elide: Text.ElideRight
            }

            Grid {
                id: cellGrid
                columns: grid.columns
                columnSpacing: 8
                rowSpacing: 8

                Repeater {
                    id: cells
                    model: grid.controller ? grid.controller.items : null
                    delegate: Item {
                        id: cell
                        required property int index
                        required property string title
                        required property var mark
                        required property bool checked
                        required property bool disabled

                        readonly property bool highlighted: grid.controller.selectedIndex === index

                        width: Math.max(10, (column.width - 8 * (grid.columns - 1)) / grid.columns)
                        height: 40

                        T.AbstractButton {
                            anchors.fill: parent
                            enabled: !cell.disabled
                            focusPolicy: Qt.NoFocus
                            padding: 0
                            onClicked: grid.controller.activateCell(cell.index)

                            Accessible.name: cell.title
                            Accessible.selected: cell.checked

                            background: Rectangle {
                                radius: 6
                                color: cell.highlighted ? Theme.hover : cell.checked ? Theme.accentSoft : "transparent"
                            }

                            contentItem: Item {
                                Loader {
                                    anchors.centerIn: parent
                                    sourceComponent: cell.mark ? cell.mark : titleMark
                                }
                                Component {
                                    id: titleMark
                                    Text {
                                        text: cell.title
                                        textFormat: Text.PlainText
                                        font: QV.Font.badge
                                        color: Theme.text
                                    }
                                }
                            }

                            HoverHandler {
                                onHoveredChanged: if (hovered) grid.controller.select(cell.index)
                            }
                            OptionalHelp { text: cell.title }
                            ControlFocus {
                                focused: cell.highlighted
                                radius: 6
                            }
                        }
                    }
                }
            }
        }
    }

    Connections {
        target: grid.controller
        function onSelectedIndexChanged() { grid.reveal(grid.controller.selectedIndex) }
    }
}
