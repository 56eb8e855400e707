import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Ormiva

// The settings page: Back and the title, the five sections on the left and the chosen section's
// form on the right, in a scrolling column at most 560 points wide. The window makes it anew each
// time it opens, so it starts on General; Back and Escape (unless a menu is open and takes it)
// close it, and that page flag is the only preference the page itself writes.
Rectangle {
    id: view

    property CoreClient client
    // The connector store of the Connectors section; the application's own when not given.
    property var connectors: null
    property var agents: null
    // The page's state, made with the view unless given.
    property SettingsPage page: SettingsPage {
        client: view.client
        settings: AppSettings
    }

    function back() { AppSettings.showSettings = false }

    color: Theme.surface2

    Shortcut {
        sequence: "Escape"
        enabled: view.enabled && view.visible && !(view.DropdownScope.controller && view.DropdownScope.controller.isOpen)
        onActivated: view.back()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PanelHeader {
            Layout.fillWidth: true
            implicitHeight: 44

            T.AbstractButton {
                objectName: "settingsBack"
                implicitWidth: backLabel.implicitWidth + 16
                implicitHeight: 26
                Accessible.name: "Back"
                onClicked: view.back()

                background: Rectangle {
                    radius: 6
                    color: Theme.surface3
                }
                contentItem: Item {
                    Row {
                        id: backLabel
                        anchors.centerIn: parent
                        spacing: 4
                        QVIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "chevron.left"
                            size: 12
                            color: Theme.textMuted
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Back"
                            textFormat: Text.PlainText
                            font: QV.Font.label
                            color: Theme.textMuted
                        }
                    }
                }

                ControlFocus { radius: 6 }
            }
            QVIcon {
                name: "gearshape"
                size: 13
                color: Theme.textMuted
            }
            Text {
                text: "Settings"
                textFormat: Text.PlainText
                font: QV.Font.bodySemibold
                color: Theme.text
            }
            Item { Layout.fillWidth: true }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Column {
                objectName: "sectionList"
                Layout.preferredWidth: 180
                Layout.fillHeight: true
                Layout.margins: 12
                spacing: 2

                Repeater {
                    model: view.page.sections()

                    RowChrome {
                        required property var modelData
                        readonly property bool chosen: view.page.section === modelData.name

                        objectName: "section-" + modelData.name
                        width: parent.width
                        selected: chosen
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.name
                        onClicked: view.page.section = modelData.name

                        Item {
                            Layout.preferredWidth: 14
                            Layout.preferredHeight: 14
                            QVIcon {
                                anchors.centerIn: parent
                                name: modelData.symbol
                                size: 12
                                color: chosen ? Theme.text : Theme.textMuted
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: modelData.name
                            textFormat: Text.PlainText
                            font: chosen ? QV.Font.bodyMedium : QV.Font.body
                            color: chosen ? Theme.text : Theme.textMuted
                        }
                    }
                }
            }

            Flickable {
                id: formArea
                objectName: "formArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                contentWidth: width
                contentHeight: form.height + 48
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: PaneScrollBar {}

                Loader {
                    id: form
                    objectName: "form"
                    x: 24
                    y: 24
                    width: Math.min(560, formArea.width - 48)
                    sourceComponent: {
                        switch (view.page.section) {
                        case "Sessions": return sessionsForm
                        case "Notifications": return notificationsForm
                        case "Engines": return enginesForm
                        case "Connectors": return connectorsForm
                        default: return generalForm
                        }
                    }
                }
            }
        }
    }

    Component {
        id: generalForm
        SettingsGeneral { page: view.page }
    }
    Component {
        id: sessionsForm
        SettingsSessions { page: view.page }
    }
    Component {
        id: notificationsForm
        SettingsNotifications { page: view.page }
    }
    Component {
        id: enginesForm
        SettingsEngines { page: view.page }
    }
    Component {
        id: connectorsForm
        ConnectorsView {
            objectName: "connectorsView"
            store: view.connectors ?? view.page.sharedConnectors()
            agents: view.agents
        }
    }
}
