#include "markdown/MarkdownPrefixCache.h"

#include "foundation/Graphemes.h"

using namespace MarkdownBlocks;

namespace {

// The units of `raw` from `from` on that make `count` units of its normalised
// form, where each "\r\n" is one line feed. `from` stands at a pair boundary.
qsizetype rawEnd(QStringView raw, qsizetype from, qsizetype count) {
    qsizetype at = from;
    for (qsizetype n = 0; n < count; ++n) at += raw[at] == u'\r' && at + 1 < raw.size() && raw[at + 1] == u'\n' ? 2 : 1;
    return at;
}

}  // namespace

const QList<Block>& MarkdownPrefixCache::blocks(const QString& text) {
    if (text == raw_) {
        carriedOver_ = rendered_.size();
        return rendered_;
    }
    if (grows(text)) {
        const qsizetype oldEnd = source_.size();
        appendSource(QStringView(text).sliced(raw_.size()));
        raw_ = text;
        // A character that the new text completes may change the last block; start over then.
        if (!Graphemes::isBoundary(source_, oldEnd)) restart(text);
    } else {
        restart(text);
    }
    carriedOver_ = stable_.size();
    parseTail();
    return rendered_;
}

bool MarkdownPrefixCache::grows(const QString& text) const {
    if (text.size() <= raw_.size()) return false;
    const qsizetype open = raw_.size() - rawSettled_;
    return QStringView(text).sliced(rawSettled_, open) == QStringView(raw_).sliced(rawSettled_);
}

void MarkdownPrefixCache::appendSource(QStringView addition) {
    // A "\r\n" split between two deltas: its carriage return already stands
    // in the source and becomes the line feed.
    if (raw_.endsWith(u'\r') && addition.startsWith(u'\n')) {
        source_.back() = u'\n';
        addition = addition.sliced(1);
    }
    source_ += normalizedLineEndings(addition.toString());
}

void MarkdownPrefixCache::restart(const QString& text) {
    raw_ = text;
    rawSettled_ = 0;
    source_ = normalizedLineEndings(text);
    committed_.clear();
    stable_.clear();
    scan_ = {};
    beforeFenceAt_ = -1;
}

// Reads the complete lines not read yet, as the parser meets them: the last
// complete blank line outside a fence, and the end of a closed fence, are cut
// points, where the text can be cut so that its two halves parse to the blocks
// of the whole. Lines a list swallows as continuation text (deeper indented, a
// fence line included) open no fence, exactly as in the parser.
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
            }
            continue;
        }
        if (scan.listOpen && !trimmed.isEmpty()) {
            const int depth = indent(line);
            if (depth > scan.listBase || listMarker(line)) continue;
            scan.listOpen = false;
        }
        if (trimmed.isEmpty()) {
            scan.listOpen = false;
            scan.cut = end + 1;
        } else if (const QStringView opener = fenceOpener(trimmed); !opener.isEmpty()) {
            scan.fence = opener.toString();
            scan.fenceLine = scan.read;
            scan.codeStart = end + 1;
            scan.language = trimmedCharacters(trimmed.sliced(3)).toString();
        } else if (listMarker(line)) {
            scan.listOpen = true;
            scan.listBase = indent(line);
        }
    }
}

void MarkdownPrefixCache::parseTail() {
    rendered_.resize(stable_.size());
    scanLines();
    if (scan_.cut > committed_.size()) {
        const QStringView settling = QStringView(source_).sliced(committed_.size(), scan_.cut - committed_.size());
        const QList<Block> settled = parseNormalized(settling);
        stable_.append(settled);
        rendered_.append(settled);
        committed_ += settling;
        rawSettled_ = rawEnd(raw_, rawSettled_, settling.size());
    }
    const QStringView open = QStringView(source_).sliced(committed_.size());
    // A last line not ended yet that reads as the closing fence already closes it.
    const bool closing = beginsWithFence(trimmedCharacters(QStringView(source_).sliced(scan_.read)), scan_.fence);
    if (scan_.fence.isEmpty() || closing) {
        rendered_.append(parseNormalized(open));
        return;
    }
    // The open tail ends in a fence not closed yet: everything after its opener
    // line is its code. The blocks before it are read once per fence, so a long
    // streamed code block costs a delta no more than the text it adds.
    const qsizetype fenceLine = scan_.fenceLine - committed_.size();
    if (beforeFenceAt_ != scan_.fenceLine) {
        beforeFence_ = parseNormalized(open.first(fenceLine));
        beforeFenceAt_ = scan_.fenceLine;
    }
    rendered_.append(beforeFence_);
    rendered_.append(Code{scan_.language, source_.sliced(scan_.codeStart)});
}
