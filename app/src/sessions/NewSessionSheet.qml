import QtQuick
import QtQuick.Controls
import Ormiva

// The New-session sheet: the form (engines, seats, chat or terminal, permissions, working
// directory, first prompt, what will launch) scrolling above a fixed footer (Save as preset…,
// Cancel, Start). Its height follows the form and what the window offers. Every text from
// outside (names, paths, prompts) is drawn as plain text.
Rectangle {
    id: root

    required property NewSessionSheetModel sheet
    // The height the overlay offers; infinite where none does.
    property real availableHeight: Infinity

    readonly property real formHeight: formColumn.implicitHeight + 48
    readonly property real footerHeight: footer.implicitHeight
    readonly property real scrollHeight: {
        const cap = formHeight > 0 ? formHeight : availableHeight
        const room = Math.max(availableHeight - footerHeight, 0)
        return Math.min(cap, room)
    }

    objectName: "newSessionSheet"
    width: 600
    height: scrollHeight + footerHeight
    color: Theme.surface2
    Accessible.role: Accessible.Dialog
    Accessible.name: sheet.title

    FontMetrics { id: bodyMetrics; font: QV.Font.body }

    function placeFocus() {
        if (sheet.focused === "prompt")
            promptEditor.forceActiveFocus()
        else if (sheet.focused === "preset")
            presetField.forceActiveFocus()
    }
    Component.onCompleted: Qt.callLater(placeFocus)
    Connections {
        target: root.sheet
        function onFocusedChanged() { root.placeFocus() }
        function onNamingPresetChanged() {
            if (root.sheet.namingPreset)
                form.contentY = Math.min(presetControls.y + formColumn.y,
                                         Math.max(0, form.contentHeight - form.height))
        }
    }

    component SectionTitle: Text {
        textFormat: Text.PlainText
        font: QV.Font.section
        color: Theme.textMuted
    }

    Flickable {
        id: form
        objectName: "form"
        width: parent.width
        height: root.scrollHeight
        contentWidth: width
        contentHeight: root.formHeight
        clip: true
        boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick
        ScrollBar.vertical: PaneScrollBar { policy: form.contentHeight > form.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

        Column {
            id: formColumn
            x: 24
            y: 24
            width: form.width - 48
            spacing: 16

            Column {
                objectName: "header"
                width: parent.width
                spacing: 4
                Text {
                    objectName: "sheetTitle"
                    width: parent.width
                    text: root.sheet.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: QV.Font.title
                    color: Theme.text
                }
                Text {
                    objectName: "sheetSubtitle"
                    width: parent.width
                    text: root.sheet.subtitle
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font: QV.Font.monoSmall
                    color: Theme.textMuted
                }
            }

            // The preset block: the menu, the name band, the delete question, the git warning.
            Column {
                id: presetControls
                objectName: "presetControls"
                width: parent.width
                spacing: 4

                Dropdown {
                    objectName: "presetMenu"
                    style: "plain"
                    menuWidth: 340
                    header: "Presets"
                    text: root.sheet.presetTitle
                    items: root.sheet.presetItems.map(item => item.empty
                        ? { id: item.id, title: item.title, disabled: true }
                        : { id: item.id, title: item.title, statusTone: "muted",
                            trailing: [{ title: "Rename", symbol: "pencil", action: () => root.sheet.renamePreset(item.id) },
                                       { title: "Delete", symbol: "trash", action: () => root.sheet.askToDelete(item.id) }],
                            action: () => root.sheet.applyPreset(item.id) })
                    DropdownChrome { text: root.sheet.presetTitle; symbol: "square.stack" }
                }

                Item {
                    objectName: "nameBand"
                    width: parent.width
                    height: 38

                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        visible: root.sheet.namingPreset

                        Rectangle {
                            width: 260
                            height: presetField.implicitHeight + 16
                            radius: 6
                            color: Theme.surface3
                            anchors.verticalCenter: parent.verticalCenter

                            Text {
                                x: 8
                                anchors.verticalCenter: parent.verticalCenter
                                visible: presetField.text.length === 0
                                text: "Preset name"
                                textFormat: Text.PlainText
                                font: QV.Font.body
                                color: Theme.textFaint
                            }
                            TextInput {
                                id: presetField
                                objectName: "presetNameField"
                                x: 8
                                width: parent.width - 16
                                anchors.verticalCenter: parent.verticalCenter
                                text: root.sheet.presetName
                                font: QV.Font.body
                                color: Theme.text
                                clip: true
                                selectByMouse: true
                                activeFocusOnTab: root.sheet.namingPreset
                                Accessible.name: "Preset name"
                                onTextEdited: root.sheet.presetName = text
                                onActiveFocusChanged: if (activeFocus) root.sheet.focused = "preset"
                                Keys.onReturnPressed: root.sheet.savePreset()
                                Keys.onEnterPressed: root.sheet.savePreset()
                            }
                            ControlFocus { focused: root.sheet.focused === "preset"; radius: 6 }
                        }
                        QVButtonStyle {
                            objectName: "savePresetButton"
                            anchors.verticalCenter: parent.verticalCenter
                            kind: "secondary"
                            small: true
                            text: root.sheet.renaming ? "Rename" : "Save"
                            enabled: root.sheet.presetName.trim().length > 0
                            onClicked: root.sheet.savePreset()
                        }
                        QVButtonStyle {
                            objectName: "cancelNamingButton"
                            anchors.verticalCenter: parent.verticalCenter
                            kind: "secondary"
                            small: true
                            text: "Cancel"
                            onClicked: root.sheet.cancelNaming()
                        }
                    }
                }

                Row {
                    objectName: "deleteQuestion"
                    visible: root.sheet.deletingName.length > 0
                    width: parent.width
                    spacing: 8
                    Text {
                        objectName: "deleteQuestionText"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, parent.width - deleteButton.width - cancelDeleteButton.width - 16)
                        text: "Delete \u201c" + root.sheet.deletingName + "\u201d?"
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: QV.Font.caption
                        color: Theme.textMuted
                    }
                    QVButtonStyle {
                        id: deleteButton
                        objectName: "confirmDeleteButton"
                        kind: "danger"
                        small: true
                        text: "Delete"
                        onClicked: root.sheet.confirmDelete()
                    }
                    QVButtonStyle {
                        id: cancelDeleteButton
                        objectName: "cancelDeleteButton"
                        kind: "secondary"
                        small: true
                        text: "Cancel"
                        onClicked: root.sheet.cancelDelete()
                    }
                }

                Text {
                    objectName: "gitWarning"
                    visible: root.sheet.gitWarning
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "This preset needs a git repository. Choose Shared checkout to launch here."
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: Theme.danger
                }
            }

            Text {
                objectName: "presetError"
                visible: root.sheet.presetError.length > 0
                width: parent.width
                wrapMode: Text.Wrap
                text: root.sheet.presetError
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.danger
            }

            Text {
                objectName: "unavailableLine"
                visible: root.sheet.unavailableLine.length > 0
                width: parent.width
                wrapMode: Text.Wrap
                text: root.sheet.unavailableLine
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.danger
            }

            Column {
                width: parent.width
                spacing: 4
                SectionTitle { text: "Engines" }
                ChipRows {
                    objectName: "engineChips"
                    width: parent.width
                    count: root.sheet.engineChips.length
                    chip: Item {
                        id: chipCell
                        required property int index
                        readonly property var engine: root.sheet.engineChips[index]
                        objectName: "engineCell:" + engine.binary
                        implicitWidth: engineChip.implicitWidth
                        implicitHeight: engineChip.implicitHeight
                        Chip {
                            id: engineChip
                            objectName: "engine:" + chipCell.engine.binary
                            anchors.fill: parent
                            title: chipCell.engine.title
                            systemImage: chipCell.engine.symbol
                            selected: chipCell.engine.selected
                            enabled: chipCell.engine.enabled
                            opacity: chipCell.engine.dimmed ? 0.4 : 1
                            onClicked: root.sheet.toggleEngine(chipCell.engine.binary)
                        }
                        // Over the chip, so a disabled chip still explains itself.
                        OptionalHelp { text: chipCell.engine.help }
                    }
                }
            }

            Row {
                spacing: 16
                Column {
                    spacing: 4
                    SectionTitle { text: "Starts as" }
                    Row {
                        spacing: 4
                        Chip {
                            objectName: "terminalChoice"
                            title: "Terminal"
                            systemImage: "terminal"
                            selected: !root.sheet.asThread
                            onClicked: root.sheet.asThread = false
                        }
                        Chip {
                            objectName: "chatChoice"
                            title: "Chat"
                            systemImage: "bubble.left.and.text.bubble.right"
                            selected: root.sheet.asThread
                            onClicked: root.sheet.asThread = true
                        }
                    }
                }
                Column {
                    objectName: "permissions"
                    visible: root.sheet.asThread
                    spacing: 4
                    SectionTitle { text: "Permissions" }
                    Dropdown {
                        objectName: "permissionMenu"
                        style: "plain"
                        menuWidth: 280
                        header: "Permissions"
                        text: root.sheet.modeTitle
                        items: root.sheet.modeItems.map(item => Object.assign({}, item,
                                                                              { action: () => root.sheet.mode = item.mode }))
                        DropdownChrome { text: root.sheet.modeTitle; symbol: "lock.shield" }
                    }
                }
            }

            Column {
                objectName: "seatsSection"
                visible: root.sheet.seatRows.length > 0
                width: parent.width
                spacing: 4
                SectionTitle { text: "Seats per engine" }
                ChipRows {
                    width: parent.width
                    count: root.sheet.seatRows.length
                    chip: Row {
                        id: seatCell
                        required property int index
                        readonly property var seat: root.sheet.seatRows[index]
                        objectName: "seats:" + seat.binary
                        spacing: 4
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: seatCell.seat.name
                            textFormat: Text.PlainText
                            font: QV.Font.caption
                            color: Theme.textMuted
                        }
                        QVStepper {
                            anchors.verticalCenter: parent.verticalCenter
                            title: seatCell.seat.name + " seats"
                            from: 1
                            to: 4
                            step: 1
                            value: seatCell.seat.count
                            onValueChanged: if (value !== seatCell.seat.count) root.sheet.setCount(seatCell.seat.binary, value)
                        }
                    }
                }
            }

            Column {
                width: parent.width
                spacing: 4
                SectionTitle { text: "Working directory" }
                Row {
                    width: parent.width
                    spacing: 8
                    IsoOption {
                        objectName: "sharedCheckout"
                        width: (parent.width - 8) / 2
                        title: "Shared checkout"
                        detail: "Current branch; edits can overlap"
                        selected: !root.sheet.useWorktree || !root.sheet.hasGitRoot
                        onClicked: root.sheet.chooseWorktree(false)
                    }
                    Item {
                        width: (parent.width - 8) / 2
                        height: ownWorktree.implicitHeight
                        IsoOption {
                            id: ownWorktree
                            objectName: "ownWorktree"
                            anchors.fill: parent
                            title: "Own worktree per session"
                            detail: root.sheet.hasGitRoot ? "Separate branch for each session" : "Not a git repository"
                            selected: root.sheet.useWorktree && root.sheet.hasGitRoot
                            enabled: root.sheet.hasGitRoot
                            opacity: root.sheet.hasGitRoot ? 1 : 0.4
                            onClicked: root.sheet.chooseWorktree(true)
                        }
                        // Over the card, so the disabled card still explains itself.
                        OptionalHelp {
                            objectName: "ownWorktreeHelp"
                            text: root.sheet.hasGitRoot ? "Each session gets its own branch under .qv/worktrees"
                                                        : "Not a git repository"
                        }
                    }
                }
            }

            Column {
                width: parent.width
                spacing: 4
                SectionTitle {
                    objectName: "promptTitle"
                    text: root.sheet.asThread ? "First prompt \u00b7 required" : "First prompt \u00b7 optional"
                }
                Rectangle {
                    objectName: "promptBox"
                    width: parent.width
                    height: promptFlick.height + 24
                    radius: 6
                    color: Theme.surface3

                    Text {
                        x: 12
                        y: 12
                        visible: promptEditor.text.length === 0
                        text: "First prompt"
                        textFormat: Text.PlainText
                        font: QV.Font.body
                        color: Theme.textFaint
                    }
                    Flickable {
                        id: promptFlick
                        x: 12
                        y: 12
                        width: parent.width - 24
                        height: Math.max(3 * bodyMetrics.lineSpacing,
                                         Math.min(6 * bodyMetrics.lineSpacing, promptEditor.contentHeight))
                        contentWidth: width
                        contentHeight: promptEditor.contentHeight
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        interactive: contentHeight > height

                        TextEdit {
                            id: promptEditor
                            objectName: "promptEditor"
                            width: promptFlick.width
                            height: Math.max(promptFlick.height, contentHeight)
                            text: root.sheet.task
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap
                            selectByMouse: true
                            font: QV.Font.body
                            color: Theme.text
                            selectionColor: Theme.accentSoft
                            selectedTextColor: Theme.text
                            activeFocusOnTab: true
                            Accessible.name: "First prompt"
                            onTextChanged: if (text !== root.sheet.task) root.sheet.task = text
                            onActiveFocusChanged: if (activeFocus) root.sheet.focused = "prompt"
                            onCursorRectangleChanged: {
                                if (cursorRectangle.y < promptFlick.contentY)
                                    promptFlick.contentY = cursorRectangle.y
                                else if (cursorRectangle.y + cursorRectangle.height > promptFlick.contentY + promptFlick.height)
                                    promptFlick.contentY = cursorRectangle.y + cursorRectangle.height - promptFlick.height
                            }
                            Keys.onTabPressed: event => {
                                event.accepted = true
                                nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                            }
                        }
                    }
                    ControlFocus { focused: root.sheet.focused === "prompt"; radius: 6 }
                }
                Text {
                    objectName: "promptHint"
                    visible: root.sheet.promptMissing
                    text: "Enter a prompt to start this chat"
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
                Text {
                    objectName: "fleetHint"
                    visible: root.sheet.fleetHint
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "Fleet prompts include your branch, sibling engines and branches, and the shared base"
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
            }

            Column {
                objectName: "willLaunch"
                visible: root.sheet.launchPreview.length > 0
                width: parent.width
                spacing: 4
                SectionTitle { text: "Will launch" }
                Repeater {
                    model: root.sheet.launchPreview
                    delegate: Rectangle {
                        required property var modelData
                        objectName: "launchRow:" + modelData.number
                        width: parent.width
                        height: 30
                        radius: 6
                        color: Qt.rgba(Theme.surface3.r, Theme.surface3.g, Theme.surface3.b, 0.6 * Theme.surface3.a)
                        Row {
                            x: 8
                            width: parent.width - 16
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 8
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 14
                                horizontalAlignment: Text.AlignRight
                                text: modelData.number
                                textFormat: Text.PlainText
                                font: QV.Font.monoSmall
                                color: Theme.textMuted
                            }
                            QVIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: modelData.symbol
                                size: 9
                                color: Theme.textMuted
                            }
                            Text {
                                id: engineName
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData.name
                                textFormat: Text.PlainText
                                font: QV.Font.body
                                color: Theme.textMuted
                            }
                            Text {
                                objectName: "launchDetail"
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width - 14 - 9 - engineName.width - 24
                                horizontalAlignment: Text.AlignRight
                                text: modelData.detail
                                textFormat: Text.PlainText
                                elide: Text.ElideMiddle
                                maximumLineCount: 1
                                font: QV.Font.monoSmall
                                color: Theme.textMuted
                            }
                        }
                    }
                }
            }
        }
    }

    Row {
        id: footer
        objectName: "footer"
        y: root.scrollHeight
        x: 24
        width: parent.width - 48
        topPadding: 24
        bottomPadding: 24
        spacing: 8

        QVButtonStyle {
            id: savePresetButton
            objectName: "saveAsPreset"
            kind: "secondary"
            small: true
            anchors.verticalCenter: parent.verticalCenter
            text: "Save as preset\u2026"
            enabled: root.sheet.canSavePreset
            onClicked: root.sheet.beginNamingPreset()
        }
        Item {
            width: footer.width - savePresetButton.width - cancelButton.width - startButton.width - 24
            height: 1
        }
        QVButtonStyle {
            id: cancelButton
            objectName: "cancelButton"
            kind: "secondary"
            anchors.verticalCenter: parent.verticalCenter
            text: "Cancel"
            onClicked: root.sheet.dismiss()
        }
        QVButtonStyle {
            id: startButton
            objectName: "startButton"
            kind: "primary"
            anchors.verticalCenter: parent.verticalCenter
            text: root.sheet.startTitle
            enabled: root.sheet.canStart
            onClicked: root.sheet.startLaunchable()
            OptionalHelp { text: "Start session (Ctrl+Return); the prompt is sent as the first message" }
        }
    }
}
