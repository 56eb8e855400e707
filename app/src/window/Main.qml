import QtQuick
import QtQuick.Controls
import Ormiva

ApplicationWindow {
    id: mainWindow

    required property MainWindowState windowState
    // Made the first time the user asks for it, so the dialogs module loads then, not with the window.
    property QtObject workspaceChooser: null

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
        function onWorkspaceChooserRequested() {
            // Under the content item, as a panel written in the window is: made a child of the
            // window itself, the page behind it went blank while it showed.
            if (!mainWindow.workspaceChooser)
                mainWindow.workspaceChooser = Qt.createComponent("qrc:/Ormiva/WorkspaceChooser.qml")
                    .createObject(mainWindow.contentItem, { windowState: mainWindow.windowState,
                                                            currentFolder: mainWindow.windowState.panelFolder() })
            mainWindow.workspaceChooser.open()
        }
        // The close button's road: whatever runs when the window closes runs for Quit too.
        function onQuitRequested() { mainWindow.close() }
        function onRaiseRequested() {
            mainWindow.raise()
            mainWindow.requestActivate()
            // Where the window manager keeps the focus elsewhere, the window asks for attention.
            if (!mainWindow.active)
                mainWindow.alert(0)
        }
        function onModalsChanged() {
            if (!mainWindow.windowState.showCommandBar)
                return
            windowDropdownHost.controller.close()
            if (!commandPalette.item)
                commandPalette.setSource("qrc:/Ormiva/CommandPalette.qml", { bar: mainWindow.windowState.commandBar })
        }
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
            // Made from its file when the onboarding runs: a returning user's start does
            // without it. The first-run view marks the onboarding done before it ends it.
            sourceComponent: Loader {
                id: onboarding
                Component.onCompleted: setSource("qrc:/Ormiva/OnboardingView.qml", {
                    client: mainWindow.windowState.client,
                    store: mainWindow.windowState.laneStore,
                    settings: AppSettings
                })
                Connections {
                    target: onboarding.item
                    function onFinished() { mainWindow.windowState.finishOnboarding() }
                }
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

            // Made from its file the first time the palette opens, and kept.
            Loader {
                id: commandPalette
                focus: true
                visible: mainWindow.windowState.showCommandBar
                // The rows open the window's own menu, not the layer's.
                Component.onCompleted: mainWindow.windowState.commandBar.dropdown = windowDropdownHost.controller
                Connections {
                    target: commandPalette.item
                    // Escape gives the keyboard back to the card that had it.
                    function onDismiss() {
                        mainWindow.windowState.dismissCommandBar()
                        commandBarLayer.returnFocus()
                    }
                }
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
                Loader {
                    required property var modelData
                    focus: true
                    Component.onCompleted: setSource("qrc:/Ormiva/NewSessionSheet.qml", {
                        sheet: modelData,
                        availableHeight: Qt.binding(() => newSessionLayer.modalAvailableHeight)
                    })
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
                Loader {
                    id: delegateSheet
                    required property var modelData
                    focus: true
                    Component.onCompleted: setSource("qrc:/Ormiva/DelegateSheet.qml", {
                        objectName: "delegateSheet",
                        prefill: modelData,
                        delegations: Qt.binding(() => mainWindow.windowState.delegations),
                        store: mainWindow.windowState.laneStore,
                        client: mainWindow.windowState.client,
                        settings: AppSettings
                    })
                    Connections {
                        target: delegateSheet.item
                        function onDismiss() { mainWindow.windowState.dismissDelegate() }
                    }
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
                Loader {
                    id: newAgentSheet
                    focus: true
                    Component.onCompleted: setSource("qrc:/Ormiva/NewAgentSheet.qml", {
                        agents: Qt.binding(() => mainWindow.windowState.agents),
                        client: mainWindow.windowState.client
                    })
                    Connections {
                        target: newAgentSheet.item
                        function onDismiss() { mainWindow.windowState.dismissNewAgent() }
                    }
                }
            }
        }
    }
}
