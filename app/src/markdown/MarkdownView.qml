import QtQuick
import Ormiva

// The one markdown renderer: the blocks of `text` one under the other. Blocks
// are identified by position, so while an answer streams the blocks above the
// growing end keep their views. A block is laid out once it comes into the window's
// area, holding an estimated height until then, and the parts of a long block are drawn
// joined: a paragraph's or quote's part goes on from where the part before it ends.
BlockColumn {
    id: view

    // Straight into the block model: a text kept here too would pass each new whole text
    // through the script engine, whose collections grow with the answer.
    property alias text: blocks.text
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
    readonly property real quoteLineSpacing: compact ? 3 : smallHeadings ? 2 : bodyLineSpacing
    readonly property real listSpacing: compact ? 2 : 4
    readonly property font codeFont: Qt.font({
        family: QV.Font.mono.family,
        pointSize: QV.Font.mono.pointSize * 12.5 / 12
    })
    readonly property font cellFont: Qt.font({
        family: QV.Font.body.family,
        pointSize: QV.Font.body.pointSize * 13 / 12.5
    })

    function headingSize(level) {
        if (toolOutput)
            return 13.5
        const sizes = compact ? [18, 16, 14.5] : [20, 17, 15.5]
        return sizes[Math.min(level - 1 + (smallHeadings ? 1 : 0), 2)]
    }

    function headingFont(level) {
        return Qt.font({
            family: QV.Font.transcript.family,
            pointSize: QV.Font.transcript.pointSize * headingSize(level) / 15.5,
            weight: Font.DemiBold
        })
    }

    // The height a block not laid out yet holds.
    function estimate(block) {
        switch (block.kind) {
        case "heading":
            return blocks.paragraphHeight(block.text, headingFont(block.level), 0, block.width)
        case "paragraph":
            return blocks.paragraphHeight(block.text, bodyFont, bodyLineSpacing, block.width)
        case "quote":
            return blocks.paragraphHeight(block.text, bodyFont, quoteLineSpacing, block.width - 14)
        case "bullets":
            return void block.items, blocks.listHeight(block.index, bodyFont, bodyLineSpacing, block.width,
                                                       listSpacing)
        case "code":
            return void block.codeLines, blocks.codeHeight(block.index, codeFont, 3)
        case "table":
            return void block.rows, blocks.tableHeight(block.index, cellFont, QV.Font.bodySemibold)
        }
        return 0
    }

    spacing: toolOutput ? 8 : compact || smallHeadings ? 6 : 10

    MarkdownBlockModel {
        id: blocks
        growing: view.growing
    }

    // The space between the words on either side of two joined parts.
    FontMetrics {
        id: bodyMetrics
        font: view.bodyFont
    }

    Repeater {
        id: repeater
        model: blocks

        // Each block knows the one before it: a later part of a long block joins it.
        onItemAdded: (index, item) => {
            item.previous = index > 0 ? itemAt(index - 1) : null
            const next = itemAt(index + 1)
            if (next)
                next.previous = item
        }

        Item {
            id: block

            required property int index
            required property string kind
            required property int level
            required property string text
            required property var items
            required property string language
            required property GrowingText codeText
            required property var header
            required property var rows
            required property MarkdownTableColumns columns
            required property bool continued
            required property bool glued
            property Item previous: null
            // Changes as a code block's code grows, for its estimated height.
            property int codeLines: 0

            // The text item of a paragraph or a quote once laid out, which a later part joins.
            readonly property Item inlineText: loader.item ? loader.item.inlineText ?? null : null
            // Laid out, the block's content takes its height; given up again far from the window,
            // it holds the height it had, while its width and text stay as they were.
            readonly property real contentHeight: loader.item ? loader.item.implicitHeight
                                                  : heldWidth === width ? heldHeight
                                                  : deferred ? view.estimate(block) : 0
            property real heldHeight: 0
            property real heldWidth: -1
            onContentHeightChanged: {
                if (loader.item) {
                    heldHeight = contentHeight
                    heldWidth = width
                }
            }
            onWidthChanged: {
                if (loader.item) {
                    heldHeight = contentHeight
                    heldWidth = width
                }
            }
            onTextChanged: heldWidth = -1
            onItemsChanged: heldWidth = -1
            onRowsChanged: heldWidth = -1

            // A later part of a paragraph or a quote begins right after the last word of the part
            // before, on its last line, when its first word fits there. A part away from the
            // window keeps where it began until it is seen again, so that laying out one part
            // above many others moves only those in view.
            readonly property bool joinable: continued && (kind === "paragraph" || kind === "quote")
                                             && previous !== null && previous.kind === kind
                                             && previous.inlineText !== null
            readonly property real joinAt: joinable ? previous.inlineText.lastLineEnd
                                                      + (glued ? 0 : bodyMetrics.advanceWidth(" ")) : 0
            property real indent: 0
            readonly property bool joinsLine: joinable && inlineText !== null && inlineText.joinsFirstLine
            function applyJoin() {
                if (visible)
                    indent = joinAt
            }
            onJoinAtChanged: applyJoin()
            onVisibleChanged: applyJoin()
            Component.onCompleted: applyJoin()

            readonly property real spaceAbove: {
                if (continued || kind !== "heading")
                    return continued ? 0 : kind === "quote" ? 2 : kind === "rule" ? 4 : 0
                if (view.compact || view.smallHeadings)
                    return level <= 2 ? 8 : 2
                return index === 0 ? 18 : 8
            }
            readonly property real spaceBelow: kind === "quote" ? 2 : kind === "rule" ? 4 : 0
            // How far the block is drawn over the one before, by the column: a later part of a
            // long block goes on right under the part before, or on its last line.
            readonly property real pullUp: {
                if (!continued || previous === null)
                    return 0
                const gap = kind === "bullets" ? view.listSpacing : 0
                const shared = joinsLine ? previous.contentHeight - previous.inlineText.lastLineTop : 0
                return view.spacing + previous.spaceBelow - gap + shared
            }
            // Set while the block is near the window's area (see BlockColumn). A block is laid out
            // only then: the parts of a long answer away from the window cost their text alone.
            property bool reached: false
            readonly property bool deferred: kind !== "rule" && !reached

            width: view.width
            implicitHeight: spaceAbove + contentHeight + spaceBelow

            Connections {
                target: block.codeText
                enabled: block.kind === "code" && block.deferred
                function onAppended() {
                    block.codeLines++
                    block.heldWidth = -1
                }
                function onChanged() {
                    block.codeLines++
                    block.heldWidth = -1
                }
            }

            Loader {
                id: loader
                y: block.spaceAbove
                width: parent.width
                active: !block.deferred
                // Only the kind's own component is touched, and only once the block is laid out:
                // every block of a long answer holds its components, and each touched one stays
                // with the block for the collector to visit.
                sourceComponent: {
                    if (block.deferred)
                        return null
                    switch (block.kind) {
                    case "heading":
                        return headingBlock
                    case "paragraph":
                        return paragraphBlock
                    case "bullets":
                        return bulletsBlock
                    case "code":
                        return codeBlock
                    case "quote":
                        return quoteBlock
                    case "table":
                        return tableBlock
                    }
                    return ruleBlock
                }
            }

            Component {
                id: headingBlock
                InlineText {
                    source: block.text
                    font: view.headingFont(block.level)
                    color: Theme.text
                }
            }

            Component {
                id: paragraphBlock
                Item {
                    readonly property Item inlineText: paragraph
                    implicitHeight: paragraph.implicitHeight
                    InlineText {
                        id: paragraph
                        width: parent.width
                        source: block.text
                        font: view.bodyFont
                        color: Theme.text
                        lineSpacing: view.bodyLineSpacing
                        firstLineIndent: block.indent
                        breaksInsideWords: block.glued
                        measuresEnd: true
                    }
                }
            }

            // A list's items at their depths, each nested list numbered on its own, drawn by one
            // item: a long list streams in by whole parts, each of many items.
            Component {
                id: bulletsBlock
                MarkdownListItems {
                    objectName: "listItems"
                    height: implicitHeight
                    items: block.items
                    font: view.bodyFont
                    codeFont: QV.Font.transcriptCode
                    lineSpacing: view.bodyLineSpacing
                    itemSpacing: view.listSpacing
                    color: Theme.text
                    markerColor: Theme.textMuted
                    linkColor: Theme.accent
                    codeFill: Theme.surface2
                    selectionColor: Theme.accentSoft
                }
            }

            Component {
                id: codeBlock
                CodeBlock {
                    language: block.language
                    growing: block.codeText
                }
            }

            Component {
                id: quoteBlock
                Item {
                    readonly property Item inlineText: quoteText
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
                        lineSpacing: view.quoteLineSpacing
                        firstLineIndent: block.indent
                        breaksInsideWords: block.glued
                        measuresEnd: true
                    }
                }
            }

            Component {
                id: tableBlock
                MarkdownTable {
                    header: block.header
                    rows: block.rows
                    continued: block.continued
                    columns: block.columns
                    cellFont: view.cellFont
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
