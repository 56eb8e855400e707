/*
 * Picks the part of a tool output that is drawn while folded, and words the control that unfolds
 * it. foldedLines() cuts by lines and shownText() then by characters, marking that second cut with
 * "…". foldTitle() applies the same limits, so the control is offered when text is hidden; a
 * change to one must be made to the other.
 */
#include "transcript/ToolResultFold.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

using Format = ToolResultPresentation::Format;

int ToolResultFold::limit(Format format) { return format == Format::markdown ? 300 : 12; }

int ToolResultFold::lineCount(const QString& text) { return int(text.count(QLatin1Char('\n'))) + 1; }

namespace {

bool fromStart(Format format) { return format == Format::json || format == Format::markdown; }

qsizetype characterLimit(Format format) {
    return format == Format::markdown ? ToolResultFold::shownMarkdownCharacters : ToolResultFold::shownCharacters;
}

// The folded lines: the first or the last `limit` of them, looked for only as far as one
// character past what is drawn, which tells that they are cut (an output of one huge line
// would otherwise be read whole at each fold).
QStringView foldedLines(QStringView text, Format format) {
    const int shown = ToolResultFold::limit(format);
    // The one extra character is what cut() looks for, so a result longer than the limit is
    // exactly one character longer.
    const qsizetype reach = std::min(text.size(), characterLimit(format) + 1);
    if (fromStart(format)) {
        const QStringView head = text.first(reach);
        qsizetype end = -1;
        for (int line = 0; line < shown; ++line) {
            end = head.indexOf(u'\n', end + 1);
            if (end < 0) return head;
        }
        return head.first(end);
    }
    const QStringView tail = text.last(reach);
    qsizetype start = tail.size();
    for (int line = 0; line < shown; ++line) {
        // lastIndexOf() takes -1 as the last character, so a line feed found at 0 has to end the
        // search here. With 12 lines there are only 11 feeds and the whole tail is returned; with
        // 13 the twelfth feed from the end drops the first line.
        start = start > 0 ? tail.lastIndexOf(u'\n', start - 1) : -1;
        if (start < 0) return tail;
    }
    return tail.sliced(start + 1);
}

bool cut(QStringView lines, Format format) { return lines.size() > characterLimit(format); }

}  // namespace

QString ToolResultFold::shownText(const QString& text, Format format, bool showAll) {
    if (showAll) return text;
    const QStringView lines = foldedLines(text, format);
    if (!cut(lines, format)) return lines.size() == text.size() ? text : lines.toString();
    // Never between the two halves of a surrogate pair.
    if (fromStart(format)) {
        qsizetype end = characterLimit(format);
        // Stepping back leaves out the whole pair, so 1,499 units are drawn instead of 1,500. At
        // the other end the start moves forward for the same reason.
        if (lines[end].isLowSurrogate()) --end;
        return lines.first(end).toString() + QStringLiteral("…");
    }
    qsizetype start = lines.size() - characterLimit(format);
    if (lines[start].isLowSurrogate()) ++start;
    return QStringLiteral("…") + lines.sliced(start).toString();
}

std::optional<QString> ToolResultFold::foldTitle(const ToolResultPresentation& rendered, bool showAll) {
    if (rendered.format == Format::results) {
        if (rendered.items.size() <= shownResults) return std::nullopt;
        if (showAll) return QStringLiteral("Show less");
        return QStringLiteral("%1 more").arg(rendered.items.size() - shownResults);
    }
    const int lines = lineCount(rendered.text);
    // Few lines are not enough: a single line of 5,000 characters is still cut and gets "Show all
    // (1 line)".
    if (lines <= limit(rendered.format) && !cut(foldedLines(rendered.text, rendered.format), rendered.format))
        return std::nullopt;
    if (showAll) return QStringLiteral("Show less");
    return lines == 1 ? QStringLiteral("Show all (1 line)") : QStringLiteral("Show all (%1 lines)").arg(lines);
}

QList<ToolResultFold::JsonSpan> ToolResultFold::jsonSpans(const QString& text) {
    // The colon is captured only after a key. In {"a": "b"} the key's span starts at 1 with length
    // 4, colon included, and the value's starts at 6 with length 3. Escaped quotes do not end a
    // string.
    static const QRegularExpression literal(QStringLiteral(R"("(?:\\.|[^"\\])*"\s*(:)?)"));
    QList<JsonSpan> spans;
    for (auto it = literal.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        spans.append({match.capturedStart(), match.capturedLength(), match.capturedStart(1) >= 0});
    }
    return spans;
}
