import QtQuick
import Ormiva

// The "Privacy" group of the General settings: the one opt-in switch for crash reports. Each change
// of the stored preference (not the first showing) makes crash reporting follow it at once; a build
// without an endpoint lets the switch only be turned off.
SettingsGroup {
    id: group

    readonly property bool reportsEnabled: AppSettings.crashReportsEnabled
    // The build's endpoint is fixed for the run.
    readonly property bool configured: Diagnostics.configuredDSN() !== undefined
    // The value the page first showed is no change: only later ones make reporting follow.
    property bool shown: false

    objectName: "group-Privacy"
    title: "Privacy"
    onReportsEnabledChanged: if (shown) Diagnostics.start()
    Component.onCompleted: shown = true

    SettingsShippingRow {
        objectName: "crashReportsRow"
        title: "Send crash reports"
        detail: "Crash reports contain the stack trace and app version, never your code, prompts or file paths"
        summary: "Stack trace and app version"

        // The help stays on hover also while the switch is disabled.
        Item {
            implicitWidth: toggle.implicitWidth
            implicitHeight: toggle.implicitHeight

            PreferenceSwitch {
                id: toggle
                objectName: "crashReportsSwitch"
                anchors.fill: parent
                preference: "crashReportsEnabled"
                enabled: group.configured || AppSettings.crashReportsEnabled
                opacity: enabled ? 1 : 0.45
                Accessible.name: "Send crash reports"
            }
            OptionalHelp {
                objectName: "switchHelp"
                text: group.configured ? "You can turn crash reporting off at any time"
                                       : "Crash reporting is not configured in this build"
            }
        }
    }
}
