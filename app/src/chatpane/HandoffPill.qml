import QtQuick
import QtQuick.Templates as T
import Ormiva

// The link from a handed-off chat back to the chat it came from; a click brings that
// chat forward. The source's title is read live.
T.AbstractButton {
    id: pill

    property string sourceTitle
    property string sourceSymbol

    objectName: "handoffPill"
    hoverEnabled: true
    implicitWidth: Math.min(content.implicitWidth + 16, 260)
    implicitHeight: 22
    Accessible.name: "Handed off from " + sourceTitle

    OptionalHelp { text: "Handed off from \u201C" + pill.sourceTitle + "\u201D. Click to open that chat." }

    background: Rectangle {
        radius: height / 2
        color: pill.hovered ? Theme.hover : Theme.surface3
        Behavior on color { ColorAnimation { duration: QV.Motion.fast.duration; easing.type: QV.Motion.fast.easing } }
    }

    contentItem: Row {
        id: content
        leftPadding: 8
        rightPadding: 8
        spacing: 4
        readonly property color tint: pill.hovered ? Theme.text : Theme.textMuted
        QVIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.turn.up.left"
            size: 9
            weight: Font.Bold
            color: content.tint
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "from"
            font: QV.Font.caption
            color: content.tint
        }
        QVIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: pill.sourceSymbol
            size: 9
            color: content.tint
        }
        Text {
            objectName: "handoffTitle"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 260 - 16 - x)
            text: pill.sourceTitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: QV.Font.label
            color: content.tint
        }
    }
}
