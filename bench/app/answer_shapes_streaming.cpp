// Long answers of every shape streamed into a whole chat pane, offscreen at 1,100 × 760 points, as
// an engine's deltas reach it: a 50,000-row table, a 50,000-line block quote, one 3 MB line of
// numbers, one 3 MB line of base64, a 50,000-line list nested 0 to 10 deep, and 25,000 lines of
// prose, lists and small blocks followed by a 25,000-line code block still open at the end.
//
// Each shape runs in a process of its own (this program again, with "--shape NAME"), so its peak
// memory is its own and a shape that hangs or swells is stopped (after --limit seconds, 240 by
// default, or past --cap MiB, 2,048 by default) without taking the others with it. A shape is
// streamed in 250 deltas, one per slice of the main thread (the delta applied, its events handled,
// a frame drawn); then the turn ends, and the finished chat sits idle for 10 s.
//
// Prints per shape: the longest slice, the mean slice of the first and of the last tenth and
// their ratio, the peak resident memory, the time from the first delta until the answer's last
// line is drawn, whether it is, and how much memory grew while the finished chat sat idle.
// Bounds: no slice over 100 ms (on a quiet machine), the last tenth at most 1.5 times the first,
// a peak under 500 MiB, the last line drawn, no more than 16 MiB grown while idle. Exits with 1
// on a miss. Arguments: shape names to run only those ("table quote"). The machine may be shared:
// the load average is printed beside the figures.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <optional>
#include <vector>

#include "ChatPaneScene.h"
#include "OffscreenQml.h"
#include "PeakMemory.h"
#include "support/DrawnText.h"
#include "support/LongAnswers.h"

Q_IMPORT_QML_PLUGIN(OrmivaPlugin)

namespace {

constexpr int kDeltas = 250;
constexpr double kSliceBoundMs = 100;
constexpr double kRatioBound = 1.5;
constexpr double kPeakBoundMiB = 500;
constexpr double kIdleGrowthBoundMiB = 16;
constexpr int kIdleMs = 10'000;
constexpr int kLines = 50'000;
constexpr qsizetype kLongLine = 3'000'000;

struct Shape {
    const char* name;
    QString (*text)();
    // Words of the answer's last line, as drawn.
    QString last;
};

const Shape kShapes[] = {
    {"table", [] { return LongAnswers::table(kLines); }, QStringLiteral("item 50000")},
    {"quote", [] { return LongAnswers::quote(kLines); }, QStringLiteral("Line 50000 of the quoted answer")},
    {"numbers", [] { return LongAnswers::numbers(kLongLine); }, QStringLiteral("999999 endofline")},
    {"base64", [] { return LongAnswers::base64(kLongLine); }, QStringLiteral("ZZendofline")},
    {"list", [] { return LongAnswers::nestedList(kLines); }, QStringLiteral("item 50000 at depth 4")},
    {"code", [] { return LongAnswers::proseThenCode(kLines); }, QStringLiteral("result_25000 = f(value_25000")},
};

// Whether `words` are drawn inside the transcript's window.
bool drawnInWindow(ChatPaneScene& scene, const QString& words) {
    QQuickItem* list = scene.list();
    return DrawnText::drawnIn(scene.view.contentItem(), words,
                              list->mapRectToScene(QRectF(0, 0, list->width(), list->height())));
}

double mean(const std::vector<double>& values, size_t from, size_t count) {
    return std::accumulate(values.begin() + qsizetype(from), values.begin() + qsizetype(from + count), 0.0) /
           double(count);
}

// One shape, in this process: prints "progress" lines as it goes and one "result" line at the end.
int runShape(QGuiApplication& app, const Shape& shape) {
    ChatPaneScene scene;
    if (!scene.show()) return 2;
    const QString answer = shape.text();
    const qsizetype delta = (answer.size() + kDeltas - 1) / kDeltas;
    std::vector<double> slices;
    QElapsedTimer toEnd;
    toEnd.start();
    for (qsizetype at = 0; at < answer.size(); at += delta) {
        slices.push_back(scene.slice({ThreadEvent::messageDelta{answer.mid(at, delta)}}));
        std::printf("progress %zu %.0f %lld\n", slices.size(), double(toEnd.elapsed()),
                    ChatPaneScene::residentKiB() / 1024);
    }
    scene.state->apply(QList<ThreadEvent>{ThreadEvent::turnCompleted{StopReason::endTurn, {}}});
    scene.slice({});
    bool shown = drawnInWindow(scene, shape.last);
    while (!shown && toEnd.elapsed() < 60'000) {
        scene.slice({});
        shown = drawnInWindow(scene, shape.last);
    }
    const double endMs = double(toEnd.elapsed());
    const double peakMiB = double(peakResidentKiB()) / 1024;

    // The finished chat, idle.
    const qint64 before = ChatPaneScene::residentKiB();
    QTimer idle;
    idle.setSingleShot(true);
    QObject::connect(&idle, &QTimer::timeout, &app, &QCoreApplication::quit);
    idle.start(kIdleMs);
    app.exec();
    const double grownMiB = double(ChatPaneScene::residentKiB() - before) / 1024;

    const size_t tenth = std::max<size_t>(1, slices.size() / 10);
    std::printf("result %lld %.2f %.2f %.2f %.1f %.2f %d %.1f\n", qlonglong(answer.size()),
                *std::max_element(slices.begin(), slices.end()), mean(slices, 0, tenth),
                mean(slices, slices.size() - tenth, tenth), peakMiB, endMs / 1000, shown ? 1 : 0, grownMiB);
    return 0;
}

qint64 residentKiBOf(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Runs one shape in a child process and prints its row; whether it met every bound.
bool measure(const Shape& shape, int limitSeconds, qint64 capMiB) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--shape"), QString::fromLatin1(shape.name)});
    if (!child.waitForStarted()) return false;
    QElapsedTimer timer;
    timer.start();
    QString progress;
    QString result;
    qint64 largestMiB = 0;
    QString stopped;
    while (child.state() != QProcess::NotRunning) {
        child.waitForReadyRead(200);
        while (child.canReadLine()) {
            const QString line = QString::fromUtf8(child.readLine()).trimmed();
            (line.startsWith(u"result ") ? result : progress) = line;
        }
        largestMiB = std::max(largestMiB, residentKiBOf(child.processId()) / 1024);
        if (stopped.isEmpty() && timer.elapsed() > limitSeconds * 1000LL)
            stopped = QStringLiteral("stopped after %1 s").arg(limitSeconds);
        if (stopped.isEmpty() && largestMiB > capMiB) stopped = QStringLiteral("stopped past %1 MiB").arg(capMiB);
        if (!stopped.isEmpty()) {
            child.kill();
            child.waitForFinished();
        }
    }
    while (child.canReadLine()) {
        const QString line = QString::fromUtf8(child.readLine()).trimmed();
        (line.startsWith(u"result ") ? result : progress) = line;
    }
    if (result.isEmpty()) {
        const QStringList p = progress.split(u' ');
        std::printf("%-8s MISSED: %s; %s of %d deltas after %.1f s, resident %s MiB (largest %lld MiB)\n", shape.name,
                    stopped.isEmpty() ? "ended without a result" : qPrintable(stopped),
                    qPrintable(p.value(1, QStringLiteral("0"))), kDeltas, p.value(2).toDouble() / 1000,
                    qPrintable(p.value(3, QStringLiteral("?"))), largestMiB);
        return false;
    }
    const QStringList r = result.split(u' ');
    const double longest = r[2].toDouble(), first = r[3].toDouble(), last = r[4].toDouble();
    const double peak = r[5].toDouble(), end = r[6].toDouble(), grown = r[8].toDouble();
    const bool shown = r[7] == u"1";
    const double ratio = last / first;
    const bool met = longest <= kSliceBoundMs && ratio <= kRatioBound && peak < kPeakBoundMiB && shown &&
                     grown <= kIdleGrowthBoundMiB;
    std::printf("%-8s %9.1f %8.1f %8.2f %8.2f %6.2f %8.0f %7.1f %5s %7.1f  %s\n", shape.name, r[1].toDouble() / 1e6,
                longest, first, last, ratio, peak, end, shown ? "yes" : "NO", grown, met ? "met" : "MISSED");
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    useOffscreenQuick();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.value(0) == u"--shape") {
        for (const Shape& shape : kShapes)
            if (arguments.value(1) == QLatin1String(shape.name)) return runShape(app, shape);
        return 2;
    }
    int limitSeconds = 240;
    qint64 capMiB = 2048;
    QStringList chosen;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == u"--limit") {
            limitSeconds = arguments.value(++i).toInt();
        } else if (arguments[i] == u"--cap") {
            capMiB = arguments.value(++i).toLongLong();
        } else {
            chosen << arguments[i];
        }
    }
    std::printf("each shape in %d deltas, one per slice; load average %.2f\n", kDeltas, ChatPaneScene::loadAverage());
    std::printf("bounds: slice <= %.0f ms, last/first tenth <= %.1f, peak < %.0f MiB, last line drawn, idle growth "
                "<= %.0f MiB in %d s\n",
                kSliceBoundMs, kRatioBound, kPeakBoundMiB, kIdleGrowthBoundMiB, kIdleMs / 1000);
    std::printf("%-8s %9s %8s %8s %8s %6s %8s %7s %5s %7s\n", "shape", "MB", "longest", "first", "last", "ratio",
                "peak MiB", "end, s", "shown", "idle+");
    bool met = true;
    for (const Shape& shape : kShapes)
        if (chosen.isEmpty() || chosen.contains(QLatin1String(shape.name)))
            met = measure(shape, limitSeconds, capMiB) && met;
    std::printf("load average at the end %.2f\n%s\n", ChatPaneScene::loadAverage(), met ? "met" : "MISSED");
    return met ? 0 : 1;
}
