import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Ormiva

// The wide creation button: its title follows the mode; it always posts "qv.newLane", which
// the main window answers with the mode's creation.
T.AbstractButton {
    id: button

    property string mode

    readonly property string title: mode === "Agent" ? "New agent" : mode === "Chat" ? "New chat" : "New session"
    readonly property string symbolName: mode === "Agent" ? "person.badge.plus"
                                       : mode === "Chat" ? "plus.bubble" : "plus.square.on.square"

    objectName: "primaryActionButton"
    hoverEnabled: true
    implicitHeight: 34
    Accessible.name: title
    onClicked: CommandBus.post("qv.newLane")

    background: Rectangle {
        radius: 6
        color: button.hovered ? Theme.surface3 : Theme.surface2
        Behavior on color { ColorAnimation { duration: QV.Motion.fast.duration } }
    }
    contentItem: RowLayout {
        spacing: 8
        QVIcon {
            Layout.leftMargin: 12
            name: button.symbolName
            size: 11
            color: Theme.text
        }
        Text {
            objectName: "primaryActionTitle"
            text: button.title
            textFormat: Text.PlainText
            font: QV.Font.bodyMedium
            color: Theme.text
        }
        Item { Layout.fillWidth: true }
        Text {
            Layout.rightMargin: 12
            text: "Ctrl+N"
            font: QV.Font.monoSmall
            color: Theme.textMuted
        }
    }
}
