import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Ormiva

// One saved prompt in the Prompts page's list: its name and engine (a click opens it), the
// pencil, and the delete button that asks "Delete?" before it deletes, with "Cancel" beside.
// The buttons take the keyboard only by Tab, so a click leaves it with the list.
Rectangle {
    id: row

    required property string promptId
    required property string name
    required property string engineLabel
    required property bool selected
    required property bool armed

    signal opened()
    signal edited()
    signal deletePressed()
    signal deleteCancelled()

    objectName: "promptRow"
    height: 30
    radius: 6
    color: selected ? Theme.hover : Theme.surface2

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 8

        T.AbstractButton {
            objectName: "openPrompt"
            Layout.fillWidth: true
            Layout.fillHeight: true
            focusPolicy: Qt.TabFocus
            Accessible.name: row.name
            onClicked: row.opened()

            contentItem: RowLayout {
                spacing: 8
                Text {
                    objectName: "promptName"
                    Layout.maximumWidth: implicitWidth
                    text: row.name
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    font: QV.Font.body
                    color: Theme.text
                }
                Text {
                    objectName: "promptEngine"
                    text: row.engineLabel
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
                Item { Layout.fillWidth: true }
            }

            ControlFocus { radius: 6 }
        }

        IconButtonStyle {
            objectName: "editPrompt"
            symbol: "pencil"
            focusPolicy: Qt.TabFocus
            Accessible.name: "Edit " + row.name
            onClicked: row.edited()
            OptionalHelp { text: "Edit prompt" }
        }

        QVButtonStyle {
            id: deleteButton
            objectName: "deletePrompt"
            small: true
            focusPolicy: Qt.TabFocus
            text: row.armed ? "Delete?" : "Delete"
            onClicked: row.deletePressed()
            contentItem: Text {
                text: deleteButton.text
                textFormat: Text.PlainText
                font: deleteButton.font
                color: row.armed ? Theme.danger : Theme.textMuted
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }

        QVButtonStyle {
            objectName: "cancelDelete"
            visible: row.armed
            small: true
            focusPolicy: Qt.TabFocus
            text: "Cancel"
            onClicked: row.deleteCancelled()
        }
    }
}
