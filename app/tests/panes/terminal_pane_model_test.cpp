#include <QSignalSpy>
#include <QtTest>
#include <thread>

#include "bridge/CallbackInterfaces.h"
#include "foundation/CommandBus.h"
#include "panes/QVTerminalView.h"
#include "panes/TerminalPaneModel.h"
#include "support/TerminalTestCore.h"
#include "support/TestRegistry.h"

namespace {

constexpr int patience = 60000;

// Waits, without running the event loop (which would feed), until the condition holds.
template <class Condition>
bool spinUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

bool screenShows(TerminalPaneModel& model, const QString& text) {
    return model.terminalView() && screenRows(model.terminalView()->screen()).join(u'\n').contains(text);
}

}  // namespace

// A terminal pane's model against real programs in pseudo-terminals of the core: output under
// back-pressure, every byte in order, presentation pacing, exits, fallbacks and kills.
class TerminalPaneModelTest : public QObject {
    Q_OBJECT

private slots:
    // 10 MB through a hidden pane: the reader waits at 4 MiB, every byte reaches the screen in order.
    void tenMegabytesArriveWhole() {
        TerminalTestCore fixture;
        QByteArray content;
        const int lines = 104858;
        content.reserve(lines * 100);
        for (int i = 0; i < lines; ++i) {
            QByteArray line = QByteArray::number(i).rightJustified(8, '0') + ' ';
            line += QByteArray(90, char('a' + i % 26));
            content += line + '\n';
        }
        const QString file = fixture.writeFile(u"content.txt"_qs, content, false);
        const QString script =
            fixture.writeFile(u"bin/cat-content"_qs, "#!/bin/sh\nexec cat '" + file.toLocal8Bit() + "'\n", true);
        qputenv("SHELL", script.toLocal8Bit());

        TerminalPaneModel model(fixture.workspace, std::nullopt, std::nullopt, {});
        QVTerminalView* view = model.makeTerminalView(QRectF(0, 0, 1600, 400));
        QVERIFY2(view->columns() > 100, "the lines must not wrap");
        qint64 fedBytes = 0;
        qsizetype mostPending = 0;
        connect(&model, &TerminalPaneModel::fed, this, [&](qsizetype bytes) {
            fedBytes += bytes;
            mostPending = std::max(mostPending, model.pendingBytes());
        });
        model.start(fixture.core, view->columns(), view->rows());
        QVERIFY(model.session());
        QTRY_VERIFY_WITH_TIMEOUT(model.exitCode().has_value(), patience);
        QCOMPARE(*model.exitCode(), 0);
        // The terminal turns each line feed into a carriage return and a line feed.
        QCOMPARE(fedBytes, qint64(content.size()) + lines);
        QVERIFY(mostPending <= TerminalPaneModel::pendingLimit);

        TerminalScreen& screen = view->screen();
        QVERIFY(screen.droppedLines() > 0);
        // The file's lines, then the exit notice on a line of its own.
        QCOMPARE(screen.firstScreenRow() + screen.cursorRow(), qint64(lines) + 2);
        for (const int back : {1, 2, 300}) {
            const int index = lines - back;
            const auto line = screen.absoluteLine(index);
            QVERIFY(line);
            QCOMPARE(line->text(), QString::fromLatin1(content.mid(qsizetype(index) * 100, 99)));
        }
        QVERIFY(screenShows(model, u"Shell exited (code 0)"_qs));
    }

    // A never-shown pane waits up to 250 ms to feed; becoming visible feeds at once.
    void becomingVisibleFeedsAtOnce() {
        TerminalTestCore fixture;
        TerminalPaneModel model(fixture.workspace, std::nullopt, std::nullopt, {});
        model.makeTerminalView(QRectF(0, 0, 800, 600));
        const auto sink = model.makeOutputSink();
        std::thread reader([&] { sink->onOutput("hello from the reader"); });
        reader.join();
        QCOMPARE(model.pendingBytes(), 21);
        QSignalSpy fed(&model, &TerminalPaneModel::fed);
        model.setPresentation(TerminalPaneModel::Presentation::visible);
        QCOMPARE(fed.size(), 1);
        QCOMPARE(model.pendingBytes(), 0);
        QVERIFY(screenShows(model, u"hello from the reader"_qs));
        // The flush queued before the change is stale and feeds nothing more.
        QTest::qWait(0);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(fed.size(), 1);
    }

    // A slice of a flood the screen must parse line by line (each line erases to its end, so none
    // is skipped) scrolls a bounded number of lines however fast they go; the rest follows.
    void aSliceScrollsBoundedLines() {
        TerminalTestCore fixture;
        TerminalPaneModel model(fixture.workspace, std::nullopt, std::nullopt, {});
        // A small screen scrolls fast: a slice bounded by time alone would take thousands of lines.
        model.makeTerminalView(QRectF(0, 0, 400, 100));
        QByteArray flood;
        int lines = 0;
        for (; flood.size() < (1 << 20); ++lines) flood += "line " + QByteArray::number(lines) + "\033[K\r\n";
        const auto sink = model.makeOutputSink();
        std::thread reader([&] { sink->onOutput(flood); });
        reader.join();
        QSignalSpy fed(&model, &TerminalPaneModel::fed);
        model.setPresentation(TerminalPaneModel::Presentation::visible);
        QCOMPARE(fed.size(), 1);
        const qsizetype firstSlice = qsizetype(fed.first().first().toLongLong());
        QCOMPARE(flood.first(firstSlice).count('\n'), TerminalPaneModel::sliceLines);
        QTRY_COMPARE_WITH_TIMEOUT(model.pendingBytes(), 0, patience);
        QCOMPARE(model.terminalView()->screen().firstScreenRow() + model.terminalView()->screen().cursorRow(),
                 qint64(lines));
        QVERIFY(screenShows(model, u"line "_qs + QString::number(lines - 1)));
    }

    // kill() releases a reader thread that waits for room, and drops what it still held.
    void killReleasesAWaitingReader() {
        TerminalTestCore fixture;
        TerminalPaneModel model(fixture.workspace, std::nullopt, std::nullopt, {});
        const auto sink = model.makeOutputSink();
        std::atomic_bool returned = false;
        std::thread reader([&] {
            sink->onOutput(QByteArray(TerminalPaneModel::pendingLimit + 1000, 'x'));
            returned = true;
        });
        QVERIFY(spinUntil([&] { return model.pendingBytes() == TerminalPaneModel::pendingLimit; }));
        QVERIFY(!returned);
        model.kill();
        reader.join();
        QVERIFY(returned);
        QCOMPARE(model.pendingBytes(), 0);
        // Output and exits after the kill change nothing.
        sink->onOutput("late");
        sink->onExit(3);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(model.pendingBytes(), 0);
        QCOMPARE(model.exitCode(), std::nullopt);
    }

    // Keys into a program that never reads must not hold up the window.
    void inputIsWrittenOffTheMainThread() {
        TerminalTestCore fixture;
        const QString script = fixture.writeFile(u"bin/never-reads"_qs, "#!/bin/sh\nexec sleep 120\n", true);
        qputenv("SHELL", script.toLocal8Bit());
        TerminalPaneModel model(fixture.workspace, std::nullopt, std::nullopt, {});
        model.start(fixture.core, 80, 24);
        QVERIFY(model.session());
        model.send(QByteArray(4 << 20, 'k'));
        bool turned = false;
        QTimer::singleShot(0, this, [&] { turned = true; });
        QTRY_VERIFY_WITH_TIMEOUT(turned, patience);
        model.kill();
        QVERIFY(!model.session());
    }

    // An engine that exits leaves a shell behind; that shell's exit ends the pane.
    void engineExitFallsBackToAShell() {
        TerminalTestCore fixture;
        fixture.writeFile(u"bin/codex"_qs, "#!/bin/sh\necho codex ran\nexit 2\n", true);
        TerminalPaneModel model(fixture.workspace, Engine(Engine::codex), std::nullopt, {});
        model.makeTerminalView(QRectF(0, 0, 800, 600));
        model.setPresentation(TerminalPaneModel::Presentation::visible);
        QSignalSpy laneState(&CommandBus::shared(), &CommandBus::posted);
        model.start(fixture.core, 80, 24);
        QVERIFY2(model.session(), qPrintable(model.startError().value_or(QString())));
        QTRY_COMPARE_WITH_TIMEOUT(model.agentExitCode(), std::optional<qint32>(2), patience);
        QVERIFY(model.isShell());
        QCOMPARE(model.exitCode(), std::nullopt);
        QVERIFY(screenShows(model, u"Codex exited (code 2) · shell"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(screenShows(model, u"ready>"_qs), patience);
        model.send("exit 0\r");
        QTRY_COMPARE_WITH_TIMEOUT(model.exitCode(), std::optional<qint32>(0), patience);
        QVERIFY(screenShows(model, u"Shell exited (code 0)"_qs));
        int posted = 0;
        for (const QList<QVariant>& signal : laneState)
            posted += signal.at(0) == QString::fromLatin1(CommandBus::laneStateChanged);
        QCOMPARE(posted, 2);
        // Typing into the fallback shell is not input to the engine.
        QVERIFY(!model.hadInput);
    }

    // A resume that fails at once starts the engine again without the resume arguments.
    void failedResumeStartsFresh() {
        TerminalTestCore fixture;
        fixture.writeFile(u"bin/codex"_qs,
                          "#!/bin/sh\nif [ \"$1\" = resume ]; then echo no such session; exit 1; fi\n"
                          "echo fresh start\nexec sleep 120\n",
                          true);
        TerminalPaneModel model(fixture.workspace, Engine(Engine::codex), std::nullopt, {u"resume"_qs, u"last"_qs});
        model.isResumeAttempt = true;
        model.makeTerminalView(QRectF(0, 0, 800, 600));
        model.setPresentation(TerminalPaneModel::Presentation::focused);
        model.start(fixture.core, 80, 24);
        QTRY_VERIFY_WITH_TIMEOUT(screenShows(model, u"fresh start"_qs), patience);
        QVERIFY(screenShows(model, u"No previous conversation here, starting fresh."_qs));
        QVERIFY(model.args.isEmpty());
        QVERIFY(!model.isResumeAttempt);
        QVERIFY(model.session());
        QCOMPARE(model.agentExitCode(), std::nullopt);
        model.send("x");
        QVERIFY(model.hadInput);
        model.kill();
    }

    void startFailureShowsTheError() {
        TerminalTestCore fixture;
        TerminalPaneModel model(fixture.workspace, Engine(Engine::droid), std::nullopt, {});
        model.makeTerminalView(QRectF(0, 0, 800, 600));
        model.setPresentation(TerminalPaneModel::Presentation::visible);
        model.start(fixture.core, 80, 24);
        QVERIFY(!model.session());
        QVERIFY(model.startError().has_value());
        QTRY_VERIFY_WITH_TIMEOUT(screenShows(model, u"droid"_qs), patience);
    }

    void apiOperations() {
        TerminalTestCore fixture;
        TerminalPaneModel model(fixture.workspace, std::nullopt, std::nullopt, {});
        const auto notReady = std::get<TerminalAPIFailure>(model.apiScreen());
        QCOMPARE(notReady.status, 409);
        QCOMPARE(notReady.slug, u"starting"_qs);
        QCOMPARE(model.startForAPI(fixture.core), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(screenShows(model, u"ready>"_qs), patience);
        QCOMPARE(model.apiInput("echo api-$((40+2))\r"), std::nullopt);
        QVERIFY(!model.hadInput);
        QTRY_VERIFY_WITH_TIMEOUT(screenShows(model, u"api-42"_qs), patience);
        const QVariantMap screen = std::get<QVariantMap>(model.apiScreen());
        QCOMPARE(screen.value(u"rows"_qs).toInt(), model.terminalView()->rows());
        QVERIFY(screen.value(u"lines"_qs).toStringList().contains(u"api-42"_qs));
        model.apiInput("exit 3\r");
        QTRY_COMPARE_WITH_TIMEOUT(model.exitCode(), std::optional<qint32>(3), patience);
        const auto exited = model.apiInput("more");
        QVERIFY(exited);
        QCOMPARE(exited->status, 409);
        QCOMPARE(exited->slug, u"exited"_qs);
        QCOMPARE(exited->message, u"The terminal is not running."_qs);
    }
};

ORMIVA_TEST_MAIN(TerminalPaneModelTest)
#include "terminal_pane_model_test.moc"
