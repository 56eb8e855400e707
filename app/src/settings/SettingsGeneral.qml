import QtQuick
import Ormiva

// The General form: Appearance, Terminal (font, size, line spacing and the live preview), Chat,
// Dictation (the recognised language), Automation (the local API's switch, the command-line tool
// and its PATH advice), Setup, Updates (the preferences' updater) and Privacy (crash reports).
// Every control writes its preference the moment it changes.
Column {
    id: form

    required property SettingsPage page

    spacing: 24

    SettingsHeading {
        width: form.width
        title: "General"
        subtitle: "Appearance, terminal typography and chat"
    }

    SettingsGroup {
        objectName: "group-Appearance"
        width: form.width
        title: "Appearance"

        SettingsRow {
            title: "Theme"
            detail: "Dark or light. Terminals follow"
            Segmented {
                objectName: "themeChoice"
                options: SettingsFormats.themeChoices()
                selection: AppSettings.appearance
                onChosen: value => AppSettings.appearance = value
            }
        }
    }

    SettingsGroup {
        id: terminalGroup
        objectName: "group-Terminal"
        width: form.width
        title: "Terminal"

        // Gathered each time the group is made.
        readonly property var families: SettingsFormats.monospaceFamilies()
        readonly property string systemFamily: SettingsFormats.systemMonospaceFamily()

        SettingsRow {
            title: "Font"
            detail: "Applies to every terminal pane right away"
            Dropdown {
                objectName: "fontMenu"
                menuWidth: 260
                header: "Monospace fonts"
                text: fontChrome.text
                items: [{
                    id: "system",
                    title: terminalGroup.systemFamily,
                    detail: "System",
                    checked: AppSettings.terminalFont === "system",
                    action: () => AppSettings.terminalFont = "system"
                }, {
                    id: "divider",
                    divider: true
                }].concat(terminalGroup.families.map(family => ({
                    id: "family:" + family,
                    title: family,
                    checked: AppSettings.terminalFont === family,
                    action: () => AppSettings.terminalFont = family
                })))

                DropdownChrome {
                    id: fontChrome
                    objectName: "fontTrigger"
                    text: AppSettings.terminalFont === "system" ? terminalGroup.systemFamily : AppSettings.terminalFont
                    symbol: "textformat"
                }
            }
        }
        SettingsRow {
            title: "Size"
            detail: "Terminal font size"
            QVStepper {
                objectName: "fontSizeStepper"
                from: 10
                to: 20
                step: 1
                title: "Terminal font size"
                format: points => SettingsFormats.fontSizeText(points)
                value: AppSettings.terminalFontSize
                onValueChanged: {
                    if (value === AppSettings.terminalFontSize)
                        return
                    AppSettings.terminalFontSize = value
                    // The buttons assign the value; it follows the stored one again.
                    value = Qt.binding(() => AppSettings.terminalFontSize)
                }
            }
        }
        SettingsRow {
            title: "Line spacing"
            detail: "Space between terminal lines"
            Segmented {
                objectName: "lineSpacingChoice"
                options: SettingsFormats.lineSpacingChoices()
                selection: SettingsFormats.lineSpacingKey(AppSettings.terminalLineSpacing)
                onChosen: value => AppSettings.terminalLineSpacing = SettingsFormats.lineSpacingValue(value)
            }
        }
        SettingsRow {
            title: "Preview"
            detail: "How the terminal will look"
            TerminalTypePreview { objectName: "terminalPreview" }
        }
    }

    SettingsGroup {
        objectName: "group-Chat"
        width: form.width
        title: "Chat"

        SettingsRow {
            title: "Transcript density"
            detail: "Prose or compact spacing"
            Segmented {
                objectName: "densityChoice"
                options: SettingsFormats.densityChoices()
                selection: AppSettings.transcriptDensity
                onChosen: value => AppSettings.transcriptDensity = value
            }
        }
    }

    SettingsGroup {
        objectName: "group-Dictation"
        width: form.width
        title: "Dictation"

        DictationPreferences { objectName: "dictationPreferences" }
    }

    SettingsGroup {
        objectName: "group-Automation"
        width: form.width
        title: "Automation"

        // The tool's link is read again each time the group is shown.
        Component.onCompleted: form.page.refreshTool()

        SettingsRow {
            title: "Local API and command line"
            detail: AppSettings.localAPI ? "On" : "Off"
            // The local server follows the stored switch itself.
            PreferenceSwitch {
                preference: "localAPI"
                Accessible.name: "Local API and command line"
            }
        }
        SettingsRow {
            objectName: "toolRow"
            title: "Command line tool"
            detail: !form.page.localCLI.bundled ? "Not available in this build"
                    : form.page.localCLI.installed ? "Installed at ~/.local/bin/ormiva"
                                                   : "Run Ormiva sessions from your terminal"
            // Without the companion program in this build there is nothing to link.
            QVButtonStyle {
                objectName: "installTool"
                visible: !form.page.localCLI.installed
                enabled: form.page.localCLI.bundled
                kind: "secondary"
                small: true
                text: "Install"
                onClicked: form.page.localCLI.install()
                OptionalHelp {
                    objectName: "installHelp"
                    text: form.page.localCLI.bundled ? "Install ormiva at ~/.local/bin/ormiva" : ""
                }
            }
        }
        // Advice on reaching a tool this build does not have would mislead.
        Item {
            width: parent.width
            visible: form.page.localCLI.bundled && form.page.localCLI.pathHint !== null
                     && form.page.localCLI.pathHint !== undefined
            height: visible ? pathHint.implicitHeight + 12 : 0

            Text {
                id: pathHint
                objectName: "pathHint"
                x: 16
                width: parent.width - 32
                text: form.page.localCLI.pathHint ?? ""
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.textMuted
                elide: Text.ElideMiddle
                maximumLineCount: 1

                OptionalHelp { text: pathHint.text }
            }
        }
    }

    SettingsGroup {
        objectName: "group-Setup"
        width: form.width
        title: "Setup"

        SettingsRow {
            title: "First-launch setup"
            detail: form.page.hasWorkspaces ? "Set up on next launch" : "Set up now"
            QVButtonStyle {
                objectName: "showOnboarding"
                kind: "secondary"
                small: true
                text: "Show onboarding again"
                onClicked: form.page.showOnboardingAgain()
            }
        }
    }

    UpdatesGroup {
        width: form.width
        updater: form.page.updater
    }

    PrivacyGroup { width: form.width }
}
