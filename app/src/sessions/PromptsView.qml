import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// The Prompts page: the saved prompts, narrowed by a search, each opened in the editor by a
// click, its pencil or Return, and deleted by a second, confirming click. While a prompt is
// open the editor stands in place of the list. Up, Down and Return move and open while the
// list has the keyboard focus.
Rectangle {
    id: view

    readonly property PromptsPage page: pageModel

    color: Theme.surface0

    PromptsPage { id: pageModel }

    Connections {
        target: pageModel
        function onSelectionChanged() {
            const row = pageModel.selectedRow()
            if (row >= 0)
                list.positionViewAtIndex(row, ListView.Contain)
        }
    }

    ColumnLayout {
        width: Math.min(view.width, 760)
        height: view.height
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 8

            Text {
                text: "Prompts"
                font: QV.Font.title
                color: Theme.text
            }
            Item { Layout.fillWidth: true }
            QVButtonStyle {
                objectName: "headerNewPrompt"
                kind: "primary"
                text: "New prompt"
                onClicked: pageModel.newPrompt()
            }
        }

        Text {
            Layout.leftMargin: 16
            text: "Reusable instructions. Insert from / in a chat or Ctrl+K"
            font: QV.Font.caption
            color: Theme.textMuted
        }

        RowLayout {
            objectName: "errorRow"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            visible: pageModel.error !== ""
            spacing: 8

            Text {
                objectName: "errorText"
                Layout.fillWidth: true
                text: pageModel.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: QV.Font.caption
                color: Theme.danger
            }
            QVButtonStyle {
                objectName: "reloadPrompts"
                small: true
                text: "Reload"
                onClicked: pageModel.reload()
            }
        }

        PromptTextField {
            objectName: "searchPrompts"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            placeholder: "Search prompts"
            text: pageModel.query
            onEdited: (text) => pageModel.query = text
        }

        // The editor, made anew for each prompt it opens.
        Repeater {
            model: pageModel.editorKey

            PromptEditor {
                objectName: "promptEditor"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                prompt: pageModel.editing
                onSave: (prompt) => pageModel.save(prompt)
                onCancel: pageModel.cancelEditing()
            }
        }

        EmptyState {
            id: emptyState
            objectName: "emptyPrompts"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: pageModel.editorKey.length === 0 && pageModel.count === 0
            symbol: "text.quote"
            title: "Save instructions you use often"

            QVButtonStyle {
                objectName: "emptyNewPrompt"
                text: "New prompt"
                onClicked: pageModel.newPrompt()
            }
        }

        ListView {
            id: list
            objectName: "promptList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            visible: pageModel.editorKey.length === 0 && pageModel.count > 0
            clip: true
            spacing: 4
            model: pageModel
            activeFocusOnTab: true
            // No current row: the selection is the page's own, and a current row stays built.
            currentIndex: -1
            keyNavigationEnabled: false
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: PaneScrollBar { policy: ScrollBar.AlwaysOn }

            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Down)
                    pageModel.move(1)
                else if (event.key === Qt.Key_Up)
                    pageModel.move(-1)
                else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                    pageModel.openSelection()
                else
                    return
                event.accepted = true
            }

            // A press anywhere in the list gives it the keyboard; the press goes on to the row
            // or the list beneath, which still scrolls. It lies over the list's content: below
            // the list itself it would come after the list, which takes every press.
            // Declared inside the list it would land in the list's content, only as tall as the rows.
            MouseArea {
                Component.onCompleted: parent = list
                anchors.fill: parent
                onPressed: (mouse) => {
                    list.forceActiveFocus()
                    mouse.accepted = false
                }
            }

            delegate: PromptRow {
                width: list.width
                onOpened: {
                    list.forceActiveFocus()
                    pageModel.open(promptId)
                }
                onEdited: pageModel.edit(promptId)
                onDeletePressed: pageModel.pressDelete(promptId)
                onDeleteCancelled: pageModel.cancelDelete()
            }

            ControlFocus {
                radius: 6
                focused: list.activeFocus
            }
        }

        Item {
            Layout.fillHeight: true
            visible: !list.visible && !emptyState.visible
        }
    }
}
