import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// The sheet in which the user composes a delegation: the form on the left, the brief as it
// will be sent on the right, Cancel and Start under it. Every text the user, a repository or
// an engine wrote is drawn as plain text. Return in Title starts (while Start is enabled);
// in the other boxes Return breaks the line and Tab moves on; Escape closes from anywhere.
Rectangle {
    id: root

    property alias prefill: sheet.prefill
    property alias delegations: sheet.delegations
    property alias store: sheet.store
    property alias client: sheet.client
    property alias settings: sheet.settings
    readonly property DelegateSheetModel model: sheet

    signal dismiss()

    width: 961
    height: 560
    color: Theme.surface2
    Accessible.role: Accessible.Dialog
    Accessible.name: sheet.headingTitle

    Keys.onEscapePressed: event => {
        event.accepted = true
        root.dismiss()
    }

    DelegateSheetModel {
        id: sheet
        onDismissRequested: root.dismiss()
    }

    Component.onCompleted: sheet.seed()

    // Whatever takes the focus in the form (Tab, Backtab or a click) scrolls into view: a text
    // box with its title, or the control itself.
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() { root.reveal(root.Window.activeFocusItem) }
    }
    function reveal(item) {
        let target = item
        let ancestor = item
        while (ancestor && ancestor !== formColumn) {
            // An editor scrolls inside its own box: the box is what must be seen.
            if (ancestor !== item && ancestor.contentY !== undefined)
                target = ancestor
            ancestor = ancestor.parent
        }
        if (!ancestor || !target)
            return
        const margin = 28
        const top = target.mapToItem(formColumn, 0, 0).y + formColumn.y - margin
        const bottom = top + target.height + 2 * margin
        const last = Math.max(0, form.contentHeight - form.height)
        if (top < form.contentY)
            form.contentY = Math.max(0, top)
        else if (bottom > form.contentY + form.height)
            form.contentY = Math.min(last, Math.max(0, Math.min(top, bottom - form.height)))
    }

    // One text box: its title above, the editor over the placeholder on a filled box.
    component FieldBox: Column {
        id: box

        required property DelegateSheetModel sheetModel
        required property string field
        required property string heading
        required property string placeholder
        property string text
        property font textFont: QV.Font.body
        property int minLines: 1
        property int maxLines: 1
        property bool fixedHeight: false
        // Return starts the delegation instead of breaking the line.
        property bool returnStarts: false
        // The dictation into this box: its button beside the title, its hint under the editor,
        // Alt+Shift+Space held in the editor records (desktops keep Alt+Space for the window menu).
        property Dictation dictation: null
        // Binds the editor, so dictated text goes in through it.
        property DictationTarget dictationTarget: null
        readonly property TextEdit editor: edit

        signal edited(string text)

        spacing: 4
        width: parent ? parent.width : 0

        Binding {
            when: box.dictationTarget !== null
            target: box.dictationTarget
            property: "editor"
            value: edit
        }

        // The title, and the dictation button centred beside it on the same line.
        Row {
            id: titleRow
            spacing: 8
            height: Math.max(headingText.implicitHeight, dictationButton.visible ? dictationButton.implicitHeight : 0)

            Text {
                id: headingText
                y: (titleRow.height - height) / 2
                text: box.heading
                textFormat: Text.PlainText
                font: QV.Font.section
                color: Theme.textMuted
            }

            DictationButton {
                id: dictationButton
                objectName: box.field + "DictationButton"
                y: (titleRow.height - height) / 2
                visible: box.dictation !== null
                dictation: box.dictation
            }
        }

        // Text set from the model (seeding) puts the cursor after it.
        onTextChanged: {
            if (edit.text === box.text)
                return
            edit.text = box.text
            edit.cursorPosition = edit.length
        }
        Component.onCompleted: {
            edit.text = box.text
            edit.cursorPosition = edit.length
        }

        Rectangle {
            objectName: box.field + "Box"
            width: parent.width
            height: flick.height + 16 + (hint.visible ? hint.height + 4 : 0)
            radius: 6
            color: Theme.surface3

            Text {
                objectName: box.field + "Placeholder"
                x: 8 + 4
                y: 8 + 4
                width: parent.width - 24
                visible: edit.text.length === 0
                text: box.placeholder
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: box.textFont
                color: Theme.textFaint
            }

            Flickable {
                id: flick
                x: 8
                y: 8
                width: parent.width - 16
                height: box.fixedHeight ? 17 * box.minLines + 8
                                        : Math.max(17 * box.minLines + 8, Math.min(17 * box.maxLines + 8, edit.contentHeight + 8))
                contentWidth: width
                contentHeight: edit.height
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                interactive: contentHeight > height

                TextEdit {
                    id: edit
                    objectName: box.field + "Editor"
                    width: flick.width
                    height: Math.max(flick.height, contentHeight + 8)
                    topPadding: 4
                    bottomPadding: 4
                    leftPadding: 4
                    rightPadding: 4
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    selectByMouse: true
                    persistentSelection: true
                    font: box.textFont
                    color: Theme.text
                    selectionColor: Theme.accentSoft
                    selectedTextColor: Theme.text
                    activeFocusOnTab: true
                    Accessible.name: box.placeholder
                    onTextChanged: if (text !== box.text) box.edited(text)
                    onActiveFocusChanged: {
                        if (activeFocus)
                            box.sheetModel.focus = box.field
                    }
                    onCursorRectangleChanged: {
                        if (cursorRectangle.y < flick.contentY)
                            flick.contentY = cursorRectangle.y
                        else if (cursorRectangle.y + cursorRectangle.height > flick.contentY + flick.height)
                            flick.contentY = cursorRectangle.y + cursorRectangle.height - flick.height
                    }
                    Keys.onReturnPressed: event => {
                        event.accepted = box.returnStarts
                        if (box.returnStarts)
                            box.sheetModel.start()
                    }
                    Keys.onEnterPressed: event => {
                        event.accepted = box.returnStarts
                        if (box.returnStarts)
                            box.sheetModel.start()
                    }
                    Keys.onTabPressed: event => {
                        event.accepted = true
                        nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                    }
                    Keys.onBacktabPressed: event => {
                        event.accepted = true
                        nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                    }
                }
            }

            DictationHint {
                id: hint
                objectName: box.field + "DictationHint"
                x: 8 + 4
                y: flick.y + flick.height + 4
                width: parent.width - 24
                dictation: box.dictation
            }

            ControlFocus {
                focused: box.sheetModel.focus === box.field
                radius: 6
            }
        }

        Connections {
            target: box.sheetModel
            function onFocusChanged() {
                if (box.sheetModel.focus === box.field && !edit.activeFocus)
                    edit.forceActiveFocus()
            }
        }
    }

    // A row of choices on capsules; "" is the engine's default.
    component Pills: Row {
        id: pills

        property var options: []
        property string selection
        signal chosen(string id)

        spacing: 4

        Repeater {
            model: pills.options
            delegate: Rectangle {
                required property var modelData
                required property int index
                readonly property bool selected: modelData.id === pills.selection
                objectName: "pill:" + modelData.label
                implicitWidth: pillText.implicitWidth + 16
                implicitHeight: pillText.implicitHeight + 8
                radius: height / 2
                color: selected ? Theme.accentSoft : Theme.surface3
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.label
                Accessible.checked: selected
                Text {
                    id: pillText
                    anchors.centerIn: parent
                    text: modelData.label
                    textFormat: Text.PlainText
                    font: QV.Font.section
                    color: parent.selected ? Theme.text : Theme.textMuted
                }
                TapHandler { onTapped: pills.chosen(modelData.id) }
            }
        }
    }

    Row {
        anchors.fill: parent

        Flickable {
            id: form
            objectName: "form"
            width: 520
            height: parent.height
            contentWidth: width
            contentHeight: formColumn.implicitHeight + 48
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: PaneScrollBar { policy: ScrollBar.AlwaysOn }

            Column {
                id: formColumn
                x: 24
                y: 24
                width: form.width - 48
                spacing: 16

                Column {
                    objectName: "heading"
                    width: parent.width
                    spacing: 4
                    Text {
                        objectName: "headingTitle"
                        width: parent.width
                        text: sheet.headingTitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font: QV.Font.title
                        color: Theme.text
                    }
                    Text {
                        objectName: "headingDetail"
                        width: parent.width
                        text: sheet.headingDetail
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font: QV.Font.monoSmall
                        color: sheet.repository ? Theme.textMuted : Theme.danger
                    }
                }

                FieldBox {
                    sheetModel: sheet
                    id: titleBox
                    field: "title"
                    heading: "Title"
                    placeholder: "What this delegation is called; also names the branch"
                    text: sheet.title
                    fixedHeight: true
                    returnStarts: true
                    onEdited: value => sheet.title = value
                }

                FieldBox {
                    sheetModel: sheet
                    id: goalBox
                    field: "goal"
                    heading: "Goal"
                    placeholder: "Complete, with file paths. What done looks like"
                    text: sheet.goal
                    minLines: 4
                    maxLines: 10
                    dictation: sheet.dictation
                    dictationTarget: sheet.goalTarget
                    onEdited: value => sheet.goal = value
                }

                Column {
                    width: parent.width
                    spacing: 4

                    FieldBox {
                        sheetModel: sheet
                        field: "owned"
                        heading: "Owned files"
                        placeholder: "One path per line: app/src/delegation/DelegateSheet.qml, core/src/**"
                        text: sheet.ownedText
                        textFont: QV.Font.mono
                        minLines: 2
                        maxLines: 6
                        onEdited: value => sheet.ownedText = value
                    }

                    Rectangle {
                        objectName: "overlapWarning"
                        visible: sheet.overlaps.length > 0
                        width: parent.width
                        height: visible ? overlapColumn.implicitHeight + 16 : 0
                        radius: 6
                        color: Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, 0.08)

                        Column {
                            id: overlapColumn
                            x: 8
                            y: 8
                            width: parent.width - 16
                            spacing: 2

                            Row {
                                spacing: 4
                                QVIcon {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "exclamationmark.triangle"
                                    size: 12
                                    color: Theme.danger
                                }
                                Text {
                                    objectName: "overlapMessage"
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "Overlaps an active delegation \u2014 two workers on one file will conflict"
                                    font: QV.Font.label
                                    color: Theme.danger
                                }
                            }
                            Repeater {
                                model: sheet.overlapLines
                                delegate: Text {
                                    required property string modelData
                                    objectName: "overlapLine"
                                    x: 16
                                    width: overlapColumn.width - 16
                                    text: modelData
                                    textFormat: Text.PlainText
                                    elide: Text.ElideMiddle
                                    maximumLineCount: 1
                                    font: QV.Font.monoSmall
                                    color: Theme.danger
                                }
                            }
                        }
                    }
                }

                FieldBox {
                    sheetModel: sheet
                    field: "rules"
                    heading: "Hard rules"
                    placeholder: "Scope, dependencies, repository policies"
                    text: sheet.rules
                    minLines: 4
                    maxLines: 9
                    onEdited: value => sheet.rules = value
                }

                FieldBox {
                    sheetModel: sheet
                    field: "verify"
                    heading: "Verification commands"
                    placeholder: "One per line; each must exit 0. The app runs them itself after the worker's last turn"
                    text: sheet.verifyText
                    textFont: QV.Font.mono
                    minLines: 2
                    maxLines: 5
                    onEdited: value => sheet.verifyText = value
                }

                Column {
                    objectName: "engines"
                    width: parent.width
                    spacing: 12

                    Column {
                        width: parent.width
                        spacing: 4
                        Text {
                            text: "Worker"
                            font: QV.Font.section
                            color: Theme.textMuted
                        }
                        ChipRows {
                            objectName: "workerChips"
                            width: parent.width
                            visible: sheet.chatEngines.length > 0
                            count: sheet.chatEngines.length
                            chip: Chip {
                                required property int index
                                readonly property var engine: sheet.chatEngines[index]
                                objectName: "worker:" + engine.binary
                                title: engine.title
                                systemImage: engine.symbol
                                selected: engine.binary === sheet.worker
                                onClicked: sheet.chooseWorker(engine.binary)
                            }
                        }
                        Text {
                            objectName: "noWorkerEngine"
                            visible: sheet.chatEngines.length === 0
                            text: "No chat engine installed. See Settings \u2192 Engines"
                            font: QV.Font.caption
                            color: Theme.danger
                        }
                        Row {
                            objectName: "modelRow"
                            visible: sheet.modelOptions.length > 0
                            spacing: 8
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 44
                                text: "Model"
                                font: QV.Font.caption
                                color: Theme.textMuted
                            }
                            Pills {
                                anchors.verticalCenter: parent.verticalCenter
                                options: sheet.modelOptions
                                selection: sheet.model
                                onChosen: id => sheet.model = id
                            }
                        }
                        Row {
                            objectName: "effortRow"
                            visible: sheet.effortOptions.length > 0
                            spacing: 8
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 44
                                text: "Effort"
                                font: QV.Font.caption
                                color: Theme.textMuted
                            }
                            Pills {
                                anchors.verticalCenter: parent.verticalCenter
                                options: sheet.effortOptions
                                selection: sheet.effort
                                onChosen: id => sheet.effort = id
                            }
                        }
                    }

                    Column {
                        width: parent.width
                        spacing: 4
                        Text {
                            text: "Reviewer"
                            font: QV.Font.section
                            color: Theme.textMuted
                        }
                        ChipRows {
                            objectName: "reviewerChips"
                            width: parent.width
                            visible: sheet.chatEngines.length > 0
                            count: sheet.chatEngines.length
                            chip: Chip {
                                required property int index
                                readonly property var engine: sheet.chatEngines[index]
                                objectName: "reviewer:" + engine.binary
                                title: engine.title
                                systemImage: engine.symbol
                                selected: engine.binary === sheet.reviewer
                                onClicked: sheet.chooseReviewer(engine.binary)
                            }
                        }
                        Text {
                            objectName: "sameEngineNote"
                            visible: sheet.sameEngine
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: "Same engine as the worker: a second engine catches what the first one is blind to"
                            font: QV.Font.caption
                            color: Theme.textMuted
                        }
                        Text {
                            objectName: "noReviewerEngine"
                            visible: sheet.chatEngines.length === 0
                            text: "Needs an installed chat engine"
                            font: QV.Font.caption
                            color: Theme.danger
                        }
                    }
                }

                Column {
                    width: parent.width
                    spacing: 4
                    Text {
                        text: "Max review rounds"
                        font: QV.Font.section
                        color: Theme.textMuted
                    }
                    RowLayout {
                        width: parent.width
                        spacing: 8
                        QVStepper {
                            objectName: "roundsStepper"
                            value: sheet.maxRounds
                            from: 1
                            to: 4
                            step: 1
                            title: "Review rounds"
                            onValueChanged: sheet.maxRounds = value
                        }
                        Text {
                            objectName: "roundsCaption"
                            Layout.fillWidth: true
                            text: sheet.roundsCaption
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: QV.Font.caption
                            color: Theme.textMuted
                        }
                    }
                }
            }
        }

        Rectangle {
            width: 1
            height: parent.height
            color: Theme.border
        }

        Column {
            width: 440
            height: parent.height

            RowLayout {
                id: previewHeader
                x: 16
                width: parent.width - 32
                height: implicitHeight + 32
                Text {
                    Layout.topMargin: 24
                    Layout.bottomMargin: 8
                    text: "Brief preview"
                    font: QV.Font.section
                    color: Theme.textMuted
                }
                Item { Layout.fillWidth: true }
                Text {
                    Layout.topMargin: 24
                    Layout.bottomMargin: 8
                    text: "Sent as the worker's first message"
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
            }

            Rectangle {
                x: 16
                width: parent.width - 32
                height: parent.height - previewHeader.height - footer.height
                radius: 6
                color: Theme.surface1

                Flickable {
                    id: previewScroll
                    anchors.fill: parent
                    contentWidth: width
                    contentHeight: preview.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: PaneScrollBar { policy: ScrollBar.AlwaysOn }

                    TextEdit {
                        id: preview
                        objectName: "previewText"
                        width: previewScroll.width
                        padding: 12
                        text: sheet.previewText
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        activeFocusOnTab: false
                        font: QV.Font.monoSmall
                        color: Theme.textMuted
                        selectionColor: Theme.accentSoft
                        selectedTextColor: Theme.text
                    }
                }
            }

            RowLayout {
                id: footer
                x: 16
                width: parent.width - 32
                height: implicitHeight + 32
                spacing: 8
                Item { Layout.fillWidth: true }
                QVButtonStyle {
                    objectName: "cancelButton"
                    text: "Cancel"
                    focusPolicy: Qt.NoFocus
                    onClicked: root.dismiss()
                }
                QVButtonStyle {
                    objectName: "startButton"
                    kind: "primary"
                    text: sheet.starting ? "Starting\u2026" : "Start delegation"
                    enabled: sheet.canStart
                    focusPolicy: Qt.NoFocus
                    onClicked: sheet.start()
                }
            }
        }
    }
}
