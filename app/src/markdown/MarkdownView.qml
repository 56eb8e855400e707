import QtQuick
import Ormiva

// The one markdown renderer: the blocks of `text` one under the other. Blocks
// are identified by position, so while an answer streams the blocks above the
// growing end keep their views.
BlockColumn {
    id: view

    property string text
    // A growing text to follow by its additions instead of `text`.
    property GrowingText growing: null
    readonly property bool empty: repeater.count === 0
    property bool compact: false
    property bool smallHeadings: false
    property bool toolOutput: false

    readonly property font bodyFont: toolOutput ? QV.Font.transcriptMuted
                                                : compact ? QV.Font.transcriptCompact : QV.Font.transcript
    readonly property real bodyLineSpacing: compact || smallHeadings ? 2
                                                                     : blocks.comfortableLineSpacing(QV.Font.transcript)

    function headingSize(level) {
        if (toolOutput)
            return 13.5
        const sizes = compact ? [18, 16, 14.5] : [20, 17, 15.5]
        return sizes[Math.min(level - 1 + (smallHeadings ? 1 : 0), 2)]
    }

    spacing: toolOutput ? 8 : compact || smallHeadings ? 6 : 10

    MarkdownBlockModel {
        id: blocks
        text: view.text
        growing: view.growing
    }

    Repeater {
        id: repeater
        model: blocks

        Item {
            id: block

            required property int index
            required property string kind
            required property var level
            required property var text
            required property var items
            required property var ordered
            required property var language
            required property var code
            required property var header
            required property var rows
            required property bool continued

            readonly property real spaceAbove: {
                // A later part of a long paragraph joins the part before it.
                if (continued)
                    return -view.spacing
                if (kind !== "heading")
                    return kind === "quote" ? 2 : kind === "rule" ? 4 : 0
                if (view.compact || view.smallHeadings)
                    return level <= 2 ? 8 : 2
                return index === 0 ? 18 : 8
            }
            readonly property real spaceBelow: kind === "quote" ? 2 : kind === "rule" ? 4 : 0
            // Set once the block came into the window's area. A paragraph is laid out only then:
            // the parts of a long answer that stream past unseen cost their text alone.
            property bool reached: false
            readonly property bool deferred: kind === "paragraph" && !reached

            width: view.width
            implicitHeight: spaceAbove + (loader.item ? loader.item.implicitHeight
                                                      : deferred ? blocks.paragraphHeight(text, view.bodyFont,
                                                                                          view.bodyLineSpacing, width)
                                                                 : 0) + spaceBelow

            Loader {
                id: loader
                y: block.spaceAbove
                width: parent.width
                active: !block.deferred
                sourceComponent: ({
                    heading: headingBlock,
                    paragraph: paragraphBlock,
                    bullets: bulletsBlock,
                    code: codeBlock,
                    quote: quoteBlock,
                    table: tableBlock,
                    rule: ruleBlock
                })[block.kind]
            }

            Component {
                id: headingBlock
                InlineText {
                    source: block.text
                    font: Qt.font({
                        family: QV.Font.transcript.family,
                        pointSize: QV.Font.transcript.pointSize * view.headingSize(block.level) / 15.5,
                        weight: Font.DemiBold
                    })
                    color: Theme.text
                }
            }

            Component {
                id: paragraphBlock
                Item {
                    implicitHeight: paragraph.implicitHeight
                    InlineText {
                        id: paragraph
                        width: parent.width
                        source: block.text
                        font: view.bodyFont
                        color: Theme.text
                        lineSpacing: view.bodyLineSpacing
                    }
                }
            }

            Component {
                id: bulletsBlock
                Column {
                    spacing: view.compact ? 2 : 4

                    Repeater {
                        model: block.items.length

                        Column {
                            id: entry
                            required property int index
                            readonly property var item: block.items[index]
                            width: parent.width

                            Item {
                                width: parent.width
                                implicitHeight: Math.max(itemText.implicitHeight, marker.implicitHeight)

                                Text {
                                    id: marker
                                    // Aligned on the item's first baseline.
                                    y: itemText.baselineOffset - baselineOffset
                                    width: Math.max(block.ordered ? 18 : 10, implicitWidth)
                                    horizontalAlignment: Text.AlignRight
                                    text: block.ordered ? (entry.index + 1) + "." : "\u2022"
                                    textFormat: Text.PlainText
                                    font: view.bodyFont
                                    color: Theme.textMuted
                                }

                                InlineText {
                                    id: itemText
                                    x: marker.width + 8
                                    width: parent.width - x
                                    source: entry.item.text
                                    font: view.bodyFont
                                    color: Theme.text
                                    lineSpacing: view.bodyLineSpacing
                                }
                            }

                            // The nested list is a markdown view of its own, with its own cache.
                            Loader {
                                x: 10
                                width: parent.width - 10
                                active: entry.item.children !== ""
                                source: "MarkdownView.qml"
                                onLoaded: {
                                    item.width = Qt.binding(() => width)
                                    item.text = Qt.binding(() => entry.item.children)
                                    item.compact = Qt.binding(() => view.compact)
                                    item.smallHeadings = Qt.binding(() => view.smallHeadings)
                                    item.toolOutput = Qt.binding(() => view.toolOutput)
                                }
                            }
                        }
                    }
                }
            }

            Component {
                id: codeBlock
                CodeBlock {
                    language: block.language
                    code: block.code
                }
            }

            Component {
                id: quoteBlock
                Item {
                    implicitHeight: quoteText.implicitHeight

                    Rectangle {
                        width: 2
                        height: quoteText.implicitHeight
                        radius: 1
                        color: Theme.border
                    }

                    InlineText {
                        id: quoteText
                        x: 2 + 12
                        width: parent.width - x
                        source: block.text
                        font: view.bodyFont
                        color: Theme.textMuted
                        lineSpacing: view.compact ? 3 : view.smallHeadings ? 2 : view.bodyLineSpacing
                    }
                }
            }

            Component {
                id: tableBlock
                MarkdownTable {
                    header: block.header
                    rows: block.rows
                }
            }

            Component {
                id: ruleBlock
                Rectangle {
                    implicitHeight: 1
                    color: Theme.border
                }
            }
        }
    }
}
