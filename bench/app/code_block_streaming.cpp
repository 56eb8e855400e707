// Streams code into code blocks and prints what a delta and a frame cost.
//
// 1. Into a code block that already holds 100, 1,000 and 3,000 lines, in
//    deltas of 20 characters: the cost of one delta for the three sizes side
//    by side (the highlighted code is updated and laid out, the block's height
//    read back). The goal: the 3,000-line cost no more than twice the 100-line
//    one.
// 2. One code block streamed from empty to 3,000 lines: the cost per delta in
//    the first and the last tenth of the stream, without and with a frame.
// 3. A 3,000-line block shown at once: its first frame, and a frame after the
//    view scrolled by a screen.
// 4. A 200 KB answer that ends in a 3,000-line code block, streamed through
//    the markdown view in a scrolling view that follows its end: the cost per
//    delta with a frame in the first and the last tenth of the answer. The
//    goal: the last tenth's mean no more than twice the first's, however
//    much the answer above the block holds.
//
// All four run by default; an argument of figure numbers ("2", "13") runs only those,
// and a second one sets the largest line count of figures 1 to 3 (3,000).
// Exits with 1 when figure 1 or 4 misses its bound (figures 2 and 3 have none).
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "LoadAverage.h"
#include "OffscreenQml.h"
#include "Spread.h"

Q_IMPORT_QML_PLUGIN(OrmivaPlugin)

namespace {

constexpr int kDeltas = 200;
// A delta's cost below 3,000 lines against one below 100: the work follows the
// lines a delta touches, not the lines above it.
constexpr double kBoundRatio = 2.0;
constexpr qsizetype kDeltaSize = 20;

QString codeLine(int n) {
    static const char* const lines[] = {
        "def step_%1(value: int) -> str:",
        "    \"\"\"Formats one value of step %1.\"\"\"",
        "    # keep the sign: -0 is not 0",
        "    result = f'{value:08x}' if value > 0x1F else str(value)",
        "    return result.strip() + \"/\" + str(%1)",
        "",
    };
    return QString::fromLatin1(lines[n % 6]).replace(QStringLiteral("%1"), QString::number(n)) + u'\n';
}

QString code(int lineCount) {
    QString text;
    for (int n = 0; n < lineCount; ++n) text += codeLine(n);
    return text;
}

bool load(QQuickView& view, const QByteArray& qml) {
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(800, 600);
    view.setSource(
        QUrl(QStringLiteral("data:text/plain,") + QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(qml)))));
    if (view.status() != QQuickView::Ready) {
        for (const QQmlError& error : view.errors()) std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return false;
    }
    view.show();
    return true;
}

const QByteArray kCodeBlockScene = R"(
import QtQuick
import Ormiva
Flickable {
    objectName: "flick"
    contentHeight: block.height
    CodeBlock { id: block; objectName: "block"; width: 760; language: "py" }
})";

const QByteArray kMarkdownScene = R"(
import QtQuick
import Ormiva
Flickable {
    id: flick
    objectName: "flick"
    contentHeight: markdown.height
    // Follows the end, as the transcript does while an answer streams.
    onContentHeightChanged: contentY = Math.max(0, contentHeight - height)
    MarkdownView { id: markdown; objectName: "markdown"; x: 16; width: 760 }
})";

struct Cost {
    double writeUs = 0;
    double frameUs = 0;
    double slowestUs = 0;
};

Cost measure(QQuickView& view, int lines) {
    QQuickItem* block = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("block"));
    const QString start = code(lines);
    const QString grown = start + code(lines + 400).sliced(start.size());
    block->setProperty("code", start);
    view.grabWindow();

    Cost cost;
    QElapsedTimer timer;
    for (int i = 1; i <= kDeltas; ++i) {
        // Cut before the clock starts, as the stream below does: a copy of the whole code is the
        // bench's own cost, not the block's.
        const QString next = grown.first(start.size() + i * kDeltaSize);
        timer.start();
        block->setProperty("code", next);
        block->implicitHeight();
        const qint64 written = timer.nsecsElapsed();
        view.grabWindow();
        const qint64 framed = timer.nsecsElapsed();
        cost.writeUs += written / 1e3;
        cost.frameUs += framed / 1e3;
        cost.slowestUs = std::max(cost.slowestUs, framed / 1e3);
    }
    cost.writeUs /= kDeltas;
    cost.frameUs /= kDeltas;
    return cost;
}

// Per-delta times of a stream of `text` into `property` of `target`, in deltas of
// `delta` units. Every delta is written and laid out (`settle`); frames are drawn only
// in the first and the last tenth, where they are measured: the first frame of each
// tenth catches up with the deltas before it and is not counted.
struct Stream {
    std::vector<double> firstWrite, lastWrite, firstFramed, lastFramed;
};

Stream stream(QQuickView& view, QObject* target, const char* property, const QString& text, qsizetype delta,
              const std::function<void()>& settle) {
    Stream result;
    const qsizetype count = (text.size() + delta - 1) / delta;
    const qsizetype tenth = count / 10;
    QElapsedTimer timer;
    for (qsizetype i = 1; i <= count; ++i) {
        const bool first = i <= tenth;
        const bool last = i > count - tenth;
        const QString prefix = text.first(std::min(text.size(), i * delta));
        timer.start();
        target->setProperty(property, prefix);
        settle();
        const double written = timer.nsecsElapsed() / 1e3;
        if (!first && !last) continue;
        const bool catchUp = i == 1 || i == count - tenth + 1;
        view.grabWindow();
        const double framed = timer.nsecsElapsed() / 1e3;
        if (catchUp) continue;
        (first ? result.firstWrite : result.lastWrite).push_back(written);
        (first ? result.firstFramed : result.lastFramed).push_back(framed);
    }
    return result;
}

void printStream(const Stream& s) {
    const Spread fw = spread(s.firstWrite), lw = spread(s.lastWrite);
    const Spread ff = spread(s.firstFramed), lf = spread(s.lastFramed);
    std::printf("  %-34s %12s %12s %8s\n", "per delta, us", "first tenth", "last tenth", "last/1st");
    std::printf("  %-34s %12.1f %12.1f %7.2fx\n", "write and lay out, mean", fw.mean, lw.mean, lw.mean / fw.mean);
    std::printf("  %-34s %12.1f %12.1f %7.2fx\n", "write and lay out, median", fw.median, lw.median,
                lw.median / fw.median);
    std::printf("  %-34s %12.1f %12.1f %7.2fx\n", "with a frame, mean", ff.mean, lf.mean, lf.mean / ff.mean);
    std::printf("  %-34s %12.1f %12.1f %7.2fx\n", "with a frame, median", ff.median, lf.median, lf.median / ff.median);
    std::printf("  %-34s %12.1f %12.1f\n", "with a frame, slowest", ff.slowest, lf.slowest);
}

// A 200 KB answer: sections of prose, lists and small code blocks, then a
// 3,000-line code block that runs to the end.
QString longAnswer() {
    QString text;
    const QString tail = QStringLiteral("```py\n") + code(3000);
    for (int section = 0; text.size() + tail.size() < 200 * 1024; ++section) {
        text += QStringLiteral("## Step %1\n\nThe parser reads **each line** once; see `parse()` and "
                               "[the notes](https://example.com/notes) for section %1.\n\n"
                               "- first point with `code`\n- second point\n\n"
                               "```swift\nlet value%1 = step(%1)\n```\n\n")
                    .arg(section);
    }
    return text + tail;
}

}  // namespace

int main(int argc, char** argv) {
    useOffscreenQuick();
    QGuiApplication app(argc, argv);
    const QString figures = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("1234");
    // Line by line, so a run stopped early keeps what it printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int largest = argc > 2 ? std::max(1000, std::atoi(argv[2])) : 3000;
    bool missed = false;
    const auto runs = [&](char figure) {
        const bool run = figures.contains(QLatin1Char(figure));
        if (run) std::printf("(load average before figure %c: %.2f)\n", figure, loadAverage());
        return run;
    };

    if (runs('1')) {
        QQuickView view;
        if (!load(view, kCodeBlockScene)) return 1;
        const std::vector<int> sizes{100, 1000, largest};
        std::vector<Cost> costs;
        for (const int lines : sizes) costs.push_back(measure(view, lines));

        std::printf("1. code block streaming: %d deltas of %lld characters, Python code\n", kDeltas,
                    static_cast<long long>(kDeltaSize));
        std::printf("  %-32s", "lines above the delta");
        for (const int lines : sizes) std::printf(" %12d", lines);
        std::printf("\n  %-32s", "write and lay out, us/delta");
        for (const Cost& c : costs) std::printf(" %12.1f", c.writeUs);
        std::printf("\n  %-32s", "with a rendered frame, us");
        for (const Cost& c : costs) std::printf(" %12.1f", c.frameUs);
        std::printf("\n  %-32s", "slowest delta with frame, us");
        for (const Cost& c : costs) std::printf(" %12.1f", c.slowestUs);
        const double writeRatio = costs.back().writeUs / costs.front().writeUs;
        const double frameRatio = costs.back().frameUs / costs.front().frameUs;
        const auto verdict = [](double ratio) { return ratio <= kBoundRatio ? "PASS" : "MISS"; };
        std::printf("\n  %d / 100 lines (bound: at most %.0fx), write and lay out: %.2fx %s, with a frame: %.2fx %s\n",
                    largest, kBoundRatio, writeRatio, verdict(writeRatio), frameRatio, verdict(frameRatio));
        missed = missed || writeRatio > kBoundRatio || frameRatio > kBoundRatio;
    }

    if (runs('2')) {
        QQuickView view;
        if (!load(view, kCodeBlockScene)) return 1;
        QQuickItem* block = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("block"));
        const QString text = code(largest);
        std::printf("2. one code block streamed from empty to %d lines (%lld characters) in deltas of %lld\n", largest,
                    static_cast<long long>(text.size()), static_cast<long long>(kDeltaSize));
        printStream(stream(view, block, "code", text, kDeltaSize, [&] { block->implicitHeight(); }));
    }

    if (runs('3')) {
        QQuickView view;
        if (!load(view, kCodeBlockScene)) return 1;
        QQuickItem* flick = view.rootObject();
        QQuickItem* block = flick->findChild<QQuickItem*>(QStringLiteral("block"));
        view.grabWindow();
        QElapsedTimer timer;
        timer.start();
        block->setProperty("code", code(largest));
        block->implicitHeight();
        const double written = timer.nsecsElapsed() / 1e6;
        view.grabWindow();
        const double first = timer.nsecsElapsed() / 1e6;
        std::vector<double> scrolled;
        for (int page = 1; page <= 10; ++page) {
            timer.start();
            flick->setProperty("contentY", page * 600);
            view.grabWindow();
            scrolled.push_back(timer.nsecsElapsed() / 1e6);
        }
        const Spread s = spread(scrolled);
        std::printf("3. a %d-line code block shown at once: written and laid out %.1f ms, first frame %.1f ms "
                    "in all;\n   a frame after scrolling by a screen: mean %.1f ms, slowest %.1f ms\n",
                    largest, written, first, s.mean, s.slowest);
    }

    if (runs('4')) {
        QQuickView view;
        if (!load(view, kMarkdownScene)) return 1;
        QQuickItem* markdown = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("markdown"));
        const QString text = longAnswer();
        std::printf("4. a %lld-character answer ending in a 3,000-line code block, through the markdown view, "
                    "in deltas of %lld\n",
                    static_cast<long long>(text.size()), static_cast<long long>(kDeltaSize));
        const Stream streamed = stream(view, markdown, "text", text, kDeltaSize, [&] { markdown->implicitHeight(); });
        printStream(streamed);
        const double ratio = spread(streamed.lastFramed).mean / spread(streamed.firstFramed).mean;
        std::printf("  with a frame, last / first tenth (bound: at most %.0fx): %.2fx %s\n", kBoundRatio, ratio,
                    ratio <= kBoundRatio ? "PASS" : "MISS");
        missed = missed || ratio > kBoundRatio;
    }
    std::printf("load average at end: %.2f\n", loadAverage());
    return missed ? 1 : 0;
}
