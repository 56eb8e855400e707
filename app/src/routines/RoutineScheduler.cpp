/*
 * Starts due routines as agent chats and follows each chat to an outcome. evaluate runs every
 * minute and when something that held routines back changes; it passes due ones to run, which
 * saves a record, opens a chat and sends the prompt. Signals from chats, lanes and the command bus
 * lead to reconcile, which compares active_ with the live chats and hands ended ones to finish.
 * Records that could not be saved wait in pendingWrites_ and hold back later evaluations and runs
 * by hand. start must come first, since it supplies the stores, and ready_ stays false until the
 * history has loaded.
 */
#include "routines/RoutineScheduler.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QRegularExpression>
#include <algorithm>

#include "agents/AgentStore.h"
#include "agents/AskService.h"
#include "bridge/CoreCall.h"
#include "bridge/CoreError.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "design/ToastCenter.h"
#include "engines/ApprovalModeKey.h"
#include "foundation/CommandBus.h"
#include "foundation/UserDefaults.h"
#include "lanes/AgentChatStart.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "routines/RoutineStore.h"
#include "sessionrecords/LayoutRecord.h"

namespace {

using Kind = ToastCenter::Toast::Kind;

constexpr std::chrono::minutes evaluationPeriod{1};

const QString closedBeforeFinish = QStringLiteral("Ormiva closed before this run finished");

void toast(const QString& title, const QString& body, Kind kind, const std::optional<QString>& laneId = std::nullopt) {
    CommandBus::shared().post(QLatin1String(CommandBus::toast),
                              QVariant::fromValue(ToastCenter::Toast::make(title, body, kind, laneId)));
}

// The chat lane with that id; none when the lane is gone or is no chat.
Lane* chatLane(const LaneStore& store, const QString& laneId) {
    const QList<Lane*> chats = store.allThreadLanes();
    const auto found = std::find_if(chats.begin(), chats.end(), [&](const Lane* lane) { return lane->id() == laneId; });
    return found == chats.end() ? nullptr : *found;
}

// The text up to the first line break of any kind.
QString firstLine(const QString& text) {
    // Carriage return is in the set, so "Done\r\nDetails" gives "Done" with nothing stray at its
    // end.
    static const QRegularExpression lineBreak(QStringLiteral("[\\n\\r\\x{0b}\\x{0c}\\x{85}\\x{2028}\\x{2029}]"));
    const qsizetype at = text.indexOf(lineBreak);
    return at < 0 ? text : text.left(at);
}

// Run records hold whole seconds, so a QDateTime must be cut down the same way before it is
// compared with one.
std::int64_t seconds(const QDateTime& time) { return time.toSecsSinceEpoch(); }

}  // namespace

// The launch time is fixed here; evaluate treats a run that fell due before it as caught up.
RoutineScheduler::RoutineScheduler(Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock), launchedAt_(clock.now()) {}

void RoutineScheduler::start(RoutineStore& routines, AgentStore& agents, LaneStore& laneStore, CoreClient& client) {
    // A second call would connect the signals twice and begin a second chain of ticks.
    if (started_) return;
    started_ = true;
    routines_ = &routines;
    agents_ = &agents;
    laneStore_ = &laneStore;
    client_ = &client;
    laneStore.asks().attach(&agents, &laneStore, &client);
    // A failure here is not final: evaluate and runNow call restore again until it succeeds.
    restore();
    connect(&agents, &AgentStore::pausedChanged, this, [this] {
        if (agents_ && !agents_->paused()) evaluate(clock_.now());
    });
    connect(&CommandBus::shared(), &CommandBus::posted, this, [this](const QString& name, const QVariant& object) {
        if (name == QLatin1String(CommandBus::threadTurnCompleted) ||
            name == QLatin1String(CommandBus::laneStateChanged))
            deferReconcile();
        else if (name == QLatin1String(CommandBus::threadNeedsYou))
            needsYou(object);
    });
    connect(&laneStore, &LaneStore::lanesChanged, this, &RoutineScheduler::deferReconcile);
    connect(&laneStore, &LaneStore::restoreProgressed, this, [this] {
        if (laneStore_ && !laneStore_->restoring()) evaluate(clock_.now());
    });
    // Remembers just whether there are folders, so the step from none to some triggers an
    // evaluation and adding a third folder does not.
    workspacesEmpty_ = client.workspaces().isEmpty();
    connect(&client, &CoreClient::workspacesChanged, this, [this] {
        const bool empty = client_->workspaces().isEmpty();
        if (empty == workspacesEmpty_) return;
        workspacesEmpty_ = empty;
        if (!empty) evaluate(clock_.now());
    });
    // Quitting is the last chance to save records whose earlier write failed.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &RoutineScheduler::writePendingRuns);
    clock_.after(evaluationPeriod, this, [this] { tick(); });
    evaluate(clock_.now());
}

void RoutineScheduler::tick() {
    // Each timer fires once, so the tick books its successor before it evaluates.
    clock_.after(evaluationPeriod, this, [this] { tick(); });
    evaluate(clock_.now());
}

void RoutineScheduler::deferReconcile() {
    // The zero delay hands reconcile to the clock instead of running it inside the signal. Run
    // directly, it could meet a run whose chat is still being launched, find no lane id and fail
    // it as closed, or disconnect a chat in the middle of its own signal. Several signals may
    // queue several passes; later ones find the ended runs already gone from active_.
    clock_.after(std::chrono::milliseconds(0), this, [this] { reconcile(); });
}

void RoutineScheduler::restore() {
    if (ready_ || !routines_ || !client_) return;
    std::optional<QString> failure;
    try {
        routines_->attach(client_->core(), this);
    } catch (const CoreError& error) { failure = error.errorDescription(); } catch (const BridgeInternalError& error) {
        failure = error.errorDescription();
    }
    // Returning with ready_ still false keeps routines from starting without their history.
    if (failure) {
        routines_->reportRunError(QStringLiteral("Could not load routine history: ") + *failure);
        return;
    }
    const std::int64_t now = seconds(clock_.now());
    const QList<RoutineRun> history = routines_->runRecords();
    // No run of this session exists yet, so a record without a finish time was left by an earlier
    // one and is closed as failed. If that cannot be saved, it joins pendingWrites_ and holds back
    // new runs.
    for (RoutineRun run : history) {
        if (run.finishedAt) continue;
        run.outcome = RoutineRunOutcome::failed;
        run.finishedAt = now;
        run.error = closedBeforeFinish;
        if (!routines_->persist(run, false)) pendingWrites_.insert(run.id, run);
    }
    // A run recorded while its routine's last run time was not saved still counts as the last run.
    for (const Routine& routine : routines_->definitions()) {
        const QList<RoutineRun>& runs = routines_->runRecords();
        const auto* once = std::get_if<Routine::Once>(&routine.cadence.value);
        // The first match is taken as the latest run, which holds as long as records come newest
        // first. A one-off counts a run only if it was scheduled for the present date: moved from
        // Monday to Friday, it is not marked as done by Monday's run.
        const auto reference = std::find_if(runs.begin(), runs.end(), [&](const RoutineRun& run) {
            return run.routineId == routine.id && (!once || run.scheduledAt == seconds(once->at));
        });
        if (reference == runs.end() || !reference->startedAt) continue;
        const QDateTime started = QDateTime::fromSecsSinceEpoch(*reference->startedAt, Qt::UTC);
        // The repair moves the time forward only. Records drop fractions, so a stored 10:00:00.4
        // is kept against a record of 10:00:00.
        if (routine.lastRunAt ? started <= *routine.lastRunAt : *reference->startedAt < 1) continue;
        QList<Routine> repaired = routines_->definitions();
        for (Routine& entry : repaired)
            if (entry.id == routine.id) entry.lastRunAt = started;
        routines_->setDefinitions(repaired);
        routines_->save();
    }
    ready_ = true;
}

void RoutineScheduler::evaluate(const QDateTime& now) {
    restore();
    // Comes before the pendingWrites_ test because reconcile retries those writes; once they
    // succeed, this same pass can start runs.
    reconcile();
    if (!ready_ || !routines_ || !agents_ || agents_->paused() || !pendingWrites_.isEmpty()) return;
    // While the restore opens the saved folders, a due routine would find none and be told to wait.
    if (laneStore_ && laneStore_->restoring()) return;
    struct Due {
        Routine routine;
        std::optional<QDateTime> next;
    };
    QList<Due> candidates;
    for (const Routine& routine : routines_->definitions())
        if (routine.enabled) candidates.append({routine, routine.nextRunAt()});
    // Earliest due first, routines without a next run last; equal times keep their stored order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Due& a, const Due& b) {
        if (!b.next) return a.next.has_value();
        return a.next && *a.next < *b.next;
    });
    for (const Due& due : candidates) {
        if (!due.next || *due.next > now) continue;
        const bool running = std::any_of(active_.cbegin(), active_.cend(),
                                         [&](const RoutineRun& run) { return run.routineId == due.routine.id; });
        // The due time is not lost: an hourly routine whose run takes 70 minutes starts again at
        // the first evaluation after it ends, not beside it.
        if (running) continue;
        // Missed times collapse into one run. Daily at 07:00, last run Monday 07:00, launched
        // Thursday 09:00: the next time is Tuesday 07:00, before the launch, so one caught-up run
        // starts. Its lastRunAt becomes Thursday 09:00, which makes the next run Friday 07:00.
        run(due.routine, *due.next, now, *due.next < launchedAt_, false);
    }
}

// True means the prompt was sent; false may still leave a failed record behind. `focus` also marks
// a run started by hand, which gets its message each time where a scheduled one is told once or
// not at all.
bool RoutineScheduler::run(const Routine& routine, const QDateTime& scheduled, const QDateTime& now, bool caughtUp,
                           bool focus) {
    if (!routines_ || !agents_ || !laneStore_ || !client_) return false;
    // Nothing is recorded and lastRunAt stays, so the routine remains due and starts when a folder
    // is added. A run by hand goes on and fails below with a recorded reason.
    if (!focus && client_->workspaces().isEmpty()) {
        if (warnedNoWorkspace_) return false;
        warnedNoWorkspace_ = true;
        toast(QStringLiteral("Routine waiting: add a folder first"), routine.name, Kind::info);
        return false;
    }
    const QList<Agent> agents = agents_->agents();
    const auto agent =
        std::find_if(agents.begin(), agents.end(), [&](const Agent& entry) { return entry.id == routine.agentId; });
    if (agent == agents.end()) {
        // Deleting an agent deletes its routines: this one lost its agent another way (a damaged
        // agents.json, an edit by hand). It is paused, said once, instead of failing at every due time.
        pauseWithoutAgent(routine, focus);
        return false;
    }
    RoutineRun run;
    run.id = newUuidText();
    run.routineId = routine.id;
    run.scheduledAt = seconds(scheduled);
    run.startedAt = seconds(now);
    run.outcome = caughtUp ? RoutineRunOutcome::caughtUp : RoutineRunOutcome::running;
    run.caughtUp = caughtUp;
    // Saved before a chat opens: if the record cannot be stored, nothing starts and the routine
    // stays due. New records pass true here, later updates of the same run pass false.
    if (!routines_->persist(run, true)) return false;
    QList<Routine> definitions = routines_->definitions();
    const auto stored = std::find_if(definitions.begin(), definitions.end(),
                                     [&](const Routine& entry) { return entry.id == routine.id; });
    if (stored != definitions.end()) {
        // Set before the launch is known to work, so a failing routine waits for its next due time
        // instead of failing again every minute.
        stored->lastRunAt = now;
        routines_->setDefinitions(definitions);
        routines_->save();
    }
    // From here on each early exit must go through finish; otherwise the run would stay in active_
    // and block its routine.
    active_.insert(run.id, run);

    if (routine.prompt.trimmed().isEmpty()) {
        finish(run, nullptr, QStringLiteral("The routine prompt is empty"));
        return false;
    }
    const QList<WorkspaceInfo>& workspaces = client_->workspaces();
    // An agent without a home path takes the first open folder; one with a home path needs exactly
    // that folder.
    const auto folder = std::find_if(workspaces.begin(), workspaces.end(), [&](const WorkspaceInfo& workspace) {
        return !agent->homePath || workspace.path == *agent->homePath;
    });
    if (folder == workspaces.end()) {
        finish(run, nullptr,
               agent->homePath ? QStringLiteral("Open the agent's workspace to run this routine: ") + *agent->homePath
                               : QStringLiteral("Add a workspace to run this routine"));
        return false;
    }
    if (!laneStore_->client()) {
        finish(run, nullptr, QStringLiteral("Could not create the routine chat"));
        return false;
    }
    AgentChatStart::Options options;
    options.workspace = *folder;
    const QString storedMode = UserDefaults::textValue(QStringLiteral("qv.defaultMode"), QString());
    options.mode = approvalModeFromStorageKey(storedMode.isEmpty() ? std::nullopt : std::optional<QString>(storedMode));
    // The prompt waits as the chat's draft until send() below, after the link between run and chat
    // is saved.
    options.draft = routine.prompt;
    options.title = Lane::promptTitle(routine.prompt);
    options.focus = focus;
    options.routineId = routine.id;
    const CoreResult<Lane*> made = AgentChatStart::launch(*laneStore_, *agents_, *agent, options);
    if (!made.value) {
        finish(run, nullptr, made.error.isEmpty() ? QStringLiteral("Could not create the routine chat") : made.error);
        return false;
    }
    Lane* lane = *made.value;
    run.laneId = lane->id();
    // active_ holds copies, so the run is inserted again with its lane id; without it, reconcile
    // would find no chat and fail the run.
    active_.insert(run.id, run);
    if (!routines_->persist(run, false)) {
        finish(run, nullptr, QStringLiteral("Could not save the chat link; the prompt was not sent"));
        return false;
    }
    const std::shared_ptr<ThreadState> chat = lane->thread();
    // Connected before sending, so changes that sending itself causes are noticed. The reconcile
    // after it picks up a send that failed at once.
    watch(run.id, *chat);
    chat->send();
    reconcile();
    return true;
}

void RoutineScheduler::pauseWithoutAgent(const Routine& routine, bool byHand) {
    QList<Routine> definitions = routines_->definitions();
    const auto stored = std::find_if(definitions.begin(), definitions.end(),
                                     [&](const Routine& entry) { return entry.id == routine.id; });
    // Only an enabled routine is switched off and reported. One already paused, or gone from the
    // store, stays silent unless the user asked for the run.
    const bool enabled = stored != definitions.end() && stored->enabled;
    if (enabled) {
        stored->enabled = false;
        routines_->setDefinitions(definitions);
        routines_->save();
    } else if (!byHand) {
        return;
    }
    toast(QStringLiteral("Routine paused \u00b7 ") + routine.name,
          QStringLiteral("Its agent is missing from agents.json. Turn the routine on again once the agent is back."),
          Kind::error);
}

bool RoutineScheduler::runNow(const Routine& routine) {
    restore();
    if (!ready_ || !pendingWrites_.isEmpty()) {
        if (routines_) routines_->reportRunError(QStringLiteral("Save routine history before starting another run"));
        return false;
    }
    if (!agents_ || agents_->paused()) {
        toast(QStringLiteral("Resume agents to run this routine"), routine.name, Kind::info);
        return false;
    }
    const bool running = std::any_of(active_.cbegin(), active_.cend(),
                                     [&](const RoutineRun& run) { return run.routineId == routine.id; });
    if (running) {
        toast(QStringLiteral("Routine is already running"), routine.name, Kind::info);
        return false;
    }
    const QDateTime now = clock_.now();
    const auto* once = std::get_if<Routine::Once>(&routine.cadence.value);
    // A one-off keeps its own date as the scheduled time, which is what restore compares to
    // recognise the run as that date's; other cadences use the present moment.
    return run(routine, once ? once->at : now, now, false, true);
}

void RoutineScheduler::writePendingRuns() {
    if (!routines_) return;
    // A copy of the values lets the loop remove what it saved; the rest stays for the next
    // attempt.
    const QList<RoutineRun> waiting = pendingWrites_.values();
    for (const RoutineRun& run : waiting)
        if (routines_->persist(run, false)) pendingWrites_.remove(run.id);
}

void RoutineScheduler::reconcile() {
    if (!ready_ || !routines_) return;
    writePendingRuns();
    // finish removes from active_, so the loop walks a copy and skips a run that was ended in the
    // meantime.
    const QList<RoutineRun> snapshot = active_.values();
    for (const RoutineRun& run : snapshot) {
        if (!active_.contains(run.id)) continue;
        Lane* lane = laneStore_ && run.laneId ? chatLane(*laneStore_, *run.laneId) : nullptr;
        if (!lane) {
            finish(run, nullptr, QStringLiteral("The chat was closed before the routine finished"));
            continue;
        }
        const std::shared_ptr<ThreadState> chat = lane->thread();
        // The order decides the verdict: a turn error wins over a turn count, and an engine exit
        // counts only when no turn was completed. A chat matching none of these is still working
        // and stays active.
        if (const std::optional<QString>& error = chat->lastTurnError()) {
            finish(run, chat.get(), *error);
        } else if (chat->turnCount() >= 1) {
            const QList<ThreadState::Delivery> deliveries = chat->delivery().values();
            const bool undelivered = deliveries.contains(ThreadState::Delivery::failed);
            finish(run, chat.get(),
                   undelivered
                       ? std::optional<QString>(QStringLiteral("The routine turn was interrupted before completion"))
                       : std::nullopt);
        } else if (chat->status().kind == ThreadState::Status::exited) {
            QString text = QStringLiteral("Engine exited (%1)").arg(chat->status().exitCode);
            if (!chat->exitDetails().isEmpty()) text += QStringLiteral(": ") + chat->exitDetails();
            finish(run, chat.get(), text);
        }
    }
}

void RoutineScheduler::finish(RoutineRun run, const ThreadState* chat, const std::optional<QString>& error) {
    run.finishedAt = seconds(clock_.now());
    // Replaces the starting outcome, `caughtUp` included; that the run was late survives in
    // run.caughtUp.
    run.outcome = error ? RoutineRunOutcome::failed : RoutineRunOutcome::completed;
    run.error = error;
    // Without the floor at zero, a count of -1 would turn into 4294967295.
    run.turnCount = chat ? std::uint32_t(std::max(0, chat->turnCount())) : 0;
    if (chat && chat->lastUsage()) run.tokens = chat->lastUsage()->inputTokens + chat->lastUsage()->outputTokens;
    // A failed save does not keep the run active, as its work is over; the record waits in
    // pendingWrites_.
    if (!routines_ || !routines_->persist(run, false)) pendingWrites_.insert(run.id, run);
    active_.remove(run.id);
    unwatch(run.id);
    if (error)
        toast(QStringLiteral("Routine failed \u00b7 ") + name(run), *error, Kind::error, run.laneId);
    else
        toast(QStringLiteral("Routine finished \u00b7 ") + name(run),
              firstLine(chat ? chat->lastAssistantText() : QString()), Kind::done, run.laneId);
}

QString RoutineScheduler::name(const RoutineRun& run) const {
    if (routines_)
        for (const Routine& routine : routines_->definitions())
            if (routine.id == run.routineId) return routine.name;
    return QStringLiteral("Routine (removed)");
}

void RoutineScheduler::needsYou(const QVariant& object) {
    // The payload must hold a QString, the id of the thread rather than of its lane, hence the
    // search through the lanes' threads. Chats that belong to no active run raise no toast here.
    if (object.metaType() != QMetaType::fromType<QString>() || !laneStore_) return;
    const QString chatId = object.toString();
    const QList<Lane*> chats = laneStore_->allThreadLanes();
    const auto lane = std::find_if(chats.begin(), chats.end(), [&](const Lane* entry) {
        const std::shared_ptr<ThreadState> chat = entry->thread();
        return chat && chat->id() == chatId;
    });
    if (lane == chats.end()) return;
    const auto run = std::find_if(active_.cbegin(), active_.cend(),
                                  [&](const RoutineRun& entry) { return entry.laneId == (*lane)->id(); });
    if (run == active_.cend()) return;
    toast(QStringLiteral("Routine needs you \u00b7 ") + name(*run), QStringLiteral("Open the chat to continue"),
          Kind::needsYou, (*lane)->id());
}

void RoutineScheduler::watch(const QString& runId, const ThreadState& chat) {
    // Every change of the chat: each published member has its own signal.
    const QMetaObject& meta = ThreadState::staticMetaObject;
    // Found by its text, so deferReconcile must remain a slot with this exact signature; otherwise
    // the lookup gives no method and the connections fail at run time, not when compiling.
    const QMetaMethod reconcileLater = staticMetaObject.method(staticMetaObject.indexOfSlot("deferReconcile()"));
    QList<QMetaObject::Connection> connections;
    // Starting at methodOffset leaves out the signals inherited from QObject.
    for (int index = meta.methodOffset(); index < meta.methodCount(); ++index)
        if (const QMetaMethod method = meta.method(index); method.methodType() == QMetaMethod::Signal)
            connections.append(connect(&chat, method, this, reconcileLater));
    threadSubscriptions_.insert(runId, connections);
}

void RoutineScheduler::unwatch(const QString& runId) {
    // take also removes the entry, and an id that was not watched yields an empty list, so finish
    // can call this for runs that failed before their chat opened.
    for (const QMetaObject::Connection& connection : threadSubscriptions_.take(runId)) disconnect(connection);
}
