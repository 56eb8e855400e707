import QtQuick
import Ormiva

// One segment of an engine terminal's card, Terminal or Reader: a chip that shows its
// segment, renamed in place by a double-click or its menu. Return or a click elsewhere keeps
// the new name (trimmed; a blank one changes nothing), Escape keeps the old one.
Item {
    id: label

    required property LaneCardModel card
    property string key
    property bool selected: false
    property bool editing: false

    signal select()

    function begin() {
        field.text = card.segmentLabels[key]
        editing = true
    }
    function finish() {
        if (!editing)
            return
        editing = false
        card.renameSegment(key, field.text)
    }

    implicitWidth: editing ? 128 : chip.implicitWidth
    implicitHeight: chip.implicitHeight

    Chip {
        id: chip
        objectName: "segment-" + label.key
        visible: !label.editing
        title: label.card.segmentLabels[label.key] ?? ""
        selected: label.selected
        onClicked: label.select()

        TapHandler { onDoubleTapped: label.begin() }
        OptionalHelp { text: "Double-click to rename tab" }
        Accessible.onPressAction: label.select()
        AccessibleAction {
            name: "Rename tab"
            onTriggered: label.begin()
        }

        QVContextMenuModifier {
            items: () => [{ id: DropdownScope.controller ? DropdownScope.controller.newSource() : "rename",
                            title: "Rename", symbol: "pencil", action: () => label.begin() }]
        }
    }

    Rectangle {
        visible: label.editing
        width: 128
        height: chip.implicitHeight
        radius: 4
        color: Theme.surface3

        TextInput {
            id: field
            objectName: "segmentField-" + label.key
            x: 4
            width: 120
            anchors.verticalCenter: parent.verticalCenter
            font: QV.Font.caption
            color: Theme.text
            clip: true
            Accessible.name: "Tab name"
            onVisibleChanged: if (visible) forceActiveFocus()
            onAccepted: label.finish()
            onActiveFocusChanged: if (!activeFocus) label.finish()
            Keys.onEscapePressed: (event) => {
                event.accepted = true
                label.editing = false
            }

            Text {
                visible: field.text === ""
                text: "Tab name"
                font: field.font
                color: Theme.textFaint
            }
        }
    }
}
