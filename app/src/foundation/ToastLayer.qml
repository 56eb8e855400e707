import QtQuick
import QtQuick.Controls
import Ormiva

// The toasts of the main window, stacked in its bottom-right corner, the newest
// nearest the corner. The layer catches the pointer only where a card is.
Item {
    id: layer

    required property ToastCenter center

    Column {
        objectName: "toastStack"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        spacing: 8

        Repeater {
            model: layer.center
            delegate: ToastCard {
                onClicked: layer.center.activate(toastId)
                onClosed: layer.center.dismiss(toastId)
            }
        }
    }
}
