import QtQuick
import QtQuick.Layouts
import Ormiva

// A delegation card's action row: Start, the two Open buttons, Re-verify and Send back, then
// Remove at the trailing edge, each present, enabled and titled as the card model says.
RowLayout {
    id: actions

    required property DelegationCardModel card
    readonly property var removeControl: card.actions.find(control => control.action === "remove")

    spacing: 8

    Repeater {
        model: actions.card.actions.filter(control => control.action !== "remove")
        delegate: QVButtonStyle {
            required property var modelData
            objectName: modelData.action + "Action"
            Layout.alignment: Qt.AlignVCenter
            small: true
            kind: modelData.kind
            text: modelData.title
            enabled: modelData.enabled
            onClicked: actions.card.run(modelData.action)
            OptionalHelp { text: modelData.help }
        }
    }

    Item { Layout.fillWidth: true }

    Item {
        Layout.alignment: Qt.AlignVCenter
        visible: actions.removeControl !== undefined
        implicitWidth: remove.implicitWidth
        implicitHeight: remove.implicitHeight

        InlineDestructiveAction {
            id: remove
            objectName: "removeAction"
            small: true
            title: actions.removeControl?.title ?? ""
            confirmation: actions.removeControl?.confirmation ?? ""
            confirming: actions.card.confirmingRemove
            onConfirmingChanged: if (confirming !== actions.card.confirmingRemove) actions.card.confirmingRemove = confirming
            onAction: actions.card.run("remove")
        }
        OptionalHelp { text: actions.removeControl?.help }
    }
}
