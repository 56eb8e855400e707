import QtQuick
import Ormiva

// The caption over each section of the usage page.
Text {
    textFormat: Text.PlainText
    font: QV.Font.section
    color: Theme.textMuted
}
