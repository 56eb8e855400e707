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

    ScrollBar.vertical: PaneScrollBar {}
}
