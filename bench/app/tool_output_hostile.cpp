// Tool outputs that engines and commands really produce and that are hard to draw, each
// arriving in a whole chat pane (offscreen, 1,100 × 760 points) as one completed call, then
// opened by the user: deep nesting, a huge single line, invalid UTF-8, ANSI escapes, and a
// group of 30 reads of 16 KB files that is updated once more. Prints per case the time of one
// classification, the slice in which the call arrives and the slice in which its row opens
// (the median of five rounds, and the longest), and the growth of the process's peak memory;
// the slices against a frame of 16.7 ms. Exits non-zero when a case misses it.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <vector>

#include "ChatPaneScene.h"
#include "OffscreenQml.h"
#include "PeakMemory.h"
#include "Spread.h"
#include "transcript/ToolResultPresentation.h"

Q_IMPORT_QML_PLUGIN(OrmivaPlugin)

namespace {

constexpr double kFrameMs = 16.7;
constexpr int kRounds = 5;

QString deepNesting() { return QString(8000, u'[') + QString(8000, u']'); }

QString hugeLine() {
    QString line;
    while (line.size() < 1024 * 1024) line += QStringLiteral("step ok; next value=0x1F, ");
    return line;
}

QString invalidUtf8() {
    QByteArray bytes;
    for (int n = 0; bytes.size() < 64 * 1024; ++n)
        bytes += QByteArray("row ") + QByteArray::number(n) + "\xC3\x28 \xFF\xFE bad \xE2\x82 tail\n";
    return QString::fromUtf8(bytes);
}

QString ansiEscapes() {
    QString text;
    for (int n = 0; n < 2000; ++n)
        text += QStringLiteral("\x1b[1m\x1b[31mFAILED\x1b[0m tests/test_parser.py::test_case_%1 - "
                               "\x1b[33mAssertionError\x1b[0m\n>       assert parse(%1) == %1\n")
                    .arg(n);
    return text;
}

QString fileText() {
    QString text;
    for (int n = 0; text.size() < 16 * 1024; ++n)
        text += QStringLiteral("%1\tint value_%1 = compute(%1); // [%1] see {docs}\n").arg(n);
    return text;
}

ToolCall completed(const QString& id, ToolCallKind kind, const QString& output) {
    ToolCall call;
    call.id = id;
    call.kind = kind;
    call.status = ToolCallStatus::completed;
    call.title = kind == ToolCallKind::read ? QStringLiteral("/src/app/%1.cpp").arg(id) : QStringLiteral("Run");
    if (kind == ToolCallKind::execute) call.command = QStringLiteral("pytest -q");
    call.output = output;
    return call;
}

QQuickItem* named(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        if (!item) continue;
        if (item->objectName() == name) return item;
        pending += item->childItems();
    }
    return nullptr;
}

// Opens the group (and waits until its rows are built), then its first row, as the user would
// by clicking both; returns the slice in which the row opened and drew its output.
double open(ChatPaneScene& scene, const QString& callId) {
    const QString group = QStringLiteral("g-") + callId;
    QMetaObject::invokeMethod(scene.transcript(), "setExpanded", Q_ARG(QVariant, group), Q_ARG(QVariant, true));
    // The rows come from the window's incubator, which runs on a timer of its own: wait for it,
    // not for a number of passes, which a pane that draws no more frames goes through at once.
    QQuickItem* header = nullptr;
    ChatPaneScene::waitFor([&] {
        scene.slice({});
        header = named(scene.find(QStringLiteral("row:") + group), QStringLiteral("toolRowHeader"));
        return header != nullptr;
    });
    if (!header) return -1;
    QElapsedTimer timer;
    timer.start();
    header->parentItem()->setProperty("expanded", true);
    scene.slice({});
    return double(timer.nsecsElapsed()) / 1e6;
}

// Prints one case's line; true when both its slices are within a frame.
bool report(const char* name, double classifyMs, const std::vector<double>& arrive, const std::vector<double>& open,
            qint64 peakKiB) {
    const Spread a = spread(arrive);
    const Spread o = spread(open);
    const bool met = a.median <= kFrameMs && o.median <= kFrameMs;
    std::printf("%-32s %12.2f %8.2f %8.2f %8.2f %8.2f %8s %12lld\n", name, classifyMs, a.median, a.slowest, o.median,
                o.slowest, met ? "met" : "MISSED", qlonglong(peakKiB));
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    useOffscreenQuick();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QGuiApplication app(argc, argv);
    ChatPaneScene scene;
    if (!scene.show()) return 1;
    std::printf("hostile tool outputs in a chat pane: offscreen (%s), load average %.2f\n",
                qgetenv("QT_QUICK_BACKEND").constData(), ChatPaneScene::loadAverage());
    std::printf("%-32s %12s %17s %17s %8s %12s\n", "", "", "arrive ms", "open ms", "", "");
    std::printf("%-32s %12s %8s %8s %8s %8s %8s %12s\n", "output", "classify ms", "median", "longest", "median",
                "longest", "frame", "peak +KiB");

    struct Case {
        const char* name;
        ToolCallKind kind;
        QString output;
    };
    const Case cases[] = {
        {"16 KB of nested arrays", ToolCallKind::other, deepNesting()},
        {"1 MB on one line", ToolCallKind::execute, hugeLine()},
        {"64 KB of invalid UTF-8", ToolCallKind::execute, invalidUtf8()},
        {"2,000 lines with ANSI escapes", ToolCallKind::execute, ansiEscapes()},
    };
    int n = 0;
    bool allMet = true;
    for (const Case& c : cases) {
        const qint64 peakBefore = peakResidentKiB();
        QElapsedTimer timer;
        timer.start();
        const ToolResultPresentation classified(c.output, false, c.kind, true, true);
        const double classifyMs = double(timer.nsecsElapsed()) / 1e6;
        std::vector<double> arrive;
        std::vector<double> opened;
        for (int round = 0; round < kRounds; ++round) {
            const QString id = QStringLiteral("hostile_%1").arg(n++);
            ToolCall started = completed(id, c.kind, {});
            started.status = ToolCallStatus::inProgress;
            started.output.reset();
            scene.slice({ThreadEvent::messageDelta{QStringLiteral("Next, ")}, ThreadEvent::toolCallStarted{started}});
            arrive.push_back(scene.slice({ThreadEvent::toolCallUpdated{completed(id, c.kind, c.output)}}));
            opened.push_back(open(scene, id));
        }
        allMet = report(c.name, classifyMs, arrive, opened, peakResidentKiB() - peakBefore) && allMet;
    }

    // A group of 30 file reads, then one more call of the group finishing.
    const QString text = fileText();
    const qint64 peakBefore = peakResidentKiB();
    QElapsedTimer timer;
    timer.start();
    const ToolResultPresentation classified(text, false, ToolCallKind::read, true, true);
    const double classifyMs = double(timer.nsecsElapsed()) / 1e6;
    std::vector<double> arrive;
    std::vector<double> opened;
    for (int round = 0; round < kRounds; ++round) {
        const QString group = QStringLiteral("r%1_").arg(round);
        QList<ThreadEvent> reads{ThreadEvent::messageDelta{QStringLiteral("Reading the sources.")}};
        for (int i = 0; i < 30; ++i) {
            const QString id = group + QString::number(i);
            reads.append(ThreadEvent::toolCallStarted{completed(id, ToolCallKind::read, {})});
            reads.append(ThreadEvent::toolCallUpdated{completed(id, ToolCallKind::read, text)});
        }
        scene.slice(reads);
        ToolCall last = completed(group + QStringLiteral("30"), ToolCallKind::read, {});
        last.status = ToolCallStatus::inProgress;
        last.output.reset();
        scene.slice({ThreadEvent::toolCallStarted{last}});
        arrive.push_back(scene.slice(
            {ThreadEvent::toolCallUpdated{completed(group + QStringLiteral("30"), ToolCallKind::read, text)}}));
        opened.push_back(open(scene, group + QStringLiteral("0")));
    }
    allMet =
        report("30 reads of 16 KB, one more", classifyMs, arrive, opened, peakResidentKiB() - peakBefore) && allMet;
    std::printf("load average at the end %.2f\n", ChatPaneScene::loadAverage());
    return allMet ? 0 : 1;
}
