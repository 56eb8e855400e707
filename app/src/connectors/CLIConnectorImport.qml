import QtQuick
import Ormiva

// "Import from your CLIs": the MCP servers found in other coding CLIs' configuration files, one row
// each with its tool's mark, and "Add" to make one a connector. A server that cannot be carried over
// unchanged shows why and cannot be added. The scan runs whenever the section comes on screen and on
// "Refresh"; the up and down arrows move between the enabled "Add" buttons.
Column {
    id: view

    property alias store: importer.store
    readonly property alias importer: importer

    spacing: 8

    CLIConnectorImportModel { id: importer }

    Component.onCompleted: if (visible) importer.refresh()
    onVisibleChanged: if (visible && !importer.reading) importer.refresh()

    function addButton(serverId) {
        for (let index = 0; index < rows.count; ++index) {
            const row = rows.itemAt(index)
            if (row && row.serverId === serverId) return row.button
        }
        return null
    }
    function move(serverId, down) {
        const next = importer.moved(serverId, down)
        const button = next === "" ? null : addButton(next)
        if (button) button.forceActiveFocus(Qt.TabFocusReason)
    }

    Item {
        width: parent.width
        height: refreshButton.implicitHeight
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Import from your CLIs"
            textFormat: Text.PlainText
            font: QV.Font.section
            color: Theme.textMuted
        }
        QVButtonStyle {
            id: refreshButton
            objectName: "importRefresh"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            kind: "secondary"
            small: true
            text: importer.reading ? "Refreshing" : "Refresh"
            enabled: !importer.reading
            onClicked: importer.refresh()
        }
    }
    Text {
        objectName: "importError"
        visible: importer.error !== ""
        width: parent.width
        text: importer.error
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: QV.Font.caption
        color: Theme.danger
    }
    Repeater {
        model: importer.warnings
        delegate: Text {
            required property string modelData
            objectName: "importWarning"
            width: view.width
            text: modelData
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: QV.Font.caption
            color: Theme.textMuted
        }
    }
    Text {
        objectName: "nothingToImport"
        visible: rows.count === 0 && !importer.reading
        text: "Nothing to import"
        textFormat: Text.PlainText
        font: QV.Font.caption
        color: Theme.textMuted
    }

    Repeater {
        id: rows
        model: importer
        delegate: Rectangle {
            id: row

            required property string serverId
            required property string name
            required property string tool
            required property string detail
            required property string issue
            required property string icon
            required property bool added
            required property bool addable
            readonly property alias button: addButton

            objectName: "server-" + name
            width: view.width
            height: Math.max(texts.implicitHeight, addButton.implicitHeight) + 24
            radius: 10
            color: Theme.surface3

            Item {
                id: mark
                x: 12
                width: 24
                height: 24
                anchors.verticalCenter: parent.verticalCenter
                QVIcon {
                    anchors.centerIn: parent
                    name: row.icon
                    size: 12
                    color: Theme.textMuted
                    Accessible.ignored: true
                }
            }
            Column {
                id: texts
                anchors.left: mark.right
                anchors.leftMargin: 12
                anchors.right: addButton.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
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
                    objectName: "detail"
                    width: parent.width
                    text: row.detail
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
                Text {
                    objectName: "issue"
                    visible: row.issue !== ""
                    width: parent.width
                    text: row.issue
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: QV.Font.caption
                    color: Theme.textMuted

                    OptionalHelp { text: row.issue }
                }
            }
            QVButtonStyle {
                id: addButton
                objectName: "add"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                kind: "secondary"
                small: true
                text: row.added ? "Added" : "Add"
                enabled: row.addable
                focusPolicy: Qt.StrongFocus
                Accessible.name: text + " " + row.name + " from " + row.tool
                onClicked: importer.add(row.serverId)
                Keys.onUpPressed: view.move(row.serverId, false)
                Keys.onDownPressed: view.move(row.serverId, true)
            }
        }
    }
}
