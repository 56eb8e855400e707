import QtQuick
import Ormiva

// A key cap and what the key does on the page.
Row {
    id: hint

    property string key
    property string label

    spacing: 4

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: cap.implicitWidth + 8
        implicitHeight: cap.implicitHeight + 4
        radius: 4
        color: Theme.surface3
        Text {
            id: cap
            anchors.centerIn: parent
            text: hint.key
            textFormat: Text.PlainText
            font: QV.Font.monoSmall
            color: Theme.textMuted
        }
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: hint.label
        textFormat: Text.PlainText
        font: QV.Font.caption
        color: Theme.textMuted
    }
}
