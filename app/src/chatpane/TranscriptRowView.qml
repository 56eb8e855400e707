import QtQuick
import QtQuick.Templates as T
import Ormiva

// One display row of a transcript, drawn by its kind: the user's message with its delivery
// line, an answer, a note, engine switches, a thought or a group of tool calls.
Item {
    id: rowView

    required property int index
    required property string rowId
    required property string kind
    required property string text
    required property var seconds
    required property bool live
    required property var entries
    required property var group
    required property string delivery
    required property string deliveryText
    required property bool isLast
    required property var body
    // QuestionNote::view when the note is a question to a named agent; empty otherwise.
    required property var question
    // The change card of the turn this answer ends ({counted, summary}) and the answer's time,
    // in a chat pane; undefined when it has none.
    required property var card
    required property var timestamp
    // An answer's text as it grows; null for other rows.
    required property GrowingText answer
    // The transcript around the row: its rows model, density and opened groups.
    required property Item transcript

    objectName: "row:" + rowId
    implicitHeight: (loader.item ? loader.item.implicitHeight : 0) + (branchCard.item ? branchCard.item.implicitHeight + 8 : 0)

    Loader {
        id: loader
        width: parent.width
        sourceComponent: ({
            user: userRow,
            assistant: assistantRow,
            note: noteRow,
            switches: switchesRow,
            thought: thoughtRow,
            group: groupRow
        })[rowView.kind]
    }

    // Built only under the answer that ends a turn: every row building a hidden card made
    // each batch of new rows cost several times its own items.
    Loader {
        id: branchCard
        y: (loader.item ? loader.item.implicitHeight : 0) + 8
        width: parent.width
        active: rowView.card !== undefined && rowView.card !== null
        sourceComponent: TranscriptBranchCard {
            card: rowView.card
            branch: rowView.transcript.pane ? rowView.transcript.pane.header.branch : ""
            merged: rowView.transcript.pane ? rowView.transcript.pane.header.merged : false
            onShowChanges: rowView.transcript.pane.showChanges = true
        }
    }

    Component {
        id: userRow
        Column {
            spacing: 4
            UserBubble {
                width: parent.width
                text: rowView.text
                compact: rowView.transcript.compact
            }
            Row {
                objectName: "deliveryLine"
                anchors.right: parent.right
                visible: rowView.delivery !== ""
                spacing: 8
                Text {
                    objectName: "deliveryText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: rowView.deliveryText
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
                QVButtonStyle {
                    objectName: "sendAgainButton"
                    visible: rowView.delivery === "failed"
                    enabled: rowView.transcript.rows.sendAgainAllowed === true
                    kind: "secondary"
                    small: true
                    text: "Send again"
                    onClicked: rowView.transcript.rows.sendAgain(rowView.rowId)
                }
            }
        }
    }

    Component {
        id: assistantRow
        AssistantRow {
            rowId: rowView.rowId
            timestamp: rowView.timestamp ?? undefined
            isLast: rowView.isLast
            rows: rowView.transcript.rows
            MarkdownView {
                objectName: "answerBefore"
                // An answer without a delegation block is followed by its additions: its whole
                // text is not handed over again at each delta.
                growing: rowView.body.block === undefined ? rowView.answer : null
                // By length: comparing strings hashes the whole answer.
                visible: growing ? !empty : rowView.body.before.length > 0
                width: parent ? parent.width : 0
                text: growing ? "" : rowView.body.before
                compact: rowView.transcript.compact
            }
            // A delegation request stands as its card, between the text around it.
            Loader {
                objectName: "delegationCard"
                active: rowView.body.block === "qv-delegation"
                visible: active
                width: parent ? parent.width : 0
                sourceComponent: InlineDelegationCard {
                    markdown: rowView.text
                    itemId: rowView.rowId
                    lane: rowView.transcript.pane ? rowView.transcript.pane.lane : null
                }
            }
            Text {
                objectName: "delegationStatus"
                visible: rowView.body.status !== undefined
                width: parent ? parent.width : 0
                text: visible ? rowView.body.status : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: QV.Font.caption
                color: Theme.textMuted
            }
            // Built only for text after a delegation block: a long turn holds many answers
            // and few such blocks.
            Loader {
                active: rowView.body.after !== undefined && rowView.body.after !== ""
                visible: active
                width: parent ? parent.width : 0
                sourceComponent: MarkdownView {
                    objectName: "answerAfter"
                    text: rowView.body.after
                    compact: rowView.transcript.compact
                }
            }
        }
    }

    Component {
        id: noteRow
        Loader {
            sourceComponent: rowView.question.prefix !== undefined ? questionNote : plainNote
        }
    }

    Component {
        id: questionNote
        AskNoteRow {
            width: rowView.width
            noteId: rowView.rowId
            note: rowView.question
            actions: rowView.transcript.pane ? rowView.transcript.pane.questions : null
        }
    }

    Component {
        id: plainNote
        TextEdit {
            width: rowView.width
            objectName: "noteText"
            text: rowView.text
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: QV.Font.transcriptMuted
            color: Theme.textMuted
            selectionColor: Theme.accentSoft
        }
    }

    Component {
        id: switchesRow
        Column {
            spacing: 4
            Repeater {
                model: rowView.entries
                delegate: Row {
                    required property var modelData
                    objectName: "switchLine"
                    spacing: 8
                    QVIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: modelData.symbol
                        size: 12
                        color: Theme.textMuted
                    }
                    TextEdit {
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.text
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        font: QV.Font.transcriptMuted
                        color: Theme.textMuted
                        selectionColor: Theme.accentSoft
                    }
                }
            }
        }
    }

    Component {
        id: thoughtRow
        ThoughtRow {
            text: rowView.text
            seconds: rowView.seconds
            live: rowView.live
        }
    }

    Component {
        id: groupRow
        ToolGroupRow {
            readonly property Flickable list: rowView.ListView.view
            group: rowView.group
            shownTop: list ? list.contentY - rowView.y : -Infinity
            shownBottom: list ? shownTop + list.height : Infinity
            expanded: rowView.transcript.expandedGroups[rowView.rowId] === true
            onExpandedChosen: (chosen) => rowView.transcript.setExpanded(rowView.rowId, chosen)
        }
    }
}
