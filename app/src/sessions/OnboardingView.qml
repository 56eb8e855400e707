import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Ormiva

// The first-run onboarding, the window's whole content while it runs: a header with Back and
// the progress dots above one page at a time (folder, engines, first chat). Its logic is the
// Onboarding object's; a fresh view starts on the folder page.
FocusScope {
    id: view

    required property CoreClient client
    required property LaneStore store
    required property AppSettings settings
    // Shows the folder panel: anything with open(), accepted() and selectedFolder; the
    // toolkit's own is made the first time it is asked for, so the dialogs module loads then.
    property var folderPanel: null
    readonly property Onboarding onboarding: flow

    // The onboarding is over; the window takes its normal content back.
    signal finished()

    objectName: "onboardingView"
    focus: true
    Component.onCompleted: forceActiveFocus()

    Onboarding {
        id: flow
        client: view.client
        store: view.store
        settings: view.settings
        onFolderPanelRequested: {
            if (!view.folderPanel)
                view.folderPanel = Qt.createComponent("qrc:/Ormiva/FolderPanel.qml")
                    .createObject(view, { currentFolder: flow.panelFolder() })
            view.folderPanel.open()
        }
        onFinished: view.finished()
        onStepChanged: Qt.callLater(view.focusPage)
    }

    Connections {
        target: view.folderPanel
        function onAccepted() { flow.openFolder(view.folderPanel.selectedFolder) }
    }

    // The new page's prompt field takes the keyboard when it has one, else the view does.
    function focusPage() {
        if (!(pages.item && pages.item.takeFocus && pages.item.takeFocus()))
            view.forceActiveFocus()
    }

    // Return presses each page's default button.
    Keys.onReturnPressed: pressDefault()
    Keys.onEnterPressed: pressDefault()
    function pressDefault() {
        if (flow.stepName === "folder")
            flow.pickFolder()
        else if (flow.stepName === "engines" && flow.enginesDetected)
            flow.continueToChat()
        else if (flow.stepName === "chat" && pages.item)
            pages.item.defaultAction()
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.surface0
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "onboardingHeader"
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.preferredHeight: 44
            spacing: 0

            Item {
                Layout.preferredWidth: 72
                Layout.preferredHeight: 26

                T.AbstractButton {
                    id: backButton
                    objectName: "backButton"
                    enabled: flow.stepName !== "folder"
                    opacity: enabled ? 1 : 0
                    hoverEnabled: true
                    leftPadding: 8
                    rightPadding: 8
                    implicitWidth: implicitContentWidth + leftPadding + rightPadding
                    implicitHeight: 26
                    Accessible.name: "Back"
                    onClicked: flow.back()

                    contentItem: Row {
                        spacing: 4
                        QVIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "chevron.left"
                            size: 11
                            color: Theme.textMuted
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Back"
                            textFormat: Text.PlainText
                            font: QV.Font.label
                            color: Theme.textMuted
                        }
                    }
                    background: Rectangle {
                        radius: 6
                        color: Theme.surface3
                    }
                    ControlFocus { radius: 6 }
                }
            }

            Item { Layout.fillWidth: true }

            Row {
                objectName: "progressDots"
                spacing: 4
                Accessible.role: Accessible.ProgressBar
                Accessible.name: flow.progressLabel

                Repeater {
                    model: view.onboarding.stepCount
                    Rectangle {
                        required property int index
                        readonly property int stepNumber: index + 1
                        width: stepNumber === view.onboarding.step ? 18 : 6
                        height: 6
                        radius: 3
                        color: stepNumber < view.onboarding.step ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.45)
                             : stepNumber === view.onboarding.step ? Theme.accent : Theme.surface3
                    }
                }
            }

            Item { Layout.fillWidth: true }

            // Balances the Back slot, so the dots sit in the middle.
            Item {
                Layout.preferredWidth: 72
                Layout.preferredHeight: 30
                Accessible.ignored: true
            }
        }

        Flickable {
            id: scroller
            objectName: "onboardingScroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: Math.max(height, pageBox.height)
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: PaneScrollBar {}

            // At most 720 points wide with its insets, centred; a short page sits mid-window.
            Item {
                id: pageBox
                width: Math.min(720, scroller.width)
                height: pages.implicitHeight + 48
                x: (scroller.width - width) / 2
                y: Math.max(0, (scroller.height - height) / 2)

                Loader {
                    id: pages
                    objectName: "onboardingStepPage"
                    x: 32
                    y: 24
                    width: pageBox.width - 64
                    // A step change replaces the page as a whole.
                    sourceComponent: flow.stepName === "folder" ? folderPage
                                   : flow.stepName === "engines" ? enginesPage : chatPage
                }
            }
        }
    }

    Component {
        id: folderPage
        OnboardingFolderPage { onboarding: flow }
    }
    Component {
        id: enginesPage
        OnboardingEnginesPage {
            onboarding: flow
            client: view.client
        }
    }
    Component {
        id: chatPage
        OnboardingChatPage { onboarding: flow }
    }
}
