import QtQuick
import QtQuick.Layouts
import Ormiva

// One pipe table: a header band over rows of cells on a rounded panel. Cells
// never wrap; a wide table scrolls sideways inside its panel.
Item {
    id: table

    property var header: []
    property var rows: []
    readonly property int columnCount: Math.max(header.length,
                                                rows.reduce((longest, row) => Math.max(longest, row.length), 0))

    implicitHeight: scroller.height

    Rectangle {
        anchors.fill: scroller
        radius: 6
        color: Theme.surface1
    }

    Flickable {
        id: scroller
        width: parent.width
        height: grid.implicitHeight
        contentWidth: grid.implicitWidth
        contentHeight: grid.implicitHeight
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        GridLayout {
            id: grid
            columns: Math.max(1, table.columnCount)
            columnSpacing: 0
            rowSpacing: 0

            // Cells by position: a row that grows while streaming keeps its cells.
            Repeater {
                model: (table.rows.length + 1) * table.columnCount

                Rectangle {
                    required property int index
                    readonly property int row: Math.floor(index / table.columnCount)
                    readonly property int column: index % table.columnCount
                    readonly property var cells: row === 0 ? table.header : table.rows[row - 1]

                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    implicitWidth: cell.implicitWidth + 20
                    implicitHeight: cell.implicitHeight + 12
                    color: row === 0 ? Theme.surface2 : "transparent"

                    InlineText {
                        id: cell
                        x: 10
                        y: 6
                        width: parent.width - 20
                        wrapMode: TextEdit.NoWrap
                        source: column < cells.length ? cells[column] : ""
                        font: row === 0 ? QV.Font.bodySemibold : bodyFont
                        color: Theme.text
                        readonly property font bodyFont: Qt.font({
                            family: QV.Font.body.family,
                            pointSize: QV.Font.body.pointSize * 13 / 12.5
                        })
                    }

                    Rectangle {
                        visible: row > 0
                        width: parent.width
                        height: 1
                        color: Theme.border
                    }
                }
            }
        }
    }
}
