import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Ormiva

// One chat of an agent on its page: title, the "Routine" and "Archived" tags, the status word,
// how long ago it was last active (moving on with the shared 30-second clock) and a chevron.
// The whole row is one button that opens the chat.
T.AbstractButton {
    id: row

    required property string laneId
    required property string title
    required property bool routine
    required property bool archived
    required property string status
    required property string statusTone
    required property date lastActivity

    objectName: "agentChatRow"
    hoverEnabled: true
    padding: 8
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    Accessible.name: title

    background: Rectangle {
        radius: 6
        color: row.hovered ? Theme.hover : Theme.surface0
    }

    contentItem: RowLayout {
        spacing: 12

        Text {
            objectName: "agentChatTitle"
            Layout.fillWidth: true
            text: row.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: QV.Font.bodyMedium
            color: Theme.text
        }
        Rectangle {
            objectName: "routineTag"
            visible: row.routine
            implicitWidth: routineText.implicitWidth + 8
            implicitHeight: routineText.implicitHeight + 4
            radius: 4
            color: Theme.surface2
            Text {
                id: routineText
                anchors.centerIn: parent
                text: "Routine"
                font: QV.Font.badge
                color: Theme.textMuted
            }
        }
        Text {
            objectName: "archivedTag"
            visible: row.archived
            text: "Archived"
            font: QV.Font.caption
            color: Theme.textMuted
        }
        Text {
            objectName: "chatStatus"
            text: row.status
            textFormat: Text.PlainText
            font: QV.Font.caption
            color: row.statusTone === "accent" ? Theme.accent
                 : row.statusTone === "working" ? Theme.working : Theme.textMuted
        }
        Text {
            objectName: "chatActivity"
            text: ActivityClock.relative(row.lastActivity, ActivityClock.now)
            textFormat: Text.PlainText
            font: QV.Font.caption
            color: Theme.textMuted
        }
        QVIcon {
            name: "chevron.right"
            size: QV.Font.iconSmall.pointSize
            color: Theme.textMuted
        }
    }
}
