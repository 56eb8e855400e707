import QtQuick
import Ormiva

// The inline form of a directory card: the connector's name and, when the entry takes one, its
// token with where to create it. Return presses "Add"; the token field takes the keyboard at once.
Column {
    id: view

    property alias directory: form.directory
    property alias entryId: form.entryId
    readonly property alias form: form

    spacing: 8

    CatalogConnectorFormModel { id: form }

    Component.onCompleted: if (form.hasSecret) tokenField.input.forceActiveFocus()

    ConnectorField {
        objectName: "catalogName"
        width: parent.width
        label: "Name"
        text: form.name
        onEdited: text => form.name = text
        onAccepted: form.add()
        accessibleName: "Connector name"
    }
    ConnectorField {
        id: tokenField
        objectName: "catalogToken"
        visible: form.hasSecret
        width: parent.width
        label: form.secretLabel
        masked: true
        text: form.token
        onEdited: text => form.token = text
        onAccepted: form.add()
    }
    Text {
        visible: form.hasSecret
        width: parent.width
        text: form.secretHelp
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: QV.Font.caption
        color: Theme.textMuted
    }
    TextEdit {
        objectName: "createAt"
        visible: form.hasSecret
        width: parent.width
        text: "Create one at " + form.createURL
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font: QV.Font.caption
        color: Theme.textMuted
        selectionColor: Theme.accentSoft
    }
    Text {
        objectName: "catalogError"
        visible: form.error !== ""
        width: parent.width
        text: form.error
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: QV.Font.caption
        color: Theme.danger
    }
    Row {
        spacing: 8
        QVButtonStyle {
            objectName: "catalogAdd"
            kind: "primary"
            small: true
            text: "Add"
            enabled: form.canAdd
            onClicked: form.add()
        }
        QVButtonStyle {
            objectName: "catalogCancel"
            kind: "secondary"
            small: true
            text: "Cancel"
            onClicked: form.cancel()
        }
    }
}
