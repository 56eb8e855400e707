/*
 * Decides how much of a tool result is shown while folded, and what the fold button says. Text is
 * folded by lines and result lists by entries. The text cut and the button title use the same
 * limit, so a title appears just when something is hidden or can be folded again.
 */
#include "chat/ToolResultFold.h"

#include <QRegularExpression>
#include <QStringList>

using Format = ToolResultPresentation::Format;

int ToolResultFold::limit(Format format) { return format == Format::markdown ? 300 : 12; }

// Matches the size of a split at line feeds, so an empty text counts as one line.
int ToolResultFold::lineCount(const QString& text) { return int(text.count(QLatin1Char('\n'))) + 1; }

QString ToolResultFold::shownText(const QString& text, Format format, bool showAll) {
    if (showAll) return text;
    const QStringList lines = text.split(QLatin1Char('\n'));
    const int shown = limit(format);
    if (lines.size() <= shown) return text;
    const bool fromStart = format == Format::json || format == Format::markdown;
    return (fromStart ? lines.first(shown) : lines.last(shown)).join(QLatin1Char('\n'));
}

std::optional<QString> ToolResultFold::foldTitle(const ToolResultPresentation& rendered, bool showAll) {
    if (rendered.format == Format::results) {
        if (rendered.items.size() <= shownResults) return std::nullopt;
        if (showAll) return QStringLiteral("Show less");
        return QStringLiteral("%1 more").arg(rendered.items.size() - shownResults);
    }
    const int lines = lineCount(rendered.text);
    if (lines <= limit(rendered.format)) return std::nullopt;
    if (showAll) return QStringLiteral("Show less");
    return QStringLiteral("Show all (%1 lines)").arg(lines);
}

QList<ToolResultFold::JsonSpan> ToolResultFold::jsonSpans(const QString& text) {
    // A backslash takes the next character with it, so an escaped quote does not end the string.
    // Group 1 takes part only when a colon follows, which marks a key: `"a": 1` gives start 0,
    // length 4, colon included.
    static const QRegularExpression literal(QStringLiteral(R"("(?:\\.|[^"\\])*"\s*(:)?)"));
    QList<JsonSpan> spans;
    for (auto it = literal.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        spans.append({match.capturedStart(), match.capturedLength(), match.capturedStart(1) >= 0});
    }
    return spans;
}
