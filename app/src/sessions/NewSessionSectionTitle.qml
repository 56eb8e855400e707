import QtQuick
import Ormiva

// The caption over each section of the New-session form.
Text {
    textFormat: Text.PlainText
    font: QV.Font.section
    color: Theme.textMuted
}
