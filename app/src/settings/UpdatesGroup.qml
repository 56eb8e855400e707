import QtQuick
import QtQuick.Layouts
import Ormiva

// The "Updates" group of the settings: the running version, what the updater is doing with its
// actions, the release notes, and the two update preferences. Keeps nothing of its own: every
// value comes from the updater, every control acts on it.
ColumnLayout {
    id: group

    required property Updater updater
    // The time the "Last checked" phrase is measured from; moves on once a minute.
    property date now: new Date()

    readonly property bool unavailable: updater.unavailableReason.length > 0
    readonly property bool offersNotes: UpdateTexts.offersReleaseNotes(updater.releaseNotesURL)

    objectName: "updatesGroup"
    spacing: 8

    Timer {
        interval: 60 * 1000
        repeat: true
        running: true
        onTriggered: group.now = new Date()
    }

    // The explained row: title and detail at the left, the control at its own width at the right.
    component ShippingRow: RowLayout {
        id: row

        property string title
        property string detail
        default property alias control: controlSlot.data

        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 12
        Layout.bottomMargin: 12
        spacing: 16

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                font: QV.Font.bodyMedium
                color: Theme.text
            }
            Text {
                objectName: "detail"
                Layout.fillWidth: true
                text: row.detail
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: QV.Font.caption
                color: Theme.textMuted
            }
        }
        Item {
            Layout.minimumWidth: 8
            Layout.fillWidth: false
        }
        Row {
            id: controlSlot
            Layout.alignment: Qt.AlignVCenter
        }
    }

    component Note: Text {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.bottomMargin: 12
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        font: QV.Font.caption
        color: Theme.textMuted
    }

    Text {
        text: "Updates"
        textFormat: Text.PlainText
        font: QV.Font.section
        color: Theme.text
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: rows.implicitHeight
        radius: 8
        color: Theme.surface1
        border.width: 1
        border.color: Theme.border

        ColumnLayout {
            id: rows
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0

            ShippingRow {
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

            ShippingRow {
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

            ShippingRow {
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

            ShippingRow {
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

            ShippingRow {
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

            ShippingRow {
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
    }
}
