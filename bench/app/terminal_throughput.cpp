// Terminal throughput: `cat` of a 100 MB file through a pseudo-terminal, the pane's bounded
// buffer, the xterm state machine and the drawn screen of a focused terminal pane in a shown
// window, beside xterm running the same `cat` on the same display; then `yes` flooding the pane.
// Prints both times and the pane's rate as a multiple of xterm's, the window's frame times while
// the pane was fed and the longest time the main thread was held at once (the widest gap between
// two ticks of a 1 ms timer), with the load average before and after (the machine is shared).
// Exits with 2 when the pane runs at less than twice xterm's rate or the main thread was held
// more than 16 ms at once. Needs an X display: without DISPLAY it starts its own Xvfb.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <vector>

#include "XDisplay.h"
#include "bridge/CoreProxies.h"
#include "panes/QVTerminalView.h"
#include "panes/TerminalPaneModel.h"

namespace {

constexpr qint64 kFileSize = 100'000'000;

// Lines of text with a coloured word now and then, as build and test output looks.
QByteArray sampleLines() {
    QByteArray block;
    for (int i = 0; block.size() < (1 << 20); ++i) {
        block += "src/module_" + QByteArray::number(i % 977) + ".cpp:" + QByteArray::number(i) + ": ";
        block += i % 7 == 0 ? "\033[32mok\033[0m " : "compiled ";
        block += QByteArray(40 + i % 60, char('a' + i % 26)) + "\n";
    }
    return block;
}

bool writeContent(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray block = sampleLines();
    for (qint64 written = 0; written < kFileSize;) {
        const QByteArray piece = block.left(qsizetype(std::min<qint64>(block.size(), kFileSize - written)));
        file.write(piece);
        written += piece.size();
    }
    return true;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

constexpr double kRateGoal = 2.0;
constexpr double kHoldGoalMs = 16.0;
constexpr qint64 kFloodBytes = 50'000'000;

QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

QString writeScript(const QTemporaryDir& folder, const QString& name, const QByteArray& command) {
    const QString path = folder.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\nexec " + command + "\n");
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return path;
}

// One program's output through a focused pane in a shown window, until it exits or `stopAfter`
// bytes were fed.
struct PaneRun {
    double seconds = 0;
    qint64 fed = 0;
    int columns = 0;
    int rows = 0;
    std::vector<double> frames;
    std::vector<double> slices;
    // The longest scene-graph synchronisation, in which the view paints while the main thread waits.
    double longestSyncMs = 0;
};

PaneRun runPane(QApplication& app, const std::shared_ptr<Core>& core, const WorkspaceInfo& workspace,
                const QString& shell, qint64 stopAfter) {
    qputenv("SHELL", shell.toLocal8Bit());
    PaneRun run;
    TerminalPaneModel model(workspace, std::nullopt, std::nullopt, {});
    QQuickWindow window;
    window.resize(1200, 800);
    QVTerminalView* view = model.makeTerminalView(QRectF(0, 0, 1200, 800));
    view->setParentItem(window.contentItem());
    window.show();
    model.setPresentation(TerminalPaneModel::Presentation::focused);
    // The window's first frames (its scene graph and glyphs set up) come before the program starts.
    std::atomic_bool swapped = false;
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    while (!swapped) app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    run.columns = view->columns();
    run.rows = view->rows();

    QElapsedTimer frameClock;
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&] {
        if (frameClock.isValid()) run.frames.push_back(double(frameClock.nsecsElapsed()) / 1e6);
        frameClock.start();
    });
    // Both signals come on the thread that renders; only it reads the clock.
    QElapsedTimer syncClock;
    std::atomic<qint64> longestSync = 0;
    QObject::connect(
        &window, &QQuickWindow::beforeSynchronizing, &window, [&] { syncClock.start(); }, Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::afterSynchronizing, &window,
        [&] {
            const qint64 took = syncClock.nsecsElapsed();
            for (qint64 seen = longestSync; took > seen && !longestSync.compare_exchange_weak(seen, took);) {}
        },
        Qt::DirectConnection);
    QElapsedTimer tickClock;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        if (tickClock.isValid()) run.slices.push_back(double(tickClock.nsecsElapsed()) / 1e6);
        tickClock.start();
    });
    QObject::connect(&model, &TerminalPaneModel::fed, [&](qsizetype bytes) { run.fed += bytes; });
    QElapsedTimer clock;
    clock.start();
    heartbeat.start();
    model.start(core, view->columns(), view->rows());
    while (!model.exitCode() && run.fed < stopAfter) app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    heartbeat.stop();
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.longestSyncMs = double(longestSync) / 1e6;
    model.kill();
    window.hide();
    return run;
}

void printRun(const char* name, const PaneRun& run) {
    std::printf("  %s: %.2f s (%.1f MB/s, %lld bytes fed)\n", name, run.seconds, double(run.fed) / 1e6 / run.seconds,
                static_cast<long long>(run.fed));
    std::printf("    frames while fed: %zu, median %.1f ms, p95 %.1f ms, worst %.1f ms\n", run.frames.size(),
                percentile(run.frames, 0.5), percentile(run.frames, 0.95), percentile(run.frames, 1.0));
    std::printf("    main thread held at once while fed: longest %.1f ms, p99 %.1f ms, median %.1f ms\n",
                percentile(run.slices, 1.0), percentile(run.slices, 0.99), percentile(run.slices, 0.5));
    std::printf("    longest scene synchronisation (the view painted): %.1f ms\n", run.longestSyncMs);
}

}  // namespace

int main(int argc, char** argv) {
    QProcess xvfb;
    if (!ensureXDisplay(xvfb)) return 1;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const QByteArray loadBefore = loadAverage();

    QTemporaryDir folder;
    const QString content = folder.filePath(QStringLiteral("content.txt"));
    if (!writeContent(content)) return 1;
    const auto core = Core::open(folder.filePath(QStringLiteral("core")));
    const WorkspaceInfo workspace = core->openWorkspace(folder.path());
    const PaneRun cat = runPane(
        app, core, workspace, writeScript(folder, QStringLiteral("cat-content"), "cat '" + content.toLocal8Bit() + "'"),
        std::numeric_limits<qint64>::max());
    const PaneRun flood =
        runPane(app, core, workspace, writeScript(folder, QStringLiteral("flood"), "yes"), kFloodBytes);

    // What the main thread was held for at once before feeds were cut into slices: the whole
    // 4 MiB buffer a flood leaves pending, fed in one piece.
    QVTerminalView probe(QRectF(0, 0, 1200, 800));
    const QByteArray full = sampleLines().repeated(4).left(TerminalPaneModel::pendingLimit);
    QElapsedTimer wholeFeed;
    wholeFeed.start();
    probe.feed(full);
    const double wholeFeedMs = double(wholeFeed.nsecsElapsed()) / 1e6;

    QProcess xterm;
    QElapsedTimer clock;
    clock.start();
    xterm.start(QStringLiteral("xterm"),
                {QStringLiteral("-geometry"), QString::number(cat.columns) + u'x' + QString::number(cat.rows),
                 QStringLiteral("-e"), QStringLiteral("cat"), content});
    if (!xterm.waitForFinished(600'000)) {
        std::fprintf(stderr, "xterm did not finish: %s\n", qPrintable(xterm.errorString()));
        return 1;
    }
    const double xtermSeconds = double(clock.nsecsElapsed()) / 1e9;

    const double rate = xtermSeconds / cat.seconds;
    const double longestHold = std::max(percentile(cat.slices, 1.0), percentile(flood.slices, 1.0));
    std::printf("terminal throughput, %.0f MB of output on a %dx%d screen\n", double(kFileSize) / 1e6, cat.columns,
                cat.rows);
    std::printf("  load average before: %s, after: %s\n", loadBefore.constData(), loadAverage().constData());
    printRun("ormiva, cat", cat);
    printRun("ormiva, yes", flood);
    std::printf("  xterm, cat: %.2f s (%.1f MB/s)\n", xtermSeconds, double(kFileSize) / 1e6 / xtermSeconds);
    std::printf("  a full 4 MiB buffer fed in one piece (unsliced): %.1f ms\n", wholeFeedMs);
    std::printf("  rate: %.2f x xterm's (goal at least %.1f x)\n", rate, kRateGoal);
    std::printf("  longest main-thread hold: %.1f ms (goal at most %.0f ms)\n", longestHold, kHoldGoalMs);
    const bool met = rate >= kRateGoal && longestHold <= kHoldGoalMs;
    std::printf("  %s\n", met ? "both goals met" : "GOAL MISSED");
    // Xvfb, when started here, ends with its QProcess, after the application has let go of it.
    return met ? 0 : 2;
}
