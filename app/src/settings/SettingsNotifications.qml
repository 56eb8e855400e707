import QtQuick
import Ormiva

// The Notifications form: whether a chat that needs the user or finishes a turn raises an alert,
// whether alerts sound, and a way to the desktop's own notification settings.
Column {
    id: form

    required property SettingsPage page

    spacing: 24

    SettingsHeading {
        width: form.width
        title: "Notifications"
        subtitle: "How Ormiva gets your attention when an agent finishes or needs you"
    }

    SettingsGroup {
        objectName: "group-Alerts"
        width: form.width
        title: "Alerts"

        Repeater {
            model: [
                { title: "Needs you", detail: "Agent needs approval", preference: "notifyNeedsYou" },
                { title: "Done", detail: "A turn finishes elsewhere", preference: "notifyDone" },
                { title: "Sound", detail: "A soft bell with the alert", preference: "notifySound" }
            ]

            SettingsRow {
                required property var modelData
                title: modelData.title
                detail: modelData.detail
                PreferenceSwitch {
                    preference: modelData.preference
                    Accessible.name: modelData.title
                }
            }
        }
    }

    SettingsGroup {
        objectName: "group-Desktop"
        width: form.width
        title: "Desktop"

        SettingsRow {
            title: "System notifications"
            detail: "Banners when in background"
            QVButtonStyle {
                objectName: "openSystemSettings"
                kind: "secondary"
                small: true
                text: "Open System Settings"
                onClicked: form.page.openSystemNotificationSettings()
            }
        }
    }
}
