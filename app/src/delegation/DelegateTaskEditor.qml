import QtQuick
import Ormiva

// One text box of the delegation sheet: its title above, the editor over the placeholder on a
// filled box.
Column {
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
