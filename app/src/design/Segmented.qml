import QtQuick
import QtQuick.Templates as T
import Ormiva

// A choice among a few options shown side by side. `options` lists [value, label] pairs in
// display order; the segment whose value equals `selection` (compared as text) is drawn chosen,
// and none is when no option has that value. A click emits `chosen(value)`, also for the
// segment already chosen: the owner stores it, and `selection` follows what is stored, e.g.
//     Segmented { options: [["a", "A"], ["b", "B"]]; selection: store.x; onChosen: v => store.x = v }
Rectangle {
    id: segmented

    property var options: []
    property string selection

    signal chosen(string value)

    implicitWidth: segments.implicitWidth + 4
    implicitHeight: segments.implicitHeight + 4
    radius: 6
    color: Theme.surface3

    Row {
        id: segments
        x: 2
        y: 2
        spacing: 2

        Repeater {
            model: segmented.options

            T.AbstractButton {
                id: segment

                required property var modelData
                readonly property string value: String(modelData[0])
                readonly property bool isSelected: value === String(segmented.selection)

                objectName: "segment-" + value
                padding: 0
                implicitWidth: label.implicitWidth + 16
                implicitHeight: label.implicitHeight + 8
                focusPolicy: Qt.StrongFocus
                onClicked: segmented.chosen(value)

                Accessible.role: Accessible.RadioButton
                Accessible.name: label.text
                Accessible.description: isSelected ? "Selected" : "Not selected"

                background: Rectangle {
                    radius: 4
                    color: segment.isSelected ? Theme.surface2 : "transparent"
                }
                contentItem: Text {
                    id: label
                    text: String(segment.modelData[1])
                    textFormat: Text.PlainText
                    font: QV.Font.label
                    color: segment.isSelected ? Theme.text : Theme.textMuted
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                ControlFocus { radius: 4 }
            }
        }
    }
}
