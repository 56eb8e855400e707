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

    readonly property alias columnCount: cells.columnCount

    implicitHeight: scroller.height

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
        height: cells.implicitHeight
        contentWidth: cells.contentWidth
        contentHeight: cells.implicitHeight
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

        // Drawn as one item as wide as the window onto the cells, following the scroll.
        MarkdownTableCells {
            id: cells
            objectName: "tableCells"
            x: scroller.contentX
            width: scroller.width
            height: implicitHeight
            offset: scroller.contentX
            header: table.header
            rows: table.rows
            continued: table.continued
            columns: table.columns
            font: table.cellFont
            headerFont: QV.Font.bodySemibold
            codeFont: QV.Font.transcriptCode
            color: Theme.text
            linkColor: Theme.accent
            headerFill: Theme.surface2
            codeFill: Theme.surface2
            ruleColor: Theme.border
            selectionColor: Theme.accentSoft
        }
    }
}
