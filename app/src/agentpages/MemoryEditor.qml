import QtQuick
import QtQuick.Layouts
import Ormiva

// The memory section of an agent page: MEMORY.md previewed and folded at ten lines, its state
// line, "Reload", the options (reveal, clear with a question in place), and the last save or
// reload error with "Retry save" while edits are unsaved ("Replace file" when MEMORY.md changed
// on disk). "Edit" hands over to the page's
// editing mode. While on screen the file is watched, and a change made outside shows about 2 s
// later unless edits are unsaved.
ColumnLayout {
    id: editor

    required property AgentPageModel page
    readonly property MemoryEditorModel model: editorModel

    signal edit()

    objectName: "memoryEditor"
    spacing: 12

    MemoryEditorModel {
        id: editorModel
        page: editor.page
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.minimumHeight: 30
        spacing: 8

        Text {
            text: "Memory"
            font: QV.Font.heading
            color: Theme.text
        }
        Item { Layout.fillWidth: true }
        QVButtonStyle {
            objectName: "reloadMemory"
            small: true
            text: "Reload"
            onClicked: editorModel.reload()
            OptionalHelp { text: "Read MEMORY.md from disk, replacing unsaved edits" }
        }
        Dropdown {
            objectName: "memoryOptions"
            implicitWidth: 30
            implicitHeight: 30
            style: "plain"
            menuWidth: 240
            text: "Memory options"
            items: [
                { id: "reveal", title: "Show in Files", symbol: "folder", action: () => editor.page.revealMemory() },
                { id: "divider", divider: true },
                { id: "clear", title: "Clear memory", symbol: "trash", action: () => editorModel.confirmingClear = true }
            ]
            QVIcon {
                anchors.centerIn: parent
                name: "ellipsis"
                size: QV.Font.icon.pointSize
                color: Theme.textMuted
            }
            OptionalHelp { text: "Memory options" }
        }
    }

    Rectangle {
        objectName: "memoryCard"
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight
        radius: 10
        color: Theme.surface2

        ColumnLayout {
            id: card
            width: parent.width
            spacing: 0

            Item {
                Layout.fillWidth: true
                implicitHeight: preview.implicitHeight + 16

                Text {
                    id: preview
                    objectName: "memoryPreview"
                    x: 8
                    y: 8
                    width: parent.width - 16
                    text: editorModel.expanded ? editorModel.preview : editorModel.previewHead
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    maximumLineCount: editorModel.expanded ? 2147483647 : 10
                    font: QV.Font.mono
                    color: Theme.text
                }
                // The same text at ten lines, unseen: it tells whether the text needs more at
                // this width and font.
                Text {
                    id: foldMeasure
                    objectName: "memoryFoldMeasure"
                    x: preview.x
                    width: preview.width
                    visible: false
                    text: editorModel.previewHead
                    textFormat: Text.PlainText
                    wrapMode: preview.wrapMode
                    maximumLineCount: 10
                    font: preview.font
                    Accessible.ignored: true
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 8
                spacing: 8

                QVButtonStyle {
                    objectName: "memoryFold"
                    visible: foldMeasure.truncated
                    small: true
                    text: editorModel.expanded ? "Show less" : "Show more"
                    onClicked: editorModel.expanded = !editorModel.expanded
                }
                Item { Layout.fillWidth: true }
                QVButtonStyle {
                    objectName: "editMemory"
                    small: true
                    text: "Edit"
                    onClicked: editor.edit()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 8
                spacing: 8

                Text {
                    objectName: "memoryLineCount"
                    text: editorModel.lineCountText
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "memoryUnsaved"
                    visible: editorModel.dirty
                    text: "Unsaved"
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
                Text {
                    objectName: "memoryState"
                    text: editorModel.stateText
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
            }
        }
    }

    // Made for each question, so it always opens asking.
    Loader {
        objectName: "clearMemoryConfirmation"
        active: editorModel.confirmingClear
        visible: active
        sourceComponent: InlineDestructiveAction {
            title: "Clear memory"
            confirmation: "Clear memory?"
            confirming: true
            small: true
            // "Cancel" closes the question once the press is over.
            onConfirmingChanged: if (!confirming) Qt.callLater(() => editorModel.confirmingClear = false)
            onAction: editorModel.clear()
        }
    }

    RowLayout {
        objectName: "memoryErrorRow"
        visible: editorModel.error !== ""
        Layout.fillWidth: true

        Text {
            objectName: "memoryError"
            Layout.fillWidth: true
            text: editorModel.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: QV.Font.caption
            color: Theme.danger
        }
        QVButtonStyle {
            objectName: "retrySave"
            visible: editorModel.dirty
            small: true
            text: editorModel.changedOnDisk ? "Replace file" : "Retry save"
            onClicked: editorModel.retrySave()
        }
    }
}
