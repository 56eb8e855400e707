import QtQuick
import Ormiva

// The banner a chat shows while its oldest connector call waits for the user: what the call wants
// to do (secrets redacted, hidden characters escaped, whole: it scrolls beyond a few lines) and
// allow once, allow always for the connector, or deny. The two that let it run wait until the
// whole description has been on screen. Hidden while nothing of the chat waits.
Rectangle {
    id: banner

    property alias store: approval.store
    property alias laneId: approval.laneId
    readonly property alias approval: approval

    visible: approval.waiting
    implicitHeight: visible ? column.implicitHeight + 24 : 0
    radius: 10
    color: Theme.surface2

    ConnectorApprovalBannerModel { id: approval }

    Column {
        id: column
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 8

        Text {
            objectName: "connectorApprovalTitle"
            width: parent.width
            text: approval.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: QV.Font.bodyMedium
            color: Theme.text
        }
        ReadToEndText {
            id: summary
            objectName: "connectorApprovalSummary"
            width: parent.width
            text: approval.summary
            font: QV.Font.caption
            maxLines: 6
            seen: approval.seen
            onReadToEnd: (shown) => approval.markSeen(shown)

            Connections {
                target: approval
                function onApprovalChanged() { summary.restart() }
            }
        }
        Row {
            spacing: 8
            QVButtonStyle {
                objectName: "connectorAllow"
                kind: "primary"
                small: true
                text: "Allow"
                enabled: approval.seen
                onClicked: approval.allow()
            }
            QVButtonStyle {
                objectName: "connectorAllowAlways"
                kind: "secondary"
                small: true
                text: "Allow always for this connector"
                enabled: approval.seen
                onClicked: approval.allowAlways()
            }
            QVButtonStyle {
                objectName: "connectorDeny"
                kind: "danger"
                small: true
                text: "Deny"
                onClicked: approval.deny()
            }
            Text {
                objectName: "connectorReadHint"
                anchors.verticalCenter: parent.verticalCenter
                visible: approval.waiting && !approval.seen
                text: "Scroll to the end to allow"
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.textMuted
            }
        }
    }
}
