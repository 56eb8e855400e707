import QtQuick
import Ormiva

// The connector views' single-line text field: its label as placeholder and accessible name, on
// the field surface, with the keyboard focus ring. `masked` hides a secret as it is typed.
Rectangle {
    id: field

    property string label
    // What a screen reader calls the field; the label unless given.
    property string accessibleName: label
    property alias text: input.text
    property bool masked: false
    readonly property alias input: input

    signal edited(string text)
    signal accepted()

    implicitWidth: 220
    implicitHeight: input.implicitHeight + 16
    radius: 6
    color: Theme.surface2

    TextInput {
        id: input
        objectName: field.objectName + "Input"
        anchors.fill: parent
        anchors.margins: 8
        verticalAlignment: TextInput.AlignVCenter
        clip: true
        font: QV.Font.body
        color: Theme.text
        selectByMouse: true
        selectionColor: Theme.accentSoft
        activeFocusOnTab: true
        echoMode: field.masked ? TextInput.Password : TextInput.Normal
        Accessible.name: field.accessibleName
        onTextEdited: field.edited(text)
        Keys.onReturnPressed: event => {
            event.accepted = false
            field.accepted()
        }

        Text {
            anchors.fill: parent
            verticalAlignment: Text.AlignVCenter
            visible: input.text === ""
            text: field.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: QV.Font.body
            color: Theme.textMuted
        }
    }

    ControlFocus {
        radius: 6
        focused: input.activeFocus
    }
}
