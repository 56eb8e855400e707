import QtQuick
import QtQuick.Templates as T
import Ormiva

// A small borderless text button with a hover fill, and an optional key hint after it.
T.AbstractButton {
    id: control

    property string title
    property color color: Theme.text
    property bool bold: false
    property string shortcut: ""

    hoverEnabled: true
    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    Accessible.name: title

    contentItem: Row {
        spacing: 4
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.title
            textFormat: Text.PlainText
            font: control.bold ? QV.Font.section : QV.Font.label
            color: control.color
        }
        Text {
            objectName: "ghostShortcut"
            anchors.verticalCenter: parent.verticalCenter
            visible: control.shortcut !== ""
            text: control.shortcut
            textFormat: Text.PlainText
            font: QV.Font.monoSmall
            color: Theme.textMuted
        }
    }

    background: Rectangle {
        radius: 6
        color: control.hovered ? Theme.hover : "transparent"
    }

    ControlFocus { radius: 6 }
}
