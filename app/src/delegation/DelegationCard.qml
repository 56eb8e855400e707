import QtQuick
import QtQuick.Layouts
import Ormiva

// One delegation on the delegations page: the top line (engines, title, worker summary,
// branch, progress, round, status), the proposal of a delegation not started yet, the
// timeline, the panels the user opened, the action row and the worktree actions. Titles,
// goals, paths, commands and engine output are drawn as plain text.
Rectangle {
    id: card
    objectName: "delegationCard"

    required property DelegationPageModel page
    required property string delegationId
    readonly property DelegationCardModel model: cardModel
    // The list keeps a card scrolled away for another delegation: what it built for the one
    // before and keeps no record of (a discard being confirmed, a field being typed into) goes.
    property bool pooled: false

    ListView.onPooled: pooled = true
    ListView.onReused: pooled = false

    implicitHeight: sections.implicitHeight + 24
    radius: 10
    color: Theme.surface2
    Accessible.role: Accessible.Grouping
    Accessible.name: cardModel.accessibleLabel

    DelegationCardModel {
        id: cardModel
        page: card.page
        delegationId: card.delegationId
    }

    ColumnLayout {
        id: sections
        x: 12
        y: 12
        width: card.width - 24
        spacing: 8

        RowLayout {
            objectName: "topLine"
            Layout.fillWidth: true
            spacing: 8

            Row {
                spacing: 4
                Layout.alignment: Qt.AlignVCenter
                EngineTile {
                    objectName: "workerTile"
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: cardModel.workerSymbol
                    OptionalHelp { text: cardModel.workerHelp }
                }
                QVIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "arrow.right"
                    // QV.Font.iconSmall: 9 points, bold.
                    size: 9
                    weight: Font.Bold
                    color: Theme.textMuted
                }
                EngineTile {
                    objectName: "reviewerTile"
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: cardModel.reviewerSymbol
                    OptionalHelp { text: cardModel.reviewerHelp }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 8
                spacing: 2
                Text {
                    objectName: "cardTitle"
                    Layout.fillWidth: true
                    text: cardModel.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: QV.Font.bodySemibold
                    color: Theme.text
                }
                RowLayout {
                    objectName: "detailRow"
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        objectName: "workerSummary"
                        text: cardModel.workerSummary
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        font: QV.Font.caption
                        color: Theme.textMuted
                    }
                    Text {
                        objectName: "reviewerSummary"
                        text: cardModel.reviewerSummary
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        font: QV.Font.caption
                        color: Theme.textMuted
                    }
                    QVIcon {
                        Layout.leftMargin: 2
                        visible: cardModel.branch !== ""
                        name: "arrow.triangle.branch"
                        // QV.Font.iconSmall: 9 points, bold.
                        size: 9
                        weight: Font.Bold
                        color: Theme.textMuted
                    }
                    Text {
                        objectName: "branchName"
                        Layout.fillWidth: true
                        visible: cardModel.branch !== ""
                        text: cardModel.branch
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        font: QV.Font.monoSmall
                        color: Theme.textMuted
                    }
                    Item {
                        Layout.fillWidth: true
                        visible: cardModel.branch === ""
                    }
                }
            }

            Item { Layout.minimumWidth: 8 }

            // Shown while the store works for the delegation. Built with the card, which the
            // list reuses: building the spinner at each change cost more than the change.
            Row {
                objectName: "busyRow"
                visible: cardModel.busyText !== ""
                spacing: 8
                Text {
                    objectName: "busyText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: cardModel.busyText
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
                Item {
                    objectName: "busySpinner"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 12
                    height: 12
                    Spinner {
                        anchors.centerIn: parent
                        scale: 0.6
                    }
                }
            }
            Text {
                objectName: "roundText"
                text: cardModel.roundText
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.textMuted
            }
            DelegationStatusChip {
                objectName: "statusChip"
                status: cardModel.status
            }
        }

        // The panels below are built only while shown: most cards show none of them.
        Loader {
            objectName: "proposalBlock"
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            active: cardModel.hasProposal
            visible: active
            sourceComponent: ColumnLayout {
                spacing: 8
                TextEdit {
                    objectName: "proposalGoal"
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    text: cardModel.proposalGoal
                    textFormat: TextEdit.PlainText
                    font: QV.Font.body
                    color: Theme.text
                    selectionColor: Theme.accentSoft
                }
                Text {
                    objectName: "proposalPaths"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: cardModel.proposalPaths
                    textFormat: Text.PlainText
                    font: QV.Font.monoSmall
                    color: Theme.textMuted
                }
                Text {
                    objectName: "proposalRules"
                    Layout.fillWidth: true
                    visible: cardModel.proposalRules !== ""
                    wrapMode: Text.Wrap
                    text: cardModel.proposalRules
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
                Text {
                    objectName: "proposalVerification"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: cardModel.proposalVerification
                    textFormat: Text.PlainText
                    font: QV.Font.monoSmall
                    color: Theme.textMuted
                }
            }
        }

        DelegationTimelineView {
            Layout.fillWidth: true
            Layout.leftMargin: 2
            card: cardModel
        }

        Loader {
            Layout.fillWidth: true
            active: cardModel.verificationShown
            visible: active
            sourceComponent: DelegationVerificationBlock { card: cardModel }
        }

        Loader {
            Layout.fillWidth: true
            active: cardModel.findingsShown
            visible: active
            sourceComponent: DelegationFindingsBlock { card: cardModel }
        }

        Loader {
            Layout.fillWidth: true
            active: cardModel.sendBackPrompt && !card.pooled
            visible: active
            sourceComponent: DelegationSendBackRow { card: cardModel }
        }

        DelegationCardActions {
            Layout.fillWidth: true
            card: cardModel
        }

        // Only while the worker is an open chat with its own worktree.
        Loader {
            objectName: "worktreeActions"
            Layout.fillWidth: true
            active: cardModel.worktreeActionsShown && !card.pooled
            visible: active
            sourceComponent: DelegationWorktreeActions {
                record: cardModel.record
                worker: cardModel.worker
                delegations: card.page.delegations
                store: card.page.store
                client: cardModel.client
            }
        }
    }
}
