#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

#include "bridge/CoreProxies.h"
#include "chat/ChatPane.h"
#include "chat/TranscriptTurnCache.h"
#include "support/ComposerFixture.h"
#include "support/GitRepository.h"
#include "support/TranscriptCoreFixture.h"
#include "support/TranscriptScripts.h"
#include "support/TestRegistry.h"

using namespace TranscriptScripts;

namespace {

void writeInto(const QString& path, const QByteArray& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Every sample started has ended and its result has reached the cache.
void settleSamples() {
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QCoreApplication::sendPostedEvents();
}

QString summaryOf(const TranscriptTurnCache& cache, const QString& itemId) {
    return cache.cards().contains(itemId) ? cache.cards().value(itemId).summary() : QString();
}

// The ids of the assistant items, in transcript order.
QStringList answers(const ThreadState& state) {
    QStringList ids;
    for (const ThreadState::Item& item : state.items())
        if (item.kind == ThreadState::Item::assistant) ids << item.id;
    return ids;
}

}  // namespace

// The change cards of a worktree chat whose scripted engine edits files in a real git
// repository, sampled through the real core.
class TranscriptTurnCacheTest : public QObject {
    Q_OBJECT

    TranscriptCoreFixture core_;
    RecordingLaneStore store_;
    FixtureAgents agents_;

private slots:
    void initTestCase() { QVERIFY(core_.start()); }

    // The first turn gets a card; a turn without edits gets none while the tree stays as it
    // was; a turn that changed the tree without an edit call gets one once its sample
    // differs. Every answer is stamped.
    void cardsFollowTheWorkingTree() {
        auto state =
            core_.chat({greeting(), awaitLines(2), writeFile(QStringLiteral("notes.txt"), QStringLiteral("one\ntwo\n")),
                        answer(QStringLiteral("Wrote the notes.")), turnEnd(), awaitLines(3),
                        answer(QStringLiteral("Nothing to do.")), turnEnd(), awaitLines(4),
                        writeFile(QStringLiteral("README"), QStringLiteral("hello\nworld\n")),
                        answer(QStringLiteral("Ran the script.")), turnEnd(), awaitEnd()});
        const QString folder = state->config().cwd;
        QVERIFY(makeScriptedRepository(folder));
        FixtureLane lane;
        lane.workspaceValue = core_.workspace;
        lane.worktree = folder;
        ChatPane pane(lane, state, store_, *core_.client, agents_, nullptr, nullptr, true);
        TranscriptTurnCache& cache = *pane.turnCache();
        QVERIFY(cache.cards().isEmpty());

        core_.send(*state, QStringLiteral("Write notes"));
        QTRY_COMPARE_WITH_TIMEOUT(state->turnCount(), 1, 20000);
        const QString first = answers(*state).value(0);
        QTRY_COMPARE_WITH_TIMEOUT(summaryOf(cache, first), QStringLiteral("1 file changed · +2 −0"), 20000);
        QVERIFY(cache.timestamps().contains(first));

        core_.send(*state, QStringLiteral("Anything else?"));
        QTRY_COMPARE_WITH_TIMEOUT(state->turnCount(), 2, 20000);
        const QString second = answers(*state).value(1);
        // The final sample of the turn is the same as before: still no card.
        QTRY_VERIFY_WITH_TIMEOUT(cache.timestamps().contains(second), 20000);
        settleSamples();
        QVERIFY(!cache.cards().contains(second));

        core_.send(*state, QStringLiteral("Run the script"));
        QTRY_COMPARE_WITH_TIMEOUT(state->turnCount(), 3, 20000);
        const QString third = answers(*state).value(2);
        QTRY_COMPARE_WITH_TIMEOUT(summaryOf(cache, third), QStringLiteral("2 files changed · +3 −0"), 20000);
        QCOMPARE(summaryOf(cache, first), QStringLiteral("1 file changed · +2 −0"));
        QVERIFY(!cache.cards().contains(second));
        core_.client->closeThread(state->id(), std::nullopt);
    }

    // Of two samples of one turn in flight, the one started last wins, whichever ends
    // first; a failing sample shows why; a lane without a worktree has no cards but its
    // answers still get times, each when it ends: once something follows it, or when the
    // turn ends, never while it is being written.
    void theLatestSampleWins() {
        auto state = core_.chat({greeting(), awaitEnd()});
        const QString folder = state->config().cwd;
        QVERIFY(makeScriptedRepository(folder));
        FixtureLane lane;
        lane.workspaceValue = core_.workspace;
        lane.worktree = folder;
        const std::shared_ptr<Core> core = core_.client->core();
        QSemaphore firstMayRun;
        std::atomic<int> calls = 0;
        const TranscriptTurnCache::Sampler gated = [&](const QString& cwd) {
            if (calls++ == 0) firstMayRun.acquire();
            return core->changes(cwd);
        };

        TranscriptTurnCache cache;
        core_.send(*state, QStringLiteral("Go"));
        QTRY_COMPARE_WITH_TIMEOUT(state->status().kind, ThreadState::Status::running, 20000);
        cache.refresh(*state, lane, gated);
        QVERIFY(cache.cards().isEmpty());  // no answer yet

        writeInto(folder + QStringLiteral("/a.txt"), "a\n");
        state->apply(QList<ThreadEvent>{ThreadEvent::messageDelta{QStringLiteral("Working.")}});
        const QString answer = answers(*state).value(0);
        cache.refresh(*state, lane, gated);
        QCOMPARE(summaryOf(cache, answer), QStringLiteral("Loading changes…"));
        QTRY_COMPARE_WITH_TIMEOUT(summaryOf(cache, answer), QStringLiteral("1 file changed · +1 −0"), 20000);

        // The older sample ends last and sees two files: it is dropped.
        writeInto(folder + QStringLiteral("/b.txt"), "b\n");
        firstMayRun.release();
        settleSamples();
        QCOMPARE(calls.load(), 2);
        QCOMPARE(summaryOf(cache, answer), QStringLiteral("1 file changed · +1 −0"));

        QVERIFY(!cache.timestamps().contains(answer));
        lane.worktree = folder + QStringLiteral("/missing");
        const QDateTime beforeCall = QDateTime::currentDateTimeUtc();
        state->apply(QList<ThreadEvent>{ThreadEvent::toolCallStarted{ToolCall{QStringLiteral("t1")}}});
        cache.refresh(*state, lane, core);
        const QDateTime afterCall = QDateTime::currentDateTimeUtc();
        QTRY_VERIFY_WITH_TIMEOUT(summaryOf(cache, answer).startsWith(QStringLiteral("Changes unavailable: ")), 20000);
        QVERIFY(cache.timestamps().contains(answer));
        QVERIFY(cache.timestamps().value(answer) >= beforeCall && cache.timestamps().value(answer) <= afterCall);

        lane.worktree.reset();
        state->apply(QList<ThreadEvent>{ThreadEvent::messageDelta{QStringLiteral("More.")}});
        cache.refresh(*state, lane, core);
        QVERIFY(cache.cards().isEmpty());
        const QString last = answers(*state).last();
        QVERIFY(!cache.timestamps().contains(last));
        state->apply(QList<ThreadEvent>{ThreadEvent::turnCompleted{StopReason::endTurn, {}}});
        cache.refresh(*state, lane, core);
        QCOMPARE(cache.timestamps().value(last), *state->lastTurnEndedAt());
        // An answer keeps its time.
        QVERIFY(cache.timestamps().value(answer) <= afterCall);
        core_.client->closeThread(state->id(), std::nullopt);
    }

    // A chat replayed from its history, never started in this pane: its qualifying turns
    // read "Historical changes unavailable", and nothing is sampled.
    void historyIsNotSampled() {
        ThreadState state(core_.config({}), core_.workspace);
        state.apply(ThreadEvent{ThreadEvent::userMessage{QStringLiteral("Old question")}}, true);
        state.apply(ThreadEvent{ThreadEvent::messageDelta{QStringLiteral("Old answer")}}, true);
        FixtureLane lane;
        lane.workspaceValue = core_.workspace;
        lane.worktree = core_.workspace.path;
        TranscriptTurnCache cache;
        int sampled = 0;
        cache.refresh(state, lane, [&](const QString&) {
            ++sampled;
            return QList<ChangedFile>();
        });
        QCOMPARE(summaryOf(cache, answers(state).value(0)), QStringLiteral("Historical changes unavailable"));
        QVERIFY(cache.timestamps().isEmpty());
        QCOMPARE(sampled, 0);

        // No user item: nothing at all.
        ThreadState empty(core_.config({}), core_.workspace);
        TranscriptTurnCache untouched;
        untouched.refresh(empty, lane, [](const QString&) { return QList<ChangedFile>(); });
        QVERIFY(untouched.cards().isEmpty());
    }

    void summaries() {
        const std::pair<TranscriptTurnCache::Snapshot, QString> cases[] = {
            {{3, 12, 4, {}}, QStringLiteral("3 files changed · +12 −4")},
            {{1, 1, 0, {}}, QStringLiteral("1 file changed · +1 −0")},
            {{0, 0, 0, {}}, QStringLiteral("0 files changed · +0 −0")},
            {{std::nullopt, 0, 0, QStringLiteral("Loading changes…")}, QStringLiteral("Loading changes…")},
        };
        for (const auto& [snapshot, text] : cases) QCOMPARE(snapshot.summary(), text);
    }
};

ORMIVA_TEST_MAIN(TranscriptTurnCacheTest)
#include "transcript_turn_cache_test.moc"
