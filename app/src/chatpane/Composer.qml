import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Ormiva

// The chat's input box at the foot of its pane: attachments, the draft editor, a hint, the
// dictation's guidance, the starting notice and the control bar with attach, the pills, the
// dictation button, and send or stop.
// The host gives it the composer's panel (the chat, its composer state, the shared
// suggestions and the pills) and whether a banner sits right above it.
Item {
    id: root

    required property ComposerPanel panel
    // A banner sits right above: the top corners are square.
    property bool attached: false

    readonly property ThreadState chat: root.panel.chat

    implicitHeight: column.implicitHeight + 32

    Binding {
        target: root.panel.composer
        property: "focused"
        value: editorArea.textArea.activeFocus
    }
    // Dictated text goes in through the editor, so its undo takes it back.
    Binding {
        target: root.panel.dictationTarget
        property: "editor"
        value: editorArea.textArea
    }
    Connections {
        target: root.panel.composer
        function onFocusedChanged() {
            if (root.panel.composer.focused && !editorArea.textArea.activeFocus)
                editorArea.textArea.forceActiveFocus()
        }
        function onAttachmentsRequested(folder) {
            if (!pickers.item)
                pickers.setSource("qrc:/Ormiva/AttachmentPickers.qml", { panel: root.panel })
            pickers.item.openIn(folder)
            attachMenu.openMenu()
        }
    }
    // The open panels, made the first time the user attaches: the dialogs module loads then,
    // not with the chat.
    Loader {
        id: pickers
    }

    // Escape stops this chat's turn only while this composer has the keyboard (its
    // editor or one of its buttons): a window-wide shortcut would reach every chat of
    // the window, and two of them would cancel each other out.
    Keys.onEscapePressed: (event) => {
        event.accepted = root.visible && root.panel.running && event.modifiers === Qt.NoModifier
        if (event.accepted)
            root.panel.stop()
    }

    // Continuous corners: square at the top while a banner sits above.
    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Theme.surface3
    }
    Rectangle {
        visible: root.attached
        width: parent.width
        height: 10
        color: Theme.surface3
    }
    // In the light appearance the box and the page are nearly the same grey: a hairline keeps
    // the box's edge in sight (square at the top while a banner sits above).
    Item {
        objectName: "composerOutline"
        anchors.fill: parent
        visible: !Theme.dark
        clip: true
        Rectangle {
            y: root.attached ? -radius : 0
            width: parent.width
            height: parent.height - y
            radius: 10
            color: "transparent"
            border.width: 1
            border.color: Theme.border
        }
    }

    DropArea {
        anchors.fill: parent
        onDropped: (drop) => {
            root.panel.attach(drop.urls)
            drop.accept(Qt.CopyAction)
        }
    }

    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 12

        Row {
            objectName: "attachmentRow"
            visible: root.chat.attachments.length > 0
            spacing: 8

            Repeater {
                model: root.chat.attachments
                delegate: Rectangle {
                    id: chip
                    required property string modelData
                    readonly property string fileName: modelData.substring(modelData.lastIndexOf("/") + 1)

                    objectName: "attachmentChip"
                    implicitWidth: chipRow.implicitWidth + 16
                    implicitHeight: chipRow.implicitHeight + 4
                    radius: height / 2
                    color: Theme.surface2

                    Row {
                        id: chipRow
                        x: 8
                        y: 2
                        spacing: 4
                        QVIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "paperclip"
                            size: 9
                            weight: Font.Bold
                            color: Theme.textMuted
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: chip.fileName
                            textFormat: Text.PlainText
                            font: QV.Font.monoSmall
                            color: Theme.textMuted
                            maximumLineCount: 1
                        }
                        IconButtonStyle {
                            objectName: "removeAttachment"
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "xmark"
                            Accessible.name: "Remove attachment " + chip.fileName
                            onClicked: root.panel.removeAttachment(chip.modelData)
                            OptionalHelp { text: "Remove attachment " + chip.fileName }
                        }
                    }
                }
            }
        }

        ComposerEditor {
            id: editorArea
            objectName: "composerEditor"
            width: parent.width
            height: editorHeight
            text: root.chat.draft
            laneId: root.panel.laneId
            placeholder: root.panel.placeholder
            onEdited: (text) => root.panel.edit(text)
            onKeyPressed: (event) => event.accepted = root.panel.key(event.key, event.modifiers, event.isAutoRepeat)
        }

        Text {
            width: parent.width
            text: "@ a file, / for commands and prompts, drop files to attach"
            font: QV.Font.caption
            color: Theme.textMuted
            maximumLineCount: 1
            elide: Text.ElideRight
            OptionalHelp { text: parent.text }
        }

        DictationHint {
            objectName: "composerDictationHint"
            width: parent.width
            dictation: root.panel.dictation
        }

        Text {
            objectName: "startingNotice"
            visible: root.panel.startingNotice.length > 0
            text: root.panel.startingNotice
            textFormat: Text.PlainText
            font: QV.Font.caption
            color: Theme.textMuted
        }

        RowLayout {
            width: parent.width
            spacing: 4

            IconButtonStyle {
                objectName: "attachButton"
                symbol: "plus"
                Accessible.name: "Attach files"
                onClicked: root.panel.composer.pickAttachments()
                // Hidden while the menu is open: the help would cover its entries.
                OptionalHelp {
                    objectName: "attachHelp"
                    text: attachMenu.menuOpen ? undefined : "Attach files"
                }

                Dropdown {
                    id: attachMenu
                    objectName: "attachMenu"
                    anchors.fill: parent
                    // Only its menu shows, opened by the button it lies on.
                    visible: false
                    menuWidth: 200
                    items: [
                        { id: "files", title: "Files…", symbol: "doc", action: () => pickers.item.pickFiles() },
                        { id: "folder", title: "Folder…", symbol: "folder", action: () => pickers.item.pickFolder() },
                    ]
                }
            }
            ComposerPillMenu { pills: root.panel.pills; name: "engine"; pill: root.panel.pills.engine }
            ComposerPillMenu { pills: root.panel.pills; name: "workingDirectory"; pill: root.panel.pills.workingDirectory }
            ComposerPillMenu { pills: root.panel.pills; name: "model"; pill: root.panel.pills.model }
            ComposerPillMenu { pills: root.panel.pills; name: "effort"; pill: root.panel.pills.effort }
            ComposerPillMenu { pills: root.panel.pills; name: "permissions"; pill: root.panel.pills.permissions }
            Item { Layout.fillWidth: true }

            DictationButton {
                objectName: "composerDictationButton"
                dictation: root.panel.dictation
            }

            T.AbstractButton {
                id: sendOrStop
                objectName: root.panel.running ? "stopButton" : "sendButton"
                readonly property bool canSend: !root.panel.running && !!root.panel.composer.canSend

                implicitWidth: 30
                implicitHeight: 30
                padding: 0
                enabled: root.panel.running || canSend
                focusPolicy: Qt.TabFocus
                Accessible.name: root.panel.running ? "Stop response" : "Send message"
                onClicked: root.panel.running ? root.panel.stop() : root.panel.composer.submit()

                background: Rectangle {
                    radius: width / 2
                    color: root.panel.running ? Theme.danger : sendOrStop.canSend ? Theme.primaryFill : Theme.hover
                }
                contentItem: Item {
                    QVIcon {
                        anchors.centerIn: parent
                        name: root.panel.running ? "stop.fill" : "arrow.up"
                        size: 11
                        weight: Font.Medium
                        color: root.panel.running ? "white" : sendOrStop.canSend ? Theme.primaryText : Theme.textFaint
                    }
                }
                OptionalHelp { text: root.panel.running ? "Stop (Esc)" : "Send (Return)" }
                ControlFocus { radius: 999 }
            }
        }
    }

    ControlFocus {
        focused: editorArea.textArea.activeFocus
        radius: 10
    }
}
