import QtQuick
import QtQuick.Templates as T
import Ormiva

// "2 running tasks" in the chat's footer: the chats running in the lane's project folder.
// A click opens the inbox. Nothing shows while nothing runs.
T.AbstractButton {
    id: line

    property ChatFooter footer

    objectName: "activityLine"
    visible: footer !== null && footer.running > 0
    implicitWidth: visible ? label.implicitWidth : 0
    implicitHeight: label.implicitHeight
    Accessible.name: footer ? footer.runningText : ""
    onClicked: CommandBus.post("qv.showInbox")

    OptionalHelp { text: "Open Inbox" }

    contentItem: Row {
        id: label
        spacing: 8
        TranscriptActivityDot { anchors.verticalCenter: parent.verticalCenter }
        Text {
            objectName: "activityText"
            anchors.verticalCenter: parent.verticalCenter
            text: line.footer ? line.footer.runningText : ""
            textFormat: Text.PlainText
            font: QV.Font.caption
            color: Theme.textMuted
        }
    }
}
