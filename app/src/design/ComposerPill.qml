import QtQuick
import Ormiva

// A small capsule showing one setting of the chat: an optional symbol, the text and,
// when it opens a menu, a chevron.
Item {
    id: pill

    property var icon: undefined
    property string text
    property bool chevron: false
    property bool active: false
    property bool danger: false

    readonly property color foreground: danger ? Theme.danger : active ? Theme.text : Theme.textMuted

    implicitWidth: row.implicitWidth + 16
    implicitHeight: 26

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: pill.active ? Theme.hover : "transparent"
    }

    Row {
        id: row
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        QVIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: pill.icon !== undefined && pill.icon !== null
            name: pill.icon ?? ""
            size: 9
            weight: Font.Medium
            color: pill.foreground
        }
        Text {
            objectName: "pillText"
            anchors.verticalCenter: parent.verticalCenter
            text: pill.text
            textFormat: Text.PlainText
            font: QV.Font.label
            color: pill.foreground
        }
        QVIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: pill.chevron
            name: "chevron.down"
            size: 9
            weight: Font.Bold
            color: Theme.textMuted
        }
    }
}
