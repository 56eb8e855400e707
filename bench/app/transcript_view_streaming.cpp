// A chat of 10,000 transcript items (answers and tool calls, as a long agent turn leaves
// them) drawn by the transcript view offscreen, then 1,000 answer deltas streamed into
// it, each followed by a pass of the event loop and a rendered frame. Prints the time per delta for the row update
// alone and with its frame (mean, median, 95th percentile, slowest), and the resident
// memory the items and their view take per 1,000 items.
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Spread.h"
#include "chatstate/ThreadState.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"

Q_IMPORT_QML_PLUGIN(OrmivaPlugin)

namespace {

constexpr int kItems = 10'000;
constexpr int kDeltas = 1'000;

qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

ToolCall toolCall(int n) {
    ToolCall call;
    call.id = QStringLiteral("toolu_%1").arg(n);
    call.status = ToolCallStatus::completed;
    switch (n % 3) {
        case 0:
            call.kind = ToolCallKind::read;
            call.title = QStringLiteral("/src/app/file%1.cpp").arg(n);
            call.output = QStringLiteral("int main() { return %1; }").arg(n);
            break;
        case 1:
            call.kind = ToolCallKind::execute;
            call.title = QStringLiteral("make test-%1").arg(n);
            call.command = QStringLiteral("/bin/zsh -lc 'make test-%1 && ./run'").arg(n);
            call.output = QStringLiteral("built\npassed %1").arg(n);
            break;
        default:
            call.kind = ToolCallKind::edit;
            call.title = QStringLiteral("/src/app/edit%1.cpp").arg(n);
            call.diffs = {{call.title, QStringLiteral("a\nb"), QStringLiteral("a\nb\nc\n")}};
            break;
    }
    return call;
}

// The stored events of one long turn, replayed into the chat as when it is reopened.
void fill(ThreadState& chat, int items) {
    chat.apply(ThreadEvent::userMessage{QStringLiteral("Go through every file")}, true);
    for (int n = 0; chat.items().size() < items; ++n) {
        chat.apply(
            ThreadEvent::messageDelta{QStringLiteral("Step %1: looking at the **next** file, `file%1.cpp`.").arg(n)},
            true);
        ToolCall call = toolCall(n);
        ToolCall started = call;
        started.status = ToolCallStatus::inProgress;
        started.output.reset();
        chat.apply(ThreadEvent::toolCallStarted{started}, true);
        chat.apply(ThreadEvent::toolCallUpdated{call}, true);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    QTemporaryDir settingsDir;
    AppSettings settings(settingsDir.path());
    Theme theme(&settings, nullptr);

    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(720, 900);
    view.setSource(QUrl(QStringLiteral("data:text/plain,") +
                        QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral(
                            "import QtQuick\nimport Ormiva\nTranscriptView { objectName: \"transcript\" }")))));
    if (view.status() != QQuickView::Ready) {
        for (const QQmlError& error : view.errors()) std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return 1;
    }
    view.show();
    view.grabWindow();

    const qint64 before = residentKiB();
    ThreadConfig config;
    config.engine = Engine(Engine::claudeCode);
    ThreadState chat(config, {});
    fill(chat, kItems);
    const qint64 items = residentKiB();
    view.rootObject()->setProperty("chat", QVariant::fromValue<QObject*>(&chat));
    view.grabWindow();
    const qint64 shown = residentKiB();

    // The answer streams after the last tool call: one new row, then changes to it.
    std::vector<double> updateUs;
    std::vector<double> frameUs;
    QElapsedTimer timer;
    for (int i = 0; i < kDeltas; ++i) {
        const ThreadEvent delta =
            ThreadEvent::messageDelta{i % 40 == 39 ? QStringLiteral("\n\nNext paragraph %1 with `code`. ").arg(i)
                                                   : QStringLiteral("word%1 ").arg(i)};
        timer.start();
        chat.apply(QList<ThreadEvent>{delta});
        updateUs.push_back(timer.nsecsElapsed() / 1e3);
        // What the event loop does before the next frame: the list's own follow-up moves.
        QCoreApplication::processEvents();
        view.grabWindow();
        frameUs.push_back(timer.nsecsElapsed() / 1e3);
    }
    QCoreApplication::processEvents();
    view.grabWindow();
    const bool atEnd =
        view.rootObject()->findChild<QQuickItem*>(QStringLiteral("transcriptList"))->property("atYEnd").toBool();

    const Spread update = spread(updateUs);
    const Spread frame = spread(frameUs);
    std::printf("transcript view: %lld items, %d answer deltas, offscreen (%s)\n", qlonglong(chat.items().size()),
                kDeltas, qgetenv("QT_QUICK_BACKEND").constData());
    std::printf("%-28s %10s %10s %10s %10s\n", "per delta, us", "mean", "median", "p95", "slowest");
    std::printf("%-28s %10.1f %10.1f %10.1f %10.1f\n", "row update", update.mean, update.median, update.p95,
                update.slowest);
    std::printf("%-28s %10.1f %10.1f %10.1f %10.1f\n", "update, events and frame", frame.mean, frame.median, frame.p95,
                frame.slowest);
    std::printf("view followed the answer to the bottom: %s\n", atEnd ? "yes" : "no");
    std::printf("memory per 1,000 items: %.0f KiB in the chat, %.0f KiB with the view's rows\n",
                double(items - before) * 1000 / kItems, double(shown - before) * 1000 / kItems);
    return 0;
}
