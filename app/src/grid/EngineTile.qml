import QtQuick
import Ormiva

// The engine's icon on a small tile; `symbol`, when set, is drawn instead.
Rectangle {
    id: tile

    // The engine's case name ("claudeCode", …, "other").
    property string engine
    property string symbol
    property real size: 18

    objectName: "engineTile"
    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    radius: 6
    color: Theme.surface3

    QVIcon {
        objectName: "engineTileIcon"
        anchors.centerIn: parent
        name: tile.symbol
        size: 9
        weight: Font.Medium
        color: Theme.textMuted
    }
}
