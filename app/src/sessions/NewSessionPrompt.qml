import QtQuick
import Ormiva

// The New-session form's first prompt: an editor that grows from three to six lines and then
// scrolls, with the hints under it.
Column {
    id: prompt

    required property NewSessionSheetModel sheet
    // The prompt editor, which the sheet focuses when the sheet asks for it.
    readonly property alias editor: promptEditor

    spacing: 4

    FontMetrics { id: bodyMetrics; font: QV.Font.body }

    NewSessionSectionTitle {
        objectName: "promptTitle"
        text: prompt.sheet.asThread ? "First prompt \u00b7 required" : "First prompt \u00b7 optional"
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
                text: prompt.sheet.task
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                selectByMouse: true
                font: QV.Font.body
                color: Theme.text
                selectionColor: Theme.accentSoft
                selectedTextColor: Theme.text
                activeFocusOnTab: true
                Accessible.name: "First prompt"
                onTextChanged: if (text !== prompt.sheet.task) prompt.sheet.task = text
                onActiveFocusChanged: if (activeFocus) prompt.sheet.focused = "prompt"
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
        ControlFocus { focused: prompt.sheet.focused === "prompt"; radius: 6 }
    }
    Text {
        objectName: "promptHint"
        visible: prompt.sheet.promptMissing
        text: "Enter a prompt to start this chat"
        textFormat: Text.PlainText
        font: QV.Font.caption
        color: Theme.textMuted
    }
    Text {
        objectName: "fleetHint"
        visible: prompt.sheet.fleetHint
        width: parent.width
        wrapMode: Text.Wrap
        text: "Fleet prompts include your branch, sibling engines and branches, and the shared base"
        textFormat: Text.PlainText
        font: QV.Font.caption
        color: Theme.textMuted
    }
}
