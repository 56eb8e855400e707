import QtQuick
import Ormiva

// A question put to a named agent, in the asking chat: who was asked and how the question
// stands, then the answer, its first 2,000 characters until "Show more".
Rectangle {
    id: noteRow

    // QuestionNote::view of the note.
    property var note: ({})
    property bool expanded: false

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

        Row {
            objectName: "askHeading"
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
