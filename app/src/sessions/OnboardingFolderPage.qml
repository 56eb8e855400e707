import QtQuick
import QtQuick.Layouts
import Ormiva

// The onboarding's first page: a project folder from the panel or the recent folders.
ColumnLayout {
    id: page

    required property Onboarding onboarding

    spacing: 24

    OnboardingHeading {
        title: "Choose a folder"
        subtitle: "Ormiva runs your coding agents inside a project on this computer. Pick the one you want to work in first"
    }

    ColumnLayout {
        spacing: 8

        QVButtonStyle {
            objectName: "openFolderButton"
            kind: "primary"
            text: "Open a folder…"
            font: QV.Font.heading
            enabled: !page.onboarding.opening
            leftPadding: 8 + 22
            rightPadding: 8
            topPadding: 8
            bottomPadding: 8
            onClicked: page.onboarding.pickFolder()
            QVIcon {
                x: 8
                anchors.verticalCenter: parent.verticalCenter
                name: "folder.badge.plus"
                size: 14
                color: Theme.primaryText
            }
        }
        Text {
            text: "Agents run inside this folder using your CLI accounts"
            textFormat: Text.PlainText
            font: QV.Font.caption
            color: Theme.textMuted
        }
    }

    ColumnLayout {
        objectName: "recentGroup"
        Layout.fillWidth: true
        visible: page.onboarding.recentFolders.length > 0
        spacing: 8

        Text {
            text: "Recent"
            textFormat: Text.PlainText
            font: QV.Font.section
            color: Theme.textMuted
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: rows.implicitHeight + 8
            radius: 10
            color: Theme.surface2

            Column {
                id: rows
                x: 4
                y: 4
                width: parent.width - 8
                spacing: 2

                Repeater {
                    model: page.onboarding.recentFolders

                    RowChrome {
                        id: row
                        required property var modelData
                        objectName: "recentFolder"
                        width: rows.width
                        enabled: !page.onboarding.opening
                        opacity: enabled ? 1 : 0.5
                        Accessible.role: Accessible.Button
                        Accessible.name: "Open " + modelData.name
                        onClicked: page.onboarding.open(modelData.path)

                        QVIcon {
                            Layout.preferredWidth: 16
                            name: "folder"
                            size: 12
                            color: Theme.textMuted
                        }
                        Text {
                            text: row.modelData.name
                            textFormat: Text.PlainText
                            font: QV.Font.bodyMedium
                            color: Theme.text
                        }
                        Text {
                            objectName: "recentPath"
                            Layout.fillWidth: true
                            text: row.modelData.shownPath
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            font: QV.Font.monoSmall
                            color: Theme.textMuted
                        }
                        QVIcon {
                            name: "arrow.right"
                            size: 12
                            color: Theme.textMuted
                        }
                    }
                }
            }
        }
    }

    OnboardingTextButton {
        objectName: "setUpLater"
        Layout.topMargin: 8
        text: "Set up later"
        onClicked: page.onboarding.finish()
    }
}
