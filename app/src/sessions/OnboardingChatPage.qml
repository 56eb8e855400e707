import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// The onboarding's last page: the first prompt for the default engine in the chosen folder,
// or, when no chat can start, what is missing and a way out.
ColumnLayout {
    id: page

    required property Onboarding onboarding

    // Return on the page outside the prompt field.
    function defaultAction() {
        if (!onboarding.chatPossible) onboarding.finish()
    }

    function takeFocus() {
        if (!promptCard.visible) return false
        editor.forceActiveFocus()
        return true
    }

    spacing: 24

    OnboardingHeading {
        title: page.onboarding.chatPossible ? "Your first chat" : "Almost there"
        subtitle: page.onboarding.chatPossible
                  ? "Ask " + page.onboarding.defaultEngineName + " something about " + page.onboarding.workspaceName
                    + ". It runs inside the folder; approvals show up above the composer"
                  : page.onboarding.workspaceName !== ""
                    ? "No installed engine can chat yet. Install one from Settings → Engines, then press Ctrl+N for a chat; terminal-only engines run in Code mode"
                    : "No folder is open yet. Add one from the sidebar whenever you are ready"
    }

    Rectangle {
        id: promptCard
        objectName: "promptCard"
        visible: page.onboarding.chatPossible
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight + 24
        radius: 10
        color: Theme.surface3
        onVisibleChanged: if (visible) editor.forceActiveFocus()

        ColumnLayout {
            id: card
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 8

            Item {
                Layout.fillWidth: true
                implicitHeight: Math.min(Math.max(editor.contentHeight, 2 * metrics.lineSpacing),
                                         8 * metrics.lineSpacing)

                FontMetrics { id: metrics; font: QV.Font.transcript }

                Text {
                    objectName: "promptPlaceholder"
                    y: 2
                    visible: page.onboarding.prompt.length === 0
                    text: "Ask " + page.onboarding.defaultEngineName + " about " + page.onboarding.workspaceName
                    textFormat: Text.PlainText
                    font: QV.Font.transcript
                    color: Theme.textMuted
                }

                Flickable {
                    id: scroller
                    anchors.fill: parent
                    contentWidth: width
                    contentHeight: editor.contentHeight
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true
                    ScrollBar.vertical: PaneScrollBar {}

                    TextEdit {
                        id: editor
                        objectName: "promptField"
                        width: scroller.width
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        font: QV.Font.transcript
                        color: Theme.text
                        selectionColor: Theme.accentSoft
                        selectedTextColor: Theme.text
                        selectByMouse: true
                        Accessible.name: "First prompt"
                        // The kept prompt comes back with the cursor after it, and the field
                        // takes the keyboard whenever the card shows.
                        Component.onCompleted: {
                            text = page.onboarding.prompt
                            cursorPosition = length
                            if (promptCard.visible) forceActiveFocus()
                        }
                        onTextChanged: page.onboarding.prompt = text
                        onCursorRectangleChanged: {
                            if (cursorRectangle.y < scroller.contentY)
                                scroller.contentY = cursorRectangle.y
                            else if (cursorRectangle.y + cursorRectangle.height > scroller.contentY + scroller.height)
                                scroller.contentY = cursorRectangle.y + cursorRectangle.height - scroller.height
                        }

                        // Return sends; Shift+Return breaks the line.
                        function keyReturn(event) {
                            if (event.modifiers & Qt.ShiftModifier) {
                                editor.remove(editor.selectionStart, editor.selectionEnd)
                                editor.insert(editor.cursorPosition, "\n")
                            } else {
                                page.onboarding.startChat()
                            }
                            event.accepted = true
                        }
                        Keys.onReturnPressed: event => keyReturn(event)
                        Keys.onEnterPressed: event => keyReturn(event)
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 4

                ComposerPill {
                    objectName: "enginePill"
                    icon: page.onboarding.defaultEngineSymbol
                    text: page.onboarding.defaultEngineName
                    active: true
                }
                ComposerPill {
                    objectName: "folderPill"
                    icon: "folder"
                    text: page.onboarding.workspaceName
                }
                Item { Layout.fillWidth: true }
                Text {
                    text: "↩ to send"
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
                QVButtonStyle {
                    objectName: "startChatButton"
                    kind: "primary"
                    text: "Start chat"
                    enabled: page.onboarding.canSend
                    onClicked: page.onboarding.startChat()
                }
            }
        }
    }

    OnboardingTextButton {
        objectName: "skipButton"
        visible: page.onboarding.chatPossible
        text: "Skip"
        onClicked: page.onboarding.finish()
    }

    QVButtonStyle {
        objectName: "finishButton"
        visible: !page.onboarding.chatPossible
        kind: "primary"
        text: "Finish"
        onClicked: page.onboarding.finish()
    }
}
