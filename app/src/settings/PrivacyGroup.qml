import QtQuick
import QtQuick.Layouts
import Ormiva

// The "Privacy" settings group: the one opt-in switch for crash reports. Each change of the stored
// preference (not the first showing) makes crash reporting follow it at once; a build without an
// endpoint lets the switch only be turned off.
ColumnLayout {
    id: group

    readonly property bool reportsEnabled: AppSettings.crashReportsEnabled
    // The build's endpoint is fixed for the run.
    readonly property bool configured: Diagnostics.configuredDSN() !== undefined
    property bool expanded: false
    // The value the page first showed is no change: only later ones make reporting follow.
    property bool shown: false

    spacing: 4
    onReportsEnabledChanged: if (shown) Diagnostics.start()
    Component.onCompleted: shown = true

    Text {
        text: "Privacy"
        textFormat: Text.PlainText
        font: QV.Font.section
        color: Theme.textMuted
    }

    Item {
        Layout.fillWidth: true
        implicitWidth: row.implicitWidth + 32
        implicitHeight: row.implicitHeight + 24

        Rectangle {
            anchors.fill: parent
            radius: 10
            color: Theme.surface3
            opacity: 0.5
        }

        RowLayout {
            id: row
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 16

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                Text {
                    text: "Send crash reports"
                    textFormat: Text.PlainText
                    font: QV.Font.bodyMedium
                    color: Theme.text
                }
                Text {
                    objectName: "summary"
                    Layout.fillWidth: true
                    text: "Stack trace and app version"
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: Theme.textMuted
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                QVButtonStyle {
                    objectName: "detailsButton"
                    kind: "secondary"
                    small: true
                    text: group.expanded ? "Hide details" : "Show details"
                    onClicked: group.expanded = !group.expanded
                }
                Text {
                    objectName: "detail"
                    visible: group.expanded
                    Layout.fillWidth: true
                    text: "Crash reports contain the stack trace and app version, never your code, prompts or file paths"
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: Theme.textMuted
                    wrapMode: Text.Wrap
                }
            }

            // The help stays on hover also while the switch is disabled.
            Item {
                Layout.alignment: Qt.AlignVCenter
                implicitWidth: toggle.implicitWidth
                implicitHeight: toggle.implicitHeight

                QVToggle {
                    id: toggle
                    objectName: "crashReportsSwitch"
                    anchors.fill: parent
                    isOn: AppSettings.crashReportsEnabled
                    enabled: group.configured || AppSettings.crashReportsEnabled
                    onClicked: AppSettings.crashReportsEnabled = isOn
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
}
