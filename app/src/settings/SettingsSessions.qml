import QtQuick
import Ormiva

// The Sessions form: the agents' own tools, the idle stop of chats' engines, and the defaults the
// new-session dialog starts from (engine, permissions, own worktree, branch prefix).
Column {
    id: form

    required property SettingsPage page

    spacing: 24

    SettingsHeading {
        width: form.width
        title: "Sessions"
        subtitle: "Defaults for new sessions. You can change each one in the dialog"
    }

    SettingsGroup {
        objectName: "group-Ormiva tools"
        width: form.width
        title: "Ormiva tools"

        SettingsRow {
            title: "Ormiva tools for agents"
            detail: "Delegate and read chats; restart to apply"
            PreferenceSwitch {
                preference: "kelvaranTools"
                Accessible.name: "Ormiva tools for agents"
            }
        }
    }

    SettingsGroup {
        objectName: "group-Engine processes"
        width: form.width
        title: "Engine processes"

        SettingsRow {
            title: "Stop idle chats after"
            detail: "Release idle engines; resume on send"
            QVStepper {
                objectName: "idleStepper"
                from: 0
                to: 120
                step: 1
                title: "Idle timeout"
                format: minutes => SettingsFormats.idleText(minutes)
                // A stored value that is not a number shows, and steps, as 15.
                value: SettingsFormats.idleValue(AppSettings.idleStopMinutes)
                onValueChanged: {
                    if (!isFinite(value) || value === AppSettings.idleStopMinutes)
                        return
                    AppSettings.idleStopMinutes = value
                    // The buttons assign the value; it follows the stored one again.
                    value = Qt.binding(() => SettingsFormats.idleValue(AppSettings.idleStopMinutes))
                }
            }
        }
    }

    SettingsGroup {
        objectName: "group-Defaults"
        width: form.width
        title: "Defaults"

        SettingsRow {
            title: "Engine"
            detail: "Preselected in the new-session dialog"
            Dropdown {
                objectName: "engineMenu"
                menuWidth: 220
                header: "Engines"
                text: engineChrome.text
                items: form.page.detectedEngines.map(engine => ({
                    id: "engine:" + engine.binaryName,
                    title: engine.displayName,
                    symbol: engine.symbol,
                    checked: AppSettings.defaultEngine === engine.binaryName,
                    action: () => AppSettings.defaultEngine = engine.binaryName
                }))

                DropdownChrome {
                    id: engineChrome
                    objectName: "engineTrigger"
                    readonly property var label: SettingsFormats.engineLabel(AppSettings.defaultEngine)
                    text: label.title
                    symbol: label.symbol
                }
            }
        }
        SettingsRow {
            title: "Permissions"
            detail: "Default tool permissions"
            Dropdown {
                objectName: "permissionMenu"
                menuWidth: 280
                header: "Permissions"
                text: permissionChrome.text
                items: SettingsFormats.permissionChoices().map(choice => ({
                    id: "permission:" + choice.value,
                    title: choice.title,
                    detail: choice.detail,
                    checked: AppSettings.defaultMode === choice.value,
                    action: () => AppSettings.defaultMode = choice.value
                }))

                DropdownChrome {
                    id: permissionChrome
                    objectName: "permissionTrigger"
                    text: SettingsFormats.permissionTitle(AppSettings.defaultMode)
                    symbol: "lock.shield"
                }
            }
        }
        SettingsRow {
            title: "Own worktree per session"
            detail: "Separate branch per session"
            PreferenceSwitch {
                preference: "defaultWorktree"
                Accessible.name: "Own worktree per session"
            }
        }
        SettingsRow {
            title: "Branch prefix"
            detail: "Prefix before the task slug"
            Rectangle {
                implicitWidth: 120
                implicitHeight: 26
                radius: 4
                color: Theme.surface3

                TextInput {
                    id: prefixField
                    objectName: "branchPrefix"
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    verticalAlignment: TextInput.AlignVCenter
                    clip: true
                    font: QV.Font.monoSmall
                    color: Theme.text
                    selectionColor: Theme.accent
                    selectByMouse: true
                    text: AppSettings.branchPrefix
                    // Stored as typed, nothing trimmed.
                    onTextEdited: AppSettings.branchPrefix = text
                    Accessible.name: "Branch prefix"

                    Text {
                        anchors.fill: parent
                        verticalAlignment: Text.AlignVCenter
                        visible: prefixField.text === ""
                        text: "qv/"
                        textFormat: Text.PlainText
                        font: QV.Font.monoSmall
                        color: Theme.textFaint
                    }
                }
            }
        }
    }
}
