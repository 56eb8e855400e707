import QtQuick
import Ormiva

// The engine's icon on a small tile; `symbol`, when set, is drawn instead (a lane's own icon:
// a folder for files, a globe for a browser).
Rectangle {
    id: tile

    // The engine's case name ("claudeCode", …, "other").
    property string engine
    property string symbol
    property real size: 18

    readonly property LaneStatus icons: LaneStatus {}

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
        name: tile.symbol !== "" ? tile.symbol : icons.engineSymbol(tile.engine)
        size: 9
        weight: Font.Medium
        color: Theme.textMuted
    }
}
