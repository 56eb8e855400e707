import QtQuick
import Ormiva

// A one-line field without a border on a rounded input fill, its placeholder shown while it
// is empty. `text` follows the model; `edited` reports the user's own changes.
Rectangle {
    id: field

    property string text
    property string placeholder
    readonly property alias input: input

    signal edited(string text)

    implicitHeight: input.implicitHeight + 16
    radius: 6
    color: Theme.surface3
    Accessible.name: placeholder

    TextInput {
        id: input
        objectName: field.objectName + "Input"
        anchors.fill: parent
        anchors.margins: 8
        clip: true
        text: field.text
        font: QV.Font.body
        color: Theme.text
        selectionColor: Theme.accentSoft
        selectedTextColor: Theme.text
        Accessible.name: field.placeholder
        onTextEdited: field.edited(text)

        Text {
            anchors.verticalCenter: parent.verticalCenter
            visible: input.text === ""
            text: field.placeholder
            textFormat: Text.PlainText
            font: QV.Font.body
            color: Theme.textFaint
        }
    }
}
