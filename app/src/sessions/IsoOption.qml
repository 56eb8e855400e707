import QtQuick
import QtQuick.Templates as T
import Ormiva

// A full-width option card: its title and a one-line explanation (in full as its help), on a
// fill that alone shows whether it is the current choice. The caller keeps `selected`.
T.AbstractButton {
    id: option

    property string title
    property string detail
    property bool selected: false

    implicitWidth: 200
    implicitHeight: column.implicitHeight + 24
    Accessible.role: Accessible.RadioButton
    Accessible.name: title
    Accessible.checked: selected

    background: Rectangle {
        objectName: "optionFill"
        radius: 10
        color: option.selected ? Theme.accentSoft : Theme.surface3
    }

    contentItem: Item {
        Column {
            id: column
            x: 12 - option.leftPadding
            y: 12 - option.topPadding
            width: option.width - 24
            spacing: 2

            Text {
                objectName: "optionTitle"
                width: parent.width
                text: option.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: QV.Font.bodySemibold
                color: Theme.text
            }
            Text {
                objectName: "optionDetail"
                width: parent.width
                text: option.detail
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: QV.Font.caption
                color: Theme.textMuted
                OptionalHelp { text: option.detail }
            }
        }
    }

    ControlFocus { radius: 6 }
}
