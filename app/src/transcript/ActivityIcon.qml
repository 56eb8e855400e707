import QtQuick
import Ormiva

// The symbol at the start of a thought or tool row, centred in 24 × 24 points.
Item {
    id: activity

    property string name

    implicitWidth: 24
    implicitHeight: 24

    // Never a brand mark: the glyph alone.
    SymbolGlyph {
        anchors.centerIn: parent
        name: activity.name
        // QV.Font.icon: 11 points, medium.
        size: 11
        font.weight: Font.Medium
        color: Theme.textMuted
    }
}
