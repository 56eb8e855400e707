import QtQuick
import QtQuick.Layouts
import Ormiva

// The band above a worktree chat's changed files: its status line, the commit row, the
// conflict block with the hand-back to the chat, the last status failure, and the finishing
// actions (merge menu, push, discard). Branch names and paths come from the repository and
// are drawn as plain text.
Rectangle {
    id: bar

    property alias client: finish.client
    property alias store: finish.store
    property alias lane: finish.lane
    property alias reloadTick: finish.reloadTick
    property alias discardDelayMs: finish.discardDelayMs
    readonly property WorktreeFinishBarModel model: finish

    signal reloadRequested()

    visible: finish.shown
    implicitHeight: visible ? column.implicitHeight + 16 : 0
    color: Qt.rgba(Theme.surface1.r, Theme.surface1.g, Theme.surface1.b, 0.6)

    WorktreeFinishBarModel {
        id: finish
        onReloadRequested: bar.reloadRequested()
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        spacing: 8

        // The branch, then the counts; what does not fit on the first line wraps to the next,
        // a separator always staying with the count after it.
        RowLayout {
            objectName: "statusLine"
            Layout.fillWidth: true
            spacing: 4
            Accessible.role: Accessible.StaticText
            Accessible.name: [finish.branch].concat(finish.statusSegments.map(part => part.text)).join(" ")
                             + (finish.merged ? ", merged" : "")

            Flow {
                id: statusFlow
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 4

                Row {
                    spacing: 4
                    height: branchName.implicitHeight
                    QVIcon {
                        id: branchIcon
                        anchors.verticalCenter: parent.verticalCenter
                        name: "arrow.triangle.branch"
                        size: 9
                        weight: Font.Bold
                        color: Theme.textMuted
                    }
                    Text {
                        id: branchName
                        objectName: "branchName"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(24, Math.min(implicitWidth, statusFlow.width - branchIcon.width - 4))
                        text: finish.branch
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font: QV.Font.monoSmall
                        color: Theme.text
                        OptionalHelp { text: branchName.truncated ? finish.branch : "" }
                    }
                }
                Repeater {
                    model: Math.floor(finish.statusSegments.length / 2)
                    delegate: Row {
                        required property int index
                        readonly property var separator: finish.statusSegments[2 * index]
                        readonly property var part: finish.statusSegments[2 * index + 1]
                        spacing: 4
                        height: branchName.implicitHeight
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: parent.separator.text
                            textFormat: Text.PlainText
                            font: QV.Font.caption
                            color: Theme.textMuted
                        }
                        Text {
                            objectName: "statusSegment"
                            anchors.verticalCenter: parent.verticalCenter
                            text: parent.part.text
                            textFormat: Text.PlainText
                            font: QV.Font.caption
                            color: parent.part.tone === "muted" ? Theme.textMuted : Theme.text
                        }
                    }
                }
                Rectangle {
                    objectName: "mergedBadge"
                    visible: finish.merged
                    implicitWidth: mergedText.implicitWidth + 8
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
            }
            Text {
                objectName: "busyText"
                Layout.alignment: Qt.AlignTop
                visible: finish.busy !== ""
                text: finish.busy
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.textMuted
            }
            Item {
                objectName: "statusSpinner"
                Layout.alignment: Qt.AlignTop
                visible: finish.busy !== "" || finish.loading
                implicitWidth: 12
                implicitHeight: 12
                QVIcon {
                    anchors.centerIn: parent
                    name: "arrow.triangle.2.circlepath"
                    size: 11
                    scale: 0.6
                    color: Theme.textMuted
                    RotationAnimator on rotation {
                        running: finish.busy !== "" || finish.loading
                        from: 0
                        to: 360
                        duration: 900
                        loops: Animation.Infinite
                    }
                }
            }
        }

        RowLayout {
            objectName: "commitRow"
            Layout.fillWidth: true
            visible: finish.commitPrompt
            spacing: 4
            onVisibleChanged: if (visible) commitField.forceActiveFocus()

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 26
                radius: 6
                color: Theme.surface3
                TextInput {
                    id: commitField
                    objectName: "commitField"
                    anchors.fill: parent
                    leftPadding: 8
                    rightPadding: 8
                    verticalAlignment: TextInput.AlignVCenter
                    clip: true
                    text: finish.commitMessage
                    font: QV.Font.body
                    color: Theme.text
                    selectByMouse: true
                    onTextEdited: finish.commitMessage = text
                    Keys.onReturnPressed: finish.commitNow()
                    Keys.onEnterPressed: finish.commitNow()
                    Keys.onEscapePressed: event => {
                        finish.closeCommitRow()
                        event.accepted = true
                    }
                    Text {
                        anchors.fill: parent
                        leftPadding: 8
                        verticalAlignment: Text.AlignVCenter
                        visible: commitField.text === ""
                        text: "Commit message"
                        font: QV.Font.body
                        color: Theme.textMuted
                    }
                }
            }
            QVButtonStyle {
                objectName: "commitButton"
                text: "Commit"
                kind: "primary"
                small: true
                enabled: finish.commitEnabled
                onClicked: finish.commitNow()
            }
            QVButtonStyle {
                objectName: "cancelCommit"
                text: "Cancel"
                small: true
                onClicked: finish.closeCommitRow()
            }
        }

        Rectangle {
            objectName: "conflictBlock"
            Layout.fillWidth: true
            visible: finish.conflictBlockShown
            implicitHeight: conflictColumn.implicitHeight + 16
            radius: 6
            color: Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, 0.08)

            ColumnLayout {
                id: conflictColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 8
                spacing: 4

                RowLayout {
                    spacing: 4
                    QVIcon {
                        name: "exclamationmark.triangle"
                        color: Theme.danger
                    }
                    Text {
                        objectName: "conflictTitle"
                        Layout.fillWidth: true
                        text: finish.conflictTitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font: QV.Font.caption
                        color: Theme.danger
                    }
                }
                Repeater {
                    model: finish.conflicts
                    delegate: Text {
                        required property string modelData
                        objectName: "conflictPath"
                        Layout.fillWidth: true
                        leftPadding: 16
                        text: modelData
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font: QV.Font.monoSmall
                        color: Theme.danger
                    }
                }
                QVButtonStyle {
                    objectName: "resolveButton"
                    Layout.topMargin: 2
                    text: finish.resolveTitle
                    kind: "primary"
                    small: true
                    enabled: finish.resolveEnabled
                    onClicked: finish.sendResolvePrompt()
                    OptionalHelp { text: finish.resolveHelp }
                }
            }
        }

        Text {
            objectName: "statusFailure"
            Layout.fillWidth: true
            visible: finish.statusFailure !== ""
            text: finish.statusFailure
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font: QV.Font.caption
            color: Theme.textMuted
        }

        // On one line while it holds everything; otherwise the discard control goes on a line
        // of its own under the others, still at the trailing edge.
        GridLayout {
            id: actionRow
            objectName: "actionRow"
            readonly property real oneLineWidth: (mergeMenu.visible ? mergeMenu.implicitWidth + columnSpacing : 0)
                                                 + pushButton.implicitWidth + columnSpacing
                                                 + Math.max(discardButton.implicitWidth, discardConfirm.implicitWidth)
            readonly property bool oneLine: width >= oneLineWidth
            Layout.fillWidth: true
            columnSpacing: 8
            rowSpacing: 8

            Dropdown {
                id: mergeMenu
                objectName: "mergeMenu"
                Layout.row: 0
                Layout.column: 0
                visible: !finish.merged
                enabled: finish.busy === ""
                implicitWidth: mergeLabel.implicitWidth
                implicitHeight: mergeLabel.implicitHeight
                style: "plain"
                menuWidth: 280
                header: finish.mergeHeader
                text: finish.mergeLabel
                items: finish.mergeItems.map((row, index) => Object.assign({}, row, row.divider ? {} : {
                    action: () => finish.chooseMergeItem(index)
                }))

                Rectangle {
                    id: mergeLabel
                    implicitWidth: mergeRow.implicitWidth + 24
                    implicitHeight: mergeRow.implicitHeight + 16
                    radius: 6
                    color: Theme.surface3
                    opacity: mergeMenu.enabled ? 1 : 0.5
                    Row {
                        id: mergeRow
                        anchors.centerIn: parent
                        spacing: 4
                        Text {
                            objectName: "mergeMenuLabel"
                            anchors.verticalCenter: parent.verticalCenter
                            text: finish.mergeLabel
                            textFormat: Text.PlainText
                            font: QV.Font.label
                            color: Theme.text
                        }
                        QVIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "chevron.down"
                            size: 9
                            weight: Font.Bold
                            color: Theme.textMuted
                        }
                    }
                    OptionalHelp { text: finish.mergeHelp }
                }
            }
            QVButtonStyle {
                id: pushButton
                objectName: "pushButton"
                Layout.row: 0
                Layout.column: 1
                text: finish.pushTitle
                enabled: finish.busy === ""
                onClicked: finish.createPR()
                OptionalHelp { text: finish.pushHelp }
            }
            Item {
                Layout.row: 0
                Layout.column: 2
                Layout.fillWidth: true
            }
            Row {
                id: discardControl
                Layout.row: actionRow.oneLine ? 0 : 1
                Layout.column: actionRow.oneLine ? 3 : 0
                Layout.columnSpan: actionRow.oneLine ? 1 : 4
                Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                spacing: 8

                QVButtonStyle {
                    id: discardButton
                    objectName: "discardButton"
                    visible: !finish.confirmingDiscard
                    text: "Discard worktree"
                    kind: "danger"
                    enabled: finish.busy === ""
                    onClicked: finish.armDiscard()
                    OptionalHelp { text: finish.discardHelp }
                }
                Row {
                    id: discardConfirm
                    objectName: "discardConfirm"
                    visible: opacity > 0
                    opacity: finish.confirmingDiscard ? 1 : 0
                    spacing: 4
                    Accessible.role: Accessible.Grouping
                    Accessible.name: "Discard the worktree and its branch?"
                    Behavior on opacity {
                        NumberAnimation { duration: QV.Motion.fast.duration; easing.type: QV.Motion.fast.easing }
                    }

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Discard?"
                        font: QV.Font.label
                        color: Theme.danger
                    }
                    QVButtonStyle {
                        objectName: "discardYes"
                        text: "Yes"
                        kind: "danger"
                        small: true
                        onClicked: finish.discardNow()
                    }
                    QVButtonStyle {
                        objectName: "discardNo"
                        text: "No"
                        small: true
                        onClicked: finish.disarmDiscard()
                    }
                }
            }
        }
    }
}
