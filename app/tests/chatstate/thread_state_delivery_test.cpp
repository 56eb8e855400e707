/*
 * Follows prompts from the draft to the engine and checks what ThreadState records about them. The
 * engines are real processes of a real core, but their script never answers, so the tests apply
 * turn ends, errors and exits themselves. The core's echoes collect in sink_, and a test takes
 * them one at a time with applyNextEcho() or dropNextEcho(), which lets it choose when or whether
 * a message is confirmed. Further tests cover files, resending, vetoed sends, mode changes and the
 * start configuration.
 */
#include <QTemporaryDir>
#include <QtTest>

#include "bridge/CoreError.h"
#include "bridge/CoreProxies.h"
#include "chatstate/ThreadState.h"
#include "support/BridgeTestSupport.h"
#include "support/ChatTestSupport.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

// Each step waits on a real engine process; a loaded machine can take many seconds for one.
constexpr int kPatienceMs = 30000;

namespace {

// Prints the init line, which names session S1, and then waits for the end of its input. The
// engine thus stays alive without ever ending a turn. The backslashes are doubled because the line
// is JSON inside a JSON string inside a C++ literal.
const char* const kScript =
    "[{\"out\": \"{\\\"type\\\":\\\"system\\\",\\\"subtype\\\":\\\"init\\\",\\\"session_id\\\":\\\"S1\\\"}\"},"
    "{\"await_eof\": true}]";

// A dash means the message has no delivery entry, as after a clean turn. The switch has no
// default, so a compiler can warn when a new enumerator is missing here.
QString deliveryName(std::optional<ThreadState::Delivery> delivery) {
    if (!delivery) return QStringLiteral("-");
    switch (*delivery) {
        case ThreadState::Delivery::queued: return QStringLiteral("queued");
        case ThreadState::Delivery::sent: return QStringLiteral("sent");
        case ThreadState::Delivery::failed: return QStringLiteral("failed");
    }
    return {};
}

// The table follows the order of Status's enumerators. Only an exit carries a number, so code 1
// prints as "exited1".
QString statusName(ThreadState::Status status) {
    static const char* const names[] = {"exited", "starting", "idle", "running"};
    return QLatin1String(names[status.kind]) +
           (status.kind == ThreadState::Status::exited ? QString::number(status.exitCode) : QString());
}

// Has a "dormant" entry that the table above lacks, so the same index means different things in
// the two and they can't be shared.
QString processName(ThreadState::ProcessState process) {
    static const char* const names[] = {"exited", "dormant", "starting", "running"};
    return QLatin1String(names[process.kind]) +
           (process.kind == ThreadState::ProcessState::exited ? QString::number(process.exitCode) : QString());
}

}  // namespace

// A chat's prompts through real engine threads of a core (the scripted Claude engine),
// with the core's echoes applied by hand, so a test decides which of them arrive.
class ThreadStateDeliveryTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    QTemporaryDir dataDir_;
    QTemporaryDir workspaceDir_;
    std::shared_ptr<Core> core_;
    std::shared_ptr<RecordingEventSink> sink_ = std::make_shared<RecordingEventSink>();
    // Position in the sink's event list, shared by all tests and never moved back. A test that
    // leaves an echo untaken hands it to the next one that calls nextEcho(), so a new test placed
    // before such a one must take or drop its own.
    std::size_t echoesSeen_ = 0;
    WorkspaceInfo workspace_;
    std::vector<std::unique_ptr<ScriptedFolder>> folders_;

    // Every call makes a new scripted folder, which keeps the input of different chats apart. R0
    // differs from the script's S1, so a test can tell a configured session from the engine's own.
    ThreadConfig config() {
        auto& folder = folders_.emplace_back(std::make_unique<ScriptedFolder>(kScript));
        ThreadConfig config;
        config.workspaceId = workspace_.id;
        config.engine = Engine(Engine::claudeCode);
        config.cwd = folder->path();
        config.resumeId = QStringLiteral("R0");
        return config;
    }
    std::shared_ptr<AgentThread> startEngine(const ThreadConfig& config) { return core_->startThread(config); }
    // The engine starts from the state's own configuration, so both have the same working
    // directory, and received() relies on that.
    std::unique_ptr<ThreadState> runningState() {
        auto state = std::make_unique<ThreadState>(config(), workspace_);
        state->connect(startEngine(state->config()));
        return state;
    }
    // The next echo the core emitted after those already taken.
    std::optional<ThreadEvent> nextEcho() {
        QDeadlineTimer deadline(10000);
        // Looks at the list at least once. The condition then waits 10 ms between looks with the
        // event loop running, and its comma expression always yields true, so only the deadline
        // ends the search.
        do {
            const std::vector<CoreEvent> events = sink_->events();
            for (; echoesSeen_ < events.size(); ++echoesSeen_) {
                const auto* event = events[echoesSeen_].get_if<CoreEvent::thread>();
                // Other events are skipped for good, as the position moves past them too.
                if (event && event->event.is<ThreadEvent::userMessage>()) {
                    // Returning skips the loop's own increment; without this step the next call
                    // would find the same echo again.
                    ++echoesSeen_;
                    return event->event;
                }
            }
        } while (!deadline.hasExpired() && (QTest::qWait(10), true));
        return std::nullopt;
    }
    void applyNextEcho(ThreadState& state) {
        const std::optional<ThreadEvent> echo = nextEcho();
        // A failed check here returns from this helper only, and the calling test goes on, so a
        // caller with further steps has to ask whether the test has failed.
        QVERIFY2(echo, "the core echoed nothing");
        state.apply({*echo});
    }
    // Skips an echo, as a core would that failed before echoing.
    void dropNextEcho() { QVERIFY(nextEcho()); }
    // Finds the chat's input by its working directory and gives an empty string when no folder
    // matches.
    QString received(const ThreadState& state) {
        for (const auto& folder : folders_)
            if (folder->path() == state.config().cwd) return folder->received();
        return {};
    }

private slots:
    void initTestCase() {
        useScriptedClaudeEngine();
        core_ = Core::open(dataDir_.path());
        // Subscribed before any thread starts, so the sink misses no echo.
        core_->subscribe(sink_);
        workspace_ = core_->openWorkspace(workspaceDir_.path());
    }
    void cleanupTestCase() {
        // Tests leave threads open behind them, and their scripted engines would go on waiting for
        // input.
        for (const auto& thread : core_->threads()) core_->closeThread(thread->id());
    }

    // Every step of a chat's messages, with what the state holds after it: each message's
    // delivery, the turn, the process, the active message and the echo queue.
    void deliveryFollowsEveryStep() {
        auto state = runningState();
        // Held separately because the chat later connects to a second engine, while two of the
        // steps act on this first one.
        std::shared_ptr<AgentThread> first = state->thread();
        std::unique_ptr<ThreadState> heir;
        std::unique_ptr<ThreadState> replayed;
        // Gives the first user message with that text. For a text that was sent twice this is the
        // older one, so resend() suits only texts that occur once.
        auto idOf = [&](const ThreadState& of, const QString& text) {
            for (const ThreadState::Item& item : of.items())
                if (item.kind == ThreadState::Item::user && item.text == text) return item.id;
            return QString();
        };
        auto labelOf = [&](const ThreadState& of, const std::optional<QString>& id) {
            for (const ThreadState::Item& item : of.items())
                if (id && item.id == *id) return item.text;
            return QStringLiteral("-");
        };
        auto send = [&](const char* text) {
            state->setDraft(QString::fromUtf8(text));
            state->send();
        };
        // Resending runs in the background: sending() is true at once and falls back when the
        // engine has taken or refused the message. Waiting here lets the step's result be read as
        // final.
        auto resend = [&](const char* text) {
            state->sendAgain(idOf(*state, QString::fromUtf8(text)));
            QVERIFY(state->sending());
            QTRY_VERIFY_WITH_TIMEOUT(!state->sending(), kPatienceMs);
        };
        // Builds the five columns of the table below. While B waits for its echo, they read "A=-
        // B=queued | running | running | B | B".
        auto describe = [&](const ThreadState& of) {
            QStringList marks;
            for (const ThreadState::Item& item : of.items())
                if (item.kind == ThreadState::Item::user)
                    marks.append(item.text + QLatin1Char('=') +
                                 deliveryName(of.delivery().contains(item.id)
                                                  ? std::optional(of.delivery().value(item.id))
                                                  : std::nullopt));
            QStringList echoes;
            for (const QString& id : of.awaitingEcho()) echoes.append(labelOf(of, id));
            return QStringList{marks.join(QLatin1Char(' ')), statusName(of.status()), processName(of.process()),
                               labelOf(of, of.activeMessage()), echoes.join(QLatin1Char(','))}
                .join(QLatin1String(" | "));
        };

        struct Step {
            const char* what;
            std::function<void()> run;
            // Messages with their delivery | turn | process | active message | echo queue.
            const char* expected;
            // Points to a pointer because the second and third chats are created only while the
            // steps run, after this table has been built. Null means the main chat.
            ThreadState* const* of = nullptr;
        };
        // Filled in by the last two steps; the table holds only the addresses of these two
        // variables, so they must outlive it.
        ThreadState* heirState = nullptr;
        ThreadState* replayedState = nullptr;
        // Each step starts from what the one before it left, so a step added or removed changes
        // the expected text of those that follow.
        const QList<Step> steps = {
            {"send A", [&] { send("A"); }, "A=queued | running | running | A | A"},
            {"echo of A", [&] { applyNextEcho(*state); }, "A=sent | running | running | A | "},
            {"A's turn ends", [&] { state->apply({ThreadEvent::turnCompleted{StopReason::endTurn, {}}}); },
             "A=- | idle | running | - | "},
            {"send B", [&] { send("B"); }, "A=- B=queued | running | running | B | B"},
            {"engine error", [&] { state->apply({ThreadEvent::error{QStringLiteral("overloaded")}}); },
             "A=- B=failed | running | running | B | B"},
            {"the echo never revives a failed message", [&] { applyNextEcho(*state); },
             "A=- B=failed | running | running | B | "},
            {"B's turn ends badly", [&] { state->apply({ThreadEvent::turnCompleted{StopReason::error, {}}}); },
             "A=- B=failed | idle | running | - | "},
            {"resend B: sent once accepted", [&] { resend("B"); }, "A=- B=sent | running | running | B | "},
            {"B's turn ends", [&] { state->apply({ThreadEvent::turnCompleted{StopReason::endTurn, {}}}); },
             "A=- B=- | idle | running | - | "},
            {"C refused after the core echoed it",
             [&] {
                 // Closing the thread itself leaves it known to the core, which still echoes C
                 // before refusing it. C is therefore failed yet stays in the echo queue until the
                 // next step.
                 first->close();
                 send("C");
             },
             "A=- B=- C=failed | idle | running | C | C"},
            {"the echo of C", [&] { applyNextEcho(*state); }, "A=- B=- C=failed | idle | running | C | "},
            {"fix refused before any echo: the core silenced the thread first",
             [&] {
                 // Closing through the core silences the thread before the send, so no echo will
                 // come and the message must not stay in the queue.
                 core_->closeThread(first->id());
                 send("fix");
             },
             "A=- B=- C=failed fix=failed | idle | running | fix | "},
            {"a new engine takes \"fix\" again",
             [&] {
                 // The failed message of the same text remains, and a second one is added. The
                 // echo has to mark the message waiting in the queue, since the first match by
                 // text would be the old one.
                 state->connect(startEngine(state->config()));
                 send("fix");
             },
             "A=- B=- C=failed fix=failed fix=queued | running | running | fix | fix"},
            {"its echo marks it, not the refused message of the same text", [&] { applyNextEcho(*state); },
             "A=- B=- C=failed fix=failed fix=sent | running | running | fix | "},
            {"its turn ends", [&] { state->apply({ThreadEvent::turnCompleted{StopReason::endTurn, {}}}); },
             "A=- B=- C=failed fix=failed fix=- | idle | running | - | "},
            {"send E", [&] { send("E"); }, "A=- B=- C=failed fix=failed fix=- E=queued | running | running | E | E"},
            {"E's echo marks E", [&] { applyNextEcho(*state); },
             "A=- B=- C=failed fix=failed fix=- E=sent | running | running | E | "},
            {"the engine exits", [&] { state->apply({ThreadEvent::exited{1, QStringLiteral("bye")}}); },
             "A=- B=- C=failed fix=failed fix=- E=failed | exited1 | exited1 | - | "},
            {"an echo nobody waits for", [&] { state->apply({ThreadEvent::userMessage{QStringLiteral("F")}}); },
             "A=- B=- C=failed fix=failed fix=- E=failed F=sent | exited1 | exited1 | F | "},
            {"a new chat inherits the transcript",
             [&] {
                 // F was still marked sent when its chat was given up, and no turn of the new chat
                 // can finish it, so it arrives as failed. Messages without an entry, such as A,
                 // stay that way, and the new chat starts idle and dormant.
                 heir = std::make_unique<ThreadState>(state->config(), workspace_);
                 heir->inheritTranscript(*state);
                 heirState = heir.get();
             },
             "A=- B=- C=failed fix=failed fix=- E=failed F=failed | idle | dormant | - | ", &heirState},
            {"replay makes no entries",
             [&] {
                 // Even a turn that ended in an error marks nothing when replayed, so old messages
                 // are not offered for resending.
                 replayed = std::make_unique<ThreadState>(state->config(), workspace_);
                 for (const char* text : {"A", "B"})
                     replayed->apply(ThreadEvent::userMessage{QString::fromUtf8(text)}, true);
                 replayed->apply(ThreadEvent::turnCompleted{StopReason::error, {}}, true);
                 replayedState = replayed.get();
             },
             "A=- B=- | idle | dormant | - | ", &replayedState},
        };
        for (const Step& step : steps) {
            step.run();
            // Checks that fail inside a step's function leave only that function, so the loop has
            // to stop itself.
            if (QTest::currentTestFailed()) return;
            // Read after run(), because the last two steps create the chat they describe.
            const ThreadState& of = step.of ? **step.of : *state;
            QVERIFY2(describe(of) == QLatin1String(step.expected),
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(step.what), describe(of))));
        }
        // Both engines of this chat worked in the same folder, so the lookup by working directory
        // still finds what the second one received.
        QTRY_VERIFY_WITH_TIMEOUT(received(*state).contains(QStringLiteral("\"text\":\"E\"")), kPatienceMs);
    }

    // A message handed to an engine that died before its exit was applied: the core echoed
    // it, then refused it, and the echo arrives after the exit. It stays one failed message.
    void lateEchoOfADeadEngineAddsNoMessage() {
        auto state = runningState();
        // Closes the thread behind the state's back: the chat still believes its engine is running
        // and hands the message over.
        state->thread()->close();
        state->setDraft(QStringLiteral("too late"));
        state->send();
        state->apply({ThreadEvent::exited{0, {}}});
        // The waiting message takes this echo even after the exit. An echo that nobody waits for
        // would have added an item, as F does in the test above.
        applyNextEcho(*state);
        QCOMPARE(transcriptShape(*state), QStringList{QStringLiteral("user:too late")});
        QCOMPARE(state->delivery().value(state->items().first().id), ThreadState::Delivery::failed);
        QCOMPARE(state->activeMessage(), std::nullopt);
        QVERIFY(state->awaitingEcho().isEmpty());

        // A restart forgets every message still waiting for an echo.
        state->setDraft(QStringLiteral("never echoed"));
        state->connect(startEngine(state->config()));
        state->thread()->close();
        state->send();
        // Takes the echo without applying it, so the message keeps waiting. The exit alone does
        // not clear the queue, and only disconnect() empties it.
        dropNextEcho();
        state->apply({ThreadEvent::exited{0, {}}});
        QCOMPARE(state->awaitingEcho().size(), 1);
        state->disconnect(std::nullopt);
        QVERIFY(state->awaitingEcho().isEmpty());
    }

    // The draft is sent trimmed with its files in order; the draft and the files empty.
    void sendingTakesTheTrimmedDraftAndItsFiles() {
        auto state = runningState();
        state->setDraft(QStringLiteral(" \n\t "));
        // Trimming leaves nothing, so nothing is sent, and the draft keeps its blanks just as
        // typed.
        state->send();
        QVERIFY(state->items().isEmpty());
        QCOMPARE(state->draft(), QStringLiteral(" \n\t "));

        state->setDraft(QStringLiteral("\n\n  look here \n"));
        state->setAttachments({QStringLiteral("/tmp/b.txt"), QStringLiteral("/tmp/a.txt")});
        state->send();
        QCOMPARE(state->items().size(), 1);
        const QString id = state->items().first().id;
        QCOMPARE(state->items().first().text, QStringLiteral("look here"));
        QCOMPARE(state->draft(), QString());
        QVERIFY(state->attachments().isEmpty());
        // Files are kept under the message's id in the order they were attached, not sorted, so
        // that a resend can use the same list.
        QCOMPARE(state->messageFiles().value(id),
                 (QStringList{QStringLiteral("/tmp/b.txt"), QStringLiteral("/tmp/a.txt")}));
        QVERIFY(state->turnStartedAt());
        // The engine gets one text with each file on a line of its own after "@". Its input is
        // JSON, so a line feed shows up there as a backslash and an n, hence the doubled
        // backslash.
        QTRY_VERIFY_WITH_TIMEOUT(received(*state).contains(QStringLiteral("look here\\n@/tmp/b.txt\\n@/tmp/a.txt")),
                                 kPatienceMs);
        // The engine echoes the files after the text; the echo still finds its message.
        applyNextEcho(*state);
        QCOMPARE(state->delivery().value(id), ThreadState::Delivery::sent);
        QVERIFY(state->awaitingEcho().isEmpty());

        // A running turn refuses further sends and resends.
        state->setDraft(QStringLiteral("second"));
        state->send();
        QCOMPARE(state->items().size(), 1);
        QCOMPARE(state->draft(), QStringLiteral("second"));
    }

    // A refused resend keeps the same item and its files.
    void resendGoesWithTheFirstFiles() {
        auto state = runningState();
        QStringList reported;
        state->reportError = [&](const QString& text) { reported.append(text); };
        // A closed thread makes the first send fail at once, which gives the test a failed message
        // to resend.
        state->thread()->close();
        state->setDraft(QStringLiteral("retry me"));
        state->setAttachments({QStringLiteral("/tmp/x")});
        state->send();
        const QString id = state->items().first().id;
        QCOMPARE(state->delivery().value(id), ThreadState::Delivery::failed);
        QCOMPARE(state->status().kind, ThreadState::Status::idle);
        QCOMPARE(reported, QStringList{QStringLiteral("Invalid(msg: \"thread closed\")")});
        // The same text goes to the error callback and into lastTurnError(), so the two must
        // match.
        QCOMPARE(state->lastTurnError(), std::optional<QString>(reported.value(0)));
        // The draft does not come back after a refusal, because the text lives on as a failed
        // message that sendAgain() can take.
        QCOMPARE(state->draft(), QString());

        // Neither a non-user item, nor an unknown id, nor a vetoed chat resends.
        state->sendAgain(QStringLiteral("nobody"));
        QVERIFY(!state->sending());
        state->canStartEngine = [] { return false; };
        state->sendAgain(id);
        QVERIFY(!state->sending());
        // An empty function means no veto, as in a chat that never had one set.
        state->canStartEngine = nullptr;

        // The closed thread would refuse the message again, so a new engine has to be connected
        // first.
        state->connect(startEngine(state->config()));
        state->sendAgain(id);
        // A resent message turns to sent as soon as the engine accepts it, whereas a first send
        // waits for its echo.
        QTRY_COMPARE_WITH_TIMEOUT(state->delivery().value(id), ThreadState::Delivery::sent, kPatienceMs);
        QCOMPARE(state->items().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(received(*state).contains(QStringLiteral("retry me\\n@/tmp/x")), kPatienceMs);
        // Sent again with no echo: the queue only holds the first attempt.
        QCOMPARE(state->awaitingEcho(), QStringList{id});
        state->sendAgain(id);
        QVERIFY(!state->sending());  // not failed: refused
    }

    void vetoedChatSendsNothing() {
        auto state = runningState();
        // The veto is asked for every send, even though this chat's engine is already running.
        state->canStartEngine = [] { return false; };
        state->setDraft(QStringLiteral("hello"));
        state->send();
        QVERIFY(state->items().isEmpty());
        QCOMPARE(state->draft(), QStringLiteral("hello"));
    }

    // A mode the engine can take only after a restart is offered as a restart, not reported.
    void refusedModeChanges() {
        auto state = runningState();
        QStringList reported;
        state->reportError = [&](const QString& text) { reported.append(text); };
        // Takes the place of the call that sets the mode on the thread and throws as the core
        // does. The lambda keeps only the pointer, which is fine for string literals.
        auto refuse = [](const char* text) {
            return [text](AgentThread&, ApprovalMode) { throw CoreError{CoreError::Invalid, QString::fromUtf8(text)}; };
        };
        state->applyMode(ApprovalMode::fullAccess,
                         refuse("Restart this Codex thread to change MCP tool approval mode"));
        // A refused mode is not taken over: the chat still shows the mode the engine really has.
        QCOMPARE(state->mode(), ApprovalMode::supervised);
        // This refusal's text asks for a restart, so the wanted mode is remembered as a request
        // and the error callback stays silent.
        QCOMPARE(state->modeRestartRequest(), std::optional<ApprovalMode>(ApprovalMode::fullAccess));
        QVERIFY(reported.isEmpty());

        state->applyMode(ApprovalMode::auto_, refuse("no such mode"));
        QCOMPARE(state->mode(), ApprovalMode::supervised);
        // The second refusal is an ordinary error. It is reported, and it also clears the restart
        // offer left by the first.
        QCOMPARE(state->modeRestartRequest(), std::nullopt);
        QCOMPARE(reported, QStringList{QStringLiteral("Invalid(msg: \"no such mode\")")});

        state->setMode(ApprovalMode::acceptEdits);
        QCOMPARE(state->mode(), ApprovalMode::acceptEdits);
        // The new mode shows in the state at once but reaches the engine as a line of input, so
        // the test has to wait for it.
        QTRY_VERIFY_WITH_TIMEOUT(received(*state).contains(QStringLiteral("\"mode\":\"acceptEdits\"")), kPatienceMs);
    }

    // With a user message, the start configuration carries the engine's own session id.
    void startConfigurationTakesTheEnginesSession() {
        auto state = runningState();
        // Without a user message there is no conversation to resume, so even the configured R0 is
        // left out.
        QCOMPARE(state->startConfig().resumeId, std::nullopt);
        // Applied as a replay, so the chat gains a user message without anything being sent.
        state->apply(ThreadEvent::userMessage{QStringLiteral("earlier")}, true);
        // S1 comes from the init line the engine prints after starting, so it may arrive late and
        // is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(state->startConfig().resumeId, std::optional<QString>(QStringLiteral("S1")),
                                  kPatienceMs);
        // startConfig() gives a changed copy; the chat's own configuration keeps R0.
        QCOMPARE(state->config().resumeId, std::optional<QString>(QStringLiteral("R0")));
    }
};

ORMIVA_TEST_GUILESS_MAIN(ThreadStateDeliveryTest)
#include "thread_state_delivery_test.moc"
