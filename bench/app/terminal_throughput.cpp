// Terminal throughput: `cat` of a 100 MB file through a pseudo-terminal, the pane's bounded
// buffer, the xterm state machine and the drawn screen of a focused terminal pane in a shown
// window, beside xterm running the same `cat` on the same display. Prints both times, their
// ratio, the window's frame times while the pane was fed and the longest time the main thread
// was held at once (the widest gap between two ticks of a 1 ms timer). Needs an X display:
// without DISPLAY it starts its own Xvfb.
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
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
    QProcess xvfb;
    if (!ensureXDisplay(xvfb)) return 1;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);

    QTemporaryDir folder;
    const QString content = folder.filePath(QStringLiteral("content.txt"));
    if (!writeContent(content)) return 1;
    const QString script = folder.filePath(QStringLiteral("cat-content"));
    {
        QFile file(script);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\nexec cat '" + content.toLocal8Bit() + "'\n");
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
    qputenv("SHELL", script.toLocal8Bit());

    const auto core = Core::open(folder.filePath(QStringLiteral("core")));
    const WorkspaceInfo workspace = core->openWorkspace(folder.path());
    TerminalPaneModel model(workspace, std::nullopt, std::nullopt, {});
    QQuickWindow window;
    window.resize(1200, 800);
    QVTerminalView* view = model.makeTerminalView(QRectF(0, 0, 1200, 800));
    view->setParentItem(window.contentItem());
    window.show();
    model.setPresentation(TerminalPaneModel::Presentation::focused);

    std::vector<double> frames;
    QElapsedTimer frameClock;
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&] {
        if (frameClock.isValid()) frames.push_back(double(frameClock.nsecsElapsed()) / 1e6);
        frameClock.start();
    });
    std::vector<double> slices;
    QElapsedTimer tickClock;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        if (tickClock.isValid()) slices.push_back(double(tickClock.nsecsElapsed()) / 1e6);
        tickClock.start();
    });
    qint64 fed = 0;
    QObject::connect(&model, &TerminalPaneModel::fed, [&](qsizetype bytes) { fed += bytes; });
    QElapsedTimer clock;
    clock.start();
    heartbeat.start();
    model.start(core, view->columns(), view->rows());
    while (!model.exitCode()) app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    heartbeat.stop();
    const double ormivaSeconds = double(clock.nsecsElapsed()) / 1e9;
    window.hide();

    // What the main thread was held for at once before feeds were cut into slices: the whole
    // 4 MiB buffer a flood leaves pending, fed in one piece.
    QVTerminalView probe(QRectF(0, 0, 1200, 800));
    const QByteArray full = sampleLines().repeated(4).left(TerminalPaneModel::pendingLimit);
    QElapsedTimer wholeFeed;
    wholeFeed.start();
    probe.feed(full);
    const double wholeFeedMs = double(wholeFeed.nsecsElapsed()) / 1e6;

    QProcess xterm;
    clock.restart();
    xterm.start(QStringLiteral("xterm"),
                {QStringLiteral("-geometry"), QString::number(view->columns()) + u'x' + QString::number(view->rows()),
                 QStringLiteral("-e"), QStringLiteral("cat"), content});
    if (!xterm.waitForFinished(600'000)) {
        std::fprintf(stderr, "xterm did not finish: %s\n", qPrintable(xterm.errorString()));
        return 1;
    }
    const double xtermSeconds = double(clock.nsecsElapsed()) / 1e9;

    std::printf("terminal throughput, %.0f MB of output on a %dx%d screen\n", double(kFileSize) / 1e6, view->columns(),
                view->rows());
    std::printf("  ormiva: %.2f s (%.1f MB/s, %lld bytes fed)\n", ormivaSeconds, double(fed) / 1e6 / ormivaSeconds,
                static_cast<long long>(fed));
    std::printf("  xterm:  %.2f s (%.1f MB/s)\n", xtermSeconds, double(kFileSize) / 1e6 / xtermSeconds);
    std::printf("  ratio ormiva / xterm: %.2f\n", ormivaSeconds / xtermSeconds);
    std::printf("  frames while fed: %zu, median %.1f ms, p95 %.1f ms, worst %.1f ms\n", frames.size(),
                percentile(frames, 0.5), percentile(frames, 0.95), percentile(frames, 1.0));
    std::printf("  main thread held at once while fed: longest %.1f ms, p99 %.1f ms, median %.1f ms\n",
                percentile(slices, 1.0), percentile(slices, 0.99), percentile(slices, 0.5));
    std::printf("  a full 4 MiB buffer fed in one piece (unsliced): %.1f ms\n", wholeFeedMs);
    model.kill();
    // Xvfb, when started here, ends with its QProcess, after the application has let go of it.
    return 0;
}
