/*
 * Reads a unified diff line by line into hunks and derives display rows and anchors from them on
 * demand. The counts in each hunk header, not the look of a line, decide where a hunk ends; text
 * outside hunks becomes metadata, from which the summary is made. Rows point into hunks_ by index,
 * so they are only meaningful with the parse that built them. rows() and anchors() fill the shared
 * memo, and anchors() goes through rows().
 */
#include "changes/ParsedDiff.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <algorithm>

#include "foundation/DesignFont.h"

namespace {

// A decimal integer with an optional sign and nothing else.
std::optional<qint64> decimal(QStringView text) {
    qsizetype start = text.startsWith(u'+') || text.startsWith(u'-') ? 1 : 0;
    // Refuses empty text and a lone sign. At most 18 digits pass, which fit a qint64, so the
    // conversion below can't overflow.
    if (start == text.size() || text.size() - start > 18) return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
    return text.toLongLong();
}

// The length in UTF-16 units of the code point at `at`.
qsizetype pointLength(QStringView text, qsizetype at) {
    // An unpaired surrogate counts as one unit, so a walk over malformed text still moves forward.
    return at + 1 < text.size() && text[at].isHighSurrogate() && text[at + 1].isLowSurrogate() ? 2 : 1;
}

struct Range {
    qint64 start = 0;
    qint64 count = 0;
};

// One range part of a hunk header ("-12,7", "+3"): its first character is dropped,
// whatever it is.
std::optional<Range> range(QStringView part) {
    // Drops a whole code point, so a surrogate pair isn't cut in half.
    const QStringView rest = part.mid(pointLength(part, 0));
    QList<QStringView> pieces;
    for (QStringView piece : rest.split(u','))
        if (!piece.isEmpty()) pieces.append(piece);
    if (pieces.isEmpty()) return std::nullopt;
    const std::optional<qint64> start = decimal(pieces[0]);
    if (!start) return std::nullopt;
    if (pieces.size() == 1) return Range{*start, 1};
    // An unreadable count becomes 0, so the header is still accepted but claims no lines for that
    // side.
    return Range{*start, decimal(pieces[1]).value_or(0)};
}

// Covers every Unicode space separator, the no-break space included, but not "\r" or "\n".
bool blank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString trimmedBlanks(QStringView text) {
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && blank(text[from])) ++from;
    while (to > from && blank(text[to - 1])) --to;
    return text.mid(from, to - from).toString();
}

// Tabs as four spaces, in one allocation.
QString expandedTabs(QStringView code) {
    const qsizetype tabs = code.count(u'\t');
    if (tabs == 0) return code.toString();
    // Each tab grows from one unit to four: "a\tb" needs 3 + 3 = 6. The buffer starts
    // uninitialised, so the loop must write exactly this many units.
    QString out(code.size() + 3 * tabs, Qt::Uninitialized);
    QChar* to = out.data();
    for (const QChar c : code) {
        if (c == u'\t') {
            std::fill_n(to, 4, u' ');
            to += 4;
        } else {
            *to++ = c;
        }
    }
    return out;
}

bool wide(char32_t c) {
    // This bound equals the start of the first range; a range added below it would never be
    // reached unless the bound moves too.
    if (c < 0x1100) return false;  // most code is ASCII: skip the table
    static constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x4DBF}, {0x4E00, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
        {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1F300, 0x1FAFF}, {0x20000, 0x3FFFD},
    };
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [c](const auto& r) { return c >= r.first && c <= r.second; });
}

// A mention of "binary" in any letter case outranks the rest. Otherwise rename and mode lines are
// kept in their order, and the result is empty if there are none.
QString summaryOf(const QStringList& metadata) {
    for (const QString& line : metadata)
        if (line.contains(QLatin1String("binary"), Qt::CaseInsensitive))
            return QStringLiteral("Binary file changed; text diff unavailable");
    QStringList kept;
    for (const QString& line : metadata)
        if (line.startsWith(QLatin1String("rename ")) || line.startsWith(QLatin1String("old mode")) ||
            line.startsWith(QLatin1String("new mode")))
            kept.append(line);
    return kept.join(QLatin1Char('\n'));
}

}  // namespace

ParsedDiff::ParsedDiff(DiffCacheKey key, const QString& text) : memo_(std::make_shared<Memo>()), key_(std::move(key)) {
    QStringList metadata;
    // The next line number on each side, and how many lines the current hunk still expects there.
    qint64 oldNext = 0, newNext = 0, oldLeft = 0, newLeft = 0;
    const QStringView all(text);
    // Using <= lets the piece after the last "\n" through, even when empty; start then becomes
    // size + 1 and the loop ends.
    for (qsizetype start = 0; start <= all.size();) {
        qsizetype stop = all.indexOf(u'\n', start);
        if (stop < 0) stop = all.size();
        const QStringView line = all.mid(start, stop - start);
        start = stop + 1;
        if (line.startsWith(u"@@ ")) {
            // The search starts past the opening "@@ " so that it can only find the closing mark.
            // Without one, the line falls through to the checks below.
            if (const qsizetype close = line.indexOf(u" @@", 3); close >= 0) {
                QList<QStringView> parts;
                // The closing mark is cut off first, so "@@ -12,7 +12,9 @@" gives exactly three
                // parts: "@@", "-12,7" and "+12,9".
                for (QStringView part : line.left(close).split(u' '))
                    if (!part.isEmpty()) parts.append(part);
                const std::optional<Range> oldRange = parts.size() == 3 ? range(parts[1]) : std::nullopt;
                const std::optional<Range> newRange = parts.size() == 3 ? range(parts[2]) : std::nullopt;
                if (parts.size() == 3 && parts[0] == QLatin1String("@@") && oldRange && newRange) {
                    // The id is the hunk's place in the list, which row and anchor ids build on.
                    hunks_.append(
                        {int(hunks_.size()), line.left(close + 3).toString(), trimmedBlanks(line.mid(close + 3)), {}});
                    oldNext = oldRange->start;
                    oldLeft = oldRange->count;
                    newNext = newRange->start;
                    newLeft = newRange->count;
                }
                // A closed header that can't be read is dropped here, without starting a hunk or
                // reaching the metadata.
                continue;
            }
        }
        // Tested before the counts, because the marker may follow the hunk's last line, when both
        // counts are already 0.
        if (line.startsWith(u"\\ No newline") && !hunks_.isEmpty() && !hunks_.last().lines.isEmpty()) {
            hunks_.last().lines.last().noNewline = true;
            continue;
        }
        // While lines are still expected, "--- x" is a removed line reading "-- x"; once both
        // counts reach 0 the same text is metadata.
        if (!hunks_.isEmpty() && (oldLeft > 0 || newLeft > 0)) {
            if (line.isEmpty()) continue;
            const QChar kind = line[0];
            if (kind != u' ' && kind != u'+' && kind != u'-') continue;
            Line parsed;
            // A context line takes a number on both sides, and below it also advances both.
            if (kind != u'+') parsed.oldNumber = oldNext;
            if (kind != u'-') parsed.newNumber = newNext;
            parsed.code = expandedTabs(line.mid(1));
            parsed.kind = kind;
            hunks_.last().lines.append(std::move(parsed));
            if (kind != u'+') ++oldNext, --oldLeft;
            if (kind != u'-') ++newNext, --newLeft;
            continue;
        }
        if (!line.isEmpty()) metadata.append(line.toString());
    }

    summary_ = summaryOf(metadata);
    if (!hunks_.isEmpty()) {
        // Widths are estimated as columns times one digit's width, not measured line by line. At 7
        // points a digit, a longest line of 100 columns gives 700 + 24 = 724.
        const qreal digit = digitWidth();
        qreal widest = 0;
        for (const Hunk& hunk : std::as_const(hunks_))
            for (const Line& line : hunk.lines)
                widest = std::max(widest, digit * columns(line.code) + (line.noNewline ? 180 : 0));
        codeWidth_ = widest + 24;
    }
    gutterWidth_ = 7 * QString::number(std::max(oldNext, newNext)).size() + 12;
}

QList<ParsedDiff::Row> ParsedDiff::rows(bool split, bool collapse) const {
    const int mode = modeKey(split, collapse);
    // The memo sits behind a shared pointer, so this const method can fill it and a mode built
    // through one copy is found by the others.
    if (const auto found = memo_->rows.constFind(mode); found != memo_->rows.cend()) return *found;
    return *memo_->rows.insert(mode, buildRows(hunks_, split, collapse));
}

QList<ParsedDiff::Anchor> ParsedDiff::anchors(bool split, bool collapse) const {
    const int mode = modeKey(split, collapse);
    if (const auto found = memo_->anchors.constFind(mode); found != memo_->anchors.cend()) return *found;
    return *memo_->anchors.insert(mode, buildAnchors(rows(split, collapse)));
}

int ParsedDiff::columns(QStringView text) {
    int count = 0;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype length = pointLength(text, at);
        const char32_t point = length == 2 ? QChar::surrogateToUcs4(text[at], text[at + 1]) : text[at].unicode();
        // Counts code points, not glyphs: "a" followed by U+6F22 makes 3 columns, and a combining
        // mark adds one of its own.
        count += wide(point) ? 2 : 1;
        at += length;
    }
    return count;
}

QList<ParsedDiff::Row> ParsedDiff::buildRows(const QList<Hunk>& hunks, bool split, bool collapse) {
    // One header per hunk plus one row per line is the upper limit; collapsing and pairing only
    // lower it.
    qsizetype most = hunks.size();
    for (const Hunk& hunk : hunks) most += hunk.lines.size();
    QList<Row> rows;
    rows.reserve(most);  // one allocation: growing a list this large pays for every page again
    for (int h = 0; h < hunks.size(); ++h) {
        const Hunk& hunk = hunks[h];
        const QString hunkId = QString::number(hunk.id);
        rows.append({QStringLiteral("hunk-") + hunkId, hunk.header, hunk.hint, h, -1, -1, 0});
        const QList<Line>& lines = hunk.lines;
        int j = 0;
        while (j < lines.size()) {
            // Taken before j moves, so a run's rows are named after its first line and ids stay
            // unique within a mode.
            const QString base = hunkId + QLatin1Char('-') + QString::number(j);
            const bool context = lines[j].kind == u' ';
            // Even a single context line collapses. n is therefore at least 1, which makes
            // isCollapsed() true and keeps the loop advancing.
            if (collapse && context) {
                int n = 0;
                while (j + n < lines.size() && lines[j + n].kind == u' ') ++n;
                rows.append({base, {}, {}, h, -1, -1, n});
                j += n;
            } else if (split && !context) {
                // Collects the whole run of changes up to the next context line, then pairs the
                // k-th removal with the k-th addition. With 2 removed and 1 added, the second row
                // has newIndex -1, an empty right cell.
                QList<int> removed, added;
                for (; j < lines.size() && lines[j].kind != u' '; ++j)
                    (lines[j].kind == u'-' ? removed : added).append(j);
                for (qsizetype k = 0; k < std::max(removed.size(), added.size()); ++k)
                    rows.append({base + QStringLiteral("-pair-") + QString::number(k),
                                 {},
                                 {},
                                 h,
                                 removed.value(k, -1),
                                 added.value(k, -1),
                                 0});
            } else {
                const QChar kind = lines[j].kind;
                // Serves unified rows and uncollapsed context in split mode; context puts j on
                // both sides, a change only on its own.
                rows.append({base, {}, {}, h, kind != u'+' ? j : -1, kind != u'-' ? j : -1, 0});
                ++j;
            }
        }
    }
    return rows;
}

// A header opens an anchor and the rows after it add their heights: two lines and a collapsed run
// give 28 + 40 + 24 = 92. Rows ahead of the first header are ignored.
QList<ParsedDiff::Anchor> ParsedDiff::buildAnchors(const QList<Row>& rows) {
    QList<Anchor> anchors;
    for (const Row& row : rows) {
        if (row.isHeader())
            anchors.append({row.id, headerRowHeight});
        else if (!anchors.isEmpty())
            anchors.last().height += row.isCollapsed() ? collapsedRowHeight : lineRowHeight;
    }
    return anchors;
}

// Both the measuring here and the view model take the font from this method; code drawn in another
// font would no longer match codeWidth().
QFont ParsedDiff::codeFont() {
    return designFont(QFontDatabase::systemFont(QFontDatabase::FixedFont), 11, QFont::Normal);
}

// Averages the advance of all ten digits. Font metrics need a running QGuiApplication, and so does
// parsing a diff that has hunks.
qreal ParsedDiff::digitWidth() {
    return QFontMetricsF(codeFont()).horizontalAdvance(QStringLiteral("0123456789")) / 10;
}
