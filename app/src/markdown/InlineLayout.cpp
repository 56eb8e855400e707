/*
 * Text is styled and shaped once, after which the caller lays out the lines and may then ask for
 * positions or draw. Everything rests on one numbering of characters: the ranges of code spans and
 * links, the cursor positions and the selection all index `text`, and the shaped string has the
 * same length. Before styling, or while there are no lines, the queries that need a line return an
 * empty or zero result.
 */
#include "markdown/InlineLayout.h"

#include "markdown/InlineTextContent.h"

#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>

void InlineLayout::style(const QString& markdown, InlineMarkdownCache& parsed, const QFont& font, const QColor& color,
                         const QFont& codeFont, const QColor& linkColor, const QTextOption& option) {
    source = markdown;
    // The ranges are rebuilt from nothing, so the same object can be styled again with other
    // markdown.
    text.clear();
    codeSpans.clear();
    links.clear();
    QList<QTextLayout::FormatRange> formats;
    for (const StyledTextWriter::Run& run :
         InlineTextContent::style(parsed.parsed(markdown), font, color, codeFont, linkColor)) {
        // A run starts where the text gathered so far ends, which makes its range valid in the
        // whole text.
        const int start = int(text.size());
        const int length = int(run.text.size());
        text += run.text;
        formats.append({start, length, run.format});
        if (run.format.hasProperty(StyledTextWriter::CodeSpanProperty)) codeSpans.append({start, length});
        if (run.format.isAnchor()) links.append({{start, length}, run.format.anchorHref()});
    }
    // A text layout breaks its lines at a line separator, as a document does at a line end.
    QString shaped = text;
    // One character replaces one, so a position in `text` is the same position in the layout.
    shaped.replace(u'\n', QChar::LineSeparator);
    layout = std::make_unique<QTextLayout>(shaped, font);
    layout->setTextOption(option);
    layout->setFormats(formats);
    layout->setCacheEnabled(true);
}

QTextLine InlineLayout::lineAt(qreal y) const {
    const int count = layout ? layout->lineCount() : 0;
    if (count == 0) return {};
    for (int i = 0; i < count - 1; ++i) {
        const QTextLine line = layout->lineAt(i);
        if (y < line.y() + line.height()) return line;
    }
    return layout->lineAt(count - 1);
}

int InlineLayout::cursorAt(QPointF point) const {
    const QTextLine line = lineAt(point.y());
    if (!line.isValid()) return 0;
    // Above the text is its start and below it its end, as a text field selects.
    if (point.y() < layout->lineAt(0).y()) return 0;
    // lineAt() returns the last line for points below it too, so the height has to be checked
    // here.
    if (point.y() >= line.y() + line.height() && line.lineNumber() == layout->lineCount() - 1) return int(text.size());
    if (point.x() <= line.x()) return line.textStart();
    return std::clamp(line.xToCursor(point.x(), QTextLine::CursorBetweenCharacters), 0, int(text.size()));
}

QRectF InlineLayout::cursorRect(int position) const {
    // The position is clamped to find a line even when it lies past the text's end.
    const QTextLine line =
        layout ? layout->lineForTextPosition(std::clamp(position, 0, int(text.size()))) : QTextLine();
    if (!line.isValid()) return {};
    return {line.cursorToX(position), line.y(), 1, line.height()};
}

QString InlineLayout::linkAt(QPointF point) const {
    if (links.isEmpty()) return {};
    const QTextLine line = lineAt(point.y());
    // lineAt() gives the nearest line even for a point outside it, so the point is checked against
    // the line's real extent. The natural width excludes the blank space after a short line, which
    // would otherwise act as part of a link.
    if (!line.isValid() || point.y() < line.y() || point.y() >= line.y() + line.height() || point.x() < line.x() ||
        point.x() > line.x() + line.naturalTextWidth())
        return {};
    // This asks for the character under the point, not the nearest gap, so the right half of a
    // link's last letter still counts as the link.
    const int at = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
    for (const auto& [range, href] : links)
        if (at >= range.first && at < range.first + range.second) return href;
    return {};
}

std::pair<int, int> InlineLayout::wordAt(int position) const {
    if (text.isEmpty()) return {0, 0};
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    // A position at the text's end is moved onto the last character, so it selects the last word:
    // in "ab cd", position 5 becomes 4 and gives {3, 5}. The result is a start and an end, unlike
    // the start and length in `codeSpans`.
    words.setPosition(std::min(position, int(text.size()) - 1));
    const int from = std::max(0, words.isAtBoundary() ? int(words.position()) : int(words.toPreviousBoundary()));
    words.setPosition(from);
    const int to = int(words.toNextBoundary());
    return {from, to < 0 ? int(text.size()) : to};
}

void InlineLayout::draw(QPainter* painter, QPointF origin, const QColor& codeFill, std::pair<int, int> selection,
                        const QColor& selectionColor, const QColor& selectedColor) const {
    if (!layout || text.isEmpty()) return;
    // The backgrounds are painted before the text, which would otherwise be covered.
    if (!codeSpans.isEmpty()) {
        painter->save();
        painter->setPen(Qt::NoPen);
        painter->setBrush(codeFill);
        painter->setRenderHint(QPainter::Antialiasing);
        for (const auto& [start, length] : codeSpans) {
            // A span that wraps gets a background on each of its lines.
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const int from = std::max(start, line.textStart());
                const int to = std::min(start + length, line.textStart() + line.textLength());
                if (from >= to) continue;
                const qreal left = line.cursorToX(from);
                const qreal right = line.cursorToX(to);
                painter->drawRoundedRect(
                    QRectF(origin.x() + left - 2, origin.y() + line.y(), right - left + 4, line.height()), 3, 3);
            }
        }
        painter->restore();
    }
    QList<QTextLayout::FormatRange> selected;
    if (selection.first != selection.second) {
        QTextCharFormat format;
        format.setBackground(selectionColor);
        format.setForeground(selectedColor);
        // A selection dragged backwards has its ends swapped: {9, 4} becomes start 4, length 5.
        const int from = std::min(selection.first, selection.second);
        selected.append({from, std::max(selection.first, selection.second) - from, format});
    }
    layout->draw(painter, origin, selected);
}
