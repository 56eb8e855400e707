import QtQuick
import QtQuick.Templates as T
import Ormiva

// A selectable pill. Activating it emits clicked(); the caller owns `selected`.
T.AbstractButton {
    id: chip

    property string title
    // Symbol name; absent: no icon.
    property var systemImage: undefined
    property bool selected: false

    readonly property color foreground: selected ? Theme.text : Theme.textMuted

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
        QVIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: chip.systemImage !== undefined
            name: chip.systemImage ?? ""
            size: 10
            color: chip.foreground
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.title
            textFormat: Text.PlainText
            font: QV.Font.label
            color: chip.foreground
        }
    }

    background: Rectangle {
        radius: 4
        color: chip.selected ? Theme.accentSoft : chip.hovered ? Theme.hover : Theme.surface3
    }

    ControlFocus { radius: 4 }
}
