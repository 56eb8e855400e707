/*
 * Feeds hand-made engine events to a chat's state and checks what it derives from them: transcript
 * items, delivery marks, process and turn status, approvals, model choice and the list model that
 * views read. Small helpers build the configuration, events and tool calls, so a test is little
 * more than a list of events and the expected result. Events go in through apply, either live or
 * with a second argument of true, which replays stored history without delivery marks or turn
 * counts. Every test builds its own states, so none depends on another having run.
 */
#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include "chatstate/ThreadState.h"
#include "chatstate/TranscriptModel.h"
#include "support/ChatTestSupport.h"
#include "support/TestRegistry.h"

namespace {

// Later tests expect these values literally: R0 as the configured resume id and acceptEdits as the
// mode of creation. Changing one here means changing those checks too.
ThreadConfig configFor(Engine engine, std::optional<QString> model = {}) {
    ThreadConfig config;
    config.workspaceId = QStringLiteral("W1");
    config.engine = std::move(engine);
    config.cwd = QStringLiteral("/tmp");
    config.approvalMode = ApprovalMode::acceptEdits;
    config.model = std::move(model);
    config.resumeId = QStringLiteral("R0");
    return config;
}

std::unique_ptr<ThreadState> newState(Engine engine = Engine(Engine::claudeCode), std::optional<QString> model = {}) {
    return std::make_unique<ThreadState>(configFor(std::move(engine), std::move(model)), WorkspaceInfo{});
}

ThreadEvent thought(const char* text) { return ThreadEvent::thoughtDelta{QString::fromUtf8(text)}; }
ThreadEvent answer(const char* text) { return ThreadEvent::messageDelta{QString::fromUtf8(text)}; }
ThreadEvent echo(const char* text) { return ThreadEvent::userMessage{QString::fromUtf8(text)}; }
ThreadEvent turnEnd(StopReason reason = StopReason::endTurn, Usage usage = {}) {
    return ThreadEvent::turnCompleted{reason, usage};
}

// Title, detail and command are filled in so that a merge test can tell a field kept from the
// start from one taken from an update. The id is also what the transcript's short form shows, as
// in "tool:t1".
ToolCall call(const char* id, ToolCallKind kind = ToolCallKind::edit, QList<FileDiff> diffs = {}) {
    ToolCall call;
    call.id = QString::fromUtf8(id);
    call.kind = kind;
    call.title = QStringLiteral("Edit");
    call.detail = QStringLiteral("started detail");
    call.status = ToolCallStatus::inProgress;
    call.diffs = std::move(diffs);
    call.command = QStringLiteral("cmd");
    return call;
}

// Diffs built here differ only in their path, so an expected diff can be made afresh and compared
// with the stored one.
FileDiff diff(const char* path) { return {QString::fromUtf8(path), std::nullopt, QStringLiteral("new")}; }

SessionModel model(const char* id, const char* name, std::optional<QStringList> efforts = {},
                   std::optional<QString> defaultEffort = {}) {
    return {QString::fromUtf8(id), QString::fromUtf8(name), std::move(efforts), std::move(defaultEffort)};
}

}  // namespace

// A chat's state fed by hand, with no engine attached.
class ThreadStateTest : public QObject {
    Q_OBJECT

private slots:
    void newStateIsDormantIdleAndEmpty() {
        auto state = newState(Engine(Engine::claudeCode), QStringLiteral("opus"));
        auto other = newState();
        QCOMPARE(state->process(), ThreadState::ProcessState{ThreadState::ProcessState::dormant});
        QCOMPARE(state->status(), ThreadState::Status{ThreadState::Status::idle});
        QVERIFY(state->items().isEmpty());
        QVERIFY(state->draft().isEmpty());
        QCOMPARE(state->selectedModel(), std::optional<QString>(QStringLiteral("opus")));
        QCOMPARE(state->mode(), ApprovalMode::acceptEdits);
        // An upper-case version 4 UUID: the third group starts with 4 and the fourth with 8, 9, A
        // or B. The default form of QUuid::toString, in lower case and braces, would not match.
        QVERIFY(
            QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"))
                .match(state->id())
                .hasMatch());
        QVERIFY(state->id() != other->id());
    }

    // The resume id goes only to a chat that has said something; the current mode wins
    // over the mode of creation, which the configuration keeps.
    void startConfigurationResumesOnlyAConversation() {
        auto state = newState();
        // R0 is configured from the start, yet it is left out while the transcript is empty. The
        // replayed message below is enough to bring it in, without any live turn.
        QCOMPARE(state->startConfig().resumeId, std::nullopt);
        state->apply(echo("earlier"), true);
        QCOMPARE(state->startConfig().resumeId, std::optional<QString>(QStringLiteral("R0")));

        state->setMode(ApprovalMode::fullAccess);
        QCOMPARE(state->startConfig().approvalMode, ApprovalMode::fullAccess);
        QCOMPARE(state->config().approvalMode, ApprovalMode::acceptEdits);
        // Changing the mode of a dormant chat leaves no restart request; the new mode reaches the
        // engine through the next start configuration.
        QCOMPARE(state->modeRestartRequest(), std::nullopt);
    }

    void disconnectKeepsTheTranscriptAndDropsTheEngine() {
        auto state = newState();
        // Sets up an approval, a model list and a current model, and below a model change under
        // way, so that every check after the disconnect has something to lose.
        state->apply({echo("hi"), ThreadEvent::sessionModels{{model("opus", "Opus")}, QStringLiteral("opus")},
                      ThreadEvent::approvalRequested{{QStringLiteral("T:1"), QStringLiteral("T"), call("c1"), {}}}});
        state->setChangingModel(true);
        // Delivery marks are keyed by item id, so the id is kept to look up the same message after
        // the disconnect.
        const QString echoed = state->items().first().id;

        state->disconnect(QStringLiteral("S9"));
        QCOMPARE(state->config().resumeId, std::optional<QString>(QStringLiteral("S9")));
        QCOMPARE(state->process().kind, ThreadState::ProcessState::dormant);
        QVERIFY(state->pendingApprovals().isEmpty());
        QCOMPARE(state->sessionModels(), std::nullopt);
        QCOMPARE(state->currentModel(), std::nullopt);
        QVERIFY(!state->changingModel());
        QCOMPARE(transcriptShape(*state), QStringList{QStringLiteral("user:hi")});
        // A disconnect does not fail the open message, while an exit of the engine does.
        QCOMPARE(state->delivery().value(echoed), ThreadState::Delivery::sent);

        // Passing no id clears the stored resume id; S9 from the call above must not survive.
        state->disconnect(std::nullopt);
        QCOMPARE(state->config().resumeId, std::nullopt);
    }

    // Pieces of one kind in a batch become one item; the thought timer is at least a second.
    void streamedRunsBuildOneItemEach() {
        auto state = newState();
        QSignalSpy changes(state.get(), &ThreadState::itemsChanged);
        state->apply({thought("a"), thought("b"), thought("c"), answer("d"), answer("e")});
        QCOMPARE(transcriptShape(*state), (QStringList{QStringLiteral("thought:abc"), QStringLiteral("assistant:de")}));
        // Five events give two signals, one for the run "abc" and one for "de": pieces of a run
        // are joined before the change is announced.
        QCOMPARE(changes.size(), 2);
        // The thought took next to no time here, so the 1 comes from the lower bound and not from
        // the clock.
        QCOMPARE(state->lastThoughtSeconds(), std::optional<int>(1));
    }

    // Seconds of a thought are rounded up.
    void thoughtTimeIsRoundedUp() {
        auto state = newState();
        state->apply({thought("pondering")});
        // Just over one second is the telling case: rounding down would give 1, rounding up gives
        // 2. The check asks for at least 2 because a busy machine may sleep longer.
        QThread::msleep(1100);
        state->apply({answer("done")});
        QVERIFY(state->lastThoughtSeconds().value_or(0) >= 2);
    }

    // Reasoning after an answer starts a new thought after it; answer text after that
    // reasoning still extends the earlier answer, until a tool call ends both.
    void reasoningAndAnswersInterleave() {
        auto state = newState();
        // Each piece comes in its own batch, so joining has to work across calls of apply too. The
        // "d" goes back into the second item and makes it "bd", although "c" already stands after
        // it; the transcript therefore does not strictly follow the order of arrival.
        state->apply({thought("a")});
        state->apply({answer("b")});
        state->apply({thought("c")});
        state->apply({answer("d")});
        QCOMPARE(transcriptShape(*state), (QStringList{QStringLiteral("thought:a"), QStringLiteral("assistant:bd"),
                                                       QStringLiteral("thought:c")}));
        // The tool call closes both open runs, so "e" and "f" start new items instead of extending
        // "c" and "bd". The check skips the three items compared above.
        state->apply({ThreadEvent::toolCallStarted{call("t1")}, thought("e"), answer("f")});
        QCOMPARE(transcriptShape(*state).mid(3),
                 (QStringList{QStringLiteral("tool:t1"), QStringLiteral("thought:e"), QStringLiteral("assistant:f")}));
    }

    void toolCallStartedSplitsTheAnswer() {
        auto state = newState();
        // All three events share one batch, so joining answer pieces within a batch must not reach
        // across the tool call; otherwise the text would become "beforeafter".
        state->apply({answer("before"), ThreadEvent::toolCallStarted{call("t1")}, answer("after")});
        QCOMPARE(transcriptShape(*state), (QStringList{QStringLiteral("assistant:before"), QStringLiteral("tool:t1"),
                                                       QStringLiteral("assistant:after")}));
    }

    void toolCallUpdatesMergeIntoTheStartedCall() {
        auto state = newState();
        ToolCall started = call("t1", ToolCallKind::edit, {diff("a.txt")});
        state->apply({ThreadEvent::toolCallStarted{started}});

        // The update carries another kind and title, which must not replace those of the started
        // call, and no diffs or detail, which must not wipe the ones already there. Only status
        // and output are taken over.
        ToolCall update;
        update.id = QStringLiteral("t1");
        update.kind = ToolCallKind::other;
        update.title = QStringLiteral("ignored");
        update.status = ToolCallStatus::completed;
        update.output = QStringLiteral("ok");
        // No started call has this id, so the update must be dropped rather than add an item.
        // Comparing the whole item list below checks that as well.
        ToolCall unknown = update;
        unknown.id = QStringLiteral("nobody");
        state->apply({ThreadEvent::toolCallUpdated{update}, ThreadEvent::toolCallUpdated{unknown}});

        ToolCall merged = started;
        merged.status = ToolCallStatus::completed;
        merged.output = QStringLiteral("ok");
        QCOMPARE(state->items(), QList<ThreadState::Item>{ThreadState::Item::toolCall(merged)});

        // Diffs and detail do change once an update carries them. The new diffs replace the list
        // and are not appended, so a.txt is gone afterwards.
        update.diffs = {diff("b.txt")};
        update.detail = QStringLiteral("new detail");
        state->apply({ThreadEvent::toolCallUpdated{update}});
        QCOMPARE(state->items().first().call.diffs, QList<FileDiff>{diff("b.txt")});
        QCOMPARE(state->items().first().call.detail, std::optional<QString>(QStringLiteral("new detail")));
    }

    // An update naming an item that is no tool call changes nothing.
    void toolUpdatesIgnoreOtherItems() {
        auto state = newState();
        state->apply({answer("x")});
        ToolCall clash = call("x");
        // The call takes the id generated for the answer, so a lookup by id alone would find that
        // item. Its kind has to be checked before anything is merged.
        clash.id = state->items().first().id;
        state->apply({ThreadEvent::toolCallUpdated{clash}});
        QCOMPARE(transcriptShape(*state), QStringList{QStringLiteral("assistant:x")});
    }

    // An echo with nothing waiting comes from elsewhere: a new message, sent and active,
    // settled by its turn's end.
    void echoWithoutAWaitingMessageStartsOne() {
        auto state = newState();
        state->apply({echo("from the API")});
        const QString id = state->items().first().id;
        QCOMPARE(state->delivery().value(id), ThreadState::Delivery::sent);
        QCOMPARE(state->activeMessage(), std::optional<QString>(id));

        state->apply({answer("ok"), turnEnd(StopReason::endTurn, {3, 4})});
        // A clean end removes the mark instead of setting another value, so a message without an
        // entry is a settled one.
        QVERIFY(state->delivery().isEmpty());
        QCOMPARE(state->activeMessage(), std::nullopt);
        QCOMPARE(state->status().kind, ThreadState::Status::idle);
        QCOMPARE(state->turnCount(), 1);
        QCOMPARE(state->lastUsage(), std::optional<Usage>(Usage{3, 4}));
        QVERIFY(state->lastTurnEndedAt());
        QCOMPARE(state->turnStartedAt(), std::nullopt);

        // A turn the user stopped settles its message as a clean end does; the limits and
        // failures mark it failed, and so does an error before a stop.
        const struct {
            const char* name;
            QList<ThreadEvent> turn;
            // Empty means that the message has no mark left, which is how a settled message looks.
            std::optional<ThreadState::Delivery> delivery;
        } cases[] = {
            {"max tokens", {echo("again"), turnEnd(StopReason::maxTokens)}, ThreadState::Delivery::failed},
            {"refusal", {echo("again"), turnEnd(StopReason::refusal)}, ThreadState::Delivery::failed},
            {"error", {echo("again"), turnEnd(StopReason::error)}, ThreadState::Delivery::failed},
            {"stopped", {echo("again"), answer("part"), turnEnd(StopReason::cancelled)}, std::nullopt},
            {"error, then stopped",
             {echo("again"), ThreadEvent::error{QStringLiteral("refused")}, turnEnd(StopReason::cancelled)},
             ThreadState::Delivery::failed},
        };
        for (const auto& c : cases) {
            // The cases run one after another on the same state and its transcript keeps growing.
            // The size before the turn is the index at which this turn's message will land.
            const qsizetype first = state->items().size();
            state->apply(c.turn);
            QCOMPARE(state->items().at(first).kind, ThreadState::Item::user);
            const QString id = state->items().at(first).id;
            // Looking up a missing key would give a default value that could pass for a real mark,
            // so presence is asked first.
            const auto delivery = state->delivery().contains(id)
                                      ? std::optional<ThreadState::Delivery>(state->delivery().value(id))
                                      : std::nullopt;
            QVERIFY2(delivery == c.delivery, c.name);
            QCOMPARE(state->activeMessage(), std::nullopt);
        }
        // One turn before the table and five in it: failed and stopped turns count like clean
        // ones.
        QCOMPARE(state->turnCount(), 6);
    }

    // Approval requests belong to their turn: its end clears them (a stopped turn's requests
    // were answered by the stop), so no card is left whose buttons can only fail.
    void turnEndClearsItsApprovals() {
        auto state = newState();
        // The same request ids come back in every round, so ids cleared by one turn's end must be
        // accepted again in the next turn.
        for (StopReason reason : {StopReason::cancelled, StopReason::endTurn, StopReason::error}) {
            state->apply(
                {echo("go"),
                 ThreadEvent::approvalRequested{{QStringLiteral("T:1"), QStringLiteral("T"), call("c1"), {}}},
                 ThreadEvent::approvalRequested{{QStringLiteral("T:2"), QStringLiteral("T"), call("c2"), {}}}});
            QCOMPARE(state->pendingApprovals().size(), 2);
            // Created after the requests have arrived, so it counts only the clearing. Two
            // approvals dropped together give one signal.
            QSignalSpy approvals(state.get(), &ThreadState::pendingApprovalsChanged);
            state->apply({turnEnd(reason)});
            QVERIFY(state->pendingApprovals().isEmpty());
            QCOMPARE(approvals.size(), 1);
        }
        // Replaying a stored turn end touches no approvals.
        state->apply(
            {echo("go"), ThreadEvent::approvalRequested{{QStringLiteral("T:3"), QStringLiteral("T"), call("c3"), {}}}});
        state->apply(turnEnd(), true);
        QCOMPARE(state->pendingApprovals().size(), 1);
    }

    void errorNotesTheMessageAndKeepsTheTurn() {
        auto state = newState();
        // A selection and a change under way are set first because the error must drop both;
        // without them the last two checks would pass on a fresh state.
        state->setPendingModelSelection(QStringLiteral("opus"));
        state->setChangingModel(true);
        state->apply({echo("go"), ThreadEvent::error{QStringLiteral("rate limited")}});
        QCOMPARE(transcriptShape(*state),
                 (QStringList{QStringLiteral("user:go"), QStringLiteral("note:rate limited")}));
        QCOMPARE(state->delivery().value(state->items().first().id), ThreadState::Delivery::failed);
        // The message is marked failed but stays active, because an error alone does not end the
        // turn. That is left to the turn's end or the engine's exit.
        QCOMPARE(state->activeMessage(), std::optional<QString>(state->items().first().id));
        QCOMPARE(state->lastTurnError(), std::optional<QString>(QStringLiteral("rate limited")));
        QCOMPARE(state->pendingModelSelection(), std::nullopt);
        QVERIFY(!state->changingModel());
    }

    // The exit fails every open message and clears the approvals, which no process can
    // take any more; the current model and the streaming item stay.
    void exitEndsEverythingOpen() {
        auto state = newState();
        state->apply({ThreadEvent::sessionModels{{model("opus", "Opus")}, QStringLiteral("opus")}, echo("go"),
                      ThreadEvent::approvalRequested{{QStringLiteral("T:1"), QStringLiteral("T"), call("c1"), {}}}});
        QCOMPARE(state->pendingApprovals().size(), 1);
        // Starts after the request was added, so the one signal expected below is the clearing by
        // the exit.
        QSignalSpy approvals(state.get(), &ThreadState::pendingApprovalsChanged);
        state->apply({answer("partial"), ThreadEvent::exited{1, QStringLiteral("boom")}});
        QCOMPARE(state->delivery().value(state->items().first().id), ThreadState::Delivery::failed);
        // The exit code is carried by the status and by the process state, and it takes part in
        // the comparison: code 1 must differ from code 2.
        QCOMPARE(state->status(), (ThreadState::Status{ThreadState::Status::exited, 1}));
        QCOMPARE(state->process(), (ThreadState::ProcessState{ThreadState::ProcessState::exited, 1}));
        QVERIFY(state->status() != (ThreadState::Status{ThreadState::Status::exited, 2}));
        QCOMPARE(state->exitDetails(), QStringLiteral("boom"));
        QVERIFY(state->pendingApprovals().isEmpty());
        QCOMPARE(approvals.size(), 1);
        // The list of models goes with the process while the current model stays, so the chat can
        // still name what it last used. A disconnect drops both.
        QCOMPARE(state->sessionModels(), std::nullopt);
        QCOMPARE(state->currentModel(), std::optional<QString>(QStringLiteral("opus")));
        QCOMPARE(state->activeMessage(), std::nullopt);
        QVERIFY(state->awaitingEcho().isEmpty());
    }

    void startedOnlyEndsAStartingTurn() {
        auto state = newState();
        // On an idle chat the event changes nothing; it must not put the chat into a running turn.
        state->apply({ThreadEvent::started{}});
        QCOMPARE(state->status().kind, ThreadState::Status::idle);
        // A plan is not part of the transcript, so the update adds no item.
        state->apply({ThreadEvent::planUpdated{{QStringLiteral("step")}}});
        QVERIFY(state->items().isEmpty());
    }

    void modelReportsConfirmOrDropAPendingSelection() {
        auto state = newState(Engine(Engine::claudeCode), QStringLiteral("haiku"));
        const QList<SessionModel> models = {model("opus", "Opus 4"), model("sonnet", "Sonnet 4")};
        state->setPendingModelSelection(QStringLiteral("opus"));
        state->setChangingModel(true);
        // The report names the pending model as the current one, which confirms it. The selection
        // and the configuration both move from haiku to opus, the pending entry is cleared and the
        // change is over.
        state->apply({ThreadEvent::sessionModels{models, QStringLiteral("opus")}});
        QCOMPARE(state->selectedModel(), std::optional<QString>(QStringLiteral("opus")));
        QCOMPARE(state->config().model, std::optional<QString>(QStringLiteral("opus")));
        QVERIFY(!state->changingModel());
        QCOMPARE(state->pendingModelSelection(), std::nullopt);
        QCOMPARE(state->modelDisplay(), QStringLiteral("Opus 4"));

        state->setPendingModelSelection(QStringLiteral("sonnet"));
        // This report names haiku and not the pending sonnet, so the pending choice is dropped.
        // The selection falls back to opus, confirmed above, and does not follow the report.
        state->apply({ThreadEvent::sessionModels{models, QStringLiteral("haiku")}});
        QCOMPARE(state->selectedModel(), std::optional<QString>(QStringLiteral("opus")));
        QCOMPARE(state->pendingModelSelection(), std::nullopt);
        // The selected opus now differs from the reported haiku, hence the prefix. After the first
        // report both were opus and the plain name was shown.
        QCOMPARE(state->modelDisplay(), QStringLiteral("Next · Opus 4"));
    }

    void effortChoicesFollowTheReportedModel() {
        struct Case {
            const char* name;
            Engine engine;
            // Empty means that no report arrives at all, which differs from a report with an empty
            // list. Without a report Claude Code offers its built-in efforts; after an empty one
            // it offers none.
            std::optional<QList<SessionModel>> reported;
            std::optional<QString> selected;
            QStringList labels;
            QString defaultLabel;
        };
        // Reported efforts keep the engine's order and are not sorted by strength. A known value
        // gets its own label, such as "Extra high" for xhigh, and an unknown one is recapitalised
        // part by part, so very-LOW becomes "Very-Low". The default label names an effort only if
        // the selected model reported one. In the last case the selected x is not in the report,
        // so the efforts of m must not be offered in its place.
        const QList<Case> cases = {
            {"claude before any report",
             Engine(Engine::claudeCode),
             std::nullopt,
             std::nullopt,
             {"Low", "Medium", "High", "Extra high", "Max"},
             "Default"},
            {"codex before any report", Engine(Engine::codex), std::nullopt, std::nullopt, {}, "Default"},
            {"empty report", Engine(Engine::claudeCode), QList<SessionModel>{}, std::nullopt, {}, "Default"},
            {"reported efforts in order",
             Engine(Engine::codex),
             QList<SessionModel>{model("m", "M", QStringList{"xhigh", "high", "very-LOW"}, QStringLiteral("xhigh"))},
             QStringLiteral("m"),
             {"Extra high", "High", "Very-Low"},
             "Default · Extra high"},
            {"model without efforts",
             Engine(Engine::claudeCode),
             QList<SessionModel>{model("m", "M")},
             QStringLiteral("m"),
             {},
             "Default"},
            {"selected model not reported",
             Engine(Engine::claudeCode),
             QList<SessionModel>{model("m", "M", QStringList{"low"}, QStringLiteral("low"))},
             QStringLiteral("x"),
             {},
             "Default"},
        };
        for (const Case& c : cases) {
            ThreadState state(configFor(c.engine, c.selected), {});
            // The report names no current model, so the choices can follow only the model selected
            // in the configuration.
            if (c.reported) state.apply({ThreadEvent::sessionModels{*c.reported, std::nullopt}});
            QStringList labels;
            for (const auto& option : state.effortOptions()) labels.append(option.label);
            QVERIFY2(labels == c.labels, c.name);
            QVERIFY2(state.defaultEffortLabel() == c.defaultLabel, c.name);
        }
    }

    void modelTextNamesTheModelInUseOrNext() {
        auto state = newState(Engine(Engine::claudeCode));
        // With neither a report nor a selection there is no model to name, so a fixed text stands
        // in.
        QCOMPARE(state->modelDisplay(), QStringLiteral("Model not reported"));
        state->selectModel(QStringLiteral("sonnet"));
        QCOMPARE(state->modelDisplay(), QStringLiteral("Next · Sonnet"));  // the engine's own table
        // An id found neither in a report nor in the engine's table is shown as it is, so a new
        // model still has a readable entry.
        state->selectModel(QStringLiteral("mystery-1"));
        QCOMPARE(state->modelDisplay(), QStringLiteral("Next · mystery-1"));

        auto codex = newState(Engine(Engine::codex));
        // The current model is missing from the reported list, so its name comes from the engine's
        // table. No prefix appears, because nothing else has been selected.
        codex->apply({ThreadEvent::sessionModels{{model("gpt-x", "GPT X")}, QStringLiteral("gpt-5-mini")}});
        QCOMPARE(codex->modelDisplay(), QStringLiteral("GPT-5 mini"));
        // Now the list contains the current model, and the name reported with it is shown.
        codex->apply({ThreadEvent::sessionModels{{model("gpt-x", "GPT X")}, QStringLiteral("gpt-x")}});
        QCOMPARE(codex->modelDisplay(), QStringLiteral("GPT X"));
    }

    void derivedCounts() {
        auto state = newState();
        QCOMPARE(state->lastAssistantText(), QString());
        state->apply({answer("first"),
                      ThreadEvent::toolCallStarted{call("e1", ToolCallKind::edit, {diff("a"), diff("b")})},
                      ThreadEvent::toolCallStarted{call("e2", ToolCallKind::edit, {diff("a")})},
                      ThreadEvent::toolCallStarted{call("e3", ToolCallKind::edit, {diff("c")})},
                      ThreadEvent::toolCallStarted{call("d1", ToolCallKind::delete_, {diff("z")})}});
        // The four tool calls after the answer do not hide it; the search goes back past items of
        // other kinds.
        QCOMPARE(state->lastAssistantText(), QStringLiteral("first"));
        // Every call counts here, the deletion included. The files are counted by distinct path
        // over edits only: a, b and c make 3, the second edit of a adds nothing and z belongs to
        // the deletion.
        QCOMPARE(state->toolCallCount(), 4);
        QCOMPARE(state->filesEdited(), 3);
    }

    // A stored conversation replayed into a new state gives the live transcript, and
    // nothing of the live bookkeeping.
    void replayRebuildsTheTranscriptOnly() {
        ToolCall update = call("t1");
        update.status = ToolCallStatus::completed;
        update.output = QStringLiteral("done");
        const QList<ThreadEvent> events = {
            echo("question"),
            thought("think "),
            thought("more"),
            answer("ans"),
            answer("wer"),
            ThreadEvent::toolCallStarted{call("t1")},
            ThreadEvent::toolCallUpdated{update},
            ThreadEvent::error{QStringLiteral("stored error")},
            answer("tail"),
            turnEnd(StopReason::endTurn, {7, 8}),
            ThreadEvent::exited{2, QStringLiteral("gone")},
        };
        auto live = newState();
        // The live state gets everything except the closing exit, in one batch. The replayed one
        // gets each event singly, exit included, so the transcript must not depend on batching and
        // a stored exit must leave the chat dormant.
        live->apply(events.mid(0, events.size() - 1));

        auto replayed = newState();
        for (const ThreadEvent& event : events) replayed->apply(event, true);
        QStringList expected = transcriptShape(*live);
        // An error adds a note to a live transcript but none in a replay, so this is the one line
        // in which the two may differ.
        expected.removeAll(QStringLiteral("note:stored error"));
        QCOMPARE(transcriptShape(*replayed), expected);
        // Index 3 is the tool call, after the question, the joined thought and the joined answer.
        // Comparing the calls shows that the update was merged in the replay too.
        QCOMPARE(replayed->items()[3].call, live->items()[3].call);
        QVERIFY(replayed->delivery().isEmpty());
        QCOMPARE(replayed->status().kind, ThreadState::Status::idle);
        QCOMPARE(replayed->process().kind, ThreadState::ProcessState::dormant);
        QCOMPARE(replayed->turnCount(), 0);
        QCOMPARE(replayed->lastThoughtSeconds(), std::nullopt);
        QCOMPARE(replayed->lastTurnError(), std::nullopt);
        // Usage does come back from the stored turn end, although the turn itself is not counted.
        QCOMPARE(replayed->lastUsage(), std::optional<Usage>(Usage{7, 8}));
    }

    // The last answer read from a stored transcript alone is the one its replay shows.
    void theStoredLastAnswerIsTheReplayedOne_data() {
        QTest::addColumn<QList<ThreadEvent>>("events");
        QTest::addColumn<QString>("answer");
        QTest::newRow("none") << QList<ThreadEvent>{echo("question"), thought("hm")} << QString();
        // Neither the thought nor the update of a call that never started closes the answer, so
        // the pieces a, b and c join into one.
        QTest::newRow("pieces around thoughts and a tool update")
            << QList<ThreadEvent>{echo("q"),
                                  answer("a"),
                                  thought("t"),
                                  answer("b"),
                                  ThreadEvent::toolCallUpdated{call("x")},
                                  answer("c")}
            << QStringLiteral("abc");
        QTest::newRow("a tool call starts another")
            << QList<ThreadEvent>{echo("q"), answer("before"), ThreadEvent::toolCallStarted{call("t1")},
                                  answer("after")}
            << QStringLiteral("after");
        // The second turn holds only a tool call, so the answer of the turn before is still the
        // last one.
        QTest::newRow("the last turn without one")
            << QList<ThreadEvent>{echo("q"), answer("one"), turnEnd(StopReason::endTurn, {1, 1}), echo("again"),
                                  ThreadEvent::toolCallStarted{call("t2")}}
            << QStringLiteral("one");
        // No user message stands between the pieces, so the end of the turn alone must close the
        // answer; otherwise the result would be "oldnew".
        QTest::newRow("an end of turn between pieces")
            << QList<ThreadEvent>{answer("old"), turnEnd(StopReason::endTurn, {1, 1}), answer("new")}
            << QStringLiteral("new");
    }
    void theStoredLastAnswerIsTheReplayedOne() {
        QFETCH(QList<ThreadEvent>, events);
        // Hides the helper function of the same name for the rest of this test.
        QFETCH(QString, answer);
        auto replayed = newState();
        for (const ThreadEvent& event : events) replayed->apply(event, true);
        QCOMPARE(replayed->lastAssistantText(), answer);
        // This reads the events directly, without a state, and so has its own view of where an
        // answer begins and ends. A change to how apply joins or splits answers has to be matched
        // there.
        QCOMPARE(ThreadState::lastAnswerOf(events), answer);
    }

    // Streaming inserts rows and changes them; the views never see a reset.
    void transcriptModelStreamsInPlace() {
        auto state = newState();
        TranscriptModel* model = state->transcript();
        // Attached before the first event, so it watches every change of the model and reports a
        // breach of the item model rules as a test failure.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserts(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy layouts(model, &QAbstractItemModel::layoutChanged);

        state->apply({echo("hello")});
        // The user message has added its row already; clearing the spies leaves only the streaming
        // to be counted.
        inserts.clear();
        changes.clear();
        state->apply({thought("t")});
        // One batch for each piece, so nothing can be joined before the model sees it. The first
        // piece inserts the answer's row and the other 999 change it; with the thought and the
        // tool call that makes 3 inserts.
        for (int i = 0; i < 1000; ++i) state->apply({answer("x")});
        state->apply({ThreadEvent::toolCallStarted{call("t1")}});
        QCOMPARE(inserts.size(), 3);
        QCOMPARE(changes.size(), 999);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(layouts.size(), 0);
        QCOMPARE(model->rowCount(), 4);
        // Row 2 is the answer, after the user message and the thought.
        const QModelIndex reply = model->index(2);
        QCOMPARE(model->data(reply, TranscriptModel::KindRole).toString(), QStringLiteral("assistant"));
        QCOMPARE(model->data(reply, TranscriptModel::TextRole).toString(), QString(1000, QLatin1Char('x')));
        QCOMPARE(model->data(model->index(0), TranscriptModel::DeliveryRole).toString(), QStringLiteral("sent"));
        QCOMPARE(model->data(model->index(3), TranscriptModel::CallRole).toMap().value(QStringLiteral("title")),
                 QVariant(QStringLiteral("Edit")));

        // A delivery mark changes its row too.
        changes.clear();
        state->apply({turnEnd(StopReason::error)});
        // The failed turn marks only the user message, so row 0 alone is announced as changed.
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().at(0).toModelIndex().row(), 0);
        QCOMPARE(model->data(model->index(0), TranscriptModel::DeliveryRole).toString(), QStringLiteral("failed"));
    }

    // A chat taking over another's transcript shows messages on their way as failed.
    void inheritedTranscriptFailsMessagesOnTheirWay() {
        auto old = newState();
        // Leaves one message of each sort: settled without a mark, failed, and still open with the
        // mark sent. No answers are streamed, so items 0, 1 and 2 are these messages in order.
        old->apply({echo("settled"), turnEnd(), echo("failed"), turnEnd(StopReason::error), echo("open")});
        auto fresh = newState();
        fresh->inheritTranscript(*old);
        QCOMPARE(transcriptShape(*fresh), transcriptShape(*old));
        const QList<ThreadState::Item>& items = fresh->items();
        QVERIFY(!fresh->delivery().contains(items[0].id));
        QCOMPARE(fresh->delivery().value(items[1].id), ThreadState::Delivery::failed);
        QCOMPARE(fresh->delivery().value(items[2].id), ThreadState::Delivery::failed);
        // The old chat keeps its own marks; failing the open message applies only to the chat that
        // took over.
        QCOMPARE(old->delivery().value(items[2].id), ThreadState::Delivery::sent);
        // Only the two turns that ended are counted; the open one is neither counted nor carried
        // on as active.
        QCOMPARE(fresh->turnCount(), 2);
        QCOMPARE(fresh->activeMessage(), std::nullopt);
        QCOMPARE(fresh->status().kind, ThreadState::Status::idle);
    }
};

ORMIVA_TEST_GUILESS_MAIN(ThreadStateTest)
#include "thread_state_test.moc"
