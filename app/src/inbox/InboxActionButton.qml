import QtQuick
import Ormiva

// A small button of an inbox row: its title, then the key that does the same on the page (a
// label only; the page owns the keys).
QVButtonStyle {
    id: control

    property string keyHint

    small: true
    Accessible.name: text

    contentItem: Row {
        spacing: 4
        opacity: control.enabled ? 1 : 0.45
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: control.labelColor
        }
        Text {
            objectName: "keyHint"
            anchors.verticalCenter: parent.verticalCenter
            visible: control.keyHint !== ""
            text: control.keyHint
            textFormat: Text.PlainText
            font: QV.Font.monoSmall
            color: control.kind === "primary" ? Theme.primaryText : Theme.textMuted
        }
    }
}
