import QtQuick
import Ormiva

// One answer of the engine: its content, then the action bar (copy, quote, retry on the
// last answer, and the answer's age), shown on hover and always on the last answer.
Item {
    id: assistant

    property string rowId
    // The time recorded for the answer; undefined when none is known.
    property var timestamp
    property bool isLast: false
    property TranscriptRows rows
    property bool copied: false
    property date now: new Date()
    default property alias content: contentColumn.data

    readonly property bool barShown: hover.hovered || isLast

    implicitHeight: column.implicitHeight

    HoverHandler { id: hover }

    // One timer, restarted by every copy: the checkmark stays 1.2 s after the last one.
    Timer {
        id: copyReset
        interval: 1200
        onTriggered: assistant.copied = false
    }

    Column {
        id: column
        x: 4
        width: parent.width - 8
        spacing: 8

        Column {
            id: contentColumn
            width: parent.width
            spacing: 8
        }

        // Built while shown: a transcript holds many answers, and a bar of buttons under each
        // cost more to build than the answer itself. Its place stays (the height of its
        // buttons), so showing it moves nothing.
        Loader {
            height: 20
            active: assistant.barShown
            sourceComponent: Row {
                objectName: "actionBar"
                spacing: 8

                // The age is read only here: fresh when the bar comes, then every 30 s.
                Component.onCompleted: assistant.now = new Date()
                Timer {
                    interval: 30000
                    repeat: true
                    running: true
                    onTriggered: assistant.now = new Date()
                }

                IconButtonStyle {
                    objectName: "copyAnswerButton"
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: assistant.copied ? "checkmark" : "doc.on.doc"
                    Accessible.name: "Copy Markdown"
                    onClicked: {
                        assistant.rows.copy(assistant.rows.rowText(assistant.rowId))
                        assistant.copied = true
                        copyReset.restart()
                    }
                    OptionalHelp { text: assistant.copied ? "Copied" : "Copy Markdown" }
                }

                IconButtonStyle {
                    objectName: "quoteButton"
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "text.quote"
                    Accessible.name: "Quote in reply"
                    focusPolicy: Qt.NoFocus
                    onClicked: assistant.rows.quote(assistant.rows.rowText(assistant.rowId))
                    OptionalHelp { text: "Quote in reply" }
                }

                IconButtonStyle {
                    objectName: "retryButton"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: assistant.isLast
                    enabled: assistant.rows !== null && assistant.rows.retryAllowed
                    symbol: "arrow.clockwise"
                    Accessible.name: "Retry"
                    onClicked: assistant.rows.retry()
                    OptionalHelp { text: "Retry last message" }
                }

                Text {
                    objectName: "answerAge"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: text.length > 0
                    // The answer still being written is stamped when it ends.
                    text: assistant.timestamp === undefined && assistant.isLast && assistant.rows !== null
                          && assistant.rows.running ? "Just now" : TranscriptText.age(assistant.timestamp, assistant.now)
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
            }
        }
    }
}
