import QtQuick
import QtQuick.Controls
import Ormiva

// A markdown text of any length, such as an agent's brief: its parts (MarkdownParts) in a list
// that makes and lays out only the parts in view. A text taller than `maximumHeight` scrolls in a
// box of its own; a shorter one shows whole, as a markdown view would.
ListView {
    id: view

    property string text
    property real maximumHeight: 560

    implicitHeight: Math.min(contentHeight, maximumHeight)
    interactive: contentHeight > height
    clip: interactive
    boundsBehavior: Flickable.StopAtBounds
    // Parts are made as they come into view, none ahead of it.
    cacheBuffer: 0
    spacing: 10
    // Parts wait for the list's width: made before it, each would be estimated a line tall, and
    // the list would make and lay out many more parts than fill it.
    model: width > 0 ? parts : null
    // Until its blocks are placed, a part holds the height its text is estimated to take: the
    // list makes only as many parts as fill the view.
    delegate: Item {
        id: part
        required property string text
        width: ListView.view.width
        implicitHeight: markdown.implicitHeight > 0 ? markdown.implicitHeight
                                                    : parts.estimatedHeight(text, QV.Font.transcript, width)
        MarkdownView {
            id: markdown
            width: parent.width
            text: part.text
        }
    }

    MarkdownParts {
        id: parts
        text: view.text
    }

    // The list fills its view each time it moves, but not again for a move made while it fills:
    // taken to its end, it makes the last part, finds it shorter than estimated and comes back to
    // the end, and would leave most of the box empty above that part. A view with a gap fills
    // once more, by a move of a pixel and back.
    function fillView() {
        if (count === 0 || moving)
            return
        const x = width / 2
        const gapAt = y => itemAt(x, y) === null && itemAt(x, y - spacing) === null && itemAt(x, y + spacing) === null
        const top = Math.max(contentY, originY)
        const bottom = Math.min(contentY + height, originY + contentHeight)
        if (bottom <= top || (!gapAt(top + 1) && !gapAt(bottom - 1)))
            return
        contentY = top - 1
        contentY = top
    }
    onContentYChanged: Qt.callLater(fillView)
    onContentHeightChanged: Qt.callLater(fillView)
    onOriginYChanged: Qt.callLater(fillView)
    onMovementEnded: Qt.callLater(fillView)

    ScrollBar.vertical: PaneScrollBar {}
}
