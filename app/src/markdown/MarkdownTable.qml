import QtQuick
import Ormiva

// One pipe table, or one part of a long one: a header band over rows of cells on a rounded
// panel. Cells never wrap; a wide table scrolls sideways inside its panel. The parts of one
// table share their columns, as wide as the widest cell laid out in any of them, and scroll
// together; a later part draws no header and goes on from the part before without a seam.
Item {
    id: table

    property var header: []
    property var rows: []
    property bool continued: false
    property MarkdownTableColumns columns
    property font cellFont

    readonly property int columnCount: Math.max(header.length,
                                                rows.reduce((longest, row) => Math.max(longest, row.length), 0))

    implicitHeight: scroller.height
    onColumnCountChanged: if (columns) columns.hold(columnCount)
    Component.onCompleted: if (columns) columns.hold(columnCount)

    Rectangle {
        // A later part covers the rounded corners of the part above with its own panel.
        y: table.continued ? -radius : 0
        width: scroller.width
        height: scroller.height - y
        radius: 6
        color: Theme.surface1
    }

    Flickable {
        id: scroller
        width: parent.width
        height: grid.implicitHeight
        contentWidth: table.columns ? table.columns.total : grid.implicitWidth
        contentHeight: grid.implicitHeight
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        // Scrolled by the user: the other parts follow.
        onContentXChanged: if (table.columns && (moving || dragging)) table.columns.contentX = contentX
        Connections {
            target: table.columns
            function onContentXChanged() {
                if (!scroller.moving && !scroller.dragging)
                    scroller.contentX = table.columns.contentX
            }
        }
        Component.onCompleted: if (table.columns) contentX = table.columns.contentX

        Column {
            id: grid

            // Rows by position: a row that grows while streaming keeps its cells.
            Repeater {
                model: CountModel { count: (table.continued ? 0 : 1) + table.rows.length }

                Row {
                    id: row
                    required property int index
                    readonly property bool isHeader: !table.continued && index === 0
                    // Empty for a moment while a part that streamed gives rows to the next one.
                    readonly property var cells: (isHeader ? table.header
                                                           : table.rows[index - (table.continued ? 0 : 1)]) ?? []

                    Repeater {
                        model: CountModel { count: table.columnCount }

                        Rectangle {
                            required property int index
                            readonly property real natural: cell.implicitWidth + 20

                            width: table.columns ? (table.columns.revision, table.columns.columnWidth(index))
                                                 : natural
                            implicitHeight: cell.implicitHeight + 12
                            height: implicitHeight
                            color: row.isHeader ? Theme.surface2 : "transparent"
                            onNaturalChanged: if (table.columns) table.columns.fit(index, natural)
                            Component.onCompleted: if (table.columns) table.columns.fit(index, natural)

                            InlineText {
                                id: cell
                                x: 10
                                y: 6
                                width: parent.width - 20
                                wrapMode: TextEdit.NoWrap
                                source: index < row.cells.length ? row.cells[index] : ""
                                font: row.isHeader ? QV.Font.bodySemibold : table.cellFont
                                color: Theme.text
                            }

                            Rectangle {
                                visible: !row.isHeader
                                width: parent.width
                                height: 1
                                color: Theme.border
                            }
                        }
                    }
                }
            }
        }
    }
}
