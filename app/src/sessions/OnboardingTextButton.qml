import QtQuick
import QtQuick.Templates as T
import Ormiva

// A plain text button of the onboarding pages ("Set up later", "Continue anyway", "Skip").
T.AbstractButton {
    id: control

    hoverEnabled: true
    font: QV.Font.caption
    padding: 0
    implicitWidth: implicitContentWidth
    implicitHeight: implicitContentHeight
    Accessible.name: text

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.hovered ? Theme.text : Theme.textMuted
    }

    ControlFocus { radius: 4 }
}
