import QtQuick
import QtQuick.Layouts
import Ormiva

// A delegation card's action row: Start, the two Open buttons, Re-verify and Send back, then
// Remove at the trailing edge, each present, enabled and titled as the card model says.
RowLayout {
    id: actions

    required property DelegationCardModel card

    spacing: 8

    Repeater {
        model: actions.card.actionRows
        delegate: QVButtonStyle {
            id: button
            required property string name
            required property string title
            required property string style
            required property bool available
            required property string help
            objectName: button.name + "Action"
            Layout.alignment: Qt.AlignVCenter
            small: true
            kind: button.style
            text: button.title
            enabled: button.available
            onClicked: actions.card.run(button.name)
            OptionalHelp { text: button.help }
        }
    }

    Item { Layout.fillWidth: true }

    Item {
        Layout.alignment: Qt.AlignVCenter
        visible: actions.card.removeTitle !== ""
        implicitWidth: remove.implicitWidth
        implicitHeight: remove.implicitHeight

        InlineDestructiveAction {
            id: remove
            objectName: "removeAction"
            small: true
            title: actions.card.removeTitle
            confirmation: actions.card.removeConfirmation
            confirming: actions.card.confirmingRemove
            onConfirmingChanged: if (confirming !== actions.card.confirmingRemove) actions.card.confirmingRemove = confirming
            onAction: actions.card.run("remove")
        }
        OptionalHelp { text: actions.card.removeHelp }
    }
}
