import QtQuick
import QtQuick.Controls
import Ormiva

ApplicationWindow {
    id: mainWindow

    required property ToastCenter toastCenter

    title: "Ormiva"
    width: 1280
    height: 800
    minimumWidth: 1100
    minimumHeight: 680
    visible: true
    color: Theme.surface0

    // The window's content goes inside: its menus open in this host's layer.
    DropdownHost {
        objectName: "windowDropdownHost"
        anchors.fill: parent
    }

    // Above the window's content, below its modal overlays.
    ToastLayer {
        objectName: "toastLayer"
        anchors.fill: parent
        z: 100
        center: mainWindow.toastCenter
    }
}
