/*
 * Small text helpers that split at line feeds, trim within a line and fence a block for Markdown.
 */
#include "chat/TextLines.h"

#include <algorithm>

#include "foundation/Graphemes.h"

// The pieces are views, not copies, so the text must outlive them. The last piece is appended even
// when empty: "a\n" gives "a" and "", and an empty text gives one empty piece.
QList<QStringView> piecesBetweenLineFeeds(QStringView text) {
    const Graphemes characters(text);
    QList<QStringView> pieces;
    qsizetype start = 0;
    for (qsizetype at = 0; at < characters.size(); ++at) {
        if (!characters.is(at, u'\n')) continue;
        pieces.append(characters.slice(start, at));
        start = at + 1;
    }
    pieces.append(characters.slice(start, characters.size()));
    return pieces;
}

bool isHorizontalSpace(QChar unit) {
    return unit == u' ' || unit == u'\t' || unit.category() == QChar::Separator_Space;
}

QString trimmedHorizontally(QStringView text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isHorizontalSpace(text[start])) ++start;
    while (end > start && isHorizontalSpace(text[end - 1])) --end;
    return text.sliced(start, end - start).toString();
}

QStringList fencedBlock(const QString& text, const QString& language) {
    // The fence must outgrow the longest backtick run in the text, or the content could close it:
    // a run of 3 gives a fence of 4, no run gives 3.
    qsizetype longest = 0;
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c == u'`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const QString fence(std::max<qsizetype>(3, longest + 1), QLatin1Char('`'));
    QStringList lines{fence + language};
    lines += text.split(QLatin1Char('\n'));
    lines.append(fence);
    return lines;
}
