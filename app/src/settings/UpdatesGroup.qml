import QtQuick
import Ormiva

// The "Updates" group of the General settings: the running version, what the updater is doing with
// its actions, the release notes, and the two update preferences. Keeps nothing of its own: every
// value comes from the updater, every control acts on it. Rows that do not apply are left out.
SettingsGroup {
    id: group

    required property Updater updater
    // The time the "Last checked" phrase is measured from; moves on once a minute.
    property date now: new Date()

    readonly property bool unavailable: updater.unavailableReason.length > 0
    readonly property bool offersNotes: UpdateTexts.offersReleaseNotes(updater.releaseNotesURL)

    objectName: "group-Updates"
    title: "Updates"

    Timer {
        interval: 60 * 1000
        repeat: true
        running: true
        onTriggered: group.now = new Date()
    }

    // A line of the box that is not a row: the caption across the width, no top inset.
    component Note: Text {
        width: parent ? parent.width : implicitWidth
        leftPadding: 16
        rightPadding: 16
        bottomPadding: 12
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        font: QV.Font.caption
        color: Theme.textMuted
    }

    SettingsShippingRow {
        objectName: "versionRow"
        title: "Version"
        detail: group.updater.version
        QVButtonStyle {
            objectName: "checkNow"
            text: "Check now"
            kind: "secondary"
            small: true
            enabled: group.updater.canCheckForUpdates
            opacity: enabled ? 1 : 0.45
            onClicked: group.updater.checkForUpdates()
        }
    }

    SettingsShippingRow {
        objectName: "readyRow"
        visible: group.updater.state === "ready"
        title: "Update ready"
        detail: group.updater.stateVersion
        QVButtonStyle {
            objectName: "installAndRelaunch"
            text: "Install and relaunch"
            kind: "secondary"
            small: true
            onClicked: group.updater.installAndRelaunch()
            OptionalHelp {
                objectName: "installHelp"
                text: "Install " + group.updater.stateVersion + " and relaunch Ormiva"
            }
        }
    }

    SettingsShippingRow {
        objectName: "statusRow"
        visible: group.updater.hasStatus
        title: "Update status"
        detail: group.updater.status
        QVButtonStyle {
            objectName: "cancelUpdate"
            visible: group.updater.canCancel
            text: "Cancel"
            kind: "secondary"
            small: true
            onClicked: group.updater.cancel()
        }
        QVButtonStyle {
            objectName: "retryRelaunch"
            visible: !group.updater.canCancel && group.updater.canRetryInstall
            text: "Retry relaunch"
            kind: "secondary"
            small: true
            onClicked: group.updater.retryInstall()
        }
    }

    SettingsShippingRow {
        objectName: "releaseNotesRow"
        visible: group.offersNotes
        title: "Release notes"
        detail: "Changes in the new version"
        QVButtonStyle {
            objectName: "readReleaseNotes"
            text: "Read release notes"
            kind: "secondary"
            small: true
            onClicked: Qt.openUrlExternally(group.updater.releaseNotesURL)
        }
    }

    Note {
        objectName: "unavailableNote"
        visible: group.unavailable
        text: group.updater.unavailableReason
    }

    SettingsShippingRow {
        title: "Check automatically"
        detail: "Download new versions once a day; relaunch when ready"
        QVToggle {
            objectName: "checkAutomatically"
            compact: false
            enabled: !group.unavailable
            opacity: enabled ? 1 : 0.45
            isOn: group.updater.automaticallyChecks
            Accessible.name: "Check automatically"
            onClicked: group.updater.automaticallyChecks = isOn
        }
    }

    SettingsShippingRow {
        title: "Channel"
        detail: "Beta includes preview releases"
        Row {
            spacing: 4
            enabled: !group.unavailable
            opacity: enabled ? 1 : 0.45
            Repeater {
                model: [{ title: "Stable", channel: "stable" }, { title: "Beta", channel: "beta" }]
                Chip {
                    required property var modelData
                    objectName: "channel" + modelData.title
                    title: modelData.title
                    selected: group.updater.channel === modelData.channel
                    Accessible.description: selected ? "Selected" : "Not selected"
                    onClicked: group.updater.channel = modelData.channel
                }
            }
        }
    }

    Note {
        objectName: "lastChecked"
        text: UpdateTexts.lastChecked(group.updater.lastCheck, group.now)
    }
}
