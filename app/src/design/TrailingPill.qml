import QtQuick
import QtQuick.Templates as T
import Ormiva

// A small capsule button at the end of a menu row. Its row tracks the pointer and
// says whether it is hovered.
T.AbstractButton {
    id: pill

    property string title
    property var symbol: undefined
    property bool hovering: false

    readonly property color foreground: hovering ? Theme.text : Theme.textMuted

    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    leftPadding: 4
    rightPadding: 4
    topPadding: 2
    bottomPadding: 2
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    Accessible.name: title

    contentItem: Row {
        spacing: 2
        QVIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: pill.symbol !== undefined && pill.symbol !== null
            name: pill.symbol ?? ""
            size: 8
            color: pill.foreground
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: pill.title
            textFormat: Text.PlainText
            font: QV.Font.badge
            color: pill.foreground
        }
    }

    background: Rectangle {
        radius: height / 2
        color: pill.hovering ? Theme.borderStrong : Theme.border
        Behavior on color {
            ColorAnimation { duration: QV.Motion.fast.duration; easing.type: QV.Motion.fast.easing }
        }
    }
}
