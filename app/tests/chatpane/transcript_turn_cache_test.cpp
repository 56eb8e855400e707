#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

#include "bridge/CoreProxies.h"
#include "chatpane/ChatPane.h"
#include "chatpane/TranscriptRows.h"
#include "chatpane/TranscriptTurnCache.h"
#include "support/ComposerFixture.h"
#include "support/GitRepository.h"
#include "support/TestRegistry.h"
#include "support/TranscriptCoreFixture.h"
#include "support/TranscriptScripts.h"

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
        // The rows a transcript draws read the cards from the cache.
        TranscriptRows rows;
        rows.setState(state.get());
        rows.setTurnCache(&cache);
        const auto shownCard = [&](const QString& answer) {
            for (int row = 0; row < rows.rowCount(); ++row)
                if (rows.data(rows.index(row), TranscriptRows::RowIdRole).toString() == answer)
                    return rows.data(rows.index(row), TranscriptRows::CardRole).toMap().value("summary").toString();
            return QStringLiteral("no row");
        };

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
        QCOMPARE(shownCard(first), QStringLiteral("1 file changed · +2 −0"));
        QCOMPARE(shownCard(second), QString());
        QCOMPARE(shownCard(third), QStringLiteral("2 files changed · +3 −0"));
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
        // The first refresh's sample waits for the gate, whichever thread runs first; a check
        // that fails opens the gate and lets the sample end before what it reads goes.
        QSemaphore firstMayRun;
        std::atomic<int> calls = 0;
        const TranscriptTurnCache::Sampler gated = [&](const QString& cwd) {
            firstMayRun.acquire();
            ++calls;
            return core->changes(cwd);
        };
        const TranscriptTurnCache::Sampler direct = [&](const QString& cwd) {
            ++calls;
            return core->changes(cwd);
        };
        const auto openGate = qScopeGuard([&] {
            firstMayRun.release();
            QThreadPool::globalInstance()->waitForDone();
        });

        TranscriptTurnCache cache;
        core_.send(*state, QStringLiteral("Go"));
        QTRY_COMPARE_WITH_TIMEOUT(state->status().kind, ThreadState::Status::running, 20000);
        cache.refresh(*state, lane, gated);
        QVERIFY(cache.cards().isEmpty());  // no answer yet

        writeInto(folder + QStringLiteral("/a.txt"), "a\n");
        state->apply(QList<ThreadEvent>{ThreadEvent::messageDelta{QStringLiteral("Working.")}});
        const QString answer = answers(*state).value(0);
        cache.refresh(*state, lane, direct);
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

    // A replayed chat's next turn can begin and end between two looks at its transcript (its
    // engine starts with the question, and a quick answer comes in the same pass): that turn's
    // answer is stamped, and the replayed one is not.
    void aTurnBegunAndEndedBetweenTwoLooksIsStamped() {
        // The engine answers nothing of itself: the test gives the turn's events.
        const std::shared_ptr<ThreadState> state = core_.chat({greeting(), awaitEnd()});
        state->apply(ThreadEvent{ThreadEvent::userMessage{QStringLiteral("Old question")}}, true);
        state->apply(ThreadEvent{ThreadEvent::messageDelta{QStringLiteral("Old answer")}}, true);
        FixtureLane lane;
        lane.workspaceValue = core_.workspace;
        TranscriptTurnCache cache;
        cache.refresh(*state, lane, core_.client->core());

        core_.send(*state, QStringLiteral("New question"));
        QTRY_VERIFY_WITH_TIMEOUT(state->turnStartedAt(), 20000);
        state->apply(QList<ThreadEvent>{ThreadEvent::messageDelta{QStringLiteral("New answer")},
                                        ThreadEvent::turnCompleted{StopReason::endTurn, {}}});
        cache.refresh(*state, lane, core_.client->core());
        QCOMPARE(answers(*state).size(), 2);
        QCOMPARE(cache.timestamps().value(answers(*state).last()), *state->lastTurnEndedAt());
        QVERIFY(!cache.timestamps().contains(answers(*state).first()));
        core_.client->closeThread(state->id(), std::nullopt);
    }

    // In a long running turn each batch stamps only the answers it ended, and the rows change
    // only those answers' rows: nothing earlier in the transcript is touched again. The row
    // reads the answer's time, and an answer without a card has none.
    void stampsChangeOnlyTheirRows() {
        auto state = core_.chat({greeting(), awaitEnd()});
        FixtureLane lane;
        lane.workspaceValue = core_.workspace;
        TranscriptTurnCache cache;
        TranscriptRows rows;
        rows.setState(state.get());
        rows.setTurnCache(&cache);
        core_.send(*state, QStringLiteral("Go through every file"));
        QTRY_COMPARE_WITH_TIMEOUT(state->status().kind, ThreadState::Status::running, 20000);
        const auto step = [&](int n) {
            ToolCall read;
            read.id = QStringLiteral("toolu_%1").arg(n);
            read.kind = ToolCallKind::read;
            read.title = QStringLiteral("/src/file%1.cpp").arg(n);
            read.status = ToolCallStatus::inProgress;
            QList<ThreadEvent> events{ThreadEvent::messageDelta{QStringLiteral("Step %1.").arg(n)},
                                      ThreadEvent::toolCallStarted{read}};
            read.status = ToolCallStatus::completed;
            events.append(ThreadEvent::toolCallUpdated{read});
            return events;
        };
        for (int n = 0; n < 300; ++n) state->apply(step(n));
        cache.refresh(*state, lane, core_.client->core());
        QCOMPARE(cache.timestamps().size(), 300);

        QSignalSpy stamped(&cache, &TranscriptTurnCache::timestampsChanged);
        QSignalSpy changes(&rows, &QAbstractItemModel::dataChanged);
        // The answer being written waits for its time.
        state->apply(QList<ThreadEvent>{ThreadEvent::messageDelta{QStringLiteral("Last step.")}});
        const QString last = answers(*state).last();
        const int lastRow = rows.rowCount() - 1;
        QCOMPARE(rows.data(rows.index(lastRow), TranscriptRows::RowIdRole).toString(), last);
        changes.clear();
        cache.refresh(*state, lane, core_.client->core());
        QCOMPARE(stamped.size(), 0);
        QCOMPARE(changes.size(), 0);
        QVERIFY(!rows.data(rows.index(lastRow), TranscriptRows::TimestampRole).isValid());

        // A call follows it: it ends and is stamped, alone.
        state->apply(step(300).mid(1));
        changes.clear();
        cache.refresh(*state, lane, core_.client->core());
        QCOMPARE(stamped.size(), 1);
        QCOMPARE(stamped.first().first().toStringList(), QStringList{last});
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().at(0).toModelIndex().row(), lastRow);
        QCOMPARE(changes.first().at(1).toModelIndex().row(), lastRow);
        QCOMPARE(changes.first().at(2).value<QList<int>>(), QList<int>{TranscriptRows::TimestampRole});
        QCOMPARE(rows.data(rows.index(lastRow), TranscriptRows::TimestampRole).toDateTime(),
                 cache.timestamps().value(last));
        QVERIFY(!rows.data(rows.index(lastRow), TranscriptRows::CardRole).isValid());

        // Nothing new: nothing stamped, no row changed.
        changes.clear();
        cache.refresh(*state, lane, core_.client->core());
        QCOMPARE(stamped.size(), 1);
        QCOMPARE(changes.size(), 0);
        core_.client->closeThread(state->id(), std::nullopt);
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
