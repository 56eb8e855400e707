import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Ormiva

// The oldest pending approval of a chat, above its composer: what the tool wants to do
// (a command whole, wrapped, every line break shown), the exact command in the detail's hover
// help, and "Decline", "Always allow this session" and "Approve". Alt+Y approves and Alt+N
// declines, only while the chat pane holding the banner has focus; the two that let the
// request run wait until the whole detail has been in view.
Rectangle {
    id: banner

    property ApprovalHost host
    // The chat pane holding the banner has keyboard focus.
    property bool paneFocused: false

    visible: host !== null && host.shown
    implicitHeight: column.implicitHeight + 16
    radius: 10
    color: Theme.surface2

    // Square bottom corners: the banner joins the composer below.
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: parent.radius
        color: parent.color
    }

    Shortcut {
        sequence: "Alt+Y"
        enabled: banner.visible && banner.paneFocused && banner.host.detailSeen
        onActivated: banner.host.decide("allowOnce")
    }

    Shortcut {
        sequence: "Alt+N"
        enabled: banner.visible && banner.paneFocused
        onActivated: banner.host.decide("deny")
    }

    Column {
        id: column
        x: 16
        y: 8
        width: parent.width - 32
        spacing: 8

        Row {
            spacing: 8
            width: parent.width
            StatusDot {
                id: dot
                anchors.verticalCenter: parent.verticalCenter
                color: Theme.accent
                PulseModifier { target: dot; active: banner.visible }
            }
            Text {
                objectName: "approvalHeading"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 14
                text: banner.host ? banner.host.heading : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: QV.Font.section
                color: Theme.text
            }
        }

        // What will run, every character: wrapped in the code font, its line breaks marked;
        // the banner grows up to `maxLines` lines and scrolls beyond them (wheel, scroll bar,
        // or the arrow and page keys once a click or Tab gave it the keyboard). Approving
        // waits until the end of the text has been in view.
        Item {
            id: detail
            objectName: "approvalDetail"
            readonly property string text: banner.host ? banner.host.detail : ""
            readonly property int maxLines: 12
            width: parent.width
            height: Math.min(detailText.implicitHeight, Math.ceil(detailMetrics.lineSpacing * maxLines))

            FontMetrics {
                id: detailMetrics
                font: QV.Font.mono
            }

            Flickable {
                id: detailView
                objectName: "approvalDetailView"
                readonly property bool scrolls: contentHeight > height + 1
                readonly property bool endInView: contentY + height >= contentHeight - 1

                // Tells the host once the text it shows has been in view to its end.
                function report() {
                    if (banner.host && endInView && detailText.text === banner.host.detail)
                        banner.host.markSeen(detailText.text)
                }

                anchors.fill: parent
                contentWidth: width
                contentHeight: detailText.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                activeFocusOnTab: scrolls
                onEndInViewChanged: report()
                Component.onCompleted: report()

                Connections {
                    target: banner.host
                    function onRequestChanged() {
                        detailView.contentY = 0
                        Qt.callLater(detailView.report)
                    }
                }

                // A click on the text gives it the keyboard, for the keys below.
                TapHandler {
                    onTapped: detailView.forceActiveFocus()
                }

                Keys.onPressed: (event) => {
                    const line = detailMetrics.lineSpacing
                    const bottom = Math.max(0, contentHeight - height)
                    const moves = {
                        [Qt.Key_Down]: contentY + line,
                        [Qt.Key_Up]: contentY - line,
                        [Qt.Key_PageDown]: contentY + height - line,
                        [Qt.Key_PageUp]: contentY - height + line,
                        [Qt.Key_End]: bottom,
                        [Qt.Key_Home]: 0
                    }
                    if (event.modifiers !== Qt.NoModifier || !(event.key in moves))
                        return
                    contentY = Math.max(0, Math.min(bottom, moves[event.key]))
                    event.accepted = true
                }

                Text {
                    id: detailText
                    objectName: "approvalDetailText"
                    // Room for the scroll bar kept always: a width that followed it would wrap
                    // the text again each time it appears.
                    width: detailView.width - 12
                    text: detail.text
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    font: QV.Font.mono
                    color: Theme.textMuted
                }

                ScrollBar.vertical: PaneScrollBar {
                    objectName: "approvalDetailScrollBar"
                    policy: detailView.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }
            }

            OptionalHelp {
                objectName: "approvalHelp"
                text: banner.host ? banner.host.help : ""
                monospaced: true
            }

            ControlFocus { focused: detailView.activeFocus; radius: 4 }
        }

        // A decision the core refused: the request stays, and why shows here.
        Text {
            objectName: "approvalError"
            visible: text !== ""
            width: parent.width
            text: banner.host ? banner.host.error : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: QV.Font.caption
            color: Theme.danger
        }

        RowLayout {
            width: parent.width
            spacing: 12

            Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
            Text {
                objectName: "approvalReadHint"
                visible: banner.host !== null && !banner.host.detailSeen
                text: "Scroll to the end to approve"
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.textMuted
            }
            Text {
                objectName: "approvalCounter"
                visible: text !== ""
                text: banner.host ? banner.host.counter : ""
                textFormat: Text.PlainText
                font: QV.Font.badge
                color: Theme.textMuted
            }
            GhostButton {
                objectName: "declineButton"
                title: "Decline"
                color: Theme.danger
                onClicked: banner.host.decide("deny")
            }
            GhostButton {
                objectName: "allowSessionButton"
                title: "Always allow this session"
                color: Theme.textMuted
                enabled: banner.host !== null && banner.host.detailSeen
                opacity: enabled ? 1 : 0.4
                onClicked: banner.host.decide("allowForSession")
            }
            T.AbstractButton {
                id: approve
                objectName: "approveButton"
                implicitWidth: approveLabel.implicitWidth
                implicitHeight: approveLabel.implicitHeight
                Accessible.name: "Approve"
                enabled: banner.host !== null && banner.host.detailSeen
                opacity: enabled ? 1 : 0.4
                onClicked: banner.host.decide("allowOnce")

                contentItem: Row {
                    id: approveLabel
                    spacing: 4
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: pill.implicitWidth + 24
                        height: 24
                        radius: 12
                        color: Theme.primaryFill
                        Text {
                            id: pill
                            anchors.centerIn: parent
                            text: "Approve"
                            font: QV.Font.section
                            color: Theme.primaryText
                        }
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Alt+Y"
                        font: QV.Font.monoSmall
                        color: Theme.textMuted
                    }
                }

                ControlFocus { radius: 12 }
            }
        }
    }
}
