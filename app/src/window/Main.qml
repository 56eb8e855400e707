import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Ormiva

ApplicationWindow {
    id: mainWindow

    required property MainWindowState windowState

    title: windowState.windowTitle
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

    menuBar: AppMenuBar {
        objectName: "menuBar"
        commands: mainWindow.windowState.menuCommands
        updater: mainWindow.windowState.updater
    }

    TerminalAlternateKeys { commands: mainWindow.windowState.menuCommands }

    Connections {
        target: mainWindow.windowState
        function onWorkspaceChooserRequested() { workspaceChooser.open() }
        function onRaiseRequested() {
            mainWindow.raise()
            mainWindow.requestActivate()
            // Where the window manager keeps the focus elsewhere, the window asks for attention.
            if (!mainWindow.active)
                mainWindow.alert(0)
        }
        function onModalsChanged() {
            if (mainWindow.windowState.showCommandBar)
                windowDropdownHost.controller.close()
        }
    }

    FolderDialog {
        id: workspaceChooser
        objectName: "workspaceChooser"
        acceptLabel: "Add Workspace"
        onAccepted: mainWindow.windowState.addWorkspace(selectedFolder)
    }

    // The window's content: its menus open in this host's layer.
    DropdownHost {
        id: windowDropdownHost
        objectName: "windowDropdownHost"
        anchors.fill: parent

        Loader {
            objectName: "onboardingPage"
            anchors.fill: parent
            active: mainWindow.windowState.onboarding
            // The first-run view marks the onboarding done before it ends it.
            sourceComponent: OnboardingView {
                client: mainWindow.windowState.client
                store: mainWindow.windowState.laneStore
                settings: AppSettings
                onFinished: mainWindow.windowState.finishOnboarding()
            }
        }

        WindowFrame {
            objectName: "windowFrame"
            anchors.fill: parent
            visible: !mainWindow.windowState.onboarding
            // Behind a sheet the frame takes neither pointer nor keys.
            enabled: !mainWindow.windowState.modalPresented
            Accessible.ignored: mainWindow.windowState.modalPresented
            windowState: mainWindow.windowState
        }

        // Above the window's content, below its modal overlays.
        ToastLayer {
            objectName: "toastLayer"
            anchors.fill: parent
            center: mainWindow.windowState.toasts
        }

        ModalLayer {
            id: commandBarLayer
            objectName: "commandBarLayer"
            anchors.fill: parent
            isPresented: mainWindow.windowState.showCommandBar
            alignment: "top"
            onDismiss: {
                mainWindow.windowState.dismissCommandBar()
                returnFocus()
            }

            CommandPalette {
                bar: mainWindow.windowState.commandBar
                visible: mainWindow.windowState.showCommandBar
                // Escape gives the keyboard back to the card that had it.
                onDismiss: {
                    mainWindow.windowState.dismissCommandBar()
                    commandBarLayer.returnFocus()
                }
                // The rows open the window's own menu, not the layer's.
                Component.onCompleted: bar.dropdown = windowDropdownHost.controller
            }
        }
        ModalLayer {
            id: newSessionLayer
            objectName: "newSessionLayer"
            anchors.fill: parent
            isPresented: mainWindow.windowState.showNewLane
            onDismiss: mainWindow.windowState.dismissNewSession()
            // A new sheet for each showing.
            Repeater {
                model: mainWindow.windowState.newSession ? [mainWindow.windowState.newSession] : []
                NewSessionSheet {
                    required property var modelData
                    sheet: modelData
                    availableHeight: newSessionLayer.modalAvailableHeight
                }
            }
        }
        ModalLayer {
            objectName: "delegateLayer"
            anchors.fill: parent
            isPresented: mainWindow.windowState.showDelegate
            scrolls: true
            onDismiss: mainWindow.windowState.dismissDelegate()
            // A new sheet for each prefill.
            Repeater {
                model: mainWindow.windowState.showDelegate ? [mainWindow.windowState.delegatePrefill] : []
                DelegateSheet {
                    required property var modelData
                    objectName: "delegateSheet"
                    prefill: modelData
                    delegations: mainWindow.windowState.delegations
                    store: mainWindow.windowState.laneStore
                    client: mainWindow.windowState.client
                    settings: AppSettings
                    onDismiss: mainWindow.windowState.dismissDelegate()
                }
            }
        }
        ModalLayer {
            objectName: "newAgentLayer"
            anchors.fill: parent
            isPresented: mainWindow.windowState.showNewAgent
            scrolls: true
            onDismiss: mainWindow.windowState.dismissNewAgent()
            // A new sheet for each showing.
            Repeater {
                model: mainWindow.windowState.showNewAgent ? 1 : 0
                NewAgentSheet {
                    agents: mainWindow.windowState.agents
                    client: mainWindow.windowState.client
                    onDismiss: mainWindow.windowState.dismissNewAgent()
                }
            }
        }
    }
}
