// The inbox over 200 chat lanes and 5,000 routine runs in the core's history while one chat
// streams 50 answer deltas a second for 10 s on the real clock: prints the rebuilds per second and
// the mean and longest rebuild (renewing the watches and updating the list model included), beside
// the load average. Goals: at most 20 rebuilds a second, each under 5 ms; fails when one is missed.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <vector>

#include "PrivateKeyring.h"
#include "Spread.h"
#include "bridge/CoreProxies.h"
#include "chatstate/ThreadState.h"
#include "connectors/ConnectorStore.h"
#include "connectors/KeychainSecretStore.h"
#include "delegation/DelegationStore.h"
#include "foundation/Clock.h"
#include "inbox/InboxStore.h"
#include "routines/RoutineStore.h"
#include "support/LaneStoreFixture.h"
#include "support/ScratchHome.h"

namespace {

constexpr int kLanes = 200;
constexpr int kWorkspaces = 4;
constexpr int kRuns = 5'000;
// One delta every 20 ms makes 50 a second, about 500 in the whole stream. Meeting the goal of 20
// rebuilds a second therefore takes at least 2.5 deltas per rebuild on average, so a rebuild for
// each delta would miss it.
constexpr int kDeltaIntervalMs = 20;
constexpr int kStreamMs = 10'000;
constexpr double kRebuildsPerSecondGoal = 20;
constexpr double kRebuildGoalMs = 5;

QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

// The system clock, timing each delayed action it runs: the inbox's only one is its rebuild.
class TimingClock : public Clock {
public:
    // Milliseconds, one entry per finished action in the order they ran; main clears it before the
    // stream and reads it afterwards.
    std::vector<double> durations;

    QDateTime now() const override { return Clock::system().now(); }
    // Wraps the action and leaves the scheduling to the system clock, so the delay itself is not
    // counted, only the work. The wrapper keeps a pointer to this clock, which must therefore
    // outlive every action still waiting.
    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> action) override {
        Clock::system().after(delay, context, [this, action = std::move(action)] {
            QElapsedTimer timer;
            timer.start();
            action();
            durations.push_back(double(timer.nsecsElapsed()) / 1e6);
        });
    }
    // Passed on untimed: repeated actions add nothing to the durations.
    std::unique_ptr<Repeat> repeat(std::chrono::milliseconds interval, std::function<void()> action) override {
        return Clock::system().repeat(interval, std::move(action));
    }
};

// Spreads the runs over 50 routines, 100 each, one minute apart. The id is padded to five digits,
// so text order equals numeric order: run 42 is run-00042, belongs to routine-42, starts 2 s after
// its scheduled time and finishes 38 s later.
RoutineRun finishedRun(int i) {
    RoutineRun run;
    run.id = QStringLiteral("run-%1").arg(i, 5, 10, QLatin1Char('0'));
    run.routineId = QStringLiteral("routine-%1").arg(i % 50);
    run.scheduledAt = 1'700'000'000 + std::int64_t(i) * 60;
    run.startedAt = run.scheduledAt + 2;
    run.finishedAt = run.scheduledAt + 40;
    run.laneId = QStringLiteral("run-lane-%1").arg(i);
    run.outcome = RoutineRunOutcome::completed;
    return run;
}

// The request id is the thread id, a colon and the tool call id, for example the chat's id
// followed by ":r10" for lane 10, so requests of different chats stay distinct.
ThreadEvent approval(const ThreadState& chat, int n) {
    ApprovalRequest request;
    request.threadId = chat.id();
    request.id = chat.id() + QStringLiteral(":r%1").arg(n);
    request.toolCall.id = QStringLiteral("r%1").arg(n);
    request.toolCall.title = QStringLiteral("Run tests");
    return ThreadEvent::approvalRequested{request};
}

}  // namespace

int main(int argc, char** argv) {
    // Done before the application and the stores exist, because the connector store below is given
    // the shared keychain secret store.
    if (!inPrivateKeyring()) return 1;
    QCoreApplication application(argc, argv);
    ScratchHome home;
    QTemporaryDir data;
    const std::shared_ptr<Core> core = Core::open(data.path());
    // The whole history is recorded before the routine store is attached to the core.
    for (int i = 0; i < kRuns; ++i) core->recordRoutineRun(finishedRun(i));

    FixtureLaneStore lanes(data.path());
    RoutineStore routines(data.path());
    routines.attach(core, nullptr);
    DelegationStore delegations(data.path());
    ConnectorStore connectors(data.path(), ConnectorStore::defaultApprovalTimeoutNanoseconds,
                              KeychainSecretStore::shared(), QString());
    // Declared before the inbox that uses it, so it is destroyed after it.
    TimingClock clock;
    InboxStore inbox(connectors, clock);

    // Chats of every state: finished and unread, waiting for a decision, stopped, read.
    std::shared_ptr<ThreadState> streaming;
    // Every lane gets an answer and a completed turn, then the index picks its state. Multiples of
    // 10 add an approval request (20 lanes), and 1, 26, 51 and so on exit with status 1 (8 lanes);
    // no index does both. Even lanes and the exited ones are unread, 104 in all.
    for (int i = 0; i < kLanes; ++i) {
        const WorkspaceInfo workspace{QStringLiteral("W%1").arg(i % kWorkspaces), data.path(),
                                      QStringLiteral("w%1").arg(i % kWorkspaces), std::nullopt};
        auto lane =
            makeLane(Lane::Kind::thread, workspace, QStringLiteral("Chat %1").arg(i), Engine(Engine::claudeCode));
        ThreadState& chat = *lane->thread();
        chat.apply(ThreadEvent(ThreadEvent::messageDelta{QStringLiteral("An answer\nover two lines")}), false);
        chat.apply(ThreadEvent(ThreadEvent::turnCompleted{StopReason::endTurn, {}}), false);
        if (i % 10 == 0) chat.apply(ThreadEvent(approval(chat, i)), false);
        if (i % 25 == 1) chat.apply(ThreadEvent(ThreadEvent::exited{1, QString()}), false);
        lane->setUnread(i % 2 == 0 || i % 25 == 1);
        // Taken before the lane is moved into the store. Lane 199 is the one that streams: its
        // turn is finished, it is read, and it has neither an approval nor an exit.
        if (i == kLanes - 1) streaming = lane->thread();
        lanes.add(std::move(lane));
    }
    inbox.attach(&lanes, &routines, &delegations);
    // Fills the list up front, so the item count is known and the stream starts against a full
    // inbox.
    inbox.recompute();
    const qsizetype listed = inbox.items().size();

    QTimer deltas;
    deltas.setInterval(kDeltaIntervalMs);
    // Runs on the main event loop, and a timer doesn't make up for timeouts missed while other
    // work holds that loop, so slow rebuilds can lower the number of deltas sent.
    QObject::connect(&deltas, &QTimer::timeout,
                     [&] { streaming->apply(ThreadEvent(ThreadEvent::messageDelta{QStringLiteral("word ")}), false); });
    // Drops whatever was timed during setup, leaving only actions that run once the event loop
    // starts.
    clock.durations.clear();
    QElapsedTimer elapsed;
    elapsed.start();
    deltas.start();
    QTimer::singleShot(kStreamMs, &application, &QCoreApplication::quit);
    QCoreApplication::exec();
    deltas.stop();
    // The measured time, not the nominal 10 s, divides the rebuild count, because the quit timer
    // can fire late.
    const double seconds = double(elapsed.nsecsElapsed()) / 1e9;

    // Without this check an inbox that never rebuilt would pass, as zero rebuilds a second is
    // within the rate goal, and there would be no durations to summarise.
    if (clock.durations.empty()) {
        std::fprintf(stderr, "no rebuild ran while the chat streamed\n");
        return 1;
    }
    const Spread rebuild = spread(clock.durations);
    const double perSecond = double(clock.durations.size()) / seconds;
    std::printf(
        "inbox rebuild, %d lanes, %d runs, %lld items, one chat streaming %d deltas/s for %.1f s: %zu rebuilds, "
        "%.1f per second (goal <= %.0f); rebuild mean %.2f ms, median %.2f ms, longest %.2f ms (goal < %.0f); "
        "watches %lld; load average %s\n",
        kLanes, kRuns, static_cast<long long>(listed), 1000 / kDeltaIntervalMs, seconds, clock.durations.size(),
        perSecond, kRebuildsPerSecondGoal, rebuild.mean, rebuild.median, rebuild.slowest, kRebuildGoalMs,
        static_cast<long long>(inbox.subscriptionCount()), loadAverage().constData());
    connectors.shutdown();
    // The longest rebuild decides, not the mean, so a single one of 5 ms or more fails the run.
    // The rate may equal its goal: 200 rebuilds in exactly 10 s pass, 201 do not.
    return perSecond <= kRebuildsPerSecondGoal && rebuild.slowest < kRebuildGoalMs ? 0 : 1;
}
