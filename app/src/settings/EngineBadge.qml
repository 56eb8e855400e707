import QtQuick
import Ormiva

// A word on a capsule: what an engine can run as.
Rectangle {
    id: badge

    property string text
    property color foreground
    property color fill

    implicitWidth: word.implicitWidth + 8
    implicitHeight: word.implicitHeight + 4
    radius: height / 2
    color: fill

    Text {
        id: word
        anchors.centerIn: parent
        text: badge.text
        textFormat: Text.PlainText
        font: QV.Font.badge
        color: badge.foreground
    }
}
