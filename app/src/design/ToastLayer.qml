import QtQuick
import QtQuick.Controls
import Ormiva

// The toasts of the main window, stacked in its bottom-right corner, the newest
// nearest the corner. The layer catches the pointer only where a card is.
Item {
    id: toastLayer

    required property ToastCenter center

    Column {
        objectName: "toastStack"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        spacing: 8

        Repeater {
            model: toastLayer.center
            delegate: ToastCard {
                onClicked: toastLayer.center.activate(toastId)
                onClosed: toastLayer.center.dismiss(toastId)
            }
        }
    }
}
