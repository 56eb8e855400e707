import QtQuick
import QtQuick.Layouts
import Ormiva

// The bar on top of a pane: its content in one row, exactly as high as set. It is as
// wide as its content; give a child Layout.fillWidth to stretch a full-width bar.
Rectangle {
    id: header

    default property alias content: row.data

    implicitWidth: row.implicitWidth + 24
    implicitHeight: 36
    color: Theme.surface1

    RowLayout {
        id: row
        x: 12
        width: parent.width - 24
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
    }
}
