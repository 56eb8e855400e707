// Streams a 200 KB answer in 20-unit deltas (the text is ASCII, so 20 bytes)
// into a markdown prefix cache and into the view's block model, and compares
// the first 1,000 deltas with the last 1,000: the work of a delta should follow
// the delta and the open tail, not the length of the answer. Parsing the whole
// text at every delta is printed beside it. Exits with 1 when a bounded figure
// misses its bound or the streamed blocks differ from a full parse.
#include <QElapsedTimer>
#include <QString>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "LoadAverage.h"
#include "markdown/MarkdownBlockModel.h"
#include "markdown/MarkdownBlocks.h"
#include "markdown/MarkdownPrefixCache.h"

namespace {

QString answer(qsizetype size) {
    QString text;
    for (int section = 0; text.size() < size; ++section) {
        text += QStringLiteral("## Step %1: what changes\n\n").arg(section);
        text += QStringLiteral("The parser reads the text line by line and keeps **pending** paragraph lines until a "
                               "blank line; see `parse()` and [the notes](https://example.com/notes) for the "
                               "details of section %1.\nA second line of the same paragraph.\n\n")
                    .arg(section);
        text += QStringLiteral("- first point with `code`\n- second point\n  - nested detail\n  continued text\n"
                               "1. numbered\n2. again\n\n");
        text += QStringLiteral("```swift\nfunc step%1(_ value: Int) -> String {\n    // a comment\n"
                               "    let s = \"value: \\(value)\"\n\n    return s\n}\n```\n\n")
                    .arg(section);
        text += QStringLiteral("| name | kind | size |\n|---|:--|--:|\n| a | file | 12 |\n| b | folder | 3 |\n\n");
        text += QStringLiteral("> A quoted remark about section %1.\n\n---\n\n").arg(section);
    }
    text.truncate(size);
    return text;
}

// Nanoseconds of each delta fed to `feed`. The previous text is released outside the
// timed call: freeing a large string (and the allocator handing its pages back) is the
// stream's cost wherever the text lives, not the parser's. Every call starts from the same
// cold caches, as in the application, where a frame's other work runs between two deltas;
// else the driver's copy of a short prefix would leave the first deltas' data in cache and
// the copy of a long one the last deltas' not.
std::vector<qint64> streamed(const QString& text, qsizetype delta, const std::function<void(const QString&)>& feed) {
    std::vector<qint64> times;
    QElapsedTimer timer;
    QString previous;
    std::vector<char> scratch(4 << 20);
    for (qsizetype n = delta; n < text.size() + delta; n += delta) {
        const QString prefix = text.first(std::min(n, text.size()));
        std::memset(scratch.data(), int(n), scratch.size());
        timer.start();
        feed(prefix);
        times.push_back(timer.nsecsElapsed());
        previous = prefix;
    }
    return times;
}

double median(std::vector<qint64> times) {
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return double(times[times.size() / 2]);
}

constexpr double kBoundRatio = 1.5;

const char* verdict(double ratio) { return ratio <= kBoundRatio ? "PASS" : "MISS"; }

// Mean and median of the first and last `window` deltas: the mean holds the occasional
// reallocation, the median is what a delta costs as a rule, whatever else runs on the machine.
// With `bounded`, both last/first ratios are held to the bound; returns whether they met it.
bool report(const char* name, const std::vector<qint64>& times, qsizetype window, bool bounded) {
    const std::vector<qint64> first(times.begin(), times.begin() + window);
    const std::vector<qint64> last(times.end() - window, times.end());
    const auto mean = [](const std::vector<qint64>& part) {
        return double(std::accumulate(part.begin(), part.end(), qint64(0))) / double(part.size());
    };
    const double meanRatio = mean(last) / mean(first);
    const double medianRatio = median(last) / median(first);
    std::printf("%-14s total %8.1f ms; per delta, first %lld: mean %7.2f us, median %7.2f us; last %lld: mean %7.2f "
                "us, median %7.2f us\n",
                name, mean(times) * double(times.size()) / 1e6, static_cast<long long>(window), mean(first) / 1e3,
                median(first) / 1e3, static_cast<long long>(window), mean(last) / 1e3, median(last) / 1e3);
    if (!bounded) {
        std::printf("%-14s last/first: mean %.2f, median %.2f (for comparison, no bound)\n", "", meanRatio,
                    medianRatio);
        return true;
    }
    std::printf("%-14s last/first: mean %.2f (bound %.1f) %s, median %.2f (bound %.1f) %s\n", "", meanRatio,
                kBoundRatio, verdict(meanRatio), medianRatio, kBoundRatio, verdict(medianRatio));
    return meanRatio <= kBoundRatio && medianRatio <= kBoundRatio;
}

}  // namespace

int main() {
    // The driver makes a fresh copy of up to 400 KB for every delta; keep the allocator from
    // handing those pages back to the system and faulting them in again inside the timed calls.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    const qsizetype size = 200 * 1024;
    const qsizetype delta = 20;
    const qsizetype window = 1000;
    const QString text = answer(size);

    MarkdownPrefixCache cache;
    qsizetype cachedBlocks = 0;
    const std::vector<qint64> cached =
        streamed(text, delta, [&](const QString& prefix) { cachedBlocks = cache.blocks(prefix).size(); });

    MarkdownBlockModel model;
    const std::vector<qint64> modelled = streamed(text, delta, [&](const QString& prefix) { model.setText(prefix); });

    qsizetype fullBlocks = 0;
    const std::vector<qint64> full =
        streamed(text, delta, [&](const QString& prefix) { fullBlocks = MarkdownBlocks::parse(prefix).size(); });

    std::printf(
        "markdown streaming: %lld bytes in %zu deltas of %lld, %lld blocks (full parse: %lld, model rows: %d)\n",
        static_cast<long long>(size), cached.size(), static_cast<long long>(delta),
        static_cast<long long>(cachedBlocks), static_cast<long long>(fullBlocks), model.rowCount());
    std::printf("(load average: %.2f)\n", loadAverage());
    const bool cacheWithin = report("prefix cache:", cached, window, true);
    const bool modelWithin = report("block model:", modelled, window, true);
    report("full re-parse:", full, window, false);
    const bool same = cachedBlocks == fullBlocks && model.rowCount() == fullBlocks;
    if (!same) std::printf("MISS: the streamed blocks differ from a full parse\n");
    return same && cacheWithin && modelWithin ? 0 : 1;
}
