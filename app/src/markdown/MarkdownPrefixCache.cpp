#include "markdown/MarkdownPrefixCache.h"

#include "foundation/Graphemes.h"

using namespace MarkdownBlocks;

namespace {

// The units of `raw` from `from` on that make `count` units of its normalised
// form, where each "\r\n" is one line feed. `from` stands at a pair boundary.
qsizetype rawEnd(QStringView raw, qsizetype from, qsizetype count) {
    qsizetype at = from;
    for (qsizetype n = 0; n < count; ++n)
        at += raw[at] == u'\r' && at + 1 < raw.size() && raw[at + 1] == u'\n' ? 2 : 1;
    return at;
}

} // namespace

const QList<Block>& MarkdownPrefixCache::blocks(const QString& text) {
    if (text == m_raw) {
        m_carriedOver = m_rendered.size();
        return m_rendered;
    }
    if (grows(text)) {
        const qsizetype oldEnd = m_source.size();
        appendSource(QStringView(text).sliced(m_raw.size()));
        m_raw = text;
        // A character that the new text completes may change the last block; start over then.
        if (!Graphemes::isBoundary(m_source, oldEnd))
            restart(text);
    } else {
        restart(text);
    }
    m_carriedOver = m_stable.size();
    parseTail();
    return m_rendered;
}

bool MarkdownPrefixCache::grows(const QString& text) const {
    if (text.size() <= m_raw.size())
        return false;
    const qsizetype open = m_raw.size() - m_rawSettled;
    return QStringView(text).sliced(m_rawSettled, open) == QStringView(m_raw).sliced(m_rawSettled);
}

void MarkdownPrefixCache::appendSource(QStringView addition) {
    // A "\r\n" split between two deltas: its carriage return already stands
    // in the source and becomes the line feed.
    if (m_raw.endsWith(u'\r') && addition.startsWith(u'\n')) {
        m_source.back() = u'\n';
        addition = addition.sliced(1);
    }
    m_source += normalizedLineEndings(addition.toString());
}

void MarkdownPrefixCache::restart(const QString& text) {
    m_raw = text;
    m_rawSettled = 0;
    m_source = normalizedLineEndings(text);
    m_committed.clear();
    m_stable.clear();
    m_scan = {};
    m_beforeFenceAt = -1;
}

// Reads the complete lines not read yet, as the parser meets them: the last
// complete blank line outside a fence, and the end of a closed fence, are cut
// points, where the text can be cut so that its two halves parse to the blocks
// of the whole. Lines a list swallows as continuation text (deeper indented, a
// fence line included) open no fence, exactly as in the parser.
void MarkdownPrefixCache::scanLines() {
    const QStringView source(m_source);
    Scan& scan = m_scan;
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
            if (depth > scan.listBase || listMarker(line))
                continue;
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
    m_rendered.resize(m_stable.size());
    scanLines();
    if (m_scan.cut > m_committed.size()) {
        const QStringView settling = QStringView(m_source).sliced(m_committed.size(), m_scan.cut - m_committed.size());
        const QList<Block> settled = parseNormalized(settling);
        m_stable.append(settled);
        m_rendered.append(settled);
        m_committed += settling;
        m_rawSettled = rawEnd(m_raw, m_rawSettled, settling.size());
    }
    const QStringView open = QStringView(m_source).sliced(m_committed.size());
    // A last line not ended yet that reads as the closing fence already closes it.
    const bool closing = beginsWithFence(trimmedCharacters(QStringView(m_source).sliced(m_scan.read)), m_scan.fence);
    if (m_scan.fence.isEmpty() || closing) {
        m_rendered.append(parseNormalized(open));
        return;
    }
    // The open tail ends in a fence not closed yet: everything after its opener
    // line is its code. The blocks before it are read once per fence, so a long
    // streamed code block costs a delta no more than the text it adds.
    const qsizetype fenceLine = m_scan.fenceLine - m_committed.size();
    if (m_beforeFenceAt != m_scan.fenceLine) {
        m_beforeFence = parseNormalized(open.first(fenceLine));
        m_beforeFenceAt = m_scan.fenceLine;
    }
    m_rendered.append(m_beforeFence);
    m_rendered.append(Code{m_scan.language, m_source.sliced(m_scan.codeStart)});
}
