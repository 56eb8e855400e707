// A returning user with many long chats: 100 saved chats of 10,000 stored messages each (user
// messages and answers alternating), restored by the lane store over a real core client, then
// the first chat shown as the window shows it, then switched to another engine, and a chat not shown
// yet switched too. Prints how long the restore takes, the longest time the main thread went without
// a turn of its event loop during the restore, while the shown chat's history is applied and during
// each switch, and the peak memory, beside the load average. Goals: no gap
// over 100 ms, and the shown transcript complete; exits 1 when one is missed.
// Usage: bench_session_restore [chats, default 100] [messages per chat, default 10000] [bare: the chat's
// history loaded without a transcript view over it]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "PeakMemory.h"
#include "chatpane/TranscriptRows.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "mcpinterface/MCPServer.h"
#include "support/ChatLaneSupport.h"
#include "support/LaneStoreFixture.h"
#include "support/SavedLayout.h"
#include "support/ScratchHome.h"

namespace {

constexpr double kGapGoalMs = 100;

QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

double msSince(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

// Endpoints that nothing answers: the chats are restored, never started.
class QuietMCPServer : public MCPServer {
public:
    QString endpoint(const QString& laneId) override { return QStringLiteral("http://127.0.0.1:9/mcp/") + laneId; }
    void revoke(const QStringList&) override {}
};

// The longest time between two turns of the main thread's event loop while `done` is false.
template <class Done>
double longestGapUntil(Done done) {
    QElapsedTimer since;
    since.start();
    double longest = 0;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        longest = std::max(longest, msSince(since));
        since.restart();
    });
    turn.start();
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return std::max(longest, msSince(since));
}

// The stored messages, written straight into the store's file by the sqlite3 program.
bool fill(const QString& file, const QStringList& ids, int messages) {
    QString values;
    for (int chat = 0; chat < ids.size(); ++chat)
        values += QStringLiteral("%1('%2', %3)").arg(chat ? QStringLiteral(",") : QString(), ids[chat]).arg(chat);
    const QString sql =
        QStringLiteral("WITH chats(key, chat) AS (VALUES %1), n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE "
                       "i < %2) INSERT INTO thread_events(persist_key, seq, json, ts) SELECT key, i, CASE WHEN i % 2 "
                       "= 0 THEN '{\"UserMessage\":{\"text\":\"message ' || chat || '.' || i || ' about a topic "
                       "with a few more words\"}}' ELSE '{\"MessageDelta\":{\"text\":\"answer ' || chat || '.' || i || "
                       "' about a topic with a few more words\"}}' END, 1700000000 + i FROM chats, n;")
            .arg(values)
            .arg(messages - 1);
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {file, QStringLiteral(".timeout 30000"), sql});
    return sqlite.waitForFinished(-1) && sqlite.exitCode() == 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int chats = argc > 1 ? std::atoi(argv[1]) : 100;
    const int messages = argc > 2 ? std::atoi(argv[2]) : 10000;
    ScratchHome home;
    QTemporaryDir data;
    QTemporaryDir folder;
    std::printf("load averages at the start: %s\n", loadAverage().constData());

    LayoutRecord saved;
    saved.workspaces = {folder.path()};
    saved.mode = QStringLiteral("Chat");
    QStringList ids;
    for (int chat = 0; chat < chats; ++chat) {
        saved.lanes.append(savedlayout::lane(QStringLiteral("thread"), folder.path(), QStringLiteral("claude"),
                                             QStringLiteral("Chat %1").arg(chat)));
        ids.append(saved.lanes.last().id);
    }
    {
        // The store's file and its table, made as the application makes them.
        CoreClient made(data.path());
    }
    QElapsedTimer timer;
    timer.start();
    if (!fill(data.filePath(QStringLiteral("kelvaran.sqlite")), ids, messages)) {
        std::fprintf(stderr, "the store could not be filled\n");
        return 1;
    }
    std::printf("fill: %d chats of %d messages in %.1f s\n", chats, messages, msSince(timer) / 1000);
    const qint64 beforeKiB = peakResidentKiB();

    auto client = std::make_unique<CoreClient>(data.path());
    QuietMCPServer server;
    client->setMCPServer(&server);
    LaneStore store(data.path(), std::make_unique<NoQuestions>());
    store.attach(client.get());
    if (!savedlayout::write(store.layoutPath(), saved)) return 1;

    timer.restart();
    store.restore({});
    const double restoreGap = longestGapUntil([&] { return !store.restoring(); });
    const double restoreMs = msSince(timer);
    Lane* first = store.lane(ids.first());
    if (!first) {
        std::fprintf(stderr, "the first chat did not come back\n");
        return 1;
    }
    const qint64 restoredKiB = peakResidentKiB();

    timer.restart();
    TranscriptRows rows;
    if (argc > 3 && QByteArray(argv[3]) == "bare")
        first->thread()->loadHistory();
    else
        rows.setState(first->thread().get());
    const double showGap = longestGapUntil([&] { return !first->thread()->historyDeferred(); });
    const double showMs = msSince(timer);
    const qsizetype items = first->thread()->items().size();

    std::printf("restore of %d chats: %.1f ms, longest main-thread gap %.1f ms, peak memory %.0f MB (%.0f MB "
                "before)\n",
                chats, restoreMs, restoreGap, double(restoredKiB) / 1024, double(beforeKiB) / 1024);
    std::printf("the first chat shown: %lld items in %.1f ms, longest main-thread gap %.1f ms, peak memory %.0f MB\n",
                static_cast<long long>(items), showMs, showGap, double(peakResidentKiB()) / 1024);

    // An engine switch of the shown chat, then of a chat not shown yet, which carries its stored
    // history over; the new engine is the scripted Codex app server, which starts and waits.
    // The login shell that gives the engines' search path is a plain one, as in the tests: its time
    // is the engine start's, not the switch's.
    qputenv("QV_ENGINE_BINARY_CODEX", QByteArray::fromStdString(KELVARAN_FIXTURES_DIR + "/codex_app_server.py"));
    qputenv("SHELL", "/bin/sh");
    chatlanes::writeScript(folder.path(), chatlanes::codexStarts());
    const Engine codex(Engine::codex);
    const auto switched = [&](Lane& lane) {
        timer.restart();
        store.restartThread(lane, codex, std::nullopt, std::nullopt, std::nullopt);
        // What the call held the main thread for is a gap too.
        const double held = msSince(timer);
        const double gap = longestGapUntil([&] { return lane.engine() == codex; });
        return std::pair{std::max(held, gap), msSince(timer)};
    };
    const auto [shownSwitchGap, shownSwitchMs] = switched(*first);
    const qsizetype shownAfter = first->thread()->items().size();
    Lane* second = chats > 1 ? store.lane(ids[1]) : nullptr;
    const auto [hiddenSwitchGap, hiddenSwitchMs] = second ? switched(*second) : std::pair{0.0, 0.0};
    const qsizetype hiddenAfter = second ? second->thread()->items().size() : messages + 1;
    std::printf("engine switch of the shown chat: %lld items after it in %.1f ms, longest main-thread gap %.1f ms\n",
                static_cast<long long>(shownAfter), shownSwitchMs, shownSwitchGap);
    if (second)
        std::printf("engine switch of a chat not shown: %lld items after it in %.1f ms, longest main-thread gap "
                    "%.1f ms\n",
                    static_cast<long long>(hiddenAfter), hiddenSwitchMs, hiddenSwitchGap);
    std::printf("load averages at the end: %s\n", loadAverage().constData());
    bool met = true;
    for (const auto& [gap, what] : {std::pair{restoreGap, "restore"}, std::pair{showGap, "first chat shown"},
                                    std::pair{shownSwitchGap, "engine switch of the shown chat"},
                                    std::pair{hiddenSwitchGap, "engine switch of a chat not shown"}}) {
        if (gap <= kGapGoalMs) continue;
        std::printf("MISSED: the longest main-thread gap of the %s (goal at most %.0f ms)\n", what, kGapGoalMs);
        met = false;
    }
    // The whole transcript and the switch marker after it.
    if (shownAfter != messages + 1 || hiddenAfter != messages + 1) {
        std::printf("MISSED: a switched transcript holds %lld and %lld items, not %d\n",
                    static_cast<long long>(shownAfter), static_cast<long long>(hiddenAfter), messages + 1);
        met = false;
    }
    if (items != messages) {
        std::printf("MISSED: the shown transcript holds %lld of %d messages\n", static_cast<long long>(items),
                    messages);
        met = false;
    }
    return met ? 0 : 1;
}
