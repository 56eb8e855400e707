import QtQuick
import Ormiva

// The closed-state label of a form's dropdown trigger: value, optional icon and a
// down chevron on a rounded field. The trigger around it takes the clicks.
Rectangle {
    id: chrome

    property string text
    property var symbol: undefined
    property bool muted: false

    readonly property color foreground: muted ? Theme.textMuted : Theme.text

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 8
    radius: 6
    color: Theme.surface3

    Row {
        id: row
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        QVIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: chrome.symbol !== undefined
            name: chrome.symbol ?? ""
            size: 10
            color: chrome.foreground
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: chrome.text
            textFormat: Text.PlainText
            font: QV.Font.caption
            color: chrome.foreground
        }
        QVIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.down"
            size: 9
            weight: Font.Bold
            color: Theme.textMuted
        }
    }
}
