import QtQuick
import Ormiva

// An icon by name: "brand:<id>" draws one of our brand marks in a square of 1.15 ×
// size; any other name the system symbol of that name at a size-point font.
Item {
    id: icon

    property string name
    property real size: 11
    property int weight: Font.Normal
    // The foreground of the view around it; brand marks are tinted with it too.
    property color color: Theme.text

    implicitWidth: brand.available ? size * 1.15 : glyph.implicitWidth
    implicitHeight: brand.available ? size * 1.15 : glyph.implicitHeight

    BrandMark {
        id: brand
        anchors.centerIn: parent
        width: icon.size * 1.15
        height: width
        name: icon.name
        color: icon.color
        visible: available
    }

    SymbolGlyph {
        id: glyph
        anchors.centerIn: parent
        visible: !brand.available
        name: icon.name
        size: icon.size
        font.weight: icon.weight
        color: icon.color
    }
}
