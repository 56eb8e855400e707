// Driving a running delegation: events through the status machine, the verification commands
// run by the application itself, the review prompt for the second engine, and every message
// to the worker (review findings and the user's send-backs).
#include <QDateTime>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <type_traits>

#include "bridge/CoreProxies.h"
#include "bridge/CoreResult.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegationStore.h"
#include "delegation/DelegationTexts.h"
#include "design/ToastCenter.h"
#include "engines/EngineBinaryName.h"
#include "lanes/HandoffText.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "sessionrecords/LayoutRecord.h"

namespace {

// Verification commands may each run for fifteen minutes; they get threads of their own. The pool
// is never destroyed, so quitting does not wait for a command still running.
QThreadPool& delegationPool() {
    static QThreadPool* const pool = new QThreadPool;
    return *pool;
}

// Runs `work` off the main thread and hands its result to `then` on `context`'s thread,
// unless the context is gone by then.
template <class Work, class Then>
void inBackground(QObject* context, Work work, Then then) {
    using Result = std::invoke_result_t<Work&>;
    // QPromise can be moved but not copied; sharing it lets the pooled task keep it after this
    // function returns.
    auto promise = std::make_shared<QPromise<Result>>();
    // The watcher is a child of the context and is destroyed with it, so `then` may capture the
    // context's raw `this`. The work itself still runs to its end, so it must hold copies and
    // never touch the context.
    auto* watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcher<Result>::finished, context, [watcher, then = std::move(then)] {
        watcher->deleteLater();
        then(watcher->result());
    });
    // Set only after the connection above, so that a quick finish cannot be missed.
    watcher->setFuture(promise->future());
    promise->start();
    delegationPool().start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
}

// Whether the chat would drop a message sent now: its turn runs or a message is on its way.
bool turnRunning(const ThreadState& state) {
    // `sending()` covers the gap between handing a message over and the status turning to running.
    // Unlike chatWorks, a chat that is merely starting does not count here.
    return state.sending() || state.status().kind == ThreadState::Status::running;
}

}  // namespace

void DelegationStore::feed(const QString& id, const Delegation::Event& event) {
    Delegation* record = find(id);
    if (!record) return;
    const Delegation::Status before = record->status;
    const QList<Delegation::Effect> effects = record->apply(event);
    // A copy, because the signal and the effects below can change the list, and promptWorker and
    // others feed events back into this method; `record` must not be used after this point.
    const Delegation after = *record;
    emit delegationsChanged();
    // The new state is written before any effect runs, so the file already holds it when long work
    // such as verification begins.
    save();
    if (after.status != before) toast(after, event);
    for (const Delegation::Effect& effect : effects) {
        // A verification takes the round the record has after the event, while a review carries
        // its own round and run inside the effect.
        if (std::holds_alternative<Delegation::Effect::Verify>(effect.value))
            runVerification(id, after.round, true);
        else if (const auto* review = std::get_if<Delegation::Effect::Review>(&effect.value))
            startReview(id, review->round, review->verification);
        else if (const auto* prompt = std::get_if<Delegation::Effect::PromptWorker>(&effect.value))
            promptWorker(id, prompt->text);
    }
}

void DelegationStore::runVerification(const QString& id, std::int64_t round, bool thenFeed) {
    const std::optional<Delegation> record = delegation(id);
    // With `thenFeed` the finished run goes through the status machine and may trigger a review or
    // a message to the worker; without it the run is only appended to the record and announced.
    if (!record || !client_) return;
    Lane* worker = workerLane(*record);
    if (!worker) {
        feed(id, {Delegation::Event::workerClosed});
        return;
    }
    setBusy(id, QStringLiteral("Verifying\u2026"));
    inBackground(
        this,
        [core = client_->core(), cwd = worker->cwd(), commands = record->verify, round] {
            // This part runs on a pool thread, so it works only on captured copies and the core
            // handle. The commands run in order and a failure does not stop the rest: if the
            // second of three fails, the run still holds three entries. A command that could not
            // be run at all gets an entry with no exit code and the error text as its output.
            Delegation::VerificationRun run{newUuidText(), round, {}, {}};
            for (const QString& command : commands) {
                const CoreResult<CommandResult> result =
                    attempt([&] { return core->runCommand(cwd, command, DelegationTexts::verifyTimeoutSecs); });
                // Output is redacted before it is stored or shown to a reviewer.
                const CommandResult ran = result.value ? DelegationTexts::redacted(*result.value)
                                                       : CommandResult{std::nullopt, result.error, false};
                run.commands.append({newUuidText(), command, ran.code, ran.output, ran.timedOut});
            }
            run.at = QDateTime::currentDateTimeUtc();
            return run;
        },
        [this, id, thenFeed](const Delegation::VerificationRun& run) {
            // Cleared before the feed, because an effect of the event may set a busy text of its
            // own, such as the one startReview shows; clearing afterwards would wipe that out.
            setBusy(id, std::nullopt);
            if (thenFeed) {
                feed(id, {Delegation::Event::Verified{run}});
                return;
            }
            // Looked up again by id, since the list may have changed while the commands ran.
            Delegation* record = find(id);
            if (!record) return;
            record->verification.append(run);
            emit delegationsChanged();
            save();
            // The notice points at the worker chat only while that lane still exists.
            const std::optional<QString> laneId =
                workerLane(*record) ? std::optional(record->workerLaneId) : std::nullopt;
            if (const auto failing = run.failing())
                notice(QStringLiteral("Verification failed \u00b7 ") + failing->command, failing->failureText(),
                       ToastCenter::Toast::Kind::error, laneId);
            else
                notice(QStringLiteral("Verification passed"), record->title, ToastCenter::Toast::Kind::done, laneId);
        });
}

void DelegationStore::rerunVerification(const Delegation& delegation) {
    // One piece of work at a time: a second run would share the busy entry, and whichever finished
    // first would clear it for both. Merged and discarded delegations are not verified again.
    if (busy_.contains(delegation.id) || delegation.status.kind == Delegation::Status::merged ||
        delegation.status.kind == Delegation::Status::discarded)
        return;
    runVerification(delegation.id, delegation.round, false);
}

void DelegationStore::startReview(const QString& id, std::int64_t round,
                                  const Delegation::VerificationRun& verification) {
    // The review is prepared in three steps: paths are read from the lane here, the diff is built
    // on a pool thread, and sendReview composes and sends the prompt back on this thread.
    const std::optional<Delegation> record = delegation(id);
    if (!record || !store_ || !client_) return;
    Lane* worker = workerLane(*record);
    if (!worker || !worker->thread()) {
        feed(id, {Delegation::Event::workerClosed});
        return;
    }
    const QString cwd = worker->cwd();
    // A workspace without a git root falls back to its own path.
    const QString root = worker->workspace().gitRoot.value_or(worker->workspace().path);
    setBusy(id, QStringLiteral("Preparing review\u2026"));
    inBackground(
        this,
        [core = client_->core(), cwd, root] {
            QString diff = DelegationTexts::committedDiff(cwd, root, DelegationTexts::committedDiffBudget);
            // The worker may have left changes uncommitted, so these follow the committed part. If
            // they cannot be read, the error text takes their place in the diff and the review
            // still goes ahead.
            const CoreResult<QList<ChangedFile>> changes = attempt([&] { return core->changes(cwd); });
            diff += QStringLiteral("\n### Uncommitted\n\n");
            diff += changes.value ? Handoff::diffSection(*changes.value, cwd)
                                  : QStringLiteral("Could not read the uncommitted changes: ") + changes.error +
                                        QLatin1Char('\n');
            return diff;
        },
        [this, id, round, verification, cwd](const QString& diff) {
            setBusy(id, std::nullopt);
            sendReview(id, round, verification, cwd, diff);
        });
}

void DelegationStore::sendReview(const QString& id, std::int64_t round, const Delegation::VerificationRun& verification,
                                 const QString& cwd, const QString& diff) {
    const std::optional<Delegation> record = delegation(id);
    // Time has passed since the diff was started, so everything is checked again; if the
    // delegation has left the reviewing status meanwhile, the prepared diff is dropped.
    if (!record || record->status.kind != Delegation::Status::reviewing || !store_) return;
    Lane* worker = workerLane(*record);
    if (!worker || !worker->thread()) {
        feed(id, {Delegation::Event::workerClosed});
        return;
    }
    const std::shared_ptr<ThreadState> workerState = worker->thread();
    // The same renderer serves the trimming and the final text, so the transcript is cut in the
    // form in which it is sent.
    const auto render = [&](const QList<ThreadState::Item>& items) {
        return workerState->markdownTranscript(worker->title(), worker->engine(), items);
    };
    const QString transcript = render(Handoff::trim(workerState->items(), Handoff::transcriptBudget, render).items);
    const QString section = DelegationTexts::verificationSection(verification, cwd);
    const QString workerName = displayName(engineFromBinaryName(record->workerEngine));
    // Round 1 opens a new reviewer chat. In round 2 an open reviewer gets the shorter follow-up
    // prompt, but if its chat is gone a new one is made and receives the first prompt with the
    // full brief.
    Lane* reviewer = round != 1 ? lane(record->reviewerLaneId) : nullptr;
    if (reviewer) {
        if (!reviewer->thread()) return;
        if (reviewer->thread()->status().kind == ThreadState::Status::exited)
            store_->restartThread(*reviewer, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        // The thread is read again because a restart can leave the lane without one.
        if (!reviewer->thread()) {
            fail(id, displayName(reviewer->engine()) + QStringLiteral(" chat could not start"));
            return;
        }
        promptReviewer(id, *reviewer->thread(),
                       DelegationTexts::followUpReviewPrompt(workerName, round, transcript, diff, section));
    } else {
        const Engine engine = engineFromBinaryName(record->reviewerEngine);
        // The reviewer opens in the worker's directory, so it sees the very files under review.
        reviewer = store_->newBlankChat(worker->workspace(), engine, ApprovalMode::auto_, cwd, std::nullopt,
                                        std::nullopt, false);
        if (!reviewer) {
            fail(id, displayName(engine) + QStringLiteral(" chat could not start"));
            return;
        }
        reviewer->setBranch(worker->branch());
        reviewer->setWorktreePath(worker->worktreePath());
        reviewer->handoffFrom = worker->id();
        reviewer->delegationId = id;
        store_->rename(*reviewer, Handoff::title(Handoff::Kind::review, worker->title()));
        // `record` is a copy, so the id has to go into the stored one; later rounds find the same
        // chat through it.
        if (Delegation* stored = find(id)) {
            stored->reviewerLaneId = reviewer->id();
            emit delegationsChanged();
        }
        save();
        // This chat was just created, so its draft holds nothing the user typed; an existing
        // reviewer is prompted through sendText instead.
        reviewer->thread()->setDraft(
            DelegationTexts::firstReviewPrompt(workerName, cwd, record->renderedBrief(), transcript, diff, section));
        reviewer->thread()->send();
    }
    store_->scheduleSave();
}

void DelegationStore::promptReviewer(const QString& id, ThreadState& reviewer, const QString& prompt) {
    // A message sent while the reviewer's turn runs would not go.
    if (turnRunning(reviewer)) {
        // A newer prompt replaces one still waiting, unlike messages to the worker, which are
        // joined.
        waitingReviews_.insert(id, prompt);
        return;
    }
    // Whatever the user is typing to the reviewer stays in its composer.
    reviewer.sendText(prompt);
}

void DelegationStore::promptWorker(const QString& id, const QString& text) {
    if (!find(id) || !store_) return;
    Lane* worker = workerLane(*find(id));
    if (!worker || !worker->thread()) {
        feed(id, {Delegation::Event::workerClosed});
        return;
    }
    if (worker->thread()->status().kind == ThreadState::Status::exited) {
        store_->restartThread(*worker, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        // The restart can leave the lane without a thread, which is treated like a closed worker.
        if (!worker->thread()) {
            feed(id, {Delegation::Event::workerClosed});
            return;
        }
    }
    const std::shared_ptr<ThreadState> state = worker->thread();
    // A message set into the draft while a turn runs would stay there unsent: it waits for
    // the end of the turn instead.
    if (turnRunning(*state)) {
        // Indexing creates an empty entry when there is none. Later texts are joined with a blank
        // line, so "Fix A" followed by "Fix B" goes out as one message with both.
        QString& waiting = waitingPrompts_[id];
        waiting = waiting.isEmpty() ? text : waiting + QStringLiteral("\n\n") + text;
        return;
    }
    // Sent as the application's message: what the user is typing to the worker, and the files
    // attached to it, stay in its composer.
    state->sendText(Delegation::englishLine + QStringLiteral("\n\n") + text);
    // If the chat is neither sending nor running right after the call, it did not take the
    // message. The text is kept without the leading English line, which is added at each send.
    if (!turnRunning(*state)) {
        waitingPrompts_.insert(id, text);
        if (client_)
            client_->setLastError(QStringLiteral("The worker chat of \u201c") + find(id)->title +
                                  QStringLiteral("\u201d did not take the message; it is sent after its next turn."));
        return;
    }
    store_->scheduleSave();
    // Fed only once the worker has taken the message; a waiting one leaves the status machine
    // untouched until it is really sent.
    feed(id, {Delegation::Event::workerPrompted});
}

void DelegationStore::fail(const QString& id, const QString& reason) {
    Delegation* record = find(id);
    if (!record) return;
    // The status is set directly rather than through an event, so no effects follow and this
    // method raises its own notice.
    record->status = Delegation::Status::failedFor(reason);
    // Copied before the signal, whose receivers may change the list and leave `record` dangling.
    const QString title = record->title;
    const QString laneId = record->workerLaneId;
    emit delegationsChanged();
    save();
    notice(QStringLiteral("Delegation failed \u00b7 ") + reason, title, ToastCenter::Toast::Kind::error, laneId);
}

std::optional<QString> DelegationStore::sendBack(const Delegation& delegation, const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("Write what the worker should change first.");
    // The refusal quotes the current busy text, so the user reads which step to wait for.
    if (const auto busy = busy_.constFind(delegation.id); busy != busy_.cend())
        return QStringLiteral("Wait until \u201c") + busy.value() +
               QStringLiteral("\u201d is done, then send it back.");
    const Delegation* record = find(delegation.id);
    if (!record) return QStringLiteral("That delegation no longer exists.");
    // The stored record decides, not the caller's possibly older copy. Statuses not listed, such
    // as ready, failed and reviewing, go on to the feed.
    switch (record->status.kind) {
        case Delegation::Status::briefing:
            return QStringLiteral("This delegation has not started yet; start it before sending anything back.");
        case Delegation::Status::verifying:
        case Delegation::Status::merged:
        case Delegation::Status::discarded:
            return QStringLiteral("A delegation cannot be sent back while it is ") + record->status.label().toLower() +
                   QLatin1Char('.');
        default: break;
    }
    feed(delegation.id, {Delegation::Event::SentBack{trimmed}});
    // No text means the instructions were accepted, not that they were delivered: they may still
    // be waiting for the worker's turn to end.
    return std::nullopt;
}
