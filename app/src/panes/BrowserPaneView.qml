import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// A browser pane: back, forward, reload or stop, the address field, the menu of local
// development-server ports and "open in the default browser" over the page, a thin
// progress strip while a page loads, and a failure screen over the page after a failed load.
Item {
    id: view

    property BrowserPaneModel model
    readonly property bool addressFocused: addressField.activeFocus
    readonly property var ports: [3000, 5173, 4321, 8080, 8000, 4200, 1420]

    // The port menu's items, each with a fresh id.
    function portItems() {
        const controller = DropdownScope.controller
        return ports.map(port => ({
            id: controller ? controller.newSource() : String(port),
            title: "localhost:" + port,
            symbol: "network",
            action: () => view.model.open("http://localhost:" + port)
        }))
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PanelHeader {
            id: toolbar
            Layout.fillWidth: true
            Layout.preferredHeight: 28

            IconButtonStyle {
                objectName: "backButton"
                opacity: enabled ? 1 : 0.4
                symbol: "chevron.left"
                enabled: view.model && view.model.canGoBack
                OptionalHelp { text: "Back" }
                Accessible.name: "Back"
                onClicked: view.model.goBack()
            }
            IconButtonStyle {
                objectName: "forwardButton"
                opacity: enabled ? 1 : 0.4
                symbol: "chevron.right"
                enabled: view.model && view.model.canGoForward
                OptionalHelp { text: "Forward" }
                Accessible.name: "Forward"
                onClicked: view.model.goForward()
            }
            IconButtonStyle {
                objectName: "reloadButton"
                readonly property string label: view.model && view.model.loading ? "Stop" : "Reload"
                symbol: view.model && view.model.loading ? "xmark" : "arrow.clockwise"
                OptionalHelp { text: parent.label }
                Accessible.name: label
                onClicked: view.model.loading ? view.model.stop() : view.model.reload()
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: addressRow.implicitHeight + 4
                radius: 4
                color: Theme.surface3

                RowLayout {
                    id: addressRow
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    spacing: 4

                    QVIcon {
                        objectName: "addressSymbol"
                        name: view.model ? view.model.addressSymbol : "globe"
                        size: 11
                        weight: Font.Medium
                        color: Theme.textMuted
                    }
                    TextInput {
                        id: addressField
                        objectName: "addressField"
                        Layout.fillWidth: true
                        clip: true
                        text: view.model ? view.model.address : ""
                        font: QV.Font.monoSmall
                        color: Theme.text
                        selectionColor: Theme.accentSoft
                        selectByMouse: true
                        onTextEdited: view.model.address = text
                        onAccepted: {
                            view.model.submit()
                            focus = false
                        }
                        Accessible.name: "Address"

                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: addressField.text === ""
                            text: "localhost:3000"
                            font: QV.Font.monoSmall
                            color: Theme.textMuted
                        }
                    }
                }

                ControlFocus {
                    focused: view.addressFocused
                    radius: 4
                }
            }
            Dropdown {
                objectName: "portMenu"
                implicitWidth: 20
                implicitHeight: 20
                menuWidth: 200
                header: "Dev servers"
                text: "Dev server ports"
                items: view.portItems()
                OptionalHelp { text: "Dev server ports" }

                Item {
                    width: 20
                    height: 20
                    QVIcon {
                        anchors.centerIn: parent
                        name: "bolt.horizontal"
                        size: 11
                        weight: Font.Medium
                        color: Theme.textMuted
                    }
                }
            }
            IconButtonStyle {
                objectName: "openInBrowserButton"
                symbol: "safari"
                OptionalHelp { text: "Open in Browser" }
                Accessible.name: "Open in Browser"
                onClicked: view.model.openInDefaultBrowser()
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BrowserHostView {
                id: host
                objectName: "browserHost"
                anchors.fill: parent
                model: view.model
            }

            Loader {
                anchors.fill: parent
                active: view.model !== null && view.model.hasFailure
                sourceComponent: failureScreen
            }

            // The progress strip lies on the toolbar's lower edge.
            Item {
                objectName: "progressStrip"
                visible: view.model !== null && view.model.loading
                width: parent.width
                height: 2
                y: -2

                Rectangle {
                    objectName: "progressBar"
                    height: parent.height
                    width: parent.width * Math.max(view.model ? view.model.progress : 0, 0.05)
                    color: Theme.accent
                    Behavior on width {
                        NumberAnimation { duration: QV.Motion.fast.duration; easing.type: QV.Motion.fast.easing }
                    }
                }
            }
        }
    }

    Component {
        id: failureScreen

        Rectangle {
            objectName: "failureScreen"
            color: Theme.surface2

            EmptyState {
                anchors.fill: parent
                visible: !view.model.localHost
                symbol: "wifi.exclamationmark"
                title: "Couldn't load page"
                subtitle: view.model.failure

                QVButtonStyle {
                    objectName: "retryButton"
                    kind: "primary"
                    text: "Retry"
                    onClicked: view.model.open(view.model.currentURL)
                }
            }

            EmptyState {
                objectName: "nothingOn"
                anchors.fill: parent
                visible: view.model.localHost
                symbol: "bolt.slash"
                title: view.model.nothingOnTitle
                subtitle: "Start your dev server in a terminal, then reload. Or pick another port"

                QVButtonStyle {
                    objectName: "failureReloadButton"
                    kind: "primary"
                    text: "Reload"
                    onClicked: view.model.open(view.model.currentURL)
                }
                Dropdown {
                    objectName: "otherPortMenu"
                    menuWidth: 200
                    header: "Dev servers"
                    text: "Other port"
                    items: view.portItems()

                    DropdownChrome {
                        text: "Other port"
                    }
                }
            }
        }
    }
}
