import QtQuick
import Ormiva

// The form that adds a connector by hand: a name, an HTTP endpoint (headers, or an OAuth sign-in for
// an "https" address) or a local command (arguments, environment). It only adds; the page hides it
// on `close`.
Rectangle {
    id: view

    property alias store: form.store
    readonly property alias form: form
    // Off where the page around it already shows the store's refusal of its file.
    property bool showsStoreError: true

    signal close()

    implicitWidth: 480
    implicitHeight: column.implicitHeight + 32
    radius: 10
    color: Theme.surface3

    ConnectorFormModel {
        id: form
        onClosed: view.close()
    }

    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 12

        Text {
            text: "Add connector"
            textFormat: Text.PlainText
            font: QV.Font.bodyMedium
            color: Theme.text
        }
        ConnectorField {
            objectName: "nameField"
            width: parent.width
            label: "Name"
            text: form.name
            onEdited: text => form.name = text
        }
        Row {
            spacing: 8
            Chip {
                objectName: "httpChip"
                title: "HTTP"
                selected: form.http
                onClicked: form.http = true
            }
            Chip {
                objectName: "commandChip"
                title: "Command"
                selected: !form.http
                onClicked: form.http = false
            }
        }

        Column {
            objectName: "httpSection"
            visible: form.http
            width: parent.width
            spacing: 12

            ConnectorField {
                objectName: "urlField"
                width: parent.width
                label: "URL"
                text: form.url
                onEdited: text => form.url = text
            }
            Row {
                objectName: "oauthRow"
                visible: form.offersOAuth
                spacing: 8
                QVToggle {
                    objectName: "oauthSwitch"
                    anchors.verticalCenter: parent.verticalCenter
                    isOn: form.oauth
                    onIsOnChanged: form.oauth = isOn
                    Accessible.name: "Sign in with OAuth"
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Sign in with OAuth"
                    textFormat: Text.PlainText
                    font: QV.Font.body
                    color: Theme.text
                }
            }
            Column {
                objectName: "headerSection"
                visible: !form.usesOAuth
                width: parent.width
                spacing: 8
                Repeater {
                    model: form.headers
                    delegate: ConnectorFormRow {
                        objectName: "headerRow"
                        width: parent.width
                        rows: form.headers
                        nameLabel: "Header name"
                        valueLabel: "Header value"
                    }
                }
                QVButtonStyle {
                    objectName: "addHeader"
                    kind: "secondary"
                    small: true
                    text: "Add header"
                    onClicked: form.headers.add("Authorization")
                }
                Text {
                    width: parent.width
                    text: "For bearer authentication, add Authorization with the value Bearer followed by your token. Header values are stored in the system keyring"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
            }
        }

        Column {
            objectName: "commandSection"
            visible: !form.http
            width: parent.width
            spacing: 12

            ConnectorField {
                objectName: "commandField"
                width: parent.width
                label: "Command"
                text: form.command
                onEdited: text => form.command = text
            }
            Text {
                text: "Arguments (one per line, without shell quotes)"
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.textMuted
            }
            Rectangle {
                width: parent.width
                height: 65 + 16
                radius: 6
                color: Theme.surface2
                Flickable {
                    id: argsScroll
                    anchors.fill: parent
                    anchors.margins: 8
                    clip: true
                    contentHeight: argsEditor.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    TextEdit {
                        id: argsEditor
                        objectName: "argsEditor"
                        width: argsScroll.width
                        text: form.args
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.NoWrap
                        font: QV.Font.body
                        color: Theme.text
                        selectByMouse: true
                        selectionColor: Theme.accentSoft
                        activeFocusOnTab: true
                        Accessible.name: "Arguments"
                        onTextChanged: if (text !== form.args) form.args = text
                    }
                }
                ControlFocus {
                    radius: 6
                    focused: argsEditor.activeFocus
                }
            }
            Repeater {
                model: form.environment
                delegate: ConnectorFormRow {
                    objectName: "environmentRow"
                    width: parent.width
                    rows: form.environment
                    nameLabel: "Environment name"
                    valueLabel: "Environment value"
                }
            }
            QVButtonStyle {
                objectName: "addEnvironment"
                kind: "secondary"
                small: true
                text: "Add environment variable"
                onClicked: form.environment.add("")
            }
            Text {
                text: "Environment values are stored in the system keyring"
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.textMuted
            }
        }

        Text {
            objectName: "formError"
            visible: form.error !== ""
            width: parent.width
            text: form.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: QV.Font.caption
            color: Theme.danger
        }
        Text {
            objectName: "storeError"
            visible: view.showsStoreError && form.storeError !== "" && form.storeError !== form.error
            width: parent.width
            text: form.storeError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: QV.Font.caption
            color: Theme.danger
        }
        Row {
            spacing: 8
            QVButtonStyle {
                objectName: "saveButton"
                kind: "primary"
                small: true
                text: "Save"
                enabled: form.canSave
                onClicked: form.save()
            }
            QVButtonStyle {
                objectName: "cancelButton"
                kind: "secondary"
                small: true
                text: "Cancel"
                onClicked: view.close()
            }
        }
    }
}
