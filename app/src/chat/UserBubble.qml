import QtQuick
import Ormiva

// One message of the user in a bubble at the trailing edge, at most 560 points wide. A
// long message is cut to eight lines behind "Show more"; a worker brief is marked "Brief".
Item {
    id: userBubble

    property string text
    property bool compact: false
    property bool expanded: false
    // The rendered message's height once known; until then the text's length decides.
    property real measuredHeight: -1

    readonly property real previewHeight: TranscriptText.previewHeight(compact)
    readonly property bool isLong: measuredHeight < 0 ? TranscriptText.looksLong(text)
                                                      : measuredHeight > previewHeight + 0.5

    implicitHeight: bubble.height

    // The widest line of the message, so a short message gets a small bubble.
    Text {
        id: natural
        visible: false
        text: userBubble.text
        textFormat: Text.PlainText
        font: userBubble.compact ? QV.Font.transcriptCompact : QV.Font.transcript
    }

    Rectangle {
        id: bubble
        objectName: "userBubble"
        anchors.right: parent.right
        width: Math.min(560, userBubble.width, Math.ceil(natural.implicitWidth) + 32)
        height: stack.implicitHeight + 24
        radius: 10
        color: Theme.surface3
        // In the light appearance the bubble and the page are nearly the same grey.
        border.width: Theme.dark ? 0 : 1
        border.color: Theme.border

        Column {
            id: stack
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 8

            Text {
                objectName: "briefCaption"
                visible: TranscriptText.isBrief(userBubble.text)
                text: "Brief"
                font: QV.Font.caption
                color: Theme.textMuted
            }

            Item {
                objectName: "bubbleText"
                width: parent.width
                height: userBubble.isLong && !userBubble.expanded ? Math.min(message.implicitHeight, userBubble.previewHeight)
                                                                  : message.implicitHeight
                clip: true

                MarkdownView {
                    id: message
                    width: parent.width
                    text: userBubble.text
                    compact: userBubble.compact
                    smallHeadings: true
                    onImplicitHeightChanged: if (implicitHeight > 0) userBubble.measuredHeight = implicitHeight
                }
            }

            QVButtonStyle {
                objectName: "showMoreButton"
                visible: userBubble.isLong
                kind: "secondary"
                small: true
                text: userBubble.expanded ? "Show less" : "Show more"
                onClicked: userBubble.expanded = !userBubble.expanded
            }
        }
    }
}
