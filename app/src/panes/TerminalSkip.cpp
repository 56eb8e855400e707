#include "panes/TerminalSkip.h"

#include <vector>

#include "panes/TerminalSequenceFilter.h"

namespace {

// The length of the select-graphic-rendition sequence (ESC [ numbers m) at `at`; 0 for anything else.
qsizetype renditionAt(const char* bytes, qsizetype length, qsizetype at) {
    if (at + 1 >= length || bytes[at + 1] != '[') return 0;
    for (qsizetype i = at + 2; i < length && i - at < TerminalSequenceFilter::maxSequence; ++i) {
        const char c = bytes[i];
        if (c == 'm') return i + 1 - at;
        if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) return 0;
    }
    return 0;
}

// Reads plain output from `at`, the cursor in `column`: the offset of the first byte that is not
// plain or would fill a row. Line feeds end offsets go to `feeds`; with `untilReturn`, reading
// stops after the first carriage return.
qsizetype readPlain(const char* bytes, qsizetype length, qsizetype at, int column, int columns,
                    std::vector<qsizetype>* feeds, bool untilReturn) {
    while (at < length) {
        const auto c = static_cast<unsigned char>(bytes[at]);
        if (c >= 0x20 && c != 0x7F &&
            !(c == 0xC2 && (at + 1 == length || static_cast<unsigned char>(bytes[at + 1]) < 0xA0))) {
            // A character takes no more columns than it has bytes: counting bytes, no row fills.
            // (0xC2 before 0x80 to 0x9F is a control character of the upper range in UTF-8.)
            if (++column >= columns) return at;
        } else if (c == '\n') {
            if (feeds) feeds->push_back(at + 1);
        } else if (c == '\r') {
            column = 0;
            if (untilReturn) return at + 1;
        } else if (c == 0x1B) {
            const qsizetype rendition = renditionAt(bytes, length, at);
            if (rendition == 0) return at;
            at += rendition;
            continue;
        } else {
            return at;
        }
        ++at;
    }
    return at;
}

}  // namespace

TerminalSkip TerminalSkip::find(const char* bytes, qsizetype length, const Screen& screen) {
    const qint64 following = 2 * qint64(screen.rows) + screen.scrollbackLimit;
    std::vector<qsizetype> feeds;
    readPlain(bytes, length, 0, screen.cursorColumn, screen.columns, &feeds, false);
    if (qint64(feeds.size()) <= following) return {};
    const auto lines = qint64(feeds.size()) - following;
    const qsizetype end = feeds[size_t(lines - 1)];
    // Skipped, the lines after the prefix start where the cursor stands now: they still fill no
    // row up to a carriage return, and one comes before the last line feed read.
    const qsizetype afterReturn = readPlain(bytes, length, end, screen.cursorColumn, screen.columns, nullptr, true);
    if (afterReturn == end || bytes[afterReturn - 1] != '\r' || afterReturn > feeds.back()) return {};
    TerminalSkip skip;
    skip.bytes = end;
    skip.lines = lines;
    for (qsizetype at = 0; at < end; ++at) {
        if (bytes[at] != '\033') continue;
        const qsizetype rendition = renditionAt(bytes, length, at);
        skip.renditions.append(bytes + at, rendition);
        at += rendition - 1;
    }
    return skip;
}
