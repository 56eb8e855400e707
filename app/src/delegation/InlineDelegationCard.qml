import QtQuick
import QtQuick.Layouts
import Ormiva

// The card a "qv-delegation" block stands as in a chat: what the request would do, and
// Start and Edit until a delegation is started from it; then its status, its chats and its
// worktree actions. Titles, goals, paths and commands come from an engine or the user and
// are drawn as plain text.
Rectangle {
    id: card

    property alias markdown: cardModel.markdown
    property alias itemId: cardModel.itemId
    property alias lane: cardModel.lane
    property alias delegations: cardModel.delegations
    readonly property InlineDelegationCardModel model: cardModel

    implicitHeight: column.implicitHeight + 32
    radius: 6
    color: Theme.surface2

    InlineDelegationCardModel { id: cardModel }

    component Details: Column {
        id: details
        property string label
        property string lines
        spacing: 4
        width: parent ? parent.width : 0
        Text {
            text: details.label
            textFormat: Text.PlainText
            font: QV.Font.caption
            color: Theme.textMuted
        }
        TextEdit {
            objectName: details.label + "Lines"
            width: parent.width
            text: details.lines
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: QV.Font.monoSmall
            color: Theme.textMuted
            selectionColor: Theme.accentSoft
            selectedTextColor: Theme.text
        }
    }

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: card.width - 32
        spacing: 12

        Text {
            objectName: "invalidTitle"
            visible: cardModel.state === "invalid"
            text: "Invalid delegation brief"
            font: QV.Font.label
            color: Theme.danger
        }
        Text {
            objectName: "invalidHint"
            visible: cardModel.state === "invalid"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Provide title, goal, owned_paths, rules, verify, worker, reviewer, max_rounds and start with the expected JSON types"
            font: QV.Font.caption
            color: Theme.textMuted
        }

        RowLayout {
            objectName: "headingRow"
            visible: cardModel.state !== "invalid"
            Layout.fillWidth: true
            Text {
                objectName: "cardTitle"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                text: cardModel.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: QV.Font.label
                color: Theme.text
            }
            DelegationStatusChip {
                objectName: "statusChip"
                Layout.alignment: Qt.AlignTop
                visible: cardModel.state === "started"
                status: cardModel.status
            }
            Text {
                objectName: "headingStatus"
                Layout.alignment: Qt.AlignTop
                visible: cardModel.state === "ready" || cardModel.state === "starting"
                text: cardModel.state === "starting" ? "Starting\u2026" : "Brief ready"
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.textMuted
            }
        }

        RowLayout {
            objectName: "engineRow"
            visible: cardModel.state !== "invalid"
            Layout.fillWidth: true
            spacing: 8
            QVIcon {
                name: cardModel.workerSymbol
                size: 16
                color: Theme.textMuted
            }
            Text {
                objectName: "workerName"
                text: cardModel.workerName
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.textMuted
            }
            QVIcon {
                name: "arrow.right"
                size: 12
                color: Theme.textMuted
            }
            QVIcon {
                name: cardModel.reviewerSymbol
                size: 16
                color: Theme.textMuted
            }
            Text {
                objectName: "reviewerName"
                text: cardModel.reviewerName
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.textMuted
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "roundsText"
                text: cardModel.roundsText
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.textMuted
            }
        }

        TextEdit {
            objectName: "goalText"
            visible: cardModel.state !== "invalid"
            Layout.fillWidth: true
            text: cardModel.goal
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: QV.Font.caption
            color: Theme.textMuted
            selectionColor: Theme.accentSoft
            selectedTextColor: Theme.text
        }

        Details {
            visible: cardModel.state !== "invalid"
            Layout.fillWidth: true
            label: "Owned files"
            lines: cardModel.ownedText
        }
        Details {
            visible: cardModel.state !== "invalid"
            Layout.fillWidth: true
            label: "Verification"
            lines: cardModel.verifyText
        }

        Text {
            objectName: "errorText"
            visible: (cardModel.state === "ready" || cardModel.state === "starting") && cardModel.errorText !== ""
            Layout.fillWidth: true
            text: cardModel.errorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: QV.Font.caption
            color: Theme.danger
        }

        RowLayout {
            objectName: "briefActions"
            visible: cardModel.state === "ready" || cardModel.state === "starting"
            Layout.fillWidth: true
            spacing: 8
            QVButtonStyle {
                objectName: "editButton"
                text: "Edit"
                enabled: cardModel.editEnabled
                onClicked: cardModel.edit()
            }
            Item { Layout.fillWidth: true }
            QVButtonStyle {
                objectName: "startButton"
                kind: "primary"
                text: cardModel.state === "starting" ? "Starting\u2026" : "Start delegation"
                enabled: cardModel.startEnabled
                onClicked: cardModel.start()
            }
        }

        RowLayout {
            objectName: "startedActions"
            visible: cardModel.state === "started"
            spacing: 8
            QVButtonStyle {
                objectName: "openWorkerButton"
                text: "Open worker chat"
                enabled: cardModel.openWorkerEnabled
                onClicked: cardModel.openWorker()
            }
            QVButtonStyle {
                objectName: "openReviewButton"
                text: "Open review"
                enabled: cardModel.openReviewEnabled
                onClicked: cardModel.openReview()
            }
        }

        Loader {
            objectName: "worktreeActions"
            active: cardModel.state === "started" && cardModel.worktreeShown
            visible: active
            Layout.fillWidth: true
            sourceComponent: DelegationWorktreeActions {
                record: cardModel.record
                worker: cardModel.workerLane
                delegations: cardModel.delegations
                store: cardModel.laneStore
                client: cardModel.client
            }
        }
    }
}
