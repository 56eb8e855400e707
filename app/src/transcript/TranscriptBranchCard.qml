import QtQuick
import QtQuick.Layouts
import Ormiva

// Under the last answer of a turn: the branch and how the worktree changed during the
// turn, and the button that shows the Changes panel.
Rectangle {
    id: card

    property string branch
    property bool merged: false
    // TranscriptTurnCache's card: {counted, summary}.
    property var card: ({})

    signal showChanges()

    objectName: "branchCard"
    implicitHeight: row.implicitHeight + 24
    radius: 10
    color: Theme.surface2

    OptionalHelp { text: "Working-tree changes sampled during this turn" }

    RowLayout {
        id: row
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 8

        QVIcon {
            name: "arrow.triangle.branch"
            size: 12
            color: Theme.textMuted
        }
        Column {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "branchCardBranch"
                width: parent.width
                text: card.branch !== "" ? card.branch : "Branch unavailable"
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font: QV.Font.label
                color: Theme.text
            }
            Text {
                objectName: "branchCardSummary"
                width: parent.width
                text: card.card.summary ?? ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: QV.Font.caption
                color: Theme.textMuted
            }
        }
        Rectangle {
            visible: card.merged
            implicitWidth: mergedText.implicitWidth + 16
            implicitHeight: mergedText.implicitHeight + 4
            radius: height / 2
            color: Qt.rgba(Theme.success.r, Theme.success.g, Theme.success.b, 0.12)
            Text {
                id: mergedText
                anchors.centerIn: parent
                text: "merged"
                font: QV.Font.badge
                color: Theme.success
            }
        }
        QVButtonStyle {
            objectName: "branchCardChanges"
            kind: "secondary"
            small: true
            text: "Changes"
            onClicked: card.showChanges()
        }
    }
}
