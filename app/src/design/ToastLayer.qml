import QtQuick
import QtQuick.Controls
import Ormiva

// The toasts of the main window, stacked in its bottom-right corner, the newest
// nearest the corner, lifted above the focused pane's controls they would cover there.
// The layer catches the pointer only where a card is.
Item {
    id: toastLayer

    required property ToastCenter center

    ToastPlacement {
        id: placement
        layer: toastLayer
        stack: stack
        active: cards.count > 0
    }

    Column {
        id: stack
        objectName: "toastStack"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: placement.margin
        anchors.bottomMargin: placement.bottomMargin
        spacing: 8

        Repeater {
            id: cards
            model: toastLayer.center
            delegate: ToastCard {
                onClicked: toastLayer.center.activate(toastId)
                onClosed: toastLayer.center.dismiss(toastId)
                onHoverChanged: (hovering) => toastLayer.center.setHovered(toastId, hovering)
            }
        }
    }
}
