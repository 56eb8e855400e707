import QtQuick
import QtQuick.Templates as T
import Ormiva

// The top bar's notice of a downloaded update: one click installs it and relaunches. Takes no
// room in any other state.
T.AbstractButton {
    id: pill

    required property Updater updater
    readonly property bool ready: updater.state === "ready"
    readonly property string version: updater.stateVersion

    objectName: "updatePill"
    visible: ready
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    implicitWidth: ready ? implicitContentWidth + leftPadding + rightPadding : 0
    implicitHeight: ready ? implicitContentHeight + topPadding + bottomPadding : 0
    Accessible.name: "Update ready, version " + version + ". Install and relaunch Ormiva"

    // The state may have moved on between the press and the click.
    onClicked: if (updater.state === "ready") updater.installAndRelaunch()

    contentItem: Row {
        spacing: 4
        QVIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.down.circle"
            size: 12
            color: Theme.accent
        }
        Text {
            objectName: "updatePillText"
            anchors.verticalCenter: parent.verticalCenter
            text: "Update ready · " + pill.version
            textFormat: Text.PlainText
            wrapMode: Text.NoWrap
            maximumLineCount: 1
            font: QV.Font.label
            color: Theme.accent
        }
    }

    background: Rectangle {
        radius: height / 2
        color: pill.hovered ? Theme.hover : Theme.surface2
    }

    OptionalHelp {
        objectName: "updatePillHelp"
        text: "Install " + pill.version + " and relaunch Ormiva"
    }
    ControlFocus { radius: 999 }
}
