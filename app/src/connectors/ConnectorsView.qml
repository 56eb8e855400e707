import QtQuick
import Ormiva

// The Connectors page: one card per connector (status, switch, write-policy and chat-scope menus,
// the client-ID field a server may ask for, connect or test, refresh, sign out and remove, the last
// two confirmed in place), then the directory, the import from other CLIs, the add form and the
// activity log. Every change goes through the connector store.
Column {
    id: view

    property alias store: page.store
    property alias agents: page.agents
    readonly property alias page: page

    spacing: 16

    ConnectorsViewModel { id: page }

    // A menu's entries with their actions; toggles start from the store's current connector.
    function menuItems(connectorId, entries, choose) {
        return entries.map(entry => {
            const item = Object.assign({}, entry)
            if (entry.toggle)
                item.toggle = { isOn: entry.toggle.isOn, set: on => page.toggleAgent(connectorId, entry.agentId, on) }
            else if (entry.choice)
                item.action = () => choose(connectorId, entry.choice)
            return item
        })
    }

    Column {
        spacing: 4
        Text {
            text: "Connectors"
            textFormat: Text.PlainText
            font: QV.Font.heading
            color: Theme.text
        }
        Text {
            text: "Connect a tool server once. Every engine in every chat can use it"
            textFormat: Text.PlainText
            font: QV.Font.caption
            color: Theme.textMuted
        }
    }
    Text {
        objectName: "storeError"
        visible: page.storeError !== ""
        width: parent.width
        text: page.storeError
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: QV.Font.caption
        color: Theme.danger
    }

    Repeater {
        model: page
        delegate: Rectangle {
            id: row

            required property string connectorId
            required property string name
            required property string summary
            required property string icon
            required property bool switchedOn
            required property string statusText
            required property string statusTone
            required property string failure
            required property bool oauth
            required property string policyTitle
            required property string scopeLabel
            required property bool needsClientID
            required property string clientID
            required property string signInLabel
            required property bool signInEnabled
            required property bool testEnabled
            required property bool refreshEnabled
            required property bool removing
            required property bool signingOut

            objectName: "row-" + name
            width: view.width
            height: rowColumn.implicitHeight + 24
            radius: 10
            color: Qt.rgba(Theme.surface3.r, Theme.surface3.g, Theme.surface3.b, Theme.surface3.a * 0.5)

            Column {
                id: rowColumn
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 8

                Item {
                    width: parent.width
                    height: Math.max(nameColumn.implicitHeight, enableSwitch.implicitHeight)
                    QVIcon {
                        id: rowIcon
                        objectName: "icon"
                        anchors.verticalCenter: parent.verticalCenter
                        name: row.icon
                        size: 12
                        color: Theme.textMuted
                        Accessible.ignored: true
                    }
                    Column {
                        id: nameColumn
                        anchors.left: rowIcon.right
                        anchors.leftMargin: 8
                        anchors.right: statusCapsule.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            width: parent.width
                            text: row.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font: QV.Font.bodyMedium
                            color: Theme.text
                        }
                        Text {
                            width: parent.width
                            text: row.summary
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font: QV.Font.caption
                            color: Theme.textMuted
                        }
                    }
                    Rectangle {
                        id: statusCapsule
                        anchors.right: enableSwitch.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        width: statusLabel.implicitWidth + 16
                        height: statusLabel.implicitHeight + 6
                        radius: height / 2
                        color: Theme.surface2
                        Text {
                            id: statusLabel
                            objectName: "status"
                            anchors.centerIn: parent
                            text: row.statusText
                            textFormat: Text.PlainText
                            font: QV.Font.caption
                            color: row.statusTone === "success" ? Theme.success
                                   : row.statusTone === "danger" ? Theme.danger : Theme.textMuted
                        }
                    }
                    QVToggle {
                        id: enableSwitch
                        objectName: "enable"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        isOn: row.switchedOn
                        onClicked: page.setSwitchedOn(row.connectorId, isOn)
                        Accessible.name: "Enable " + row.name
                    }
                }
                TextEdit {
                    objectName: "failure"
                    visible: row.failure !== ""
                    width: parent.width
                    text: row.failure
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    readOnly: true
                    selectByMouse: true
                    font: QV.Font.caption
                    color: Theme.danger
                    selectionColor: Theme.accentSoft
                }
                Row {
                    spacing: 8
                    Dropdown {
                        objectName: "policyMenu"
                        width: policyChrome.implicitWidth
                        height: policyChrome.implicitHeight
                        style: "plain"
                        menuWidth: 180
                        header: "Write tools"
                        text: row.policyTitle
                        items: { page.revision; return view.menuItems(row.connectorId, page.policyItems(row.connectorId), page.choosePolicy) }
                        DropdownChrome {
                            id: policyChrome
                            text: row.policyTitle
                            symbol: "hand.raised"
                        }
                    }
                    Dropdown {
                        objectName: "scopeMenu"
                        width: scopeChrome.implicitWidth
                        height: scopeChrome.implicitHeight
                        style: "plain"
                        menuWidth: 260
                        header: "Available in"
                        text: row.scopeLabel
                        items: { page.revision; return view.menuItems(row.connectorId, page.scopeItems(row.connectorId), page.chooseScope) }
                        DropdownChrome {
                            id: scopeChrome
                            text: row.scopeLabel
                            symbol: "bubble.left.and.bubble.right"
                        }
                    }
                }
                Row {
                    objectName: "clientIDLine"
                    visible: row.needsClientID
                    spacing: 8
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "This server needs a client ID"
                        textFormat: Text.PlainText
                        font: QV.Font.caption
                        color: Theme.textMuted
                    }
                    ConnectorField {
                        objectName: "clientID"
                        width: 220
                        label: "Client ID"
                        accessibleName: "OAuth client ID for " + row.name
                        text: row.clientID
                        onEdited: text => page.setClientID(row.connectorId, text)
                    }
                }
                Item {
                    width: parent.width
                    height: actions.implicitHeight
                    Row {
                        id: actions
                        spacing: 8
                        QVButtonStyle {
                            objectName: "signIn"
                            visible: row.oauth
                            kind: "secondary"
                            small: true
                            text: row.signInLabel
                            enabled: row.signInEnabled
                            onClicked: page.signIn(row.connectorId)
                        }
                        QVButtonStyle {
                            objectName: "signOut"
                            visible: row.oauth && !row.signingOut
                            kind: "secondary"
                            small: true
                            text: "Sign out"
                            onClicked: page.askSignOut(row.connectorId)
                        }
                        QVButtonStyle {
                            objectName: "cancelSignOut"
                            visible: row.oauth && row.signingOut
                            kind: "secondary"
                            small: true
                            text: "Cancel"
                            onClicked: page.cancelSignOut()
                        }
                        QVButtonStyle {
                            objectName: "confirmSignOut"
                            visible: row.oauth && row.signingOut
                            kind: "danger"
                            small: true
                            text: "Sign out?"
                            onClicked: page.confirmSignOut(row.connectorId)
                        }
                        QVButtonStyle {
                            objectName: "test"
                            visible: !row.oauth
                            kind: "secondary"
                            small: true
                            text: "Test"
                            enabled: row.testEnabled
                            onClicked: page.test(row.connectorId)
                        }
                        QVButtonStyle {
                            objectName: "refresh"
                            kind: "secondary"
                            small: true
                            text: "Refresh"
                            enabled: row.refreshEnabled
                            onClicked: page.test(row.connectorId)
                        }
                    }
                    Row {
                        anchors.right: parent.right
                        spacing: 8
                        QVButtonStyle {
                            objectName: "remove"
                            visible: !row.removing
                            kind: "secondary"
                            small: true
                            text: "Remove"
                            onClicked: page.askRemove(row.connectorId)
                        }
                        QVButtonStyle {
                            objectName: "cancelRemove"
                            visible: row.removing
                            kind: "secondary"
                            small: true
                            text: "Cancel"
                            onClicked: page.cancelRemove()
                        }
                        QVButtonStyle {
                            objectName: "confirmRemove"
                            visible: row.removing
                            kind: "danger"
                            small: true
                            text: "Remove " + row.name + "?"
                            onClicked: page.confirmRemove(row.connectorId)
                        }
                    }
                }
            }
        }
    }

    ConnectorDirectory {
        objectName: "directory"
        width: parent.width
        store: page.store
        showsStoreError: false
    }
    CLIConnectorImport {
        objectName: "cliImport"
        width: parent.width
        store: page.store
    }
    QVButtonStyle {
        objectName: "addConnector"
        kind: "primary"
        text: "Add connector"
        onClicked: page.toggleAdding()
    }
    Loader {
        objectName: "addFormLoader"
        active: page.adding
        visible: active
        width: parent.width
        sourceComponent: ConnectorForm {
            objectName: "addForm"
            store: page.store
            showsStoreError: false
            onClose: page.adding = false
        }
    }
    ConnectorActivity {
        objectName: "activity"
        width: parent.width
        audit: page.audit
    }
}
