#include "markdown/MarkdownPrefixCache.h"

#include "foundation/Graphemes.h"

using namespace MarkdownBlocks;

namespace {

// Before another character than this many units past a part's bound, a part cut inside a
// word waits for the word's end.
constexpr qsizetype kWordSlack = 256;

// The units of `raw` from `from` on that make `count` units of its normalised
// form, where each "\r\n" is one line feed. `from` stands at a pair boundary.
qsizetype rawEnd(QStringView raw, qsizetype from, qsizetype count) {
    qsizetype at = from;
    for (qsizetype n = 0; n < count; ++n) at += raw[at] == u'\r' && at + 1 < raw.size() && raw[at + 1] == u'\n' ? 2 : 1;
    return at;
}

// Whether a line not ended yet is a paragraph line whatever is added to it: the characters
// that make it another block's line, or no line of a paragraph, stand at its start, and it
// already has them all (or begins with a letter, which none of them is).
bool settledParagraphLine(QStringView line, QStringView trimmed) {
    if (trimmed.isEmpty()) return false;
    if (trimmed.front().isLetter()) return true;
    return trimmed.size() >= 8 && plainLine(trimmed) && !listMarker(line) && fenceOpener(trimmed).isEmpty();
}

bool isSpace(QChar c) { return c.isSpace(); }

}  // namespace

const QList<Block>& MarkdownPrefixCache::blocks(const QString& text) {
    if (text == this->text()) {
        carriedOver_ = rendered_.size();
        openCodeGrew_ = false;
        return rendered_;
    }
    if (grows(text)) {
        // Only what was added is read: a carriage return in it makes the text its own.
        const QStringView added = QStringView(text).sliced(this->text().size());
        if (rawIsSource_ && added.contains(u'\r')) {
            raw_ = source_;
            rawIsSource_ = false;
        }
        const bool read = appendSource(added);
        if (!rawIsSource_) raw_ = text;
        if (!read) restart(text);
    } else {
        restart(text);
    }
    carriedOver_ = stable_.size();
    parseTail();
    return rendered_;
}

const QList<Block>& MarkdownPrefixCache::append(QStringView added) {
    if (added.isEmpty()) {
        carriedOver_ = rendered_.size();
        openCodeGrew_ = false;
        return rendered_;
    }
    if (rawIsSource_ && added.contains(u'\r')) {
        raw_ = source_;
        rawIsSource_ = false;
    }
    const bool read = appendSource(added);
    if (!rawIsSource_) raw_ += added;
    if (!read) restart(text());
    carriedOver_ = stable_.size();
    parseTail();
    return rendered_;
}

bool MarkdownPrefixCache::grows(const QString& text) const {
    const QString& raw = this->text();
    if (text.size() <= raw.size()) return false;
    const qsizetype open = raw.size() - rawSettled_;
    return QStringView(text).sliced(rawSettled_, open) == QStringView(raw).sliced(rawSettled_);
}

bool MarkdownPrefixCache::appendSource(QStringView addition) {
    const qsizetype oldEnd = source_.size();
    // A "\r\n" split between two deltas: its carriage return already stands
    // in the source and becomes the line feed.
    if (text().endsWith(u'\r') && addition.startsWith(u'\n')) {
        source_.back() = u'\n';
        addition = addition.sliced(1);
    }
    source_ += normalizedLineEndings(addition.toString());
    // A character that the addition completes may change the last block.
    return Graphemes::isBoundary(source_, oldEnd);
}

void MarkdownPrefixCache::restart(const QString& text) {
    // The text may be the source itself.
    const QString whole = text;
    rawIsSource_ = !whole.contains(u'\r');
    raw_ = rawIsSource_ ? QString() : whole;
    rawSettled_ = 0;
    source_ = normalizedLineEndings(whole);
    committed_ = 0;
    committedOpening_ = {};
    stable_.clear();
    scan_ = {};
    beforeFenceAt_ = -1;
    openFenceAt_ = -1;
}

bool MarkdownPrefixCache::partFull(qsizetype at) const {
    const bool lined = scan_.open == Kind::table || scan_.open == Kind::list;
    return at - scan_.part >= paragraphPart_ || (lined && scan_.partLines >= partLines_);
}

void MarkdownPrefixCache::cutAt(qsizetype at, Opening opening) {
    scan_.cut = at;
    scan_.cutOpening = opening;
    scan_.cuts.append({at, std::move(opening)});
    scan_.part = at;
    scan_.partLines = 0;
}

// Reads the complete lines not read yet, as the parser meets them: the last
// complete blank line outside a fence, and the end of a closed fence, are cut
// points, where the text can be cut so that its two halves parse to the blocks
// of the whole. Lines a list swallows as continuation text (deeper indented, a
// fence line included) open no fence, exactly as in the parser. Inside a paragraph, a quote,
// a table or a list, the text can be cut between two of its lines too, the half after the
// cut parsed as going on with that block: such a cut is taken once the block's part is full.
void MarkdownPrefixCache::scanLines() {
    const QStringView source(source_);
    Scan& scan = scan_;
    for (qsizetype end = source.indexOf(u'\n', scan.read); end >= 0;
         scan.read = end + 1, end = source.indexOf(u'\n', scan.read)) {
        const QStringView line = source.sliced(scan.read, end - scan.read);
        const QStringView trimmed = trimmedCharacters(line);
        if (!scan.fence.isEmpty()) {
            if (beginsWithFence(trimmed, scan.fence)) {
                scan.fence.clear();
                scan.cut = end + 1;
                scan.cutOpening = {};
            }
            continue;
        }
        const qsizetype headerLine = std::exchange(scan.headerLine, -1);
        if (std::exchange(scan.midLine, false)) {
            cutWithinLine(scan.read, end);
            continue;
        }
        if (scan.open == Kind::list && !trimmed.isEmpty()) {
            const int depth = indent(line);
            const auto marker = listMarker(line);
            if (depth > scan.listBase || marker) {
                if (partFull(scan.read))
                    cutAt(scan.read, Opening{Kind::list, false, false, {}, scan.listBase, scan.nesting->levels()});
                if (marker && depth <= scan.listBase) {
                    scan.nesting->item();
                } else if (marker) {
                    scan.nesting->child(Graphemes(line).from(scan.listBase + 2));
                }
                ++scan.partLines;
                continue;
            }
        }
        const Kind was = std::exchange(scan.open, Kind::none);
        if (trimmed.isEmpty()) {
            scan.cut = end + 1;
            scan.cutOpening = {};
        } else if (const QStringView opener = fenceOpener(trimmed); !opener.isEmpty()) {
            scan.fence = opener.toString();
            scan.fenceLine = scan.read;
            scan.codeStart = end + 1;
            scan.language = trimmedCharacters(trimmed.sliced(3)).toString();
        } else if (heading(trimmed) || isRule(trimmed)) {
        } else if (beginsWithCharacter(trimmed, u'>')) {
            scan.open = Kind::quote;
            if (was != Kind::quote) {
                scan.part = scan.read;
                scan.partLines = 0;
            } else if (partFull(scan.read)) {
                cutAt(scan.read, Opening{Kind::quote});
            }
            ++scan.partLines;
            cutWithinLine(trimmed.data() - source.data() + 1, end);
        } else if (beginsWithCharacter(trimmed, u'|')) {
            if (was == Kind::table) {
                scan.open = Kind::table;
                if (partFull(scan.read)) cutAt(scan.read, Opening{Kind::table, false, false, scan.header});
                ++scan.partLines;
            } else if (headerLine >= 0 && isTableSeparator(line)) {
                scan.open = Kind::table;
                scan.header = cells(source.sliced(headerLine, scan.read - 1 - headerLine));
                scan.part = end + 1;
                scan.partLines = 0;
            } else {
                scan.headerLine = scan.read;
            }
        } else if (const auto marker = listMarker(line)) {
            scan.open = Kind::list;
            scan.listBase = indent(line);
            scan.nesting.emplace(QList<ListLevel>(), marker->first);
            scan.nesting->item();
            scan.part = scan.read;
            scan.partLines = 1;
        } else {
            scan.open = Kind::paragraph;
            if (was != Kind::paragraph) {
                scan.part = scan.read;
            } else if (partFull(scan.read)) {
                cutAt(scan.read, Opening{Kind::paragraph});
            }
            cutWithinLine(trimmed.data() - source.data(), end);
        }
    }
    scanGrowingLine();
}

// The line not ended yet: once it is surely a paragraph's or a quote's line, a long one is cut
// as it grows, and what follows the cut reads as the rest of a line.
void MarkdownPrefixCache::scanGrowingLine() {
    Scan& scan = scan_;
    const QStringView source(source_);
    if (!scan.fence.isEmpty()) return;
    if (scan.midLine) {
        if (const qsizetype cut = cutWithinLine(scan.read, source.size()); cut >= 0) scan.read = cut;
        return;
    }
    const QStringView line = source.sliced(scan.read);
    const QStringView trimmed = trimmedCharacters(line);
    if (trimmed.isEmpty() || (scan.open == Kind::list && indent(line) > scan.listBase)) return;
    Kind kind = Kind::none;
    qsizetype start = trimmed.data() - source.data();
    if (beginsWithCharacter(trimmed, u'>')) {
        kind = Kind::quote;
        ++start;
    } else if (settledParagraphLine(line, trimmed)) {
        kind = Kind::paragraph;
    } else {
        return;
    }
    // Tried as the open block's line: kept only when it is cut.
    const Scan before = scan;
    if (scan.open != kind) {
        scan.open = kind;
        scan.part = scan.read;
        scan.partLines = 0;
    }
    if (const qsizetype cut = cutWithinLine(start, source.size()); cut >= 0) {
        scan.read = cut;
        scan.midLine = true;
    } else {
        scan = before;
    }
}

// Cuts the open paragraph's or quote's text between `start` and `end` (inside one line) each
// time its part passes `paragraphPart_` units: between two words, before a character that
// follows one space (the halves join again with that space), or, once no word has ended for
// kWordSlack units more, inside the word (they join without a space).
qsizetype MarkdownPrefixCache::cutWithinLine(qsizetype start, qsizetype end) {
    const QStringView source(source_);
    qsizetype last = -1;
    for (;;) {
        const qsizetype bound = std::max(scan_.part + paragraphPart_, start + 1);
        const qsizetype limit = std::min(end, bound + kWordSlack);
        qsizetype at = std::max(bound, start + 2);
        while (at < limit && !(!isSpace(source[at]) && source[at - 1] == u' ' && !isSpace(source[at - 2]) &&
                               Graphemes::isBoundary(source, at)))
            ++at;
        bool glued = false;
        if (at >= limit) {
            if (end - bound < kWordSlack) return last;
            at = bound;
            while (at < end && !(!isSpace(source[at - 1]) && !isSpace(source[at]) && Graphemes::isBoundary(source, at)))
                ++at;
            if (at >= end) return last;
            glued = true;
        }
        cutAt(at, Opening{scan_.open, true, glued});
        last = at;
    }
}

void MarkdownPrefixCache::parseTail() {
    rendered_.resize(stable_.size());
    scanLines();
    // What settled, read up to each cut inside a block on its own: each part is a block of its own.
    if (scan_.cut > committed_ && (scan_.cuts.isEmpty() || scan_.cuts.last().first != scan_.cut))
        scan_.cuts.append({scan_.cut, scan_.cutOpening});
    for (auto& [end, opening] : scan_.cuts) {
        const QStringView settling = QStringView(source_).sliced(committed_, end - committed_);
        const QList<Block> settled = parseNormalized(settling, committedOpening_);
        stable_.append(settled);
        rendered_.append(settled);
        committed_ += settling.size();
        committedOpening_ = std::move(opening);
        rawSettled_ = rawEnd(text(), rawSettled_, settling.size());
    }
    scan_.cuts.clear();
    const QStringView open = QStringView(source_).sliced(committed_);
    // A last line not ended yet that reads as the closing fence already closes it.
    const bool closing = beginsWithFence(trimmedCharacters(QStringView(source_).sliced(scan_.read)), scan_.fence);
    const qsizetype openFenceBefore = std::exchange(openFenceAt_, -1);
    openCodeGrew_ = false;
    if (scan_.fence.isEmpty() || closing) {
        rendered_.append(parseNormalized(open, committedOpening_));
        return;
    }
    // The open tail ends in a fence not closed yet: everything after its opener
    // line is its code. The blocks before it are read once per fence, so a long
    // streamed code block costs a delta no more than the text it adds.
    const qsizetype fenceLine = scan_.fenceLine - committed_;
    if (beforeFenceAt_ != scan_.fenceLine) {
        beforeFence_ = parseNormalized(open.first(fenceLine), committedOpening_);
        beforeFenceAt_ = scan_.fenceLine;
    }
    rendered_.append(beforeFence_);
    rendered_.append(Code{scan_.language, source_.sliced(scan_.codeStart)});
    openFenceAt_ = scan_.fenceLine;
    openCodeGrew_ = openFenceBefore == openFenceAt_;
}
