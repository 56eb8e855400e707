import QtQuick
import Ormiva

// The banner a chat shows while its oldest connector call waits for the user: what the call wants
// to do (secrets redacted) and allow once, allow always for the connector, or deny. Hidden while
// nothing of the chat waits.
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
        Text {
            objectName: "connectorApprovalSummary"
            width: parent.width
            text: approval.summary
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            maximumLineCount: 3
            elide: Text.ElideRight
            font: QV.Font.caption
            color: Theme.textMuted
        }
        Row {
            spacing: 8
            QVButtonStyle {
                objectName: "connectorAllow"
                kind: "primary"
                small: true
                text: "Allow"
                onClicked: approval.allow()
            }
            QVButtonStyle {
                objectName: "connectorAllowAlways"
                kind: "secondary"
                small: true
                text: "Allow always for this connector"
                onClicked: approval.allowAlways()
            }
            QVButtonStyle {
                objectName: "connectorDeny"
                kind: "danger"
                small: true
                text: "Deny"
                onClicked: approval.deny()
            }
        }
    }
}
