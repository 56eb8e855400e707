/*
 * Connects the interface to the core: calls that may be slow run on thread pools, and the answers
 * update the client's state and emit its signals. Background work captures its own shared pointer
 * to the core, so it does not reach through the client. Events come the other way, from the
 * subscribed sink through receiveCoreEvents() and handle() to routeCoreEvents(), with
 * handleOther() passed along for events about workspaces, stores and diagnostics. Errors shown to
 * the user go through setLastError(), which redacts them. The constructor must open the core and
 * subscribe before anything else can work, and the destructor closes the sink.
 */
#include "coreclient/CoreClient.h"

#include <QFileInfo>
#include <algorithm>
#include <utility>

#include "bridge/CoreProxies.h"
#include "bridge/CoreResult.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClientSink.h"
#include "design/ToastCenter.h"
#include "diagnostics/Diagnostics.h"
#include "engines/EngineBinaryName.h"
#include "foundation/AppPaths.h"
#include "foundation/CommandBus.h"
#include "foundation/CredentialRedaction.h"
#include "foundation/HomePath.h"
#include "foundation/StartFailure.h"
#include "foundation/UserDefaults.h"

namespace {

// Slow calls never hold up each other behind a full pool; probes may take seconds each.
constexpr int kBackgroundThreads = 16;

}  // namespace

// Two separate pools, so that utility work such as the sign-in checks of refreshAuth() cannot use
// up the threads that calls made for the user need.
QThreadPool& CoreClient::pool(Priority priority) {
    // Never destroyed: a call still running when the application ends is not waited for.
    static QThreadPool* const userInitiated = [] {
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(kBackgroundThreads);
        return pool;
    }();
    static QThreadPool* const utility = [] {
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(kBackgroundThreads);
        pool->setThreadPriority(QThread::LowPriority);
        return pool;
    }();
    return priority == Priority::utility ? *utility : *userInitiated;
}

QObject& CoreClient::mainThreadContext() {
    // Made by the first client, on the main thread; never destroyed.
    static QObject* const context = new QObject;
    return *context;
}

// Turns the two bridge exceptions into a result that holds either the core or an error text. Other
// exceptions pass through to the caller.
CoreResult<std::shared_ptr<Core>> CoreClient::openCore(const QString& dataDir) {
    try {
        return {Core::open(dataDir), {}};
    } catch (const CoreError& error) {
        // The core's own words: a damaged file is named first ("<file> is damaged: <reason>").
        return {std::nullopt, error.text};
    } catch (const BridgeInternalError& error) { return {std::nullopt, error.errorDescription()}; }
}

std::optional<QString> CoreClient::damagedStoreFile(const QString& openError) {
    // The core names the file first, then " is damaged: " and SQLite's reason.
    static const QString marker = QStringLiteral(" is damaged: ");
    const qsizetype at = openError.indexOf(marker);
    // The marker must have a name in front of it, so both "not found" (-1) and a text that starts
    // with the marker (0) give nothing. For "a.db is damaged: reason" the marker is at 4 and the
    // answer is "a.db".
    if (at <= 0) return std::nullopt;
    return openError.left(at);
}

QString CoreClient::openFailure(const QString& dataDir, const QString& reason) {
    // The folder is made absolute first, so a relative argument still tells the user which place
    // is meant.
    return QStringLiteral("Ormiva cannot open its data in %1: %2")
        .arg(homeRelativePath(QFileInfo(dataDir).absoluteFilePath()), reason);
}

CoreClient::CoreClient(const QString& dataDir, QObject* parent, EngineChecks checks)
    : CoreClient(
          [&] {
              // Runs before the delegated constructor, since its result is that constructor's
              // argument. The folder is checked before the core touches it. StartFailure::stop()
              // must not return: the last line takes the value out of opened without a further
              // test.
              if (const std::optional<QString> failure = AppPaths::startFailure(dataDir)) StartFailure::stop(*failure);
              CoreResult<std::shared_ptr<Core>> opened = openCore(dataDir);
              if (!opened.value) StartFailure::stop(openFailure(dataDir, opened.error));
              return *opened.value;
          }(),
          parent, checks) {}

CoreClient::CoreClient(std::shared_ptr<Core> core, QObject* parent, EngineChecks checks)
    : CoreEventReceiver(parent), core_(std::move(core)) {
    // A QObject belongs to the thread that makes it. Asking for it here ties it to the thread that
    // creates the first client, before a background call could be the first to need it.
    mainThreadContext();

    // The sink gets a pointer to this client, so the client has to outlive its use; the destructor
    // closes the sink for that reason.
    sink_ = std::make_shared<Sink>(this);
    core_->subscribe(sink_);

    if (checks == EngineChecks::atCreation) startEngineChecks();
}

void CoreClient::startEngineChecks() {
    // exchange() sets the flag and returns the old value, so only the first call goes on, whether
    // it comes from the constructor or from outside.
    if (std::exchange(engineChecksStarted_, true)) return;
    // Both questions are answered in one background call, so the engine list and the gh answer are
    // stored together before either signal goes out.
    inBackground(
        Priority::userInitiated, [core = core_] { return std::pair(core->engines(), core->hasGh()); },
        [this](const std::pair<QList<EngineInfo>, bool>& found) {
            engines_ = found.first;
            ghAvailable_ = found.second;
            emit enginesChanged();
            emit ghAvailableChanged();
            // Sign-in states are asked for only now, because the list says which engines exist.
            // Each engine gets its own call, so a slow one does not delay the others' answers.
            for (const EngineInfo& info : std::as_const(engines_)) refreshAuth(info.engine);
        });
}

CoreClient::~CoreClient() { sink_->close(); }

void CoreClient::setLastError(const std::optional<QString>& text) {
    // Redacted before it is stored, so no reader of the last error sees the raw text. Passing
    // nothing clears the error and still emits the signal.
    lastError_ = text ? std::optional<QString>(redactCredentials(*text)) : std::nullopt;
    emit lastErrorChanged();
    // A failed core operation is reported by its kind alone, never by its text.
    if (text && Diagnostics::running() && UserDefaults::boolValue(QLatin1String(Diagnostics::preferenceKey), false))
        Diagnostics::backend().report(Diagnostics::Context::coreOperation);
}

qint64 CoreClient::queuedEventCount() const { return sink_ ? sink_->queuedEventCount() : 0; }

void CoreClient::refreshAuth(const Engine& engine) {
    const QString name = binaryName(engine);
    // Refreshes of one engine can overlap and finish in either order. Each call stores a fresh id
    // under the engine's name, and an answer counts only if its id is still the stored one: after
    // calls A and B, A's answer is dropped even when it arrives last.
    const QUuid generation = QUuid::createUuid();
    authGeneration_.insert(name, generation);
    // The old status goes at once, so nobody takes it for current while the check runs. The signal
    // is emitted only if there was one to remove.
    if (auth_.remove(name) > 0) emit authChanged();
    inBackground(
        Priority::utility, [core = core_, engine] { return core->engineAuth(engine); },
        [this, name, generation](const AuthStatus& status) {
            if (authGeneration_.value(name) != generation) return;
            auth_.insert(name, status);
            emit authChanged();
        });
}

void CoreClient::openWorkspace(const QString& path, std::function<void(std::optional<WorkspaceInfo>)> completion) {
    // A folder asked for again while it opens gets that opening's answer.
    QList<std::function<void(std::optional<WorkspaceInfo>)>>& waiting = opening_[path];
    waiting.append(std::move(completion));
    // The first entry starts the opening; a longer list means one is already under way, and its
    // answer will serve this completion too.
    if (waiting.size() > 1) return;
    inBackgroundReporting(
        [core = core_, path] {
            // An open folder is the workspace asked for, whatever name it is given: opening it
            // again would list it twice.
            const QString real = QFileInfo(path).canonicalFilePath();
            // canonicalFilePath() resolves links and "..", and is empty when the path does not
            // exist. In that case the comparison is skipped and the core decides what to answer.
            if (!real.isEmpty())
                for (const WorkspaceInfo& open : core->workspaces())
                    if (open.path == real) return open;
            return core->openWorkspace(path);
        },
        [this, path](const std::optional<WorkspaceInfo>& opened) {
            // The list is reloaded before the completions run, so they already find the new
            // workspace in it.
            if (opened) reloadWorkspaces();
            // take() removes the list before the first completion is called. A completion that
            // asks for the same folder again therefore starts a new opening instead of joining a
            // finished one.
            for (const auto& completion : opening_.take(path))
                if (completion) completion(opened);
        });
}

void CoreClient::closeWorkspace(const QString& workspaceId) {
    attempt([&] {
        core_->closeWorkspace(workspaceId);
        return true;
    });
    // Done whether or not the close succeeded, so the list follows what the core reports.
    reloadWorkspaces();
}

void CoreClient::createWorktree(const WorkspaceInfo& workspace, const QString& name,
                                std::function<void(std::optional<WorktreeInfo>)> completion) {
    // Only the id is copied into the task, since the workspace reference need not outlive this
    // call.
    inBackgroundReporting(
        [core = core_, id = workspace.id, name] { return core->createWorktree(id, name, std::nullopt); },
        std::move(completion));
}

void CoreClient::worktreeStatus(const WorkspaceInfo& workspace, const QString& path,
                                std::function<void(const CoreResult<WorktreeStatus>&)> completion) {
    // attempt() runs inside the background work, so a failure travels back in the CoreResult and
    // the completion gets the error along with the missing value. Completions of the
    // inBackgroundReporting calls get an optional alone.
    inBackground(
        Priority::userInitiated,
        [core = core_, id = workspace.id, path] { return attempt([&] { return core->worktreeStatus(id, path); }); },
        std::move(completion));
}

void CoreClient::mergeWorktree(const WorkspaceInfo& workspace, const QString& path, MergeMode mode,
                               const std::optional<QString>& message,
                               std::function<void(std::optional<MergeResult>)> completion) {
    inBackgroundReporting(
        [core = core_, id = workspace.id, path, mode, message] { return core->mergeWorktree(id, path, mode, message); },
        std::move(completion));
}

void CoreClient::commitWorktree(const QString& path, const QString& message,
                                std::function<void(std::optional<QString>)> completion) {
    inBackgroundReporting([core = core_, path, message] { return core->commitWorktree(path, message); },
                          std::move(completion));
}

void CoreClient::pushAndPR(const WorkspaceInfo& workspace, const QString& path, const QString& title,
                           const QString& body, std::function<void(std::optional<QString>)> completion) {
    inBackgroundReporting(
        [core = core_, id = workspace.id, path, title, body] { return core->pushAndPr(id, path, title, body); },
        std::move(completion));
}

void CoreClient::discardWorktree(const WorkspaceInfo& workspace, const QString& path,
                                 std::function<void(bool)> completion, bool deleteBranch) {
    // The true only marks success. A failed removal arrives as an empty optional, which the
    // completion below turns into false, so callers get a plain bool.
    inBackgroundReporting(
        [core = core_, id = workspace.id, path, deleteBranch] {
            core->removeWorktree(id, path, deleteBranch);
            return true;
        },
        [completion = std::move(completion)](std::optional<bool> removed) {
            if (completion) completion(removed.has_value());
        });
}

void CoreClient::searchMessages(const QString& query, const QList<SearchSession>& sessions,
                                const std::optional<QString>& agentId,
                                std::function<void(const CoreResult<QList<MessageSearchResult>>&)> completion) {
    inBackground(
        Priority::userInitiated,
        [core = core_, query, sessions, agentId] {
            return attempt([&] { return core->searchMessages(query, sessions, agentId); });
        },
        std::move(completion));
}

void CoreClient::readHistory(const QString& persistKey,
                             std::function<void(const CoreResult<QList<ThreadEvent>>&)> completion) {
    inBackground(
        Priority::userInitiated,
        [core = core_, persistKey] { return attempt([&] { return core->threadHistory(persistKey); }); },
        std::move(completion));
}

void CoreClient::readLastAnswer(const QString& persistKey, std::function<void(const CoreResult<QString>&)> completion) {
    inBackground(
        Priority::userInitiated,
        [core = core_, persistKey] {
            // The last answer is worked out on the pool thread too, so a long history is neither
            // handed over nor walked through by the receiver.
            return attempt([&] { return ThreadState::lastAnswerOf(core->threadHistory(persistKey)); });
        },
        std::move(completion));
}

void CoreClient::changes(const QString& cwd, std::function<void(const CoreResult<QList<ChangedFile>>&)> completion) {
    inBackground(
        Priority::userInitiated, [core = core_, cwd] { return attempt([&] { return core->changes(cwd); }); },
        std::move(completion));
}

bool CoreClient::decide(const QString& approvalId, ApprovalDecision decision) {
    // Runs on the calling thread, unlike the background calls, so the caller knows on return
    // whether the decision was taken. The lambda's true gives attempt() a value whose presence
    // means success.
    const CoreResult<bool> decided = attempt([&] {
        core_->decide(approvalId, decision);
        return true;
    });
    if (!decided.value) setLastError(decided.error);
    return decided.value.has_value();
}

void CoreClient::setModel(const std::shared_ptr<ThreadState>& state, const QString& modelId) {
    const std::shared_ptr<AgentThread> thread = state->thread();
    const std::optional<QList<SessionModel>> models = state->sessionModels();
    // A model list that was never reported counts as not listed, so a switch is refused until the
    // session has named its models. The state itself must not be null.
    const bool listed = models && std::any_of(models->begin(), models->end(),
                                              [&](const SessionModel& model) { return model.id == modelId; });
    if (!thread || !listed) {
        setLastError(QStringLiteral("This agent has not reported an available model list."));
        return;
    }
    // Set before the core is called, and taken back here only on failure. On success the state
    // moves on through one of the two calls at the end.
    state->setChangingModel(true);
    const CoreResult<bool> switched = attempt([&] {
        core_->setThreadModel(thread->id(), modelId);
        return true;
    });
    if (!switched.value) {
        state->setChangingModel(false);
        setLastError(switched.error);
        return;
    }
    // For codex the new model counts as selected as soon as the core accepts it; for other engines
    // it is only noted as pending.
    if (state->config().engine.kind == Engine::codex)
        state->selectModel(modelId);
    else
        state->setPendingModelSelection(modelId);
}

void CoreClient::reloadWorkspaces() {
    QList<WorkspaceInfo> sorted = core_->workspaces();
    // Stable, so workspaces with equal names keep the core's order. The comparison is
    // case-sensitive, which puts "Zeta" before "alpha".
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const WorkspaceInfo& a, const WorkspaceInfo& b) { return a.name < b.name; });
    // Several paths lead here for one change, such as openWorkspace() and the workspaceOpened
    // event. The second finds an equal list and emits nothing.
    if (sorted == workspaces_) return;
    workspaces_ = sorted;
    emit workspacesChanged();
}

void CoreClient::receiveCoreEvents(const QList<CoreEvent>& events) { handle(events); }

void CoreClient::reportCoreEventFailure(const QString& message) { setLastError(message); }

void CoreClient::handle(const QList<CoreEvent>& events) {
    if (events.isEmpty()) return;
    routeCoreEvents(
        events, routes_, !starts_.isEmpty(), [this](const CoreEvent& event) { handleOther(event); },
        CommandBus::shared());
}

// Events that match no branch are ignored.
void CoreClient::handleOther(const CoreEvent& event) {
    if (event.is<CoreEvent::workspaceOpened>() || event.is<CoreEvent::workspaceClosed>()) {
        reloadWorkspaces();
    } else if (const auto* merged = event.get_if<CoreEvent::worktreeMerged>()) {
        CommandBus::shared().post(QLatin1String(CommandBus::worktreeMerged), merged->path);
    } else if (const auto* failed = event.get_if<CoreEvent::storeWriteFailed>()) {
        // One text is kept: a later failure replaces an earlier one, and it stands until the core
        // reports that writes have resumed.
        historyWriteFailure_ = QStringLiteral("Ormiva cannot save chat history: ") + failed->message;
        emit historyWriteFailureChanged();
    } else if (event.is<CoreEvent::storeWritesResumed>()) {
        historyWriteFailure_.clear();
        emit historyWriteFailureChanged();
    } else if (const auto* damaged = event.get_if<CoreEvent::storeDamaged>()) {
        // The core says it once per store; the chats it could not read say so on their own.
        CommandBus::shared().post(
            QLatin1String(CommandBus::toast),
            QVariant::fromValue(ToastCenter::Toast::make(QStringLiteral("Chat history file is damaged"),
                                                         damaged->path + QStringLiteral(": ") + damaged->message,
                                                         ToastCenter::Toast::Kind::error)));
    } else if (const auto* note = event.get_if<CoreEvent::diagnostic>()) {
        if (note->level == DiagLevel::info) return;
        // Redacted before it is kept. The list is then cut from the front, so it holds at most
        // diagnosticsLimit notes and the oldest go first.
        diagnostics_.append(redactCredentials(note->message));
        while (diagnostics_.size() > diagnosticsLimit) diagnostics_.removeFirst();
        emit diagnosticsChanged();
    }
}
