import QtQuick
import Ormiva

// A terminal pane's state as a dot or as a caption ("Could not start", "Shell failed",
// "Exited", "Shell", "Running"), red when the pane failed, with the reason as its help.
Item {
    id: terminalStatus

    required property Lane lane
    property bool dot: true

    readonly property LaneStatus status: LaneStatus { lane: terminalStatus.lane }
    readonly property color tone: status.terminalFailed ? Theme.danger : dot ? Theme.neutral : Theme.textMuted

    objectName: "terminalStatus"
    implicitWidth: dot ? 6 : label.implicitWidth
    implicitHeight: dot ? 6 : label.implicitHeight
    Accessible.name: status.terminalLabel

    StatusDot {
        anchors.centerIn: parent
        visible: terminalStatus.dot
        color: terminalStatus.tone
    }
    Text {
        id: label
        visible: !terminalStatus.dot
        text: terminalStatus.status.terminalLabel
        textFormat: Text.PlainText
        font: QV.Font.caption
        color: terminalStatus.tone
    }
    OptionalHelp { text: terminalStatus.status.terminalHelp }
}
