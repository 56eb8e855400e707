// Built with ThreadSanitizer, against a ThreadSanitizer copy of the core: the main thread
// opens and closes workspaces, whose events the core delivers on the calling thread, while
// scripted engines stream events into the same sink from core threads. A lock-order
// inversion fails the run through the sanitizer; a deadlock trips the watchdog below.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "bridge/BindingCheck.h"
#include "bridge/CoreProxies.h"
#include "coreclient/CoreClientSink.h"
#include "coreclient/CoreEventReceiver.h"
#include "test_paths.h"

namespace {

using namespace std::chrono_literals;

// The message is nested as a string of compact JSON, not as an object, so it stays on one line.
QJsonObject out(const QJsonObject& message) {
    return {{"out", QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact))}};
}

// Answers every prompt with a long stream of deltas and a result, until its input ends.
// The adapter's handshake is the first line the engine receives, prompt n the (n+1)th.
QJsonArray streamingScript(int turns) {
    QJsonArray steps{out({{"type", "system"}, {"subtype", "init"}, {"session_id", "s"}})};
    for (int turn = 1; turn <= turns; ++turn) {
        steps.append(QJsonObject{{"await", turn + 1}});
        // The final count of received events in the test relies on this 400; change both together.
        for (int i = 0; i < 400; ++i)
            steps.append(out({{"type", "stream_event"},
                              {"event", QJsonObject{{"delta", QJsonObject{{"type", "text_delta"},
                                                                          {"text", QString("chunk %1 ").arg(i)}}}}}}));
        steps.append(out({{"type", "result"},
                          {"subtype", "success"},
                          {"usage", QJsonObject{{"input_tokens", 5}, {"output_tokens", 7}}}}));
    }
    steps.append(QJsonObject{{"await_eof", true}});
    return steps;
}

// The main-thread end of the queue: counts what each thread finished.
class TurnCounter : public CoreEventReceiver {
public:
    // The counters are plain integers that the test loop reads without a lock, so batches have to
    // arrive on the main thread, while it processes its events.
    void receiveCoreEvents(const QList<CoreEvent>& events) override {
        for (const CoreEvent& event : events) {
            ++received;
            const auto* threadEvent = event.get_if<CoreEvent::thread>();
            if (threadEvent && threadEvent->event.get_if<ThreadEvent::turnCompleted>()) ++completedTurns;
        }
    }
    // Only collected here; the test checks the list once the engines are closed.
    void reportCoreEventFailure(const QString& message) override { failures.append(message); }

    int received = 0;
    int completedTurns = 0;
    QStringList failures;
};

// Ends the process when the main thread stops making progress.
class Watchdog {
public:
    // Each round remembers the progress count and waits for it to move. If 5 becomes 6 in time, a
    // new round starts with the full limit; if it is still 5 when the limit runs out, the process
    // aborts. The predicate also absorbs spurious wakeups.
    explicit Watchdog(std::chrono::seconds limit)
        : worker_([this, limit] {
              std::unique_lock lock(mutex_);
              while (!done_) {
                  const int seen = progress_;
                  if (changed_.wait_for(lock, limit, [&] { return done_ || progress_ != seen; })) continue;
                  std::fprintf(stderr, "the main thread made no progress for %lld s: deadlock\n",
                               static_cast<long long>(limit.count()));
                  // A blocked main thread could not report a failure or unwind, so the process is
                  // ended from this thread.
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            // Set under the lock so that the change cannot fall between the worker's check and its
            // wait, where the wakeup would be lost. The join must follow, since destroying a
            // joinable thread terminates the process.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    void tick() {
        {
            std::lock_guard lock(mutex_);
            ++progress_;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int progress_ = 0;
    bool done_ = false;
    // Declared last because members are initialised in declaration order, and the thread uses the
    // mutex, the condition and both flags as soon as it starts.
    std::thread worker_;
};

}  // namespace

class BridgeDeadlockTest : public QObject {
    Q_OBJECT

private slots:
    void workspacesOpenAndCloseWhileEnginesStream() {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        // The environment is set before the core is initialised, because changing it while other
        // threads read it would itself be a data race.
        qputenv("XDG_RUNTIME_DIR", scratch.path().toLocal8Bit());
        qputenv("QV_ENGINE_BINARY_CLAUDE", QByteArray::fromStdString(KELVARAN_FIXTURES_DIR + "/claude_engine.py"));
        qputenv("SHELL", "/bin/sh");
        BindingCheck::ensureCoreInitialized();

        // Declared before the sink, which is given its address, so it outlives this function's
        // handles to the sink, the core and the threads.
        TurnCounter counter;
        auto sink = std::make_shared<CoreClient::Sink>(&counter);
        const auto core = Core::open(scratch.filePath("data"));
        core->subscribe(sink);
        const WorkspaceInfo home = core->openWorkspace(scratch.path());

        constexpr int engines = 4;
        constexpr int turns = 3;
        QList<std::shared_ptr<AgentThread>> threads;
        for (int i = 0; i < engines; ++i) {
            const QString folder = scratch.filePath(QString("engine%1").arg(i));
            QVERIFY(QDir().mkpath(folder));
            QFile script(folder + "/script.json");
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write(QJsonDocument(streamingScript(turns)).toJson());
            // The script is complete on disk before the thread that has this folder as its working
            // directory starts.
            script.close();
            ThreadConfig config;
            config.workspaceId = home.id;
            config.engine = Engine(Engine::claudeCode);
            config.cwd = folder;
            config.persistKey = QString("lane-%1").arg(i);
            threads.append(core->startThread(config));
        }

        QStringList workspaceFolders;
        for (int i = 0; i < 3; ++i) {
            workspaceFolders.append(scratch.filePath(QString("workspace%1").arg(i)));
            QVERIFY(QDir().mkpath(workspaceFolders.last()));
        }

        // Lives until the function returns, so it also covers the closing steps after the loop. No
        // tick comes there, so they have to finish within 60 s of the last one.
        Watchdog watchdog(60s);
        QElapsedTimer elapsed;
        elapsed.start();
        int cycles = 0;
        int promptedTurns = 0;
        // With 4 engines and 3 turns, prompts go out when 0, 4 and 8 turns are complete, and the
        // loop ends at 12. At counts in between, it only opens and closes workspaces.
        while (counter.completedTurns < engines * turns) {
            // Each engine gets its next prompt once the previous turn ended everywhere.
            if (counter.completedTurns == engines * promptedTurns && promptedTurns < turns) {
                ++promptedTurns;
                for (const auto& thread : threads) thread->prompt(QString("turn %1").arg(promptedTurns), {});
            }
            // The folders are used in rotation: 0, 1, 2, then 0 again. Events are processed after
            // both the open and the close; without that the counter would stand still and the loop
            // would run into its time limit.
            const WorkspaceInfo opened = core->openWorkspace(workspaceFolders[cycles % workspaceFolders.size()]);
            QCoreApplication::processEvents();
            core->closeWorkspace(opened.id);
            QCoreApplication::processEvents();
            watchdog.tick();
            ++cycles;
            // Catches what the watchdog cannot: a loop that keeps ticking while the engines never
            // finish.
            QVERIFY2(elapsed.elapsed() < 240'000, "the engines did not finish their turns");
        }

        for (const auto& thread : threads) thread->close();
        core->closeWorkspace(home.id);
        // Keeps processing events until the queue is empty, so the checks below see failures and
        // events that were still waiting when the threads closed.
        QTRY_VERIFY(sink->queuedEventCount() == 0);
        QVERIFY2(counter.failures.isEmpty(), qPrintable(counter.failures.join('\n')));
        QVERIFY(cycles > 0);
        // At least 4 × 3 × 400 = 4800 events. It is a lower bound because workspace and turn
        // events are counted too.
        QVERIFY(counter.received >= engines * turns * 400);
        sink->close();
    }
};

QTEST_GUILESS_MAIN(BridgeDeadlockTest)
#include "bridge_deadlock_test.moc"
