import QtQuick
import QtQuick.Layouts
import Ormiva

// A numeric or short cell of a usage table row, exactly its column's width, trailing.
Text {
    property real columnWidth: 56

    Layout.preferredWidth: columnWidth
    textFormat: Text.PlainText
    font: QV.Font.monoSmall
    color: Theme.textMuted
    horizontalAlignment: Text.AlignRight
    elide: Text.ElideRight
}
