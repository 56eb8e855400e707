import QtQuick
import QtQuick.Controls
import Ormiva

// One routine run's card: title (when the caller asks for it), the facts line, the actions, and
// for a run with an error its summary and the raw text behind "Show details". A pure view over
// `lines` (RoutineRunLines) and the caller's actions; it keeps only whether the details show.
Rectangle {
    id: card

    required property var lines
    property bool selected: false

    signal open()
    signal retry()
    signal markRead()

    property bool showingDetails: false

    objectName: "routineRun"
    implicitWidth: column.implicitWidth + 16
    implicitHeight: column.implicitHeight + 16
    radius: 6
    color: selected ? Theme.hover : Theme.surface2

    component Caption: Text {
        textFormat: Text.PlainText
        font: QV.Font.caption
        color: Theme.textMuted
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
    }

    Column {
        id: column
        x: 8
        y: 8
        width: card.width - 16
        spacing: 8

        Text {
            objectName: "runTitle"
            visible: card.lines.showTitle
            width: parent.width
            text: card.lines.title
            textFormat: Text.PlainText
            font: QV.Font.bodyMedium
            color: Theme.text
            elide: Text.ElideRight
            maximumLineCount: 1
            OptionalHelp { objectName: "runTitleHelp"; text: card.lines.showTitle ? card.lines.name : undefined }
        }

        Row {
            objectName: "runFacts"
            spacing: 8
            Caption { objectName: "runDate"; text: card.lines.date }
            Caption {
                objectName: "runOutcome"
                text: card.lines.outcome
                color: card.lines.outcomeFailed ? Theme.danger : Theme.textMuted
            }
            Caption {
                objectName: "runCaughtUp"
                visible: card.lines.caughtUpMark
                text: "Caught up"
                OptionalHelp { objectName: "runCaughtUpHelp"; text: card.lines.caughtUpTooltip }
            }
            Caption { objectName: "runDuration"; text: card.lines.duration }
            Caption { objectName: "runCounts"; text: card.lines.counts }
        }

        Row {
            objectName: "runActions"
            spacing: 8
            QVButtonStyle {
                objectName: "openRunChat"
                visible: card.lines.showOpen
                enabled: card.lines.canOpen
                small: true
                text: "Open chat"
                onClicked: card.open()
                OptionalHelp { objectName: "openRunChatHelp"; text: card.lines.openTooltip }
            }
            QVButtonStyle {
                objectName: "retryRun"
                visible: card.lines.showRetry
                enabled: card.lines.canRetry
                small: true
                text: "Retry"
                onClicked: card.retry()
                OptionalHelp { objectName: "retryRunHelp"; text: card.lines.retryTooltip }
            }
            QVButtonStyle {
                objectName: "markRunRead"
                visible: card.lines.showMarkRead
                small: true
                text: "Mark read"
                onClicked: card.markRead()
            }
        }

        Text {
            objectName: "runFailure"
            visible: card.lines.hasError
            width: parent.width
            text: card.lines.summary
            textFormat: Text.PlainText
            font: QV.Font.caption
            color: Theme.danger
            elide: Text.ElideRight
            maximumLineCount: 1
            OptionalHelp { objectName: "runFailureHelp"; text: card.lines.summary }
        }

        QVButtonStyle {
            objectName: "runDetailsToggle"
            visible: card.lines.hasError
            small: true
            text: card.showingDetails ? "Hide details" : "Show details"
            onClicked: card.showingDetails = !card.showingDetails
        }

        TextEdit {
            objectName: "runDetails"
            visible: card.lines.hasError && card.showingDetails
            width: parent.width
            text: card.lines.error
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: QV.Font.monoSmall
            color: Theme.textMuted
            selectionColor: Theme.accent
        }
    }
}
