// Cold start of the application as a new user meets it: the real executable started on a fresh
// home folder with default settings, timed from the start of the process to its first frame
// and to the end of the session restore, for one workspace without lanes and for 50 lanes over
// 10 workspaces, beside two Qt Quick windows started the same way: an empty one, and one drawing
// text and rounded rectangles, whose first frame holds what the software renderer compiles for
// each kind of item on a fresh home. Reads the times from the application's own trace lines
// ("QV_TRACE"), prints the median and the spread of each and the memory at the first frame,
// beside the load average, and when each phase of the start was reached ("startup." trace
// events, in their order). Checks the medians against the bounds of a quiet machine: the first
// frame within 0.5 s for one workspace and within 1 s for 50 lanes, whose restore ends within
// 3 s; exits non-zero when one is missed. Needs an X display: without DISPLAY it starts its own
// Xvfb; runs the application in a session bus of its own, as a desktop session has one.
// Usage: bench_app_startup [runs per case, default 8] [application executable, default the built one]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "Spread.h"
#include "XDisplay.h"
#include "foundation/QVTrace.h"
#include "sessionrecords/LayoutRecord.h"
#include "support/SavedLayout.h"
#include "test_paths.h"

namespace {

constexpr const char* emptyWindowOption = "--empty-window";
constexpr const char* drawnWindowOption = "--drawn-window";

// The second baseline's content: what a first frame of the application draws at least, in the
// window's fonts (text in three sizes and two weights, rounded rectangles, a hairline).
// Drawing it the first time costs the software renderer's compilation of each kind of item.
constexpr const char* drawnWindowContent = R"(import QtQuick
Rectangle {
    anchors.fill: parent
    color: "#101114"
    Rectangle { width: parent.width; height: 1; y: 26; color: "#2a2b30" }
    Row {
        x: 6; y: 5; spacing: 12
        Repeater { model: ["Ormiva", "File", "View"]; Text { text: modelData; color: "#d0d0d4"; font.family: "Inter"; font.pixelSize: 13 } }
    }
    Column {
        x: 312; y: 340; spacing: 14
        Text { text: "Choose a folder"; color: "#ececf0"; font.family: "Inter"; font.pixelSize: 18; font.weight: Font.DemiBold }
        Text { text: "Runs your agents inside a project on this computer."; color: "#a0a0a8"; font.family: "Inter"; font.pixelSize: 14 }
        Rectangle {
            width: 140; height: 32; radius: 6; color: "#2f54c0"
            Rectangle { x: 9; anchors.verticalCenter: parent.verticalCenter; width: 13; height: 10; radius: 2; color: "white" }
            Text { x: 30; anchors.verticalCenter: parent.verticalCenter; text: "Open a folder..."; color: "white"; font.family: "Inter"; font.pixelSize: 14; font.weight: Font.DemiBold }
        }
        Text { text: "Set up later"; color: "#a0a0a8"; font.family: "Inter"; font.pixelSize: 12 }
    }
})";

struct Case {
    const char* name;
    int workspaces;
    // Per workspace: chats, terminals, files panes.
    int chats, terminals, files;
    // Bounds on the medians, in seconds; none for the baselines.
    std::optional<double> firstFrameBound, restoredBound;
    // The option that starts this program as a baseline window instead of the application.
    const char* baselineOption = nullptr;
};

struct Run {
    double firstFrameSeconds = 0;
    std::optional<double> restoredSeconds;
    double firstFrameMiB = 0;
    // The start's phases as the application reports them, in order, with when each was reached.
    std::vector<std::pair<QString, double>> phases;
};

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// A fresh home with the case's workspaces and its saved session; false when it cannot be written.
bool prepareHome(const QDir& home, const Case& shape) {
    LayoutRecord layout;
    for (int w = 0; w < shape.workspaces; ++w) {
        const QString folder = home.filePath(QStringLiteral("projects/project-%1").arg(w));
        if (!QDir().mkpath(folder)) return false;
        layout.workspaces.append(folder);
        const struct {
            int count;
            const char *kind, *engine;
        } kinds[] = {
            {shape.chats, "thread", "claude"}, {shape.terminals, "terminal", "shell"}, {shape.files, "files", "files"}};
        for (const auto& kind : kinds)
            for (int i = 0; i < kind.count; ++i)
                layout.lanes.append(savedlayout::lane(QLatin1String(kind.kind), folder, QLatin1String(kind.engine),
                                                      QStringLiteral("%1 %2").arg(QLatin1String(kind.kind)).arg(i)));
    }
    layout.selectedWorkspace = layout.workspaces.value(0);
    const QString data = home.filePath(QStringLiteral("data"));
    return QDir().mkpath(data) && savedlayout::write(data + QStringLiteral("/layout.json"), layout);
}

// One cold start: the times of the trace lines that mark the first frame and the restore.
std::optional<Run> startOnce(const QString& program, const QStringList& options, const Case& shape,
                             bool expectRestore) {
    QTemporaryDir home;
    if (!prepareHome(QDir(home.path()), shape)) return std::nullopt;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.insert(QLatin1String(name), home.filePath(QString::fromLatin1(name).mid(4).toLower()));
    environment.insert(QStringLiteral("QV_TRACE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    environment.insert(QStringLiteral("QV_ENGINE_BINARY_CLAUDE"),
                       QString::fromStdString(KELVARAN_FIXTURES_DIR + "/claude_engine.py"));
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::SeparateChannels);
    // The trace lines come on standard error: waiting on standard output would see each line
    // only when the wait times out, a tenth of a second late.
    app.setReadChannel(QProcess::StandardError);
    QElapsedTimer clock;
    clock.start();
    app.start(program, options + QStringList{QStringLiteral("--data-dir"), home.filePath(QStringLiteral("data"))});
    if (!app.waitForStarted()) return std::nullopt;

    static const QRegularExpression memory(QStringLiteral("window\\.firstFrame.*rss=(\\d+)"));
    Run run;
    bool framed = false;
    QByteArray errors;
    while (app.state() == QProcess::Running && !(framed && (run.restoredSeconds || !expectRestore))) {
        if (clock.elapsed() > 120000) break;
        app.waitForReadyRead(100);
        const double now = double(clock.nsecsElapsed()) / 1e9;
        errors += app.readAllStandardError();
        static const QRegularExpression phase(QStringLiteral("\\[qv-trace\\] (startup\\.[A-Za-z]+)"));
        for (auto found = phase.globalMatch(QString::fromUtf8(errors)); found.hasNext();) {
            const QString name = found.next().captured(1);
            if (std::none_of(run.phases.begin(), run.phases.end(),
                             [&](const auto& seen) { return seen.first == name; }))
                run.phases.emplace_back(name, now);
        }
        if (!framed && errors.contains("window.firstFrame")) {
            framed = true;
            run.firstFrameSeconds = now;
            const QRegularExpressionMatch found = memory.match(QString::fromUtf8(errors));
            if (found.hasMatch()) run.firstFrameMiB = found.captured(1).toDouble();
        }
        if (!run.restoredSeconds && errors.contains("session.restored")) run.restoredSeconds = now;
    }
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    if (!app.waitForFinished(30000)) app.kill();
    if (!framed) {
        std::fprintf(stderr, "no first frame; the application wrote:\n%s\n", errors.right(4000).constData());
        return std::nullopt;
    }
    return run;
}

void report(const char* what, const std::vector<double>& values, const char* unit) {
    if (values.empty()) return;
    const Spread s = spread(values);
    std::printf("  %-18s median %.3f %s, fastest %.3f, slowest %.3f\n", what, s.median, unit,
                *std::min_element(values.begin(), values.end()), s.slowest);
}

// Prints whether the median of values is within bound; true when it is, or when there is no bound.
bool within(const char* what, const std::vector<double>& values, std::optional<double> bound) {
    if (!bound) return true;
    const bool met = !values.empty() && spread(values).median <= *bound;
    std::printf("  bound %.1f s for the %s: %s\n", *bound, what, met ? "met" : "MISSED");
    return met;
}

}  // namespace

// The baselines: a Qt Quick window in a process of its own, empty or drawing the least a first
// frame of the application draws, reporting its first frame as the application does.
int baselineWindow(int argc, char** argv, bool drawn) {
    QApplication app(argc, argv);
    QQuickWindow window;
    window.resize(1280, 800);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    if (drawn) {
        component.setData(drawnWindowContent, QUrl());
        auto* content = qobject_cast<QQuickItem*>(component.create());
        if (!content) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return 1;
        }
        content->setParentItem(window.contentItem());
    }
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [] {
            std::fprintf(stderr, "[qv-trace] window.firstFrame rss=%lld\n",
                         static_cast<long long>(QVTrace::memoryFootprintMiB()));
        },
        Qt::SingleShotConnection);
    window.show();
    return QApplication::exec();
}

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], emptyWindowOption) == 0) return baselineWindow(argc, argv, false);
    if (argc > 1 && qstrcmp(argv[1], drawnWindowOption) == 0) return baselineWindow(argc, argv, true);
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    QProcess xvfb;
    if (!ensureXDisplay(xvfb)) return 1;
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!bus.waitForStarted() || !bus.waitForReadyRead(30000)) {
        std::fprintf(stderr, "dbus-daemon did not start\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed());
    // Another build of the application (an earlier one, say) is timed in the same way.
    const QString executable = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString::fromStdString(ORMIVA_EXECUTABLE);
    const Case cases[] = {
        {"empty Qt Quick window (baseline, not the application)", 0, 0, 0, 0, std::nullopt, std::nullopt,
         emptyWindowOption},
        {"Qt Quick window drawing text and rounded rectangles (baseline, not the application)", 0, 0, 0, 0,
         std::nullopt, std::nullopt, drawnWindowOption},
        {"one workspace, no lanes", 1, 0, 0, 0, 0.5, std::nullopt},
        {"50 lanes over 10 workspaces (2 chats, 2 terminals, 1 files each)", 10, 2, 2, 1, 1.0, 3.0},
    };
    bool met = true;
    std::printf("application start-up, %d cold starts per case, fresh home and default settings\n", runs);
    for (const Case& shape : cases) {
        std::vector<double> frames, restores, memory;
        std::vector<std::pair<QString, std::vector<double>>> phases;
        const QString before = loadAverage();
        for (int i = 0; i < runs; ++i) {
            const std::optional<Run> run = shape.baselineOption
                                               ? startOnce(QCoreApplication::applicationFilePath(),
                                                           {QLatin1String(shape.baselineOption)}, shape, false)
                                               : startOnce(executable, {}, shape, true);
            if (!run) return 1;
            frames.push_back(run->firstFrameSeconds);
            if (run->restoredSeconds) restores.push_back(*run->restoredSeconds);
            memory.push_back(run->firstFrameMiB);
            for (const auto& [name, at] : run->phases) {
                auto known = std::find_if(phases.begin(), phases.end(), [&](const auto& p) { return p.first == name; });
                if (known == phases.end()) known = phases.insert(phases.end(), {name, {}});
                known->second.push_back(at);
            }
        }
        std::printf("%s (load average %s before, %s after)\n", shape.name, qPrintable(before),
                    qPrintable(loadAverage()));
        for (const auto& [name, values] : phases) report(qPrintable(name), values, "s");
        report("first frame", frames, "s");
        report("restore done", restores, "s");
        report("memory at frame", memory, "MiB");
        met = within("first frame", frames, shape.firstFrameBound) && met;
        met = within("restore", restores, shape.restoredBound) && met;
    }
    return met ? 0 : 1;
}
