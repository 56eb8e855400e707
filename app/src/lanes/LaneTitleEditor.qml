import QtQuick
import Ormiva

// The inline title field of a lane: opens with the whole title selected; Return or a
// click elsewhere applies the draft, Escape keeps the old title. One opening renames at
// most once. The caller shows it while its flag is set and clears the flag on `ended`.
Rectangle {
    id: editor

    property string title
    property font font: QV.Font.heading

    // The draft to apply; the caller renames when it differs from the title once trimmed.
    signal committed(string draft)
    signal ended()

    property bool cancelled: false
    property bool closed: false

    function commit() {
        if (closed)
            return
        closed = true
        editor.committed(field.text)
        editor.ended()
    }

    implicitWidth: field.implicitWidth + 16
    implicitHeight: field.implicitHeight + 4
    radius: 4
    color: Theme.surface3

    TextInput {
        id: field
        objectName: "titleField"
        x: 8
        y: 2
        width: parent.width - 16
        text: editor.title
        font: editor.font
        color: Theme.text
        selectionColor: Theme.accentSoft
        selectedTextColor: Theme.text
        clip: true
        Accessible.name: "Rename"

        Text {
            visible: field.text === ""
            text: "Name"
            font: field.font
            color: Theme.textFaint
        }

        Keys.onReturnPressed: editor.commit()
        Keys.onEnterPressed: editor.commit()
        Keys.onEscapePressed: (event) => {
            event.accepted = true
            if (editor.closed)
                return
            editor.cancelled = true
            editor.closed = true
            editor.ended()
        }
        onActiveFocusChanged: if (!activeFocus && !editor.cancelled) editor.commit()

        Component.onCompleted: {
            forceActiveFocus()
            selectAll()
        }
    }
}
