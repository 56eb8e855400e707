#include <QAbstractItemModelTester>
#include <QtTest>

#include "inbox/InboxTestSupport.h"
#include "routines/Routine.h"
#include "support/TestRegistry.h"

using namespace inboxtests;
using namespace std::chrono_literals;

// The inbox over real stores: chats fed the events their engines send, runs in the core's history,
// delegations read from their file and connector calls waiting at the everything server. Runs in a
// private D-Bus session with its own keyring.
class InboxStoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<InboxWorld> world_;

    InboxWorld& w() { return *world_; }
    InboxStore& inbox() { return *world_->inbox; }

private slots:
    void init() {
        world_ = std::make_unique<InboxWorld>();
        QVERIFY(world_->open());
    }
    void cleanup() {
        world_->close();
        world_.reset();
    }

    void nothingWaitingIsAnEmptyInbox() {
        w().lanes->add(makeLane(Lane::Kind::terminal, w().core.workspace, QStringLiteral("Shell")));
        Lane* quiet = w().chat(QStringLiteral("Quiet"));
        quiet->setUnread(true);
        inbox().recompute();
        QVERIFY(inbox().items().isEmpty());
        QCOMPARE(inbox().needsYouCount(), 0);
        QCOMPARE(inbox().itemModel()->rowCount(), 0);
    }

    // Decisions in the order they were first seen; those first seen in one rebuild in collection
    // order: connector calls first, then approvals by lane and request. A decision that leaves
    // forgets when it was seen, and counts as new when it comes back.
    void decisionsKeepTheOrderTheyWereFirstSeenIn() {
        Lane* old = w().chat(QStringLiteral("Old"));
        InboxWorld::feed(*old, {approval(*old, QStringLiteral("o1"))});
        inbox().recompute();
        const QDateTime oldSeen = w().clock.now();
        w().clock.advance(5s);

        Lane* build = w().chat(QStringLiteral("Build"));
        Lane* caller = w().chat(QStringLiteral("Caller"));
        InboxWorld::feed(*build, {approval(*build, QStringLiteral("b1")), approval(*build, QStringLiteral("b2"))});
        QVERIFY(w().askConnector(*caller));
        inbox().recompute();
        QCOMPARE(w().shape(), (QStringList{QStringLiteral("approval:Old:o1"), QStringLiteral("connector:Caller"),
                                           QStringLiteral("approval:Build:b1"), QStringLiteral("approval:Build:b2")}));
        QCOMPARE(inbox().needsYouCount(), 4);
        QCOMPARE(inbox().date(inbox().items().first()), oldSeen);
        QCOMPARE(inbox().date(inbox().items().last()), w().clock.now());

        w().clock.advance(5s);
        old->thread()->removeApproval(old->thread()->pendingApprovals().first().id);
        inbox().recompute();
        QCOMPARE(inbox().firstSeen().size(), 3);
        InboxWorld::feed(*old, {approval(*old, QStringLiteral("o1"))});
        inbox().recompute();
        QCOMPARE(w().shape().last(), QStringLiteral("approval:Old:o1"));
        QCOMPARE(inbox().date(inbox().items().last()), w().clock.now());
        QCOMPARE(inbox().firstSeen().size(), 4);
    }

    // A connector call whose chat is gone is refused during the rebuild, which lists nothing for it;
    // the refusal changes the connector store, and the rebuild that follows finds nothing left.
    void aCallOfAClosedChatIsRefused() {
        const auto closed = chatLane(QStringLiteral("Closed"));
        QVERIFY(w().askConnector(*closed));
        QSignalSpy rebuilt(&inbox(), &InboxStore::itemsChanged);
        inbox().recompute();
        QVERIFY(inbox().items().isEmpty());
        QVERIFY(w().connectors->pending().isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return !w().outcomes.isEmpty(); }, 60000));
        QCOMPARE(w().outcomes, QStringList{QStringLiteral("tool: Connector call denied")});
        w().clock.advance(InboxStore::rebuildDelay);
        QCOMPARE(rebuilt.size(), 2);
        QVERIFY(inbox().items().isEmpty());
    }

    // What each chat state gives, one chat at a time.
    void eachChatState_data() {
        QTest::addColumn<QList<ThreadEvent>>("events");
        QTest::addColumn<bool>("unread");
        QTest::addColumn<bool>("delegation");
        QTest::addColumn<QStringList>("expected");
        const QList<ThreadEvent> finished{answer(QStringLiteral("All green")), turnEnd()};
        QTest::newRow("finished, unread") << finished << true << false << QStringList{QStringLiteral("finished:Chat")};
        QTest::newRow("finished, read") << finished << false << false << QStringList{};
        QTest::newRow("never ended a turn") << QList<ThreadEvent>{} << true << false << QStringList{};
        QTest::newRow("a delegation's chat that finished") << finished << true << true << QStringList{};
        QTest::newRow("exit code 0") << QList<ThreadEvent>{engineExit(0)} << true << false << QStringList{};
        QTest::newRow("exit code 1") << QList<ThreadEvent>{engineExit(1)} << true << false
                                     << QStringList{QStringLiteral("exited:Chat")};
        QTest::newRow("exit code -9") << QList<ThreadEvent>{engineExit(-9)} << true << false
                                      << QStringList{QStringLiteral("exited:Chat")};
        QTest::newRow("a delegation's engine that stopped")
            << QList<ThreadEvent>{engineExit(1)} << true << true << QStringList{QStringLiteral("exited:Chat")};
        QTest::newRow("stopped, read") << QList<ThreadEvent>{engineExit(1)} << false << false << QStringList{};
    }
    void eachChatState() {
        QFETCH(QList<ThreadEvent>, events);
        QFETCH(bool, unread);
        QFETCH(bool, delegation);
        QFETCH(QStringList, expected);
        Lane* lane = w().chat(QStringLiteral("Chat"));
        if (delegation) lane->delegationId = QStringLiteral("D1");
        InboxWorld::feed(*lane, events);
        lane->setUnread(unread);
        inbox().recompute();
        QCOMPARE(w().shape(), expected);
        QCOMPARE(inbox().needsYouCount(), 0);
        for (const InboxItem& item : inbox().items()) {
            if (const auto* exited = std::get_if<InboxItem::ExitedEngine>(&item.payload))
                QCOMPARE(exited->code, lane->thread()->status().exitCode);
            if (const auto* done = std::get_if<InboxItem::FinishedChat>(&item.payload)) {
                QCOMPARE(done->summary, QStringLiteral("All green"));
                QCOMPARE(done->at, *lane->thread()->lastTurnEndedAt());
            }
        }
    }

    // A chat waiting for a decision shows only its decision; an archived chat is listed like any
    // other; finished chats come newest first, stopped engines in lane order, after the decisions.
    void sectionsAndTheirOrder() {
        Lane* waiting = w().finishedChat(QStringLiteral("Waiting"));
        InboxWorld::feed(*waiting, {approval(*waiting, QStringLiteral("w1"))});
        Lane* stoppedFirst = w().chat(QStringLiteral("Stopped first"));
        InboxWorld::feed(*stoppedFirst, {engineExit(2)});
        stoppedFirst->setUnread(true);
        Lane* older = w().finishedChat(QStringLiteral("Older"));
        // The next turn ends on a later millisecond.
        QTRY_VERIFY(QDateTime::currentDateTimeUtc() > *older->thread()->lastTurnEndedAt());
        Lane* archived = w().finishedChat(QStringLiteral("Archived"));
        archived->setArchived(true);
        Lane* stoppedSecond = w().chat(QStringLiteral("Stopped second"));
        InboxWorld::feed(*stoppedSecond, {engineExit(-9)});
        stoppedSecond->setUnread(true);
        inbox().recompute();
        QCOMPARE(w().shape(), (QStringList{QStringLiteral("approval:Waiting:w1"), QStringLiteral("finished:Archived"),
                                           QStringLiteral("finished:Older"), QStringLiteral("exited:Stopped first"),
                                           QStringLiteral("exited:Stopped second")}));
        QStringList sections;
        for (const InboxItem& item : inbox().items()) sections.append(InboxItem::sectionTitle(item.section()));
        QCOMPARE(sections,
                 (QStringList{QStringLiteral("Needs you"), QStringLiteral("Finished"), QStringLiteral("Finished"),
                              QStringLiteral("Stopped"), QStringLiteral("Stopped")}));
    }

    // Ready, unseen delegations whose worker chat exists, dated by their last review, else by
    // their making, newest first, ahead of everything else.
    void readyDelegationsByTheirDate() {
        Lane* worker = w().chat(QStringLiteral("Worker"));
        Lane* other = w().chat(QStringLiteral("Other worker"));
        const QDateTime base(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
        Delegation seen = readyDelegation(QStringLiteral("seen"), *worker, base.addDays(5));
        seen.seen = true;
        Delegation working = readyDelegation(QStringLiteral("working"), *worker, base.addDays(5));
        working.status = DelegationStatus(DelegationStatus::working);
        auto orphan = makeLane(Lane::Kind::thread, w().core.workspace, QStringLiteral("Gone"));
        w().loadDelegations(
            {readyDelegation(QStringLiteral("created-late"), *worker, base.addDays(2)),
             readyDelegation(QStringLiteral("reviewed"), *other, base, {base.addDays(1), base.addDays(3)}),
             readyDelegation(QStringLiteral("created-early"), *other, base.addDays(1)), seen, working,
             readyDelegation(QStringLiteral("orphan"), *orphan, base.addDays(9))});
        Lane* finished = w().finishedChat(QStringLiteral("Finished"));
        inbox().recompute();
        QCOMPARE(
            w().shape(),
            (QStringList{QStringLiteral("delegation:reviewed"), QStringLiteral("delegation:created-late"),
                         QStringLiteral("delegation:created-early"), QStringLiteral("finished:") + finished->title()}));
        QCOMPARE(inbox().date(inbox().items().first()), base.addDays(3));
        QCOMPARE(inbox().date(inbox().items()[1]), base.addDays(2));
        QCOMPARE(inbox().items().first().lane.data(), other);
    }

    // A routine run's chat stays out while the run goes, and after it until the user wrote in it
    // again or it answered in a later second than the run finished.
    void routineRunChats_data() {
        QTest::addColumn<bool>("runFinished");
        QTest::addColumn<int>("finishedBeforeTurnEnd");
        QTest::addColumn<int>("userMessages");
        QTest::addColumn<QStringList>("expected");
        const QStringList shown{QStringLiteral("finished:Run chat")};
        QTest::newRow("run still going") << false << 1 << 2 << QStringList{};
        QTest::newRow("one message, same second") << true << 0 << 1 << QStringList{};
        QTest::newRow("one message, answered a second later") << true << 1 << 1 << shown;
        QTest::newRow("a second user message") << true << 0 << 2 << shown;
    }
    void routineRunChats() {
        QFETCH(bool, runFinished);
        QFETCH(int, finishedBeforeTurnEnd);
        QFETCH(int, userMessages);
        QFETCH(QStringList, expected);
        Lane* lane = w().chat(QStringLiteral("Run chat"));
        lane->routineId = QStringLiteral("R1");
        for (int i = 0; i < userMessages; ++i) InboxWorld::feed(*lane, {userMessage(QStringLiteral("Go"))});
        InboxWorld::feed(*lane, {answer(QStringLiteral("Report written")), turnEnd()});
        lane->setUnread(true);
        const std::int64_t ended = lane->thread()->lastTurnEndedAt()->toSecsSinceEpoch();
        QVERIFY(w().recordRun(QStringLiteral("run-1"), QStringLiteral("R1"), *lane,
                              runFinished ? std::optional(ended - finishedBeforeTurnEnd) : std::nullopt));
        inbox().recompute();
        QCOMPARE(w().shape(), expected);
    }

    // A routine's chat without a run record is named after its routine, "Routine (removed)" once
    // the routine or the routine store is gone.
    void routineChatsWithoutARunRecord() {
        Routine report = Routine::make(QStringLiteral("ada"));
        report.name = QStringLiteral("Morning report");
        w().routines->setDefinitions({report});
        Lane* lane = w().finishedChat(QStringLiteral("Routine chat"), QStringLiteral("Report\n\nwritten"));
        lane->routineId = report.id;
        const auto name = [&] {
            inbox().recompute();
            const InboxItem first = inbox().items().value(0);
            const auto* routine = std::get_if<InboxItem::RoutineChat>(&first.payload);
            return routine ? routine->name : QStringLiteral("(no routine item)");
        };
        QCOMPARE(name(), QStringLiteral("Morning report"));
        QCOMPARE(inbox().date(inbox().items().first()), *lane->thread()->lastTurnEndedAt());
        w().routines->setDefinitions({});
        QCOMPARE(name(), QLatin1String(InboxStore::removedRoutine));
        w().routines->setDefinitions({report});
        w().routines.reset();
        QCOMPARE(name(), QLatin1String(InboxStore::removedRoutine));
    }

    // Mark all read clears finished and routine chats and every inbox run; a stopped engine and a
    // decision stay, and so do their chats' unread marks.
    void markAllRead() {
        Lane* finished = w().finishedChat(QStringLiteral("Finished"));
        QTRY_VERIFY(QDateTime::currentDateTimeUtc() > *finished->thread()->lastTurnEndedAt());
        Lane* routine = w().finishedChat(QStringLiteral("Routine"));
        routine->routineId = QStringLiteral("R-gone");
        Lane* stopped = w().chat(QStringLiteral("Stopped"));
        InboxWorld::feed(*stopped, {engineExit(1)});
        stopped->setUnread(true);
        Lane* asking = w().chat(QStringLiteral("Asking"));
        InboxWorld::feed(*asking, {approval(*asking, QStringLiteral("a1"))});
        asking->setUnread(true);
        Lane* ran = w().chat(QStringLiteral("Ran"));
        QVERIFY(w().recordRun(QStringLiteral("run-seen"), QStringLiteral("R9"), *ran, 1'700'000'000));
        QCOMPARE(w().routines->inboxRuns().size(), 1);
        inbox().recompute();
        QCOMPARE(w().shape(), (QStringList{QStringLiteral("approval:Asking:a1"), QStringLiteral("routine:Routine"),
                                           QStringLiteral("finished:Finished"), QStringLiteral("exited:Stopped")}));

        inbox().markAllRead();
        QCOMPARE(w().shape(), (QStringList{QStringLiteral("approval:Asking:a1"), QStringLiteral("exited:Stopped")}));
        QVERIFY(!finished->unread());
        QVERIFY(!routine->unread());
        QVERIFY(stopped->unread());
        QVERIFY(asking->unread());
        QVERIFY(w().routines->inboxRuns().isEmpty());
    }

    void summary_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString long200 = QString(156, QLatin1Char('a')) + QStringLiteral("    ") + QString(40, QLatin1Char('b'));
        const QString exactly160 = QString(160, QLatin1Char('x'));
        const QString accented = QString(170, QLatin1Char('e')).replace(QLatin1Char('e'), QStringLiteral("e\u0301"));
        QTest::newRow("lines joined") << QStringLiteral("First line\n\n   second line  \n")
                                      << QStringLiteral("First line second line");
        QTest::newRow("every kind of line break")
            << QStringLiteral("a\r\nb\rc\u000Bd\u000Ce\u0085f\u2028g\u2029h") << QStringLiteral("a b c d e f g h");
        QTest::newRow("tabs trimmed, inner spaces kept")
            << QStringLiteral("\t one  two\t") << QStringLiteral("one  two");
        QTest::newRow("blank") << QStringLiteral(" \n\t\n") << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("exactly 160") << exactly160 << exactly160;
        QTest::newRow("200 cut at 159, trailing spaces trimmed")
            << long200 << QString(156, QLatin1Char('a')) + QStringLiteral("\u2026");
        QTest::newRow("cut by characters, not code units")
            << accented
            << QString(159, QLatin1Char('e')).replace(QLatin1Char('e'), QStringLiteral("e\u0301")) +
                   QStringLiteral("\u2026");
    }
    void summary() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(InboxStore::summary(text), expected);
    }

    // Twenty changes within the delay make one rebuild, which reads the state after the last.
    void aBurstOfChangesRebuildsOnce() {
        Lane* streaming = w().chat(QStringLiteral("Streaming"));
        Lane* other = w().chat(QStringLiteral("Other"));
        inbox().recompute();
        QSignalSpy rebuilt(&inbox(), &InboxStore::itemsChanged);
        for (int i = 0; i < 19; ++i) {
            InboxWorld::feed(*streaming, {answer(QStringLiteral("word "))});
            w().clock.advance(2ms);
        }
        InboxWorld::feed(*other, {answer(QStringLiteral("Done")), turnEnd()});
        other->setUnread(true);
        QCOMPARE(rebuilt.size(), 0);
        w().clock.advance(InboxStore::rebuildDelay - 38ms);
        QCOMPARE(rebuilt.size(), 1);
        QCOMPARE(w().shape(), QStringList{QStringLiteral("finished:Other")});
        w().clock.advance(InboxStore::rebuildDelay);
        QCOMPARE(rebuilt.size(), 1);

        // Lanes and chats that came after the last rebuild are watched from the next one on.
        Lane* late = w().chat(QStringLiteral("Late"));
        w().clock.advance(InboxStore::rebuildDelay);
        QCOMPARE(rebuilt.size(), 2);
        InboxWorld::feed(*late, {approval(*late, QStringLiteral("l1"))});
        w().clock.advance(InboxStore::rebuildDelay);
        QCOMPARE(rebuilt.size(), 3);
        QCOMPARE(inbox().needsYouCount(), 1);
    }

    // Without its lane store the inbox keeps what it had and watches nothing.
    void withoutTheLaneStoreNothingChanges() {
        Lane* lane = w().finishedChat(QStringLiteral("Finished"));
        inbox().recompute();
        QVERIFY(inbox().subscriptionCount() > 0);
        const QStringList before = w().shape();
        lane->setUnread(false);
        w().lanes.reset();
        QVERIFY(!inbox().store());
        inbox().recompute();
        QCOMPARE(inbox().items().size(), before.size());
    }

    // The list reaches QML by id: rows move, come and go, and no reset happens.
    void theModelFollowsByMovesInsertsAndRemovals() {
        QAbstractItemModelTester tester(inbox().itemModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        InboxItemModel& model = *inbox().itemModel();
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        Lane* first = w().finishedChat(QStringLiteral("First"), QStringLiteral("One"));
        QTRY_VERIFY(QDateTime::currentDateTimeUtc() > *first->thread()->lastTurnEndedAt());
        Lane* second = w().finishedChat(QStringLiteral("Second"), QStringLiteral("Two"));
        InboxWorld::feed(*second, {approval(*second, QStringLiteral("s1"))});
        inbox().recompute();
        QCOMPARE(model.rowCount(), 2);
        const auto row = [&](int at, int role) { return model.data(model.index(at), role); };
        QCOMPARE(row(0, InboxItemModel::KindRole).toString(), QStringLiteral("approval"));
        QCOMPARE(row(0, InboxItemModel::SectionRole).toString(), QStringLiteral("Needs you"));
        QVERIFY(row(0, InboxItemModel::IsApprovalRole).toBool());
        QCOMPARE(row(0, InboxItemModel::ApprovalIdRole).toString(), second->thread()->pendingApprovals().first().id);
        QCOMPARE(row(0, InboxItemModel::LaneRole).value<QObject*>(), second);
        QCOMPARE(row(1, InboxItemModel::ItemIdRole).toString(), QStringLiteral("finished:") + first->id());
        QCOMPARE(row(1, InboxItemModel::SummaryRole).toString(), QStringLiteral("One"));
        QCOMPARE(row(1, InboxItemModel::DateRole).toDateTime(), *first->thread()->lastTurnEndedAt());
        QCOMPARE(model.roleNames().value(InboxItemModel::ItemIdRole), QByteArray("itemId"));

        // The approval is answered: the chat's finished turn takes the top, above the first chat.
        second->thread()->removeApproval(second->thread()->pendingApprovals().first().id);
        changes.clear();
        inbox().recompute();
        QCOMPARE(row(0, InboxItemModel::ItemIdRole).toString(), QStringLiteral("finished:") + second->id());
        QCOMPARE(row(1, InboxItemModel::ItemIdRole).toString(), QStringLiteral("finished:") + first->id());
        QVERIFY(changes.isEmpty());
        // A newer turn of the first chat moves its row up.
        QTRY_VERIFY(QDateTime::currentDateTimeUtc() > *second->thread()->lastTurnEndedAt());
        InboxWorld::feed(*first, {answer(QStringLiteral("Three")), turnEnd()});
        inbox().recompute();
        QCOMPARE(moves.size(), 1);
        QCOMPARE(row(0, InboxItemModel::ItemIdRole).toString(), QStringLiteral("finished:") + first->id());
        QCOMPARE(row(0, InboxItemModel::SummaryRole).toString(), QStringLiteral("Three"));
        QCOMPARE(changes.size(), 1);
        inbox().markAllRead();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(resets.size(), 0);
    }

    // Deciding: a connector call is answered once, and with a source still leaves no note or log
    // entry; an approval the chat is not waiting on, or that the core refuses, stays undecided.
    void decisionsThatAreNotDelivered() {
        CoreClient& client = *w().core.client;
        Lane* caller = w().chat(QStringLiteral("Caller"));
        QVERIFY(w().askConnector(*caller));
        inbox().recompute();
        const InboxItem call = inbox().items().first();
        QVERIFY(inbox().decide(call, ApprovalDecision::deny, client, QStringLiteral("ormiva")));
        QVERIFY(QTest::qWaitFor([&] { return !w().outcomes.isEmpty(); }, 60000));
        QCOMPARE(w().outcomes, QStringList{QStringLiteral("tool: Connector call denied")});
        QVERIFY(inbox().items().isEmpty());
        QVERIFY(caller->thread()->items().isEmpty());
        const auto localAPIEntries = [&] {
            const QList<ConnectorCall> calls = w().connectors->audit().calls();
            return std::count_if(calls.cbegin(), calls.cend(), [](const ConnectorCall& entry) {
                return entry.connector == QLatin1String(InboxStore::localAPIConnector);
            });
        };
        QCOMPARE(localAPIEntries(), 0);
        QVERIFY(!inbox().decide(call, ApprovalDecision::allowOnce, client));

        Lane* asking = w().chat(QStringLiteral("Asking"));
        InboxWorld::feed(*asking, {approval(*asking, QStringLiteral("a1"))});
        inbox().recompute();
        const InboxItem pending = inbox().items().first();
        InboxItem stranger = pending;
        std::get<InboxItem::PendingApproval>(stranger.payload).request.id += QStringLiteral("-other");
        const std::optional<QString> errorBefore = client.lastError();
        QVERIFY(!inbox().decide(stranger, ApprovalDecision::allowOnce, client, QStringLiteral("ormiva")));
        QCOMPARE(client.lastError(), errorBefore);

        // The chat's engine is not known to the core: the core refuses, and the bridge says why.
        QVERIFY(!inbox().decide(pending, ApprovalDecision::allowOnce, client, QStringLiteral("ormiva")));
        QVERIFY(client.lastError() != errorBefore);
        QCOMPARE(w().shape(), QStringList{QStringLiteral("approval:Asking:a1")});
        QCOMPARE(asking->thread()->pendingApprovals().size(), 1);
        QVERIFY(asking->thread()->items().isEmpty());
        QCOMPARE(localAPIEntries(), 0);

        const InboxItem finished{caller, caller->id(), InboxItem::FinishedChat{}};
        QVERIFY(!inbox().decide(finished, ApprovalDecision::allowOnce, client));
    }

    // The page's road lets run only what has been on screen whole (in the chat's banners): an
    // unseen connector call or tool approval is neither allowed once nor for the session, and
    // stays; once seen it goes through. Declining never waits.
    void thePageLetsRunOnlyWhatWasSeen() {
        CoreClient& client = *w().core.client;
        Lane* caller = w().chat(QStringLiteral("Caller"));
        QVERIFY(w().askConnector(*caller));
        Lane* asking = w().chat(QStringLiteral("Asking"));
        InboxWorld::feed(*asking, {approval(*asking, QStringLiteral("a1"))});
        inbox().recompute();
        QCOMPARE(w().shape(), (QStringList{QStringLiteral("connector:Caller"), QStringLiteral("approval:Asking:a1")}));
        const InboxItem call = inbox().items().at(0);
        const InboxItem request = inbox().items().at(1);
        const std::optional<QString> errorBefore = client.lastError();
        for (const InboxItem& item : {call, request}) {
            QVERIFY(!inbox().seen(item));
            for (ApprovalDecision decision : {ApprovalDecision::allowOnce, ApprovalDecision::allowForSession})
                QVERIFY(!inbox().decide(item, decision, client));
        }
        QCOMPARE(w().connectors->pending().size(), 1);
        QCOMPARE(asking->thread()->pendingApprovals().size(), 1);
        QCOMPARE(client.lastError(), errorBefore);

        w().connectors->markApprovalSeen(w().connectors->pending().first().id);
        asking->thread()->markApprovalSeen(asking->thread()->pendingApprovals().first().id);
        QVERIFY(inbox().seen(call) && inbox().seen(request));
        QVERIFY(inbox().decide(call, ApprovalDecision::allowOnce, client));
        QVERIFY(QTest::qWaitFor([&] { return !w().outcomes.isEmpty(); }, 60000));
        QCOMPARE(w().outcomes, QStringList{QStringLiteral("ok")});
        // The approval now reaches the core, which does not know this chat's engine and says so.
        QVERIFY(!inbox().decide(request, ApprovalDecision::allowOnce, client));
        QVERIFY(client.lastError() != errorBefore);
        // A request that leaves and comes back is new: unseen.
        asking->thread()->removeApproval(asking->thread()->pendingApprovals().first().id);
        InboxWorld::feed(*asking, {approval(*asking, QStringLiteral("a1"))});
        inbox().recompute();
        QVERIFY(!inbox().seen(inbox().items().first()));
        QVERIFY(!inbox().decide(inbox().items().first(), ApprovalDecision::allowOnce, client));
    }
};

ORMIVA_TEST_MAIN(InboxStoreTest)
#include "inbox_store_test.moc"
