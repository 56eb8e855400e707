#pragma once

#include "markdown/MarkdownBlocks.h"

// One markdown view's memory of a growing text: blocks before the last blank
// line outside a code fence are final and never parsed again, so a streaming
// answer costs parsing only its unsettled tail. Main thread only; it
// announces nothing.
class MarkdownPrefixCache {
public:
    const QList<MarkdownBlocks::Block>& blocks(const QString& text);

    const QString& source() const { return m_source; }
    const QString& committed() const { return m_committed; }
    const QList<MarkdownBlocks::Block>& stable() const { return m_stable; }
    const QList<MarkdownBlocks::Block>& rendered() const { return m_rendered; }

private:
    QString m_source;
    QString m_committed;
    QList<MarkdownBlocks::Block> m_stable;
    QList<MarkdownBlocks::Block> m_rendered;
};
