import QtQuick
import QtQuick.Layouts
import Ormiva

// The onboarding's second page: the engines found, and the default engine for new chats.
ColumnLayout {
    id: page

    required property Onboarding onboarding
    required property CoreClient client

    spacing: 24

    OnboardingHeading {
        title: "Your engines"
        subtitle: "The coding CLIs found on your login-shell PATH. Install the ones you use; each signs in on its own, in a terminal"
    }

    EngineCards {
        objectName: "engineCards"
        Layout.fillWidth: true
        client: page.client
    }

    ColumnLayout {
        spacing: 8

        Text {
            text: "Default engine"
            textFormat: Text.PlainText
            font: QV.Font.section
            color: Theme.textMuted
        }
        Text {
            text: "Used for new chats (Ctrl+N). You can switch the engine in each chat"
            textFormat: Text.PlainText
            font: QV.Font.caption
            color: Theme.textMuted
        }
        Row {
            objectName: "engineChips"
            visible: page.onboarding.engineChips.length > 0
            spacing: 8

            Repeater {
                model: page.onboarding.engineChips

                Chip {
                    required property var modelData
                    objectName: "chip_" + modelData.binaryName
                    anchors.verticalCenter: parent.verticalCenter
                    title: modelData.title
                    systemImage: modelData.symbol
                    selected: modelData.selected
                    onClicked: page.onboarding.pickEngine(modelData.binaryName)
                }
            }
        }
        Text {
            objectName: "noChatEngine"
            visible: page.onboarding.engineChips.length === 0
            text: page.onboarding.enginesDetected
                  ? "No installed engine supports chat yet. Terminal-only engines run in Code mode"
                  : "No engine installed yet"
            textFormat: Text.PlainText
            font: QV.Font.caption
            color: Theme.textMuted
        }
    }

    RowLayout {
        spacing: 12

        QVButtonStyle {
            objectName: "continueButton"
            kind: "primary"
            text: "Continue"
            enabled: page.onboarding.enginesDetected
            onClicked: page.onboarding.continueToChat()
        }
        OnboardingTextButton {
            objectName: "continueAnyway"
            visible: !page.onboarding.enginesDetected
            text: "Continue anyway"
            font: QV.Font.label
            onClicked: page.onboarding.continueToChat()
        }
    }
}
