import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Ormiva

// The Prompts entry: opens the saved prompts page (a second click leaves it open).
T.AbstractButton {
    id: button

    signal activated()

    implicitHeight: 30
    Accessible.name: "Prompts"
    onClicked: activated()

    background: Rectangle {
        radius: 6
        color: AppSettings.showPrompts && !AppSettings.showSettings ? Theme.hover : "transparent"
    }
    // Inset and icon frame as the Inbox and Delegations rows above, so the icons and titles
    // line up.
    contentItem: RowLayout {
        spacing: 8
        QVIcon {
            Layout.leftMargin: 12
            Layout.preferredWidth: 18
            name: "text.quote"
            size: 11
            weight: Font.Normal
            color: Theme.textMuted
        }
        Text {
            text: "Prompts"
            font: QV.Font.body
            color: Theme.text
        }
        Item { Layout.fillWidth: true }
    }

    ControlFocus { radius: 6 }
}
