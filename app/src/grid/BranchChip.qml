import QtQuick
import Ormiva

// A branch name in a card header: one line, shortened in the middle.
Rectangle {
    id: chip

    property string text

    implicitWidth: label.implicitWidth + 8
    implicitHeight: label.implicitHeight + 4
    radius: 4
    color: Theme.surface3

    Text {
        id: label
        x: 4
        y: 2
        width: chip.width - 8
        text: chip.text
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        maximumLineCount: 1
        font: QV.Font.monoSmall
        color: Theme.textMuted
    }
}
