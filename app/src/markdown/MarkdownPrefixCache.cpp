#include "markdown/MarkdownPrefixCache.h"

#include "foundation/Graphemes.h"

using namespace MarkdownBlocks;

namespace {

// Where the tail can be cut so that its two halves parse to the blocks of the
// whole: just after the last complete blank line that the parser meets
// outside a fence. Lines a list swallows as continuation text (deeper
// indented, a fence line included) open no fence, exactly as in the parser.
qsizetype lastCutPoint(QStringView tail) {
    QStringView fence;
    bool listOpen = false;
    int listBase = 0;
    qsizetype cut = 0;
    qsizetype start = 0;
    for (qsizetype end = tail.indexOf(u'\n'); end >= 0; start = end + 1, end = tail.indexOf(u'\n', start)) {
        const QStringView line = tail.sliced(start, end - start);
        const QStringView trimmed = trimmedCharacters(line);
        if (!fence.isEmpty()) {
            if (beginsWithFence(trimmed, fence))
                fence = {};
            continue;
        }
        if (listOpen && !trimmed.isEmpty()) {
            const int depth = indent(line);
            if (depth > listBase || listMarker(line))
                continue;
            listOpen = false;
        }
        if (trimmed.isEmpty()) {
            listOpen = false;
            cut = end + 1;
        } else if (const QStringView opener = fenceOpener(trimmed); !opener.isEmpty()) {
            fence = opener;
        } else if (listMarker(line)) {
            listOpen = true;
            listBase = indent(line);
        }
    }
    return cut;
}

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
}

void MarkdownPrefixCache::parseTail() {
    m_rendered.resize(m_stable.size());
    const QStringView tail = QStringView(m_source).sliced(m_committed.size());
    const qsizetype cut = lastCutPoint(tail);
    if (cut > 0) {
        const QList<Block> settled = parseNormalized(tail.first(cut));
        m_stable.append(settled);
        m_rendered.append(settled);
        m_committed += tail.first(cut);
        m_rawSettled = rawEnd(m_raw, m_rawSettled, cut);
    }
    m_rendered.append(parseNormalized(tail.sliced(cut)));
}
