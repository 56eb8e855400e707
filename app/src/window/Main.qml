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

    // Stock controls (tooltips, scroll bars, menus, dialogs, text fields) draw from this
    // palette, which every popup of the window inherits: the theme's colours, never the
    // default light ones.
    palette {
        window: Theme.surface3
        windowText: Theme.text
        toolTipBase: Theme.surface3
        toolTipText: Theme.text
        base: Theme.surface1
        alternateBase: Theme.surface2
        text: Theme.text
        placeholderText: Theme.textFaint
        highlight: Theme.accent
        highlightedText: Theme.primaryText
        link: Theme.accent
        linkVisited: Theme.accent
        button: Theme.surface2
        buttonText: Theme.text
        brightText: Theme.primaryText
        light: Theme.hover
        midlight: Theme.hover
        mid: Theme.borderStrong
        dark: Theme.borderStrong
        shadow: "black"
        disabled.windowText: Theme.textFaint
        disabled.text: Theme.textFaint
        disabled.buttonText: Theme.textFaint
    }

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
