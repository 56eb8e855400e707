// Streams a 200 KB answer into a markdown prefix cache in 20-unit deltas (the
// text is ASCII, so 20 bytes) and compares with parsing the whole text at
// every delta.
#include <QElapsedTimer>
#include <QString>

#include <cstdio>

#include "markdown/MarkdownBlocks.h"
#include "markdown/MarkdownPrefixCache.h"

namespace {

QString answer(qsizetype size) {
    QString text;
    for (int section = 0; text.size() < size; ++section) {
        text += QStringLiteral("## Step %1: what changes\n\n").arg(section);
        text += QStringLiteral("The parser reads the text line by line and keeps **pending** paragraph lines until a "
                               "blank line; see `parse()` and [the notes](https://example.com/notes) for the "
                               "details of section %1.\nA second line of the same paragraph.\n\n").arg(section);
        text += QStringLiteral("- first point with `code`\n- second point\n  - nested detail\n  continued text\n"
                               "1. numbered\n2. again\n\n");
        text += QStringLiteral("```swift\nfunc step%1(_ value: Int) -> String {\n    // a comment\n"
                               "    let s = \"value: \\(value)\"\n\n    return s\n}\n```\n\n").arg(section);
        text += QStringLiteral("| name | kind | size |\n|---|:--|--:|\n| a | file | 12 |\n| b | folder | 3 |\n\n");
        text += QStringLiteral("> A quoted remark about section %1.\n\n---\n\n").arg(section);
    }
    text.truncate(size);
    return text;
}

} // namespace

int main() {
    const qsizetype size = 200 * 1024;
    const qsizetype delta = 20;
    const QString text = answer(size);
    const qsizetype steps = (size + delta - 1) / delta;

    QElapsedTimer timer;
    MarkdownPrefixCache cache;
    qint64 cachedNs = 0;
    qint64 slowestCachedNs = 0;
    qsizetype cachedBlocks = 0;
    for (qsizetype n = delta; n < size + delta; n += delta) {
        const QString prefix = text.first(std::min(n, size));
        timer.start();
        cachedBlocks = cache.blocks(prefix).size();
        const qint64 ns = timer.nsecsElapsed();
        cachedNs += ns;
        slowestCachedNs = std::max(slowestCachedNs, ns);
    }

    qint64 fullNs = 0;
    qsizetype fullBlocks = 0;
    for (qsizetype n = delta; n < size + delta; n += delta) {
        const QString prefix = text.first(std::min(n, size));
        timer.start();
        fullBlocks = MarkdownBlocks::parse(prefix).size();
        fullNs += timer.nsecsElapsed();
    }

    std::printf("markdown streaming: %lld bytes in %lld deltas of %lld, %lld blocks (full parse: %lld)\n",
                static_cast<long long>(size), static_cast<long long>(steps), static_cast<long long>(delta),
                static_cast<long long>(cachedBlocks), static_cast<long long>(fullBlocks));
    std::printf("prefix cache:   total %9.1f ms, per delta %8.2f us, slowest delta %8.2f us\n", cachedNs / 1e6,
                cachedNs / 1e3 / double(steps), slowestCachedNs / 1e3);
    std::printf("full re-parse:  total %9.1f ms, per delta %8.2f us\n", fullNs / 1e6, fullNs / 1e3 / double(steps));
    std::printf("ratio full / cached: %.1fx\n", double(fullNs) / double(cachedNs));
    return cachedBlocks == fullBlocks ? 0 : 1;
}
