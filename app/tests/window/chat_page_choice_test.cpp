#include <QTemporaryDir>
#include <QtTest>

#include "chatstate/ThreadState.h"
#include "lanes/Lane.h"
#include "support/LaneStoreFixture.h"
#include "support/TestRegistry.h"
#include "window/ChatPageChoice.h"

namespace {

// One lane of a case: which workspace, what kind, its marks, when it was made (seconds from
// the case's start) and whether a turn of it has ended (at the case's start or a moment later).
struct LaneSpec {
    QString title;
    QString workspace = QStringLiteral("W1");
    Lane::Kind kind = Lane::Kind::thread;
    bool pinned = false;
    bool archived = false;
    bool agent = false;
    int createdAt = 0;
    bool turnEnded = false;
};

struct Case {
    const char* name;
    QList<LaneSpec> lanes;  // added in this order
    QString focused;  // a title, or none
    QString shown;  // a title, or none for the empty state
};

QList<Case> cases() {
    using K = Lane::Kind;
    return {
        {"a focused chat of another workspace is shown",
         {{u"near"_qs, u"W1"_qs, K::thread, false, false, false, -10},
          {u"far"_qs, u"W2"_qs, K::thread, false, false, false, -100}},
         u"far"_qs,
         u"far"_qs},
        {"a focused pane gives the newest chat",
         {{u"old"_qs, u"W1"_qs, K::thread, false, false, false, -100},
          {u"new"_qs, u"W1"_qs, K::thread, false, false, false, -10},
          {u"files"_qs, u"W1"_qs, K::files, false, false, false, 0}},
         u"files"_qs,
         u"new"_qs},
        {"a focused archived chat gives the newest candidate",
         {{u"old"_qs, u"W1"_qs, K::thread, false, false, false, -100},
          {u"new"_qs, u"W2"_qs, K::thread, false, false, false, -10},
          {u"archived"_qs, u"W1"_qs, K::thread, false, true, false, 0}},
         u"archived"_qs,
         u"new"_qs},
        {"a focused agent's chat gives the newest candidate",
         {{u"new"_qs, u"W1"_qs, K::thread, false, false, false, -10},
          {u"old"_qs, u"W1"_qs, K::thread, false, false, false, -100},
          {u"agent"_qs, u"W1"_qs, K::thread, false, false, true, 0}},
         u"agent"_qs,
         u"new"_qs},
        {"an unfinished chat made after another's last turn comes first",
         {{u"finished"_qs, u"W1"_qs, K::thread, false, false, false, -100, true},
          {u"fresh"_qs, u"W1"_qs, K::thread, false, false, false, 60}},
         {},
         u"fresh"_qs},
        {"an unfinished chat made before another's last turn comes after it",
         {{u"unfinished"_qs, u"W1"_qs, K::thread, false, false, false, -50},
          {u"finished"_qs, u"W1"_qs, K::thread, false, false, false, -100, true}},
         {},
         u"finished"_qs},
        {"equal activity: the pinned one",
         {{u"plain"_qs}, {u"pinned"_qs, u"W1"_qs, K::thread, true}},
         {},
         u"pinned"_qs},
        {"equal activity, both pinned: the first in allLanes (workspace order first)",
         {{u"second"_qs, u"W2"_qs, K::thread, true}, {u"first"_qs, u"W1"_qs, K::thread, true}},
         {},
         u"second"_qs},
        {"equal activity, neither pinned: the first in allLanes", {{u"first"_qs}, {u"second"_qs}}, {}, u"first"_qs},
        {"every chat archived or an agent's: no chat",
         {{u"archived"_qs, u"W1"_qs, K::thread, false, true},
          {u"agent"_qs, u"W2"_qs, K::thread, false, false, true},
          {u"files"_qs, u"W1"_qs, K::files}},
         u"agent"_qs,
         {}},
    };
}

}  // namespace

// Which chat the Chat-mode page shows, over a real lane store with lanes of two workspaces.
class ChatPageChoiceTest : public QObject {
    Q_OBJECT

private slots:
    void theShownChat_data() {
        QTest::addColumn<int>("index");
        const QList<Case> all = cases();
        for (int i = 0; i < all.size(); ++i) QTest::newRow(all[i].name) << i;
    }

    void theShownChat() {
        QFETCH(int, index);
        const Case testCase = cases()[index];
        QTemporaryDir data;
        FixtureLaneStore store(data.path());
        const QDateTime start = QDateTime::currentDateTimeUtc();
        QMap<QString, QString> ids;
        for (const LaneSpec& spec : testCase.lanes) {
            const WorkspaceInfo workspace{spec.workspace, data.path(), spec.workspace, std::nullopt};
            std::unique_ptr<Lane> lane = makeLane(spec.kind, workspace, spec.title);
            lane->createdAt = start.addSecs(spec.createdAt);
            lane->setPinned(spec.pinned);
            lane->setArchived(spec.archived);
            if (spec.agent) lane->agentId = QStringLiteral("agent-1");
            if (spec.turnEnded) {
                lane->thread()->apply(ThreadEvent(ThreadEvent::turnCompleted{StopReason::endTurn, {}}), false);
                QVERIFY(lane->lastActivity() >= start);
            }
            ids.insert(spec.title, lane->id());
            store.add(std::move(lane));
        }
        const std::optional<QString> focused =
            testCase.focused.isEmpty() ? std::nullopt : std::optional<QString>(ids.value(testCase.focused));
        Lane* shown = ChatPageChoice::choose(store.allLanes(), focused);
        QCOMPARE(shown ? shown->title() : QString(), testCase.shown);
    }
};

ORMIVA_TEST_GUILESS_MAIN(ChatPageChoiceTest)
#include "chat_page_choice_test.moc"
