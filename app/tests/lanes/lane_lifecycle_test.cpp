/*
 * Runs chat lanes against a scripted engine and checks what the store does to them after they
 * start. The tests share one setup_, opened before the first and closed after the last; init puts
 * preferences, the last error and the foreground flag back before each test or data row, and
 * cleanup removes its lanes. Lanes come either from answeredChat, which plays a real turn through
 * an engine process, or from handMadeChat, which skips the engine. Bus events and queued work have
 * to be delivered through setup_.deliver() or waited for before results are read.
 */
#include <QtTest>

#include "bridge/CoreProxies.h"
#include "coreclient/CoreClient.h"
#include "foundation/UserDefaults.h"
#include "lanes/Lane.h"
#include "lanes/PaneModels.h"
#include "support/ChatLaneSupport.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

using namespace chatlanes;

namespace {

// Unscoped so that the notice table can carry the values as int columns and the test can compare
// them with the fetched ints directly.
enum LaneKind { ordinary, review, delegation };
enum AppState { inactive, otherFocused, thisFocusedInChat, thisFocusedInCode };

// An invalid QVariant puts a preference back to its default: the idle sweep test clears its limit
// of 0 this way and then expects 15 minutes again.
void setDefault(const QString& key, const QVariant& value) {
    UserDefaults::store(*UserDefaults::standard(), key, value);
}

ThreadState::Status status(ThreadState::Status::Kind kind) { return {kind, 0}; }
ThreadState::ProcessState process(ThreadState::ProcessState::Kind kind) { return {kind, 0}; }

}  // namespace

// What happens to lanes after they start: idle engines stopped, notices raised when a
// chat finishes or needs the user, exits noted, lanes archived and closed.
class LaneLifecycleTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    // Members are built in declaration order, so home_ exists before this setup and outlives it.
    // Keep them in this order.
    ChatLaneSetup setup_;
    // Both pointers are borrowed from setup_, which owns the objects. They are null until
    // initTestCase has opened the setup.
    LaneStore* store_ = nullptr;
    CoreClient* client_ = nullptr;
    // Path of the workspace folder, where the engine's script is written and its recorded
    // arguments are read back.
    QString folder_;

    // The store owns the new lane, and the result can be null, so callers check it. Lanes start
    // unfocused by default because a focused chat is neither stopped when idle nor announced when
    // done.
    Lane* chat(bool focus = false) {
        return store_->newBlankChat(setup_.core.workspace, Engine(Engine::claudeCode), ApprovalMode::supervised,
                                    std::nullopt, std::nullopt, std::nullopt, focus);
    }
    // Plays one whole turn and returns the lane, or null if it could not be made or did not finish
    // within 30 seconds. Failure is reported as null because QVERIFY returns without a value and
    // so cannot be used in a function that returns a pointer; callers wrap the result in QVERIFY
    // instead.
    Lane* answeredChat() {
        // The script has to be in place before chat() creates the lane, since creating it can
        // already start the engine.
        writeScript(folder_, claudeAnswers({QStringLiteral("Hi.")}));
        Lane* lane = chat();
        if (!lane) return nullptr;
        lane->thread()->setDraft(QStringLiteral("Say hi"));
        lane->thread()->send();
        if (!QTest::qWaitFor([&] { return lane->thread()->turnCount() == 1; }, 30000)) return nullptr;
        return lane;
    }
    // A chat lane made in code: its state is neither registered nor started.
    Lane* handMadeChat(const QString& title) {
        // The raw pointer is taken before the move, after which the store owns the lane. It is
        // good until the lane is removed from the store.
        auto made = makeLane(Lane::Kind::thread, setup_.core.workspace, title, Engine(Engine::claudeCode));
        Lane* lane = made.get();
        store_->add(std::move(made));
        return lane;
    }

private slots:
    void initTestCase() {
        QVERIFY(setup_.open());
        store_ = setup_.store.get();
        client_ = setup_.core.client.get();
        folder_ = setup_.core.workspace.path;
    }
    void cleanupTestCase() { setup_.close(); }
    // Qt Test calls this before every data row too, so a preference written by one row of the
    // notice matrix does not reach the next.
    void init() {
        setDefault(QStringLiteral("qv.idleStopMinutes"), QVariant());
        setDefault(QStringLiteral("qv.notifyDone"), QVariant());
        setDefault(QStringLiteral("qv.notifyNeedsYou"), QVariant());
        client_->setLastError(std::nullopt);
        // The application counts as being in the background unless a test says otherwise, which is
        // what lets aFinishedTurnIsAnnounced expect a notification.
        setup_.active = false;
    }
    void cleanup() {
        // Left-over lanes would upset later tests: the idle sweep expects exactly one lane in the
        // saved layout, and archiving picks the next focus among the chats still in the store.
        for (Lane* lane : store_->allLanes()) store_->remove(*lane);
        setup_.deliver();
    }

    // Starts from a lane that qualifies for stopping and changes one thing per row, so a failing
    // row names the condition that broke.
    void theIdleDecision_data() {
        QTest::addColumn<LaneStore::IdleLane>("lane");
        QTest::addColumn<int>("idleSeconds");
        QTest::addColumn<bool>("stopped");
        // The last value is the limit in minutes. The empty time is a placeholder that the test
        // body fills in, because the end of the turn has to match the clock it passes to
        // shouldStop.
        const LaneStore::IdleLane idle{process(ThreadState::ProcessState::running),
                                       status(ThreadState::Status::idle),
                                       QDateTime(),
                                       false,
                                       false,
                                       false,
                                       false,
                                       15};
        // Works on a copy, so a change made for one row does not leak into the rows after it.
        const auto with = [&](auto change) {
            LaneStore::IdleLane lane = idle;
            change(lane);
            return lane;
        };
        // The limit is exclusive: 15 minutes are 900 seconds, and a chat idle for exactly 900
        // keeps running while one idle for 901 is stopped.
        QTest::newRow("exactly at the limit") << idle << 900 << false;
        QTest::newRow("a second past it") << idle << 901 << true;
        // A limit of zero or less turns idle stopping off. From here on the rows use 9000 seconds,
        // ten times the normal limit, so that time alone would stop the lane and only the changed
        // field can keep it running.
        QTest::newRow("limit 0") << with([](auto& l) { l.idleStopMinutes = 0; }) << 9000 << false;
        QTest::newRow("a negative limit") << with([](auto& l) { l.idleStopMinutes = -5; }) << 9000 << false;
        QTest::newRow("focused") << with([](auto& l) { l.focused = true; }) << 9000 << false;
        QTest::newRow("waiting for an approval") << with([](auto& l) { l.pendingApproval = true; }) << 9000 << false;
        QTest::newRow("sending") << with([](auto& l) { l.sending = true; }) << 9000 << false;
        QTest::newRow("an open delegation") << with([](auto& l) { l.protectedDelegation = true; }) << 9000 << false;
        QTest::newRow("starting") << with([](auto& l) { l.process = process(ThreadState::ProcessState::starting); })
                                  << 9000 << false;
        QTest::newRow("dormant") << with([](auto& l) { l.process = process(ThreadState::ProcessState::dormant); })
                                 << 9000 << false;
        QTest::newRow("in a turn") << with([](auto& l) { l.status = status(ThreadState::Status::running); }) << 9000
                                   << false;
        QTest::newRow("never finished a turn") << with([](auto& l) { l.lastTurnEndedAt.reset(); }) << 9000 << false;
    }
    void theIdleDecision() {
        QFETCH(LaneStore::IdleLane, lane);
        QFETCH(int, idleSeconds);
        QFETCH(bool, stopped);
        // A fixed UTC time keeps the decision independent of the real clock and of the local time
        // zone.
        const QDateTime end(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
        // This row is recognised by its tag, so the text must match the one in the data function.
        // If they differed, the lane would get an end time, count as 9000 seconds idle and be
        // stopped against the row's expectation.
        if (QTest::currentDataTag() != QLatin1String("never finished a turn")) lane.lastTurnEndedAt = end;
        QCOMPARE(LaneStore::shouldStop(lane, end.addSecs(idleSeconds)), stopped);
    }

    // The sweep on a controlled clock: not at the limit, a second later the engine stops
    // with its resume id kept in layout.json, and typing in the focused chat starts it again.
    void anIdleChatStopsAtTheBoundary() {
        Lane* lane = answeredChat();
        QVERIFY(lane);
        const std::shared_ptr<ThreadState> state = lane->thread();
        // The sweeps are given times counted from the recorded end of the turn, so the test covers
        // hours of idling without waiting.
        const QDateTime end = *state->lastTurnEndedAt();
        store_->sweepIdleChats(end.addSecs(15 * 60));
        QCOMPARE(state->process().kind, ThreadState::ProcessState::running);

        // With the limit at 0 even a whole day of idling leaves the engine running.
        setDefault(QStringLiteral("qv.idleStopMinutes"), 0);
        store_->sweepIdleChats(end.addSecs(24 * 3600));
        QCOMPARE(state->process().kind, ThreadState::ProcessState::running);
        setDefault(QStringLiteral("qv.idleStopMinutes"), QVariant());

        // The preference is back at its default, so 901 seconds is one past the limit of 900.
        store_->sweepIdleChats(end.addSecs(15 * 60 + 1));
        QCOMPARE(state->process().kind, ThreadState::ProcessState::dormant);
        // The id has to survive the stop, both here and in the saved layout, because it is what
        // the restart below hands to the engine to continue the same conversation.
        QVERIFY(state->config().resumeId);
        QCOMPARE(transcriptShape(*state), (QStringList{"user:Say hi", "assistant:Hi."}));
        QFile layout(store_->layoutPath());
        QVERIFY(layout.open(QIODevice::ReadOnly));
        const LayoutRecord saved = LayoutRecord::decode(layout.readAll());
        QCOMPARE(saved.lanes.size(), 1);
        QCOMPARE(saved.lanes.first().resumeId, state->config().resumeId);

        store_->composerEdited(*lane);  // not focused: nothing
        // Delivered before the check, so that a start which was merely queued by the edit would
        // show up as a failure.
        setup_.deliver();
        QCOMPARE(state->process().kind, ThreadState::ProcessState::dormant);
        store_->focus(*lane, LaneStore::FocusSource::pointer);
        store_->composerEdited(*lane);
        // The engine starts in its own time, so its state is polled for up to 30 seconds, and its
        // recorded arguments are polled as well.
        QTRY_COMPARE_WITH_TIMEOUT(state->process().kind, ThreadState::ProcessState::running, 30000);
        QTRY_COMPARE(argumentAfter(engineArguments(folder_), QStringLiteral("--resume")), *state->config().resumeId);
    }

    // A delegation's chat stops only once its delegation is merged or discarded.
    void delegationChatsStopWhenTheirDelegationEnded() {
        Lane* lane = answeredChat();
        QVERIFY(lane);
        lane->delegationId = QStringLiteral("D1");
        const std::shared_ptr<ThreadState> state = lane->thread();
        // An hour after the turn is far beyond the 15 minute limit, so in the sweeps below only
        // the state of the delegation decides.
        const QDateTime later = state->lastTurnEndedAt()->addSecs(3600);
        const QString file = setup_.core.dataDir.filePath(QStringLiteral("delegations.json"));
        // Opening for writing truncates the old list, and the file is closed when the lambda
        // returns, so the next sweep reads the new content in full.
        const auto write = [&](const QByteArray& json) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(json);
        };

        // The file does not exist yet. A state that cannot be read is reported and the engine is
        // kept, rather than the delegation being taken as ended.
        store_->sweepIdleChats(later);
        QVERIFY(client_->lastError()->startsWith(QStringLiteral("Cannot check idle delegations: ")));
        QCOMPARE(state->process().kind, ThreadState::ProcessState::running);

        // Cleared so that the check after the next sweep sees only what that sweep reports.
        client_->setLastError(std::nullopt);
        write(R"([{"id":"D1","status":{"working":{}}}])");
        store_->sweepIdleChats(later);
        QVERIFY(!client_->lastError());
        QCOMPARE(state->process().kind, ThreadState::ProcessState::running);

        // The list is readable but holds only D2, while the lane belongs to D1. D2 being merged
        // must not count for D1, so the sweep reports the missing entry and leaves the engine
        // running.
        write(R"([{"id":"D2","status":"merged"}])");
        store_->sweepIdleChats(later);
        QCOMPARE(client_->lastError(),
                 std::optional<QString>(QStringLiteral("Cannot check idle chat: delegation D1 is missing.")));
        QCOMPARE(state->process().kind, ThreadState::ProcessState::running);

        write(R"([{"id":"D1","status":{"merged":{}}}])");
        store_->sweepIdleChats(later);
        QCOMPARE(state->process().kind, ThreadState::ProcessState::dormant);
        // The data folder is shared by the whole class, so the list must not stay behind for later
        // tests.
        QVERIFY(QFile::remove(file));
    }

    // Who hears of a finished turn or a request, by lane, preference and what is in front.
    void theNoticeMatrix_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("needsYou");
        QTest::addColumn<bool>("preference");
        QTest::addColumn<int>("app");
        QTest::addColumn<bool>("unread");
        QTest::addColumn<QStringList>("toasts");
        QTest::addColumn<QStringList>("notifications");
        // Notices are compared as "title | body" strings, and an empty list means that nothing of
        // that sort may appear.
        const QStringList none;
        const QStringList done{QStringLiteral("Done \u00B7 Claude Code | Fix")};
        const QStringList reviewed{QStringLiteral("Review by Claude Code finished | Review of Fix")};
        const QStringList needs{QStringLiteral("Needs you \u00B7 Claude Code | Fix")};
        // The preference silences the toast and the notification but not the unread mark, which is
        // still set.
        QTest::newRow("done, preference off")
            << int(ordinary) << false << false << int(inactive) << true << none << none;
        QTest::newRow("done, app inactive") << int(ordinary) << false << true << int(inactive) << true << done << done;
        QTest::newRow("done, other lane focused")
            << int(ordinary) << false << true << int(otherFocused) << true << done << done;
        // With the lane focused in Chat the user is already looking at it, so it is neither marked
        // nor announced.
        QTest::newRow("done, this lane in Chat")
            << int(ordinary) << false << true << int(thisFocusedInChat) << false << none << none;
        // In Code the focused lane's chat is not in front: the lane becomes unread, yet being
        // focused still suppresses the notices.
        QTest::newRow("done, this lane in Code")
            << int(ordinary) << false << true << int(thisFocusedInCode) << true << none << none;
        // A finished review gives a toast in every row, whatever the preference and focus. Its
        // notification needs both the preference on and the application inactive.
        QTest::newRow("review, preference off")
            << int(review) << false << false << int(inactive) << true << reviewed << none;
        QTest::newRow("review, app inactive")
            << int(review) << false << true << int(inactive) << true << reviewed << reviewed;
        QTest::newRow("review, other lane focused")
            << int(review) << false << true << int(otherFocused) << true << reviewed << none;
        QTest::newRow("review, this lane in Chat")
            << int(review) << false << true << int(thisFocusedInChat) << false << reviewed << none;
        QTest::newRow("review, this lane in Code")
            << int(review) << false << true << int(thisFocusedInCode) << true << reviewed << none;
        // A finished delegation is not announced even with the preference on, though it is marked
        // unread like other chats. When it needs the user it is announced as an ordinary chat
        // would be, as the last row shows.
        QTest::newRow("delegation, app inactive")
            << int(delegation) << false << true << int(inactive) << true << none << none;
        QTest::newRow("delegation, this lane in Chat")
            << int(delegation) << false << true << int(thisFocusedInChat) << false << none << none;
        QTest::newRow("needs you, preference off")
            << int(ordinary) << true << false << int(inactive) << true << none << none;
        QTest::newRow("needs you, app inactive")
            << int(ordinary) << true << true << int(inactive) << true << needs << needs;
        QTest::newRow("needs you, other lane focused")
            << int(ordinary) << true << true << int(otherFocused) << true << needs << needs;
        QTest::newRow("needs you, this lane in Chat")
            << int(ordinary) << true << true << int(thisFocusedInChat) << false << none << none;
        QTest::newRow("needs you, this lane in Code")
            << int(ordinary) << true << true << int(thisFocusedInCode) << true << none << none;
        QTest::newRow("delegation needs you")
            << int(delegation) << true << true << int(inactive) << true << needs << needs;
    }
    void theNoticeMatrix() {
        QFETCH(int, kind);
        QFETCH(bool, needsYou);
        QFETCH(bool, preference);
        QFETCH(int, app);
        QFETCH(bool, unread);
        QFETCH(QStringList, toasts);
        QFETCH(QStringList, notifications);

        Lane* lane = handMadeChat(kind == review ? QStringLiteral("Review of Fix") : QStringLiteral("Fix"));
        Lane* other = handMadeChat(QStringLiteral("Other"));
        // A review is set up as a lane handed off from another one and holding a user message; a
        // delegation just carries a delegation id.
        if (kind == review) {
            lane->handoffFrom = other->id();
            lane->thread()->appendItem(
                ThreadState::Item::make(ThreadState::Item::user, QStringLiteral("u1"), QStringLiteral("Review")));
        }
        if (kind == delegation) lane->delegationId = QStringLiteral("D1");
        // Only the preference that belongs to the posted event is written. The other one stays at
        // its default from init.
        setDefault(needsYou ? QStringLiteral("qv.notifyNeedsYou") : QStringLiteral("qv.notifyDone"), preference);
        setup_.active = app != inactive;
        // When neither focused case applies, the other lane takes the focus, so the lane under
        // test is unfocused in the inactive rows as well.
        store_->focus(app == thisFocusedInChat || app == thisFocusedInCode ? *lane : *other,
                      LaneStore::FocusSource::pointer);
        // Set after the focus call, so that Code is what is in front when the event is posted.
        if (app == thisFocusedInCode) store_->setMode(LaneStore::AppMode::code);

        Notices notices;
        // The event is posted by hand with the thread's id, which lets the matrix run without an
        // engine or a real turn.
        CommandBus::shared().post(
            QLatin1String(needsYou ? CommandBus::threadNeedsYou : CommandBus::threadTurnCompleted),
            lane->thread()->id());
        setup_.deliver();
        QCOMPARE(lane->unread(), unread);
        QCOMPARE(notices.toasts, toasts);
        QCOMPARE(notices.notifications, notifications);
        // With no toast there is no first kind to read, so the rows that expect silence skip this
        // check.
        if (!toasts.isEmpty())
            QCOMPARE(notices.kinds.first(),
                     needsYou ? ToastCenter::Toast::Kind::needsYou : ToastCenter::Toast::Kind::done);
        QVERIFY(!other->unread());
    }

    // A real turn of an unfocused chat while the application is in the background.
    void aFinishedTurnIsAnnounced() {
        // Has to exist before the chat does, because the turn finishes while answeredChat is still
        // waiting for it.
        Notices notices;
        Lane* lane = answeredChat();
        QVERIFY(lane);
        // The turn count can reach 1 before the announcement has gone through, hence the polling.
        // No preference is set here, so the test also pins notices for finished turns as on by
        // default.
        QTRY_VERIFY(lane->unread());
        QTRY_COMPARE(notices.notifications, QStringList{QStringLiteral("Done \u00B7 Claude Code | New chat")});
        QCOMPARE(notices.toasts, notices.notifications);
        // Focusing the lane reads it.
        store_->focus(*lane, LaneStore::FocusSource::pointer);
        QVERIFY(!lane->unread());
    }

    // A nonzero exit code marks the chat unread, while a clean exit with 0 leaves it as it was.
    void aFailedExitIsNotedOnce_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("unread");
        QTest::newRow("exit 3") << 3 << true;
        QTest::newRow("exit 0") << 0 << false;
    }
    void aFailedExitIsNotedOnce() {
        QFETCH(int, code);
        QFETCH(bool, unread);
        // The engine announces its session and then exits with the given code, without any message
        // having been sent.
        writeScript(folder_, json::array({out({{"type", "system"}, {"subtype", "init"}, {"session_id", "S1"}}),
                                          {{"exit", code}}}));
        Lane* lane = chat();
        QVERIFY(lane);
        QTRY_COMPARE_WITH_TIMEOUT(lane->thread()->status().kind, ThreadState::Status::exited, 30000);
        QCOMPARE(lane->thread()->status().exitCode, code);
        QTRY_COMPARE(lane->unread(), unread);
        // Told again and again, an exit marks the chat once.
        lane->setUnread(false);
        // The mark is cleared first, so a second note for the same exit would turn it on again and
        // be caught.
        for (int i = 0; i < 3; ++i) CommandBus::shared().post(QLatin1String(CommandBus::laneStateChanged));
        setup_.deliver();
        QVERIFY(!lane->unread());
    }

    // Archiving the focused chat moves the focus to the most recently active other chat
    // that belongs to no named agent.
    void archivingMovesTheFocus() {
        // These chats have no finished turn, so their creation time counts as their last activity.
        // Recent is 100 seconds old and Oldest 300, so the focus goes to Recent first and then to
        // Oldest.
        Lane* oldest = handMadeChat(QStringLiteral("Oldest"));
        oldest->createdAt = QDateTime::currentDateTimeUtc().addSecs(-300);
        Lane* recent = handMadeChat(QStringLiteral("Recent"));
        recent->createdAt = QDateTime::currentDateTimeUtc().addSecs(-100);
        // Created just now, this is the most recently active of the other chats, yet it is passed
        // over. Once Oldest is archived too, the focus is empty rather than on this lane.
        Lane* agent = handMadeChat(QStringLiteral("Agent"));
        agent->agentId = QStringLiteral("A1");
        Lane* focused = handMadeChat(QStringLiteral("Focused"));
        store_->focus(*focused, LaneStore::FocusSource::pointer);

        store_->archive(*focused);
        QVERIFY(focused->archived());
        QCOMPARE(store_->focusedLaneId(), std::optional<QString>(recent->id()));
        store_->archive(*recent);
        QCOMPARE(store_->focusedLaneId(), std::optional<QString>(oldest->id()));
        store_->archive(*oldest);
        QVERIFY(!store_->focusedLaneId());

        // Archiving does nothing to a files pane, which stays unarchived.
        auto files = makeLane(Lane::Kind::files, setup_.core.workspace);
        Lane* pane = files.get();
        store_->add(std::move(files));
        store_->archive(*pane);
        QVERIFY(!pane->archived());
    }

    // Closing a chat stops its engine, deletes its stored transcript and switch history
    // and tells the delegations; closing a workspace's lanes forgets its list.
    void closingLanes() {
        Lane* lane = answeredChat();
        QVERIFY(lane);
        const QString id = lane->id();
        QDir(setup_.core.dataDir.path()).mkpath(QStringLiteral("engine-switches"));
        // The switch history is put there by hand under the lane's id, because that file name is
        // how closing the lane finds it.
        QFile history(setup_.core.dataDir.filePath(QStringLiteral("engine-switches/") + id + QStringLiteral(".json")));
        QVERIFY(history.open(QIODevice::WriteOnly));
        history.close();
        store_->focus(*lane, LaneStore::FocusSource::pointer);
        // Read before the removal, as the lane must not be touched afterwards. The id is copied
        // above for the same reason.
        const QString endpoint = lane->thread()->config().mcpHttpEndpoints.value(0);
        QVERIFY(!client_->core()->threadHistory(id).isEmpty());

        QSignalSpy posted(&CommandBus::shared(), &CommandBus::posted);
        store_->remove(*lane);
        QCOMPARE(store_->lane(id), nullptr);
        QVERIFY(client_->core()->threadHistory(id).isEmpty());
        QVERIFY(!history.exists());
        QVERIFY(setup_.server.revoked.contains(endpoint));
        QVERIFY(!store_->focusedLaneId());
        // Closing a lane may post other events as well, so the test looks for one with the right
        // name and the lane's id instead of expecting an exact list.
        QVERIFY(std::any_of(posted.begin(), posted.end(), [&](const QList<QVariant>& signal) {
            return signal[0].toString() == QLatin1String("qv.laneRemoved") && signal[1].toString() == id;
        }));

        writeScript(folder_, claudeAnswers({}));
        QVERIFY(chat());
        handMadeChat(QStringLiteral("Other"));
        // Two lanes are in the store, but the hand-made one was not registered with the client.
        // Closing both therefore lowers the number of threads by one, not two.
        const qsizetype registered = client_->threads().size();
        store_->removeAll(setup_.core.workspace.id);
        QVERIFY(store_->allLanes().isEmpty());
        QCOMPARE(client_->threads().size(), registered - 1);
        // A workspace without lanes is a valid argument, and the call has nothing to close.
        store_->removeAll(QStringLiteral("no such workspace"));
    }
};

ORMIVA_TEST_GUILESS_MAIN(LaneLifecycleTest)
#include "lane_lifecycle_test.moc"
