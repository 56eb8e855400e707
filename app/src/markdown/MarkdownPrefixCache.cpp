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

} // namespace

const QList<Block>& MarkdownPrefixCache::blocks(const QString& text) {
    const QString normalized = normalizedLineEndings(text);
    if (normalized == m_source)
        return m_rendered;
    const bool extended = normalized.startsWith(m_source) && Graphemes::isBoundary(normalized, m_source.size());
    if (!extended) {
        m_committed.clear();
        m_stable.clear();
    }
    m_rendered.resize(m_stable.size());

    const QStringView tail = QStringView(normalized).sliced(m_committed.size());
    const qsizetype cut = lastCutPoint(tail);
    if (cut > 0) {
        const QList<Block> settled = parseNormalized(tail.first(cut));
        m_stable.append(settled);
        m_rendered.append(settled);
        m_committed += tail.first(cut);
    }
    m_rendered.append(parseNormalized(tail.sliced(cut)));
    m_source = normalized;
    return m_rendered;
}
