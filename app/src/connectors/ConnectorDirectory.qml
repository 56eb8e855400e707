import QtQuick
import Ormiva

// The directory of ready-made connectors: one card per entry with its main button ("Connect",
// "Add" or "Added"), "Use a token instead" for sign-in entries, and at most one inline form. The
// up and down arrows move between the enabled main buttons.
Column {
    id: view

    property alias store: directory.store
    readonly property alias directory: directory
    // Off where the page around it already shows the store's refusal of its file.
    property bool showsStoreError: true

    spacing: 8

    ConnectorDirectoryModel { id: directory }

    // The main button of an entry's card, or null.
    function mainButton(entryId) {
        for (let index = 0; index < cards.count; ++index) {
            const card = cards.itemAt(index)
            if (card && card.entryId === entryId) return card.button
        }
        return null
    }
    function move(entryId, down) {
        const next = directory.moved(entryId, down)
        const button = next === "" ? null : mainButton(next)
        if (button) button.forceActiveFocus(Qt.TabFocusReason)
    }

    Text {
        text: "Browse directory"
        textFormat: Text.PlainText
        font: QV.Font.section
        color: Theme.textMuted
    }
    Text {
        objectName: "directoryError"
        visible: directory.error !== ""
        width: parent.width
        text: directory.error
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: QV.Font.caption
        color: Theme.danger
    }
    Text {
        objectName: "directoryStoreError"
        visible: view.showsStoreError && directory.storeError !== "" && directory.storeError !== directory.error
        width: parent.width
        text: directory.storeError
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: QV.Font.caption
        color: Theme.danger
    }

    Repeater {
        id: cards
        model: directory
        delegate: Rectangle {
            id: card

            required property string entryId
            required property string name
            required property string description
            required property string icon
            required property string authLine
            required property string buttonLabel
            required property bool buttonEnabled
            required property bool builtin
            required property bool offersToken
            required property bool formOpen
            readonly property alias button: mainButton

            objectName: "card-" + entryId
            width: view.width
            height: cardColumn.implicitHeight + 24
            radius: 10
            color: Theme.surface3

            Column {
                id: cardColumn
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 8

                Row {
                    width: parent.width
                    spacing: 12
                    Item {
                        width: 24
                        height: 24
                        anchors.verticalCenter: parent.verticalCenter
                        QVIcon {
                            anchors.centerIn: parent
                            name: card.icon
                            size: 12
                            color: Theme.textMuted
                            Accessible.ignored: true
                        }
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 24 - mainButton.width - 2 * parent.spacing
                        spacing: 2
                        Row {
                            spacing: 8
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: card.name
                                textFormat: Text.PlainText
                                font: QV.Font.bodyMedium
                                color: Theme.text
                            }
                            Chip {
                                visible: card.builtin
                                title: "Early access"
                                enabled: false
                            }
                        }
                        Text {
                            width: parent.width
                            text: card.description
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font: QV.Font.caption
                            color: Theme.textMuted
                        }
                        Text {
                            objectName: "authLine"
                            width: parent.width
                            text: card.authLine
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font: QV.Font.caption
                            color: Theme.textMuted
                        }
                    }
                    QVButtonStyle {
                        id: mainButton
                        objectName: "main-" + card.entryId
                        anchors.verticalCenter: parent.verticalCenter
                        kind: "secondary"
                        small: true
                        text: card.buttonLabel
                        enabled: card.buttonEnabled
                        focusPolicy: Qt.StrongFocus
                        Accessible.name: card.buttonLabel + " " + card.name
                        onClicked: directory.press(card.entryId)
                        Keys.onUpPressed: view.move(card.entryId, false)
                        Keys.onDownPressed: view.move(card.entryId, true)
                    }
                }
                QVButtonStyle {
                    objectName: "tokenInstead-" + card.entryId
                    visible: card.offersToken
                    kind: "secondary"
                    small: true
                    text: "Use a token instead"
                    Accessible.name: "Use a token instead for " + card.name
                    onClicked: directory.toggleTokenForm(card.entryId)
                }
                Loader {
                    objectName: "formLoader-" + card.entryId
                    active: card.formOpen
                    visible: active
                    width: parent.width
                    sourceComponent: CatalogConnectorForm {
                        objectName: "catalogForm"
                        directory: view.directory
                        entryId: card.entryId
                    }
                }
            }
        }
    }
}
