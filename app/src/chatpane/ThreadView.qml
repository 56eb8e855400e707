import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// One chat lane as a pane: the header (or a thin strip when the host draws its own), the
// close question, the transcript with its jump-to-latest button and the composer's
// suggestions floating over its foot, the banners around the composer, and the footer.
// A focus scope: Alt+Y, Alt+N and Escape act only on the pane that has the keyboard.
FocusScope {
    id: view

    required property ChatPane pane
    readonly property real columnWidth: Math.min(width - 32, 760)

    Component.onCompleted: view.pane.shown()
    onVisibleChanged: if (visible) view.pane.shown()

    Connections {
        target: view.pane.approvals
        // A new pending approval is new content.
        function onRequestChanged() { transcript.follower.contentChanged() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: view.pane.showHeader ? 44 : 8
            ThreadHeader {
                objectName: "threadHeader"
                visible: view.pane.showHeader
                x: 24
                width: parent.width - 48
                height: parent.height
                pane: view.pane
            }
        }

        Rectangle {
            objectName: "closeStrip"
            visible: view.pane.confirmingClose
            Layout.fillWidth: true
            implicitHeight: closeRow.implicitHeight + 24
            color: Theme.surface2
            RowLayout {
                id: closeRow
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 8
                Text {
                    text: "Close this chat?"
                    font: QV.Font.body
                    color: Theme.text
                }
                Item { Layout.fillWidth: true }
                QVButtonStyle {
                    objectName: "cancelClose"
                    kind: "secondary"
                    small: true
                    text: "Cancel"
                    onClicked: view.pane.confirmingClose = false
                }
                QVButtonStyle {
                    objectName: "confirmClose"
                    kind: "danger"
                    small: true
                    text: "Close chat?"
                    onClicked: view.pane.closeChat()
                }
            }
        }

        Item {
            objectName: "transcriptArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            TranscriptView {
                id: transcript
                objectName: "transcript"
                width: view.columnWidth + 32
                height: parent.height
                anchors.horizontalCenter: parent.horizontalCenter
                chat: view.pane.chat
                pane: view.pane
                connectors: view.pane.connectorNames
            }

            QVButtonStyle {
                objectName: "newContentButton"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 8
                visible: transcript.follower.hasNewContent && !transcript.follower.followsLatest
                kind: "secondary"
                small: true
                text: "↓ New"
                Accessible.name: "Jump to latest"
                onClicked: transcript.follower.jumpToLatest()
                OptionalHelp { text: "Jump to latest" }
            }

            SuggestionList {
                objectName: "suggestionList"
                x: (parent.width - view.columnWidth) / 2
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 8
                visible: view.pane.suggest.items.length > 0
                         || (view.pane.suggest.mentionQuery !== "" && view.pane.suggest.loading)
                suggestions: view.pane.suggest.items
                selection: view.pane.suggest.selection
                loading: view.pane.suggest.loading
                root: view.pane.folder
                onPick: (suggestion) => view.pane.suggest.pick(suggestion.id)
            }
        }

        Column {
            id: bottomStack
            objectName: "bottomStack"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: view.columnWidth
            spacing: 0

            TabBanner {
                objectName: "signInBanner"
                visible: view.pane.banners.signedOut
                width: parent.width
                symbol: "person.crop.circle.badge.exclamationmark"
                text: view.pane.banners.signedOutText
                InlineText {
                    Layout.fillWidth: true
                    source: view.pane.banners.signInHint
                    wrapMode: TextEdit.NoWrap
                    clip: true
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
                QVButtonStyle {
                    objectName: "signInTerminal"
                    kind: "secondary"
                    small: true
                    text: "Open terminal"
                    onClicked: view.pane.banners.openSignInTerminal()
                }
                QVButtonStyle {
                    objectName: "signInRestart"
                    kind: "primary"
                    small: true
                    text: "Restart"
                    onClicked: view.pane.banners.restartSignedOut()
                }
            }

            TabBanner {
                objectName: "exitBanner"
                visible: view.pane.banners.exited
                width: parent.width
                symbol: "bolt.slash"
                text: view.pane.banners.exitText
                QVButtonStyle {
                    objectName: "exitDetailsToggle"
                    kind: "secondary"
                    small: true
                    text: view.pane.banners.showingExitDetails ? "Hide details" : "Show details"
                    onClicked: view.pane.banners.showingExitDetails = !view.pane.banners.showingExitDetails
                }
                Item { Layout.fillWidth: true }
                QVButtonStyle {
                    objectName: "exitRestart"
                    kind: "primary"
                    small: true
                    text: "Restart"
                    onClicked: view.pane.banners.restartExited()
                }
            }

            Rectangle {
                objectName: "exitDetails"
                visible: view.pane.banners.exited && view.pane.banners.showingExitDetails
                width: parent.width
                height: Math.min(details.implicitHeight, 160)
                color: Theme.surface2
                Flickable {
                    anchors.fill: parent
                    contentHeight: details.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}
                    TextEdit {
                        id: details
                        objectName: "exitDetailsText"
                        width: parent.width
                        padding: 12
                        text: view.pane.banners.exitDetails
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font: QV.Font.monoSmall
                        color: Theme.textMuted
                        selectionColor: Theme.accentSoft
                    }
                }
            }

            ApprovalBanner {
                objectName: "approvalBanner"
                width: parent.width
                host: view.pane.approvals
                paneFocused: view.activeFocus
            }

            ConnectorApprovalBanner {
                id: connectorApprovalBanner
                objectName: "connectorApprovalBanner"
                width: parent.width
                store: view.pane.connectorStore
                laneId: view.pane.lane.id
            }

            Composer {
                objectName: "composer"
                width: parent.width
                panel: view.pane.composer
                attached: view.pane.banners.attached || connectorApprovalBanner.visible
            }

            ModeRestartBanner {
                objectName: "modeRestartBanner"
                width: parent.width
                banners: view.pane.banners
            }
        }

        ThreadFooter {
            objectName: "threadFooter"
            Layout.fillWidth: true
            footer: view.pane.footer
        }
    }

    // The banners' buttons and the composer's send button stay clear of the window's toasts
    // while this is the focused chat.
    ToastClearance {
        objectName: "controlsClearance"
        x: bottomStack.x
        y: bottomStack.y
        width: bottomStack.width
        height: bottomStack.height
        active: view.pane.focused
    }
}
