import QtQuick
import Ormiva

// A system symbol by name as one glyph of the symbol font, in the colour and size given. QVIcon
// draws it for every name but a brand mark's; rows that show many symbols and never a brand
// mark use it alone.
Text {
    property string name
    property real size: 11

    text: SystemSymbols.glyph(name)
    textFormat: Text.PlainText
    font.family: SystemSymbols.fontFamily
    font.pixelSize: size
}
