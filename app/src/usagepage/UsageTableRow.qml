import QtQuick
import QtQuick.Layouts
import Ormiva

// A data row of a usage table: its cells side by side with the header's spacing, 32 high, a
// hairline over it.
Item {
    id: row

    default property alias cells: layout.data

    Layout.fillWidth: true
    implicitHeight: 32

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.border
    }

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8
    }
}
