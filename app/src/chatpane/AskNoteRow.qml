import QtQuick
import Ormiva

// A question put to a named agent, in the asking chat: who was asked and how the question
// stands, Cancel while it runs and Open chat while its agent chat exists, then the answer, its
// first 2,000 characters until "Show more".
Rectangle {
    id: noteRow

    // The question's record id.
    property string noteId: ""
    // QuestionNote::view of the note.
    property var note: ({})
    // The chat pane's note actions; none outside a chat pane.
    property QuestionNoteActions actions: null
    property bool expanded: false

    readonly property string chatId: note.chatId ?? ""
    readonly property bool chatOpen: actions !== null && chatId !== ""
                                     && actions.lanesRevision >= 0 && actions.chatExists(chatId)

    objectName: "askNote"
    implicitHeight: column.implicitHeight + 24
    radius: 10
    color: Theme.surface2

    Column {
        id: column
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 8

        Item {
            width: parent.width
            height: Math.max(heading.implicitHeight, buttons.implicitHeight)

            Row {
                id: heading
                objectName: "askHeading"
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Text {
                    objectName: "askPrefix"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: text !== ""
                    text: noteRow.note.prefix ?? ""
                    textFormat: Text.PlainText
                    font: QV.Font.bodyMedium
                    color: Theme.textMuted
                }
                AgentFace {
                    anchors.verticalCenter: parent.verticalCenter
                    agent: noteRow.note.agent
                    size: 20
                }
                Text {
                    objectName: "askName"
                    anchors.verticalCenter: parent.verticalCenter
                    text: noteRow.note.name ?? ""
                    textFormat: Text.PlainText
                    font: QV.Font.bodyMedium
                    color: Theme.textMuted
                }
            }

            Row {
                id: buttons
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                QVButtonStyle {
                    objectName: "askCancel"
                    visible: noteRow.note.active === true
                    kind: "secondary"
                    small: true
                    text: "Cancel"
                    Accessible.name: "Cancel question to " + (noteRow.note.agentName ?? "")
                    onClicked: if (noteRow.actions) noteRow.actions.cancel(noteRow.noteId)
                    OptionalHelp { text: "Cancel this question" }
                }
                QVButtonStyle {
                    objectName: "askOpenChat"
                    visible: noteRow.chatOpen
                    kind: "secondary"
                    small: true
                    text: "Open chat"
                    onClicked: {
                        AppSettings.closePages()
                        noteRow.actions.openChat(noteRow.note.agentId, noteRow.chatId)
                    }
                    OptionalHelp { text: "Open the question in " + (noteRow.note.agentName ?? "") + "'s chat" }
                }
            }
        }

        MarkdownView {
            objectName: "askAnswer"
            visible: (noteRow.note.answer ?? "") !== ""
            width: parent.width
            text: noteRow.expanded ? noteRow.note.answer ?? "" : noteRow.note.foldedAnswer ?? ""
        }

        QVButtonStyle {
            objectName: "askShowMore"
            visible: noteRow.note.long === true
            kind: "secondary"
            small: true
            text: noteRow.expanded ? "Show less" : "Show more"
            onClicked: noteRow.expanded = !noteRow.expanded
        }
    }
}
