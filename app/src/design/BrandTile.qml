import QtQuick
import Ormiva

// The square that stands for an engine: its mark on the engine's colour, or on the
// raised surface for engines without a colour of their own.
Rectangle {
    id: tile

    // The engine's case name ("claudeCode", …, "other") and its icon name.
    property string engine
    property string symbol
    property real size: 28

    readonly property color tint: engine === "claudeCode" ? Qt.rgba(0.85, 0.47, 0.34, 1)
                                 : engine === "geminiCli" ? Qt.rgba(0.26, 0.52, 0.96, 1)
                                 : "transparent"
    readonly property bool tinted: tint.a > 0

    width: size
    height: size
    radius: 6
    color: tinted ? Qt.rgba(tint.r, tint.g, tint.b, 0.14) : Theme.surface3

    QVIcon {
        anchors.centerIn: parent
        name: tile.symbol
        size: tile.size * 0.46
        color: tile.tinted ? Qt.rgba(tile.tint.r, tile.tint.g, tile.tint.b, 0.9) : Theme.textMuted
    }
}
