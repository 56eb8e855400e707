#include "markdown/MarkdownPrefixCache.h"

#include "foundation/Graphemes.h"

#include <utility>

using namespace MarkdownBlocks;

namespace {

// The units of `raw` from `from` on that make `count` units of its normalised
// form, where each "\r\n" is one line feed. `from` stands at a pair boundary.
qsizetype rawEnd(QStringView raw, qsizetype from, qsizetype count) {
    qsizetype at = from;
    for (qsizetype n = 0; n < count; ++n) at += raw[at] == u'\r' && at + 1 < raw.size() && raw[at + 1] == u'\n' ? 2 : 1;
    return at;
}

// Marks the first block of `blocks` as continuing the paragraph before it when the text
// before `blocks` ends inside a paragraph.
void markContinued(QList<Block>& blocks, bool continues) {
    if (!continues || blocks.isEmpty()) return;
    if (auto* paragraph = std::get_if<Paragraph>(&blocks.first())) paragraph->continued = true;
}

}  // namespace

const QList<Block>& MarkdownPrefixCache::blocks(const QString& text) {
    if (text == this->text()) {
        carriedOver_ = rendered_.size();
        return rendered_;
    }
    if (grows(text)) {
        const bool read = appendSource(QStringView(text).sliced(this->text().size()));
        setRaw(text);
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
    setRaw(whole);
    rawSettled_ = 0;
    source_ = normalizedLineEndings(whole);
    committed_ = 0;
    committedInParagraph_ = false;
    stable_.clear();
    scan_ = {};
    beforeFenceAt_ = -1;
}

void MarkdownPrefixCache::setRaw(const QString& text) {
    rawIsSource_ = !text.contains(u'\r');
    raw_ = rawIsSource_ ? QString() : text;
}

// Reads the complete lines not read yet, as the parser meets them: the last
// complete blank line outside a fence, and the end of a closed fence, are cut
// points, where the text can be cut so that its two halves parse to the blocks
// of the whole. Lines a list swallows as continuation text (deeper indented, a
// fence line included) open no fence, exactly as in the parser. Between two
// plain lines of a paragraph the halves parse to the blocks of the whole but
// for the paragraph, which they leave in two parts: such a cut is taken once
// the paragraph's part holds `paragraphPart_` units.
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
                scan.cutInParagraph = false;
            }
            continue;
        }
        if (scan.listOpen && !trimmed.isEmpty()) {
            const int depth = indent(line);
            if (depth > scan.listBase || listMarker(line)) continue;
            scan.listOpen = false;
        }
        const qsizetype part = std::exchange(scan.paragraphPart, -1);
        if (trimmed.isEmpty()) {
            scan.listOpen = false;
            scan.cut = end + 1;
            scan.cutInParagraph = false;
        } else if (const QStringView opener = fenceOpener(trimmed); !opener.isEmpty()) {
            scan.fence = opener.toString();
            scan.fenceLine = scan.read;
            scan.codeStart = end + 1;
            scan.language = trimmedCharacters(trimmed.sliced(3)).toString();
        } else if (listMarker(line)) {
            scan.listOpen = true;
            scan.listBase = indent(line);
        } else if (plainLine(trimmed)) {
            scan.paragraphPart = part < 0 ? scan.read : part;
            if (part >= 0 && scan.read - part >= paragraphPart_) {
                scan.cut = scan.read;
                scan.cutInParagraph = true;
                scan.paragraphCuts.append(scan.read);
                scan.paragraphPart = scan.read;
            }
            cutWithinLine(scan.read, end);
        }
    }
    // The line not ended yet, once it begins with a letter, is a paragraph line whatever
    // follows: a long one is cut as it grows. What follows the cut reads as a line of its own.
    const QStringView line = source.sliced(scan.read);
    const QStringView trimmed = trimmedCharacters(line);
    const bool swallowed = scan.listOpen && indent(line) > scan.listBase;
    if (!scan.fence.isEmpty() || swallowed || trimmed.isEmpty() || !trimmed.front().isLetter()) return;
    const qsizetype part = scan.paragraphPart;
    if (part < 0) scan.paragraphPart = scan.read;
    if (const qsizetype cut = cutWithinLine(scan.read, source.size()); cut >= 0) {
        scan.read = cut;
    } else {
        scan.paragraphPart = part;
    }
}

// Cuts the paragraph line from `start` to `end` between two of its words, before a letter,
// each time its part passes `paragraphPart_` units; the halves join again with the one
// space between them. Returns the last cut, or -1 when there was none.
qsizetype MarkdownPrefixCache::cutWithinLine(qsizetype start, qsizetype end) {
    const QStringView source(source_);
    qsizetype last = -1;
    for (;;) {
        qsizetype at = std::max(scan_.paragraphPart + paragraphPart_, start + 2);
        while (at < end && !(source[at].isLetter() && source[at - 1] == u' ' && !source[at - 2].isSpace())) ++at;
        if (at >= end) return last;
        scan_.cut = at;
        scan_.cutInParagraph = true;
        scan_.paragraphCuts.append(at);
        scan_.paragraphPart = at;
        last = at;
    }
}

void MarkdownPrefixCache::parseTail() {
    rendered_.resize(stable_.size());
    scanLines();
    // What settled, read up to each cut inside a paragraph on its own: each part of a
    // paragraph is a block of its own.
    if (scan_.cut > committed_ && (scan_.paragraphCuts.isEmpty() || scan_.paragraphCuts.last() != scan_.cut))
        scan_.paragraphCuts.append(scan_.cut);
    for (const qsizetype end : std::as_const(scan_.paragraphCuts)) {
        const QStringView settling = QStringView(source_).sliced(committed_, end - committed_);
        QList<Block> settled = parseNormalized(settling);
        markContinued(settled, committedInParagraph_);
        stable_.append(settled);
        rendered_.append(settled);
        committed_ += settling.size();
        committedInParagraph_ = end < scan_.cut || scan_.cutInParagraph;
        rawSettled_ = rawEnd(text(), rawSettled_, settling.size());
    }
    scan_.paragraphCuts.clear();
    const QStringView open = QStringView(source_).sliced(committed_);
    // A last line not ended yet that reads as the closing fence already closes it.
    const bool closing = beginsWithFence(trimmedCharacters(QStringView(source_).sliced(scan_.read)), scan_.fence);
    if (scan_.fence.isEmpty() || closing) {
        QList<Block> tail = parseNormalized(open);
        markContinued(tail, committedInParagraph_);
        rendered_.append(tail);
        return;
    }
    // The open tail ends in a fence not closed yet: everything after its opener
    // line is its code. The blocks before it are read once per fence, so a long
    // streamed code block costs a delta no more than the text it adds.
    const qsizetype fenceLine = scan_.fenceLine - committed_;
    if (beforeFenceAt_ != scan_.fenceLine) {
        beforeFence_ = parseNormalized(open.first(fenceLine));
        markContinued(beforeFence_, committedInParagraph_);
        beforeFenceAt_ = scan_.fenceLine;
    }
    rendered_.append(beforeFence_);
    rendered_.append(Code{scan_.language, source_.sliced(scan_.codeStart)});
}
