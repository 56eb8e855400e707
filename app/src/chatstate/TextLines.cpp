#include "chatstate/TextLines.h"

#include <algorithm>

// A line feed always stands as a character of its own, except right after a carriage return
// (the two make one): no need to find every character boundary of a long output.
QList<QStringView> piecesBetweenLineFeeds(QStringView text) {
    QList<QStringView> pieces;
    qsizetype start = 0;
    for (qsizetype at = text.indexOf(u'\n'); at >= 0; at = text.indexOf(u'\n', at + 1)) {
        if (at > 0 && text[at - 1] == u'\r') continue;
        pieces.append(text.sliced(start, at - start));
        start = at + 1;
    }
    pieces.append(text.sliced(start));
    return pieces;
}

int editedLineCount(QStringView text) {
    if (text.isEmpty()) return 0;
    return int(text.count(u'\n')) + (text.endsWith(u'\n') ? 0 : 1);
}

QString withoutTerminalEscapes(const QString& text) {
    constexpr char16_t escape = 0x1B;
    if (!text.contains(QChar(escape))) return text;
    QString shown;
    shown.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype at = 0; at < size;) {
        if (text[at] != QChar(escape)) {
            shown.append(text[at++]);
            continue;
        }
        if (++at >= size) break;
        const char16_t kind = text[at].unicode();
        if (kind == u'[') {
            // Control sequence: parameters and intermediates up to one final character.
            ++at;
            while (at < size && text[at].unicode() >= 0x20 && text[at].unicode() <= 0x3F) ++at;
            if (at < size && text[at].unicode() >= 0x40 && text[at].unicode() <= 0x7E) ++at;
        } else if (kind == u']' || kind == u'P' || kind == u'X' || kind == u'^' || kind == u'_') {
            // A string (title, link, device control) ended by BEL or ESC \.
            ++at;
            while (at < size && text[at] != QChar(0x07) &&
                   !(text[at] == QChar(escape) && at + 1 < size && text[at + 1] == u'\\'))
                ++at;
            at = std::min(size, at + (at < size && text[at] == QChar(0x07) ? 1 : 2));
        } else {
            // Any other escape: intermediates, then one final character.
            while (at < size && text[at].unicode() >= 0x20 && text[at].unicode() <= 0x2F) ++at;
            if (at < size && text[at].unicode() >= 0x30 && text[at].unicode() <= 0x7E) ++at;
        }
    }
    return shown;
}

bool containsWhiteSpace(QStringView text) {
    return std::any_of(text.begin(), text.end(), [](QChar unit) { return unit.isSpace(); });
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
