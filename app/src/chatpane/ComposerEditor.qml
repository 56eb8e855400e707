import QtQuick
import QtQuick.Controls
import Ormiva

// The composer's draft editor with its placeholder under it. It grows with its text
// between the measured minimum and maximum, then scrolls; the measuring item behind
// it also registers the editor for prompt insertion under the lane id.
Item {
    id: editor

    property string text
    property string laneId
    property string placeholder
    readonly property alias textArea: area
    readonly property alias editorHeight: layout.editorHeight
    readonly property alias editorScrolls: layout.scrolls

    // The user changed the text in the editor.
    signal edited(string text)
    // Every key press while the editor has focus, before the editor's own handling;
    // accepting the event consumes the key.
    signal keyPressed(var event)

    implicitHeight: layout.editorHeight

    // Text set from outside (a suggestion picked, a query trimmed, a prompt inserted)
    // replaces the editor's text, which would leave the cursor at 0: it goes after the
    // new text, where the user types on. The user's own typing is already there.
    function showText() {
        if (area.text === editor.text)
            return
        area.text = editor.text
        area.cursorPosition = area.length
    }
    onTextChanged: showText()
    Component.onCompleted: showText()

    ComposerTextLayout {
        id: layout
        objectName: "textLayout"
        anchors.fill: parent
        text: editor.text
        laneId: editor.laneId
    }

    Text {
        objectName: "placeholder"
        x: 5
        y: 1
        visible: editor.text.length === 0
        text: editor.placeholder
        textFormat: Text.PlainText
        font: QV.Font.transcript
        color: Theme.textFaint
    }

    Flickable {
        id: flick
        objectName: "editorScroll"
        anchors.fill: parent
        clip: true
        interactive: layout.scrolls
        boundsBehavior: Flickable.StopAtBounds

        ScrollBar.vertical: ScrollBar {
            objectName: "editorScrollBar"
            parent: flick
            anchors.top: flick.top
            anchors.right: flick.right
            anchors.bottom: flick.bottom
            policy: ScrollBar.AlwaysOff
        }

        TextArea.flickable: TextArea {
            id: area
            objectName: "editor"
            font: QV.Font.transcript
            color: Theme.text
            selectionColor: Theme.accentSoft
            selectedTextColor: Theme.text
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            leftPadding: 5
            rightPadding: 5
            topPadding: 1
            bottomPadding: 1
            background: null
            onTextChanged: if (text !== editor.text) editor.edited(text)
            Keys.onPressed: (event) => editor.keyPressed(event)
        }
    }
}
