import QtQuick
import QtQuick.Layouts
import Ormiva

// The Engines form: the engines found on the login shell's PATH with their sign-in state, a
// re-check, the login steps of one not signed in, and what each can run as; then the known
// engines that were not found.
Column {
    id: form

    required property SettingsPage page

    spacing: 24

    SettingsHeading {
        width: form.width
        title: "Engines"
        subtitle: "Coding CLIs found on your login-shell PATH. Log in to each one in a terminal pane"
    }

    SettingsGroup {
        objectName: "group-Detected"
        width: form.width
        title: "Detected"

        Text {
            objectName: "noEngines"
            visible: form.page.detectedEngines.length === 0
            text: "No engines found"
            textFormat: Text.PlainText
            font: QV.Font.caption
            color: Theme.textMuted
        }

        Repeater {
            model: form.page.detectedEngines

            SettingsRow {
                id: engineRow
                required property var modelData
                readonly property bool stepsShown: form.page.loginSteps.indexOf(modelData.binaryName) >= 0

                objectName: "engine-" + modelData.binaryName
                title: modelData.displayName
                detail: modelData.binaryPath
                engine: modelData.engineCase
                engineSymbol: modelData.symbol

                RowLayout {
                    spacing: 8

                    // The sign-in column.
                    Item {
                        objectName: "authColumn"
                        Layout.alignment: Qt.AlignVCenter
                        implicitWidth: authStack.implicitWidth
                        implicitHeight: authStack.implicitHeight

                        ColumnLayout {
                            id: authStack
                            spacing: 2

                            Text {
                                objectName: "authState"
                                Layout.alignment: Qt.AlignRight
                                text: ({ checking: "Checking", signedIn: "Signed in", unknown: "Status unknown",
                                         signedOut: "Not signed in" })[engineRow.modelData.auth]
                                textFormat: Text.PlainText
                                font: QV.Font.caption
                                color: engineRow.modelData.auth === "signedIn" ? Theme.success : Theme.textMuted

                                OptionalHelp {
                                    text: engineRow.modelData.auth === "unknown" ? engineRow.modelData.authDetail : undefined
                                }
                            }
                            Text {
                                objectName: "authDetail"
                                Layout.alignment: Qt.AlignRight
                                Layout.maximumWidth: 200
                                visible: engineRow.modelData.auth === "signedIn" && !!engineRow.modelData.authDetail
                                text: engineRow.modelData.authDetail ?? ""
                                textFormat: Text.PlainText
                                font: QV.Font.caption
                                color: Theme.textMuted
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                            QVButtonStyle {
                                objectName: "loginStepsToggle"
                                Layout.alignment: Qt.AlignRight
                                visible: engineRow.modelData.auth === "signedOut"
                                kind: "secondary"
                                small: true
                                text: engineRow.stepsShown ? "Hide login steps" : "Show login steps"
                                Accessible.name: "Login steps for " + engineRow.modelData.displayName
                                onClicked: form.page.toggleLoginSteps(engineRow.modelData.binaryName)
                            }
                            TextEdit {
                                objectName: "loginSteps"
                                Layout.alignment: Qt.AlignRight
                                Layout.preferredWidth: 160
                                visible: engineRow.modelData.auth === "signedOut" && engineRow.stepsShown
                                text: engineRow.modelData.loginHint
                                textFormat: TextEdit.PlainText
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.Wrap
                                horizontalAlignment: TextEdit.AlignRight
                                font: QV.Font.monoSmall
                                color: Theme.textMuted
                                selectionColor: Theme.accent
                            }
                        }

                        OptionalHelp {
                            text: engineRow.modelData.auth === "signedOut"
                                  ? "In a terminal, " + engineRow.modelData.loginHint : undefined
                        }
                    }

                    IconButtonStyle {
                        objectName: "refreshAuth"
                        Layout.alignment: Qt.AlignVCenter
                        symbol: "arrow.clockwise"
                        Accessible.name: "Refresh " + engineRow.modelData.displayName + " sign-in"
                        onClicked: form.page.refreshAuth(engineRow.modelData.binaryName)
                        OptionalHelp { text: "Check " + engineRow.modelData.displayName + " sign-in again" }
                    }

                    EngineBadge {
                        objectName: "chatBadge"
                        visible: engineRow.modelData.chat
                        text: "Chat"
                        foreground: Theme.success
                        fill: Qt.rgba(Theme.success.r, Theme.success.g, Theme.success.b, 0.12)
                    }
                    EngineBadge {
                        objectName: "terminalBadge"
                        text: "Terminal"
                        foreground: Theme.textMuted
                        fill: Theme.border
                    }
                }
            }
        }
    }

    SettingsGroup {
        objectName: "group-Not found"
        width: form.width
        title: "Not found"

        Text {
            objectName: "allInstalled"
            visible: form.page.missingEngines.length === 0
            text: "All known engines are installed"
            textFormat: Text.PlainText
            font: QV.Font.caption
            color: Theme.textMuted
        }

        Repeater {
            model: form.page.missingEngines

            SettingsRow {
                required property var modelData
                objectName: "missing-" + modelData.binaryName
                title: modelData.displayName
                detail: modelData.detail
                engine: modelData.engineCase
                engineSymbol: modelData.symbol
            }
        }
    }
}
