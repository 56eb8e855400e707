import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Ormiva

// The oldest pending approval of a chat, above its composer: what the tool wants to do (a
// command exactly as it will run, whole, wrapped, its hidden characters escaped and every line
// break shown), and "Decline", "Always allow this session" and "Approve". Alt+Y approves and
// Alt+N declines, only while the chat pane holding the banner has focus; the two that let the
// request run wait until the whole detail has been on screen.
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

    // Taken while the request is not yet read too (the host then refuses it), so the key never
    // falls through to the composer as a typed "y".
    Shortcut {
        sequence: "Alt+Y"
        enabled: banner.visible && banner.paneFocused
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

        // What will run, every character: wrapped in the code font, its hidden characters
        // escaped and its line breaks marked; approving waits until all of it, to its end, has
        // been on screen.
        ReadToEndText {
            id: detail
            objectName: "approvalDetail"
            width: parent.width
            text: banner.host ? banner.host.detail : ""
            seen: banner.host !== null && banner.host.detailSeen
            onReadToEnd: (shown) => banner.host.markSeen(shown)

            Connections {
                target: banner.host
                function onRequestChanged() { detail.restart() }
            }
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
