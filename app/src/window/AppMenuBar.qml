import QtQuick
import QtQuick.Controls
import Ormiva

// The window's menus. An entry almost never acts itself: it posts its command on the bus
// for the state's owner. Ctrl stands for the Command key; the card-focus moves use
// Alt+Shift and the arrows, as Ctrl+Alt and the arrows switch desktops on Linux.
MenuBar {
    id: menus

    required property MenuCommands commands
    required property Updater updater

    // Its one entry exists only when the build carries a feedback address.
    Component.onCompleted: if (!commands.feedbackAvailable) removeMenu(helpMenu)

    Menu {
        title: "Ormiva"
        Action {
            text: "Check for Updates…"
            enabled: menus.updater.canCheckForUpdates
            onTriggered: menus.updater.checkForUpdates()
        }
        MenuSeparator {}
        Action { text: "Quit Ormiva"; shortcut: "Ctrl+Q"; onTriggered: menus.commands.run("quit") }
    }

    Menu {
        title: "File"
        Action { text: "Add Workspace…"; shortcut: "Ctrl+O"; onTriggered: menus.commands.run("openWorkspace") }
        Action { text: "New Session…"; shortcut: "Ctrl+N"; onTriggered: menus.commands.run("newLane") }
        Action { text: "New Agent…"; shortcut: "Ctrl+Alt+N"; onTriggered: menus.commands.run("newAgent") }
        Action { text: menus.commands.paneAgainTitle; shortcut: "Ctrl+T"; onTriggered: menus.commands.run("paneAgain") }
        Action { text: "New Terminal"; shortcut: "Ctrl+Shift+T"; onTriggered: menus.commands.run("newTerminal") }
        Action { text: "New Tab in This Card"; shortcut: "Ctrl+Alt+T"; onTriggered: menus.commands.run("newTab") }
        Action { text: "New Files Pane"; shortcut: "Ctrl+Shift+F"; onTriggered: menus.commands.run("newFiles") }
        Action { text: "New Browser Pane"; shortcut: "Ctrl+Shift+B"; onTriggered: menus.commands.run("newBrowser") }
        MenuSeparator {}
        Action { text: "Delegate…"; shortcut: "Ctrl+Shift+D"; onTriggered: menus.commands.run("delegate") }
    }

    Menu {
        title: "View"
        Action { text: "Agent"; shortcut: "Ctrl+1"; onTriggered: menus.commands.run("modeAgent") }
        Action { text: "Code"; shortcut: "Ctrl+2"; onTriggered: menus.commands.run("modeCode") }
        Action { text: "Chat"; shortcut: "Ctrl+3"; onTriggered: menus.commands.run("modeChat") }
        MenuSeparator {}
        Action { text: "Increase Terminal Font"; shortcut: StandardKey.ZoomIn; onTriggered: menus.commands.run("increaseFont") }
        Action { text: "Decrease Terminal Font"; shortcut: StandardKey.ZoomOut; onTriggered: menus.commands.run("decreaseFont") }
        Action { text: "Next Lane"; shortcut: "Ctrl+]"; onTriggered: menus.commands.run("nextLane") }
        Action { text: "Previous Lane"; shortcut: "Ctrl+["; onTriggered: menus.commands.run("previousLane") }
        Action { text: "Focus Card Left"; shortcut: "Alt+Shift+Left"; onTriggered: menus.commands.run("focusLeft") }
        Action { text: "Focus Card Right"; shortcut: "Alt+Shift+Right"; onTriggered: menus.commands.run("focusRight") }
        Action { text: "Focus Card Above"; shortcut: "Alt+Shift+Up"; onTriggered: menus.commands.run("focusUp") }
        Action { text: "Focus Card Below"; shortcut: "Alt+Shift+Down"; onTriggered: menus.commands.run("focusDown") }
        Action { text: "Toggle Maximize"; shortcut: "Ctrl+Return"; onTriggered: menus.commands.run("toggleMaximize") }
        Action { text: "Usage"; shortcut: "Ctrl+Shift+U"; onTriggered: menus.commands.run("usage") }
        Action { text: "Inbox"; shortcut: "Ctrl+Shift+I"; onTriggered: menus.commands.run("inbox") }
        Action { text: "Delegations"; shortcut: "Ctrl+Alt+D"; onTriggered: menus.commands.run("delegations") }
        Action { text: "Command Bar"; shortcut: "Ctrl+K"; onTriggered: menus.commands.run("commandBar") }
        Action {
            text: "Search Chats"
            shortcut: "Ctrl+F"
            enabled: menus.commands.searchChatsEnabled
            onTriggered: menus.commands.run("searchChats")
        }
        Action { text: "Toggle Appearance"; shortcut: "Ctrl+Shift+A"; onTriggered: menus.commands.run("appearance") }
        Action { text: "Settings…"; shortcut: "Ctrl+,"; onTriggered: menus.commands.run("settings") }
    }

    Menu {
        id: helpMenu
        title: "Help"
        Action { text: "Send Feedback…"; onTriggered: menus.commands.run("feedback") }
    }
}
