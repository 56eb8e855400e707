import QtQuick
import Ormiva

// One message of the user in a bubble at the trailing edge, at most 560 points wide. A
// long message is cut to eight lines behind "Show more"; a worker brief is marked "Brief".
// A fleet seat's first message shows its task, the coordination text folded below it.
Item {
    id: userBubble

    property string text
    property bool compact: false
    property bool expanded: false
    property bool coordinationShown: false
    readonly property var fleet: TranscriptText.fleetMessage(text)
    readonly property bool isFleet: fleet.task !== undefined
    readonly property string shownText: isFleet ? fleet.task : text
    // The rendered message's height once known; until then the text's length decides.
    property real measuredHeight: -1

    readonly property real previewHeight: TranscriptText.previewHeight(compact)
    readonly property bool isLong: measuredHeight < 0 ? TranscriptText.looksLong(shownText)
                                                      : measuredHeight > previewHeight + 0.5

    implicitHeight: bubble.height

    // The widest line of the message, measured by the renderer that draws it, so a short
    // message gets a small bubble and stays on one line.
    InlineText {
        id: natural
        visible: false
        Accessible.ignored: true
        wrapMode: TextEdit.NoWrap
        source: userBubble.shownText
        font: userBubble.compact ? QV.Font.transcriptCompact : QV.Font.transcript
    }

    Rectangle {
        id: bubble
        objectName: "userBubble"
        anchors.right: parent.right
        // Room for the fleet's button, and for its coordination lines once they are shown.
        width: userBubble.isFleet && userBubble.coordinationShown
               ? Math.min(560, userBubble.width)
               : Math.min(560, userBubble.width,
                          Math.max(Math.ceil(natural.implicitWidth), userBubble.isFleet ? 180 : 0) + 32)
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
                    text: userBubble.shownText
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

            QVButtonStyle {
                objectName: "fleetCoordinationButton"
                visible: userBubble.isFleet
                kind: "secondary"
                small: true
                text: userBubble.coordinationShown ? "Hide fleet coordination" : "Fleet coordination"
                onClicked: userBubble.coordinationShown = !userBubble.coordinationShown
            }

            // Line by line as the engine received it.
            Text {
                objectName: "fleetCoordination"
                visible: userBubble.isFleet && userBubble.coordinationShown
                width: parent.width
                text: userBubble.isFleet ? userBubble.fleet.coordination : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: QV.Font.monoSmall
                color: Theme.textMuted
            }
        }
    }
}
