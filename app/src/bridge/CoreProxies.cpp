/*
 * Implements the proxies by turning each operation into one exported call. A method picks one of
 * two failure policies, stopping the application or throwing to the caller, and passes a lambda
 * that clones the proxy's handle, lowers the arguments and calls the export. makeCoreCall runs
 * that lambda with a fresh status and checks it, and only then is a raw result lifted into a Qt or
 * record value. The proxies hold no state here beyond their handle, so whatever an operation
 * changes lives in the core.
 */
#include "bridge/CoreProxies.h"

namespace {

// An operation that cannot fail: any error stops the application.
template <class Result, class Call>
Result infallible(Call&& call) {
    // Lifting sits inside orStop too, so a result that cannot be decoded stops the application
    // just like a failed call. No `what` is passed, so the message carries orStop's default
    // wording.
    return orStop([&] { return FfiConverter<Result>::lift(makeCoreCall(call)); });
}

template <class Call>
void infallibleVoid(Call&& call) {
    // With no result to lift, the status check inside makeCoreCall is the whole outcome.
    orStop([&] { makeCoreCall(call); });
}

// An operation declared to fail: its CoreError reaches the caller.
template <class Result, class Call>
Result fallible(Call&& call) {
    // makeCoreCall throws before it returns on a failed status, so lift sees only the result of a
    // call that succeeded. There is no orStop here: a BridgeInternalError from the call or from
    // lifting also travels to the caller.
    return FfiConverter<Result>::lift(makeCoreCall(call, &liftCoreError));
}

template <class Call>
void fallibleVoid(Call&& call) {
    // The handler has to be passed even without a result, because it is what turns the core's
    // error buffer into a CoreError.
    makeCoreCall(call, &liftCoreError);
}

}  // namespace

std::shared_ptr<Core> Core::open(const QString& dataDir) {
    // A constructor has no object yet, so no handle is cloned. The returned handle is one
    // reference, which the lift puts into a new proxy that releases it on destruction. The path is
    // lowered inside the lambda, and so after makeCoreCall has made sure the core is initialized.
    return fallible<std::shared_ptr<Core>>([&](CoreCallStatus* status) {
        return kelvaran_core_fn_constructor_core_open(FfiConverter<QString>::lower(dataDir), status);
    });
}

QString Core::dataDir() const {
    return infallible<QString>(
        [&](CoreCallStatus* status) { return kelvaran_core_fn_method_core_data_dir(cloneHandle(), status); });
}

void Core::subscribe(const std::shared_ptr<CoreEventSink>& sink) const {
    infallibleVoid([&](CoreCallStatus* status) {
        // The clone is for this call alone, since the core releases it when the call ends; a
        // second call needs another one. Naming it first also fixes the order: C++ leaves the
        // evaluation order of function arguments unspecified, so inline the sink might be lowered
        // before the handle is cloned.
        const std::uint64_t self = cloneHandle();
        kelvaran_core_fn_method_core_subscribe(self, FfiConverter<std::shared_ptr<CoreEventSink>>::lower(sink), status);
    });
}

WorkspaceInfo Core::openWorkspace(const QString& path) const {
    return fallible<WorkspaceInfo>([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        return kelvaran_core_fn_method_core_open_workspace(self, FfiConverter<QString>::lower(path), status);
    });
}

// The const covers only the proxy, whose handle stays the same; it makes no promise that the
// core's state is left alone.
void Core::closeWorkspace(const QString& workspaceId) const {
    fallibleVoid([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        kelvaran_core_fn_method_core_close_workspace(self, FfiConverter<QString>::lower(workspaceId), status);
    });
}

QList<WorkspaceInfo> Core::workspaces() const {
    // The whole list comes back in one buffer and is lifted into separate values, so the caller
    // holds a snapshot that later opens and closes do not update.
    return infallible<QList<WorkspaceInfo>>(
        [&](CoreCallStatus* status) { return kelvaran_core_fn_method_core_workspaces(cloneHandle(), status); });
}

QList<EngineInfo> Core::engines() const {
    return infallible<QList<EngineInfo>>(
        [&](CoreCallStatus* status) { return kelvaran_core_fn_method_core_engines(cloneHandle(), status); });
}

AuthStatus Core::engineAuth(const Engine& engine) const {
    // The policy is the stopping one, so a caller has no error to catch here: what it learns about
    // the engine is in the returned AuthStatus.
    return infallible<AuthStatus>([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        return kelvaran_core_fn_method_core_engine_auth(self, FfiConverter<Engine>::lower(engine), status);
    });
}

bool Core::hasGh() const {
    // The export returns a plain number rather than a buffer, so it skips FfiConverter and the
    // comparison makes the bool: 0 is false, 1 is true.
    return orStop([&] {
               return makeCoreCall(
                   [&](CoreCallStatus* status) { return kelvaran_core_fn_method_core_has_gh(cloneHandle(), status); });
           }) != 0;
}

WorktreeInfo Core::createWorktree(const QString& workspaceId, const QString& name,
                                  const std::optional<QString>& base) const {
    return fallible<WorktreeInfo>([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        // All but the last lowered argument get a local. With only one lowering left in the
        // argument list, the order is settled as handle, workspaceId, name, base. An empty
        // optional is lowered as well and passed like the others, so the core is told that there
        // is no base.
        const CoreBuffer idBuffer = FfiConverter<QString>::lower(workspaceId);
        const CoreBuffer nameBuffer = FfiConverter<QString>::lower(name);
        return kelvaran_core_fn_method_core_create_worktree(self, idBuffer, nameBuffer,
                                                            FfiConverter<std::optional<QString>>::lower(base), status);
    });
}

QList<WorktreeInfo> Core::listWorktrees(const QString& workspaceId) const {
    return fallible<QList<WorktreeInfo>>([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        return kelvaran_core_fn_method_core_list_worktrees(self, FfiConverter<QString>::lower(workspaceId), status);
    });
}

void Core::removeWorktree(const QString& workspaceId, const QString& path, bool deleteBranch) const {
    fallibleVoid([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        const CoreBuffer idBuffer = FfiConverter<QString>::lower(workspaceId);
        // The flag crosses as a number, 1 or 0, matching the way hasGh reads its result.
        kelvaran_core_fn_method_core_remove_worktree(self, idBuffer, FfiConverter<QString>::lower(path),
                                                     deleteBranch ? 1 : 0, status);
    });
}

QString Core::commitWorktree(const QString& path, const QString& message) const {
    // The commit message is lowered as given, without trimming or a check for empty text; a
    // refusal by the core arrives as a CoreError.
    return fallible<QString>([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        const CoreBuffer pathBuffer = FfiConverter<QString>::lower(path);
        return kelvaran_core_fn_method_core_commit_worktree(self, pathBuffer, FfiConverter<QString>::lower(message),
                                                            status);
    });
}

WorktreeStatus Core::worktreeStatus(const QString& workspaceId, const QString& path) const {
    return fallible<WorktreeStatus>([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        const CoreBuffer idBuffer = FfiConverter<QString>::lower(workspaceId);
        return kelvaran_core_fn_method_core_worktree_status(self, idBuffer, FfiConverter<QString>::lower(path), status);
    });
}

MergeResult Core::mergeWorktree(const QString& workspaceId, const QString& path, MergeMode mode,
                                const std::optional<QString>& message) const {
    return fallible<MergeResult>([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        const CoreBuffer idBuffer = FfiConverter<QString>::lower(workspaceId);
        const CoreBuffer pathBuffer = FfiConverter<QString>::lower(path);
        // An enum crosses as a buffer like the texts around it, not as its integer value, so its
        // encoding is up to the converter.
        const CoreBuffer modeBuffer = FfiConverter<MergeMode>::lower(mode);
        return kelvaran_core_fn_method_core_merge_worktree(
            self, idBuffer, pathBuffer, modeBuffer, FfiConverter<std::optional<QString>>::lower(message), status);
    });
}

QList<ChangedFile> Core::changes(const QString& cwd) const {
    return fallible<QList<ChangedFile>>([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        return kelvaran_core_fn_method_core_changes(self, FfiConverter<QString>::lower(cwd), status);
    });
}

QString Core::pushAndPr(const QString& workspaceId, const QString& path, const QString& title,
                        const QString& body) const {
    return fallible<QString>([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        // Four texts in a row have the same C type, so the compiler cannot notice a swap. The
        // locals carry the parameter names to keep the order readable.
        const CoreBuffer idBuffer = FfiConverter<QString>::lower(workspaceId);
        const CoreBuffer pathBuffer = FfiConverter<QString>::lower(path);
        const CoreBuffer titleBuffer = FfiConverter<QString>::lower(title);
        return kelvaran_core_fn_method_core_push_and_pr(self, idBuffer, pathBuffer, titleBuffer,
                                                        FfiConverter<QString>::lower(body), status);
    });
}

std::shared_ptr<AgentThread> Core::startThread(const ThreadConfig& config) const {
    // The new proxy owns one reference to the thread. Other proxies for the same thread may exist
    // beside it, each with its own reference.
    return fallible<std::shared_ptr<AgentThread>>([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        return kelvaran_core_fn_method_core_start_thread(self, FfiConverter<ThreadConfig>::lower(config), status);
    });
}

// Every lift makes a new proxy, so an entry here is a different shared_ptr from the one
// startThread returned for the same thread. Comparing pointers does not tell whether two proxies
// mean the same thread; AgentThread::id() is the value to compare.
QList<std::shared_ptr<AgentThread>> Core::threads() const {
    return infallible<QList<std::shared_ptr<AgentThread>>>(
        [&](CoreCallStatus* status) { return kelvaran_core_fn_method_core_threads(cloneHandle(), status); });
}

// Takes the thread by id, so no AgentThread proxy is needed; AgentThread::close() reaches the core
// through an export of its own.
void Core::closeThread(const QString& threadId) const {
    fallibleVoid([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        kelvaran_core_fn_method_core_close_thread(self, FfiConverter<QString>::lower(threadId), status);
    });
}

void Core::setThreadModel(const QString& threadId, const QString& model) const {
    fallibleVoid([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        const CoreBuffer idBuffer = FfiConverter<QString>::lower(threadId);
        kelvaran_core_fn_method_core_set_thread_model(self, idBuffer, FfiConverter<QString>::lower(model), status);
    });
}

void Core::decide(const QString& approvalId, ApprovalDecision decision) const {
    fallibleVoid([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        // The approval is named by its id alone: no thread is passed, and the call goes to the
        // root object rather than to an AgentThread.
        const CoreBuffer idBuffer = FfiConverter<QString>::lower(approvalId);
        kelvaran_core_fn_method_core_decide(self, idBuffer, FfiConverter<ApprovalDecision>::lower(decision), status);
    });
}

CommandResult Core::runCommand(const QString& cwd, const QString& command, std::uint32_t timeoutSecs) const {
    return fallible<CommandResult>([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        const CoreBuffer cwdBuffer = FfiConverter<QString>::lower(cwd);
        // Integers such as the timeout cross by value and need neither a converter nor a local.
        // The value is passed on unchecked, 0 included.
        return kelvaran_core_fn_method_core_run_command(self, cwdBuffer, FfiConverter<QString>::lower(command),
                                                        timeoutSecs, status);
    });
}

std::shared_ptr<PtySession> Core::spawnShell(const QString& workspaceId, const std::optional<QString>& cwd,
                                             std::uint16_t cols, std::uint16_t rows,
                                             const std::shared_ptr<PtyOutputSink>& sink) const {
    return fallible<std::shared_ptr<PtySession>>([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        const CoreBuffer idBuffer = FfiConverter<QString>::lower(workspaceId);
        const CoreBuffer cwdBuffer = FfiConverter<std::optional<QString>>::lower(cwd);
        // The sink crosses as a 64-bit handle, unlike the buffers before it. It is lowered last,
        // when the other arguments are ready.
        const std::uint64_t sinkHandle = FfiConverter<std::shared_ptr<PtyOutputSink>>::lower(sink);
        return kelvaran_core_fn_method_core_spawn_shell(self, idBuffer, cwdBuffer, cols, rows, sinkHandle, status);
    });
}

std::shared_ptr<PtySession> Core::spawnEngineTerminal(const QString& workspaceId, const Engine& engine,
                                                      const QStringList& args, const std::optional<QString>& cwd,
                                                      std::uint16_t cols, std::uint16_t rows,
                                                      const std::shared_ptr<PtyOutputSink>& sink) const {
    return fallible<std::shared_ptr<PtySession>>([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        const CoreBuffer idBuffer = FfiConverter<QString>::lower(workspaceId);
        const CoreBuffer engineBuffer = FfiConverter<Engine>::lower(engine);
        // In Qt 6 QStringList is QList<QString>, so the list converter takes it directly. The
        // arguments stay separate strings; they are not joined into a command line here.
        const CoreBuffer argsBuffer = FfiConverter<QList<QString>>::lower(args);
        const CoreBuffer cwdBuffer = FfiConverter<std::optional<QString>>::lower(cwd);
        const std::uint64_t sinkHandle = FfiConverter<std::shared_ptr<PtyOutputSink>>::lower(sink);
        return kelvaran_core_fn_method_core_spawn_engine_terminal(self, idBuffer, engineBuffer, argsBuffer, cwdBuffer,
                                                                  cols, rows, sinkHandle, status);
    });
}

// Unlike closeThread, this has no error for the caller: any failure that the core reports for the
// id stops the application.
void Core::closePty(const QString& ptyId) const {
    infallibleVoid([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        kelvaran_core_fn_method_core_close_pty(self, FfiConverter<QString>::lower(ptyId), status);
    });
}

std::uint32_t Core::openPtyCount() const {
    // The raw result is already the count, so there is nothing to lift and orStop wraps the call
    // directly.
    return orStop([&] {
        return makeCoreCall(
            [&](CoreCallStatus* status) { return kelvaran_core_fn_method_core_open_pty_count(cloneHandle(), status); });
    });
}

void AgentThread::close() const {
    // The clone can stay inline because no other argument does any work, which leaves no order to
    // fix.
    fallibleVoid([&](CoreCallStatus* status) { kelvaran_core_fn_method_agentthread_close(cloneHandle(), status); });
}

ThreadConfig AgentThread::config() const {
    return infallible<ThreadConfig>(
        [&](CoreCallStatus* status) { return kelvaran_core_fn_method_agentthread_config(cloneHandle(), status); });
}

QString AgentThread::id() const {
    return infallible<QString>(
        [&](CoreCallStatus* status) { return kelvaran_core_fn_method_agentthread_id(cloneHandle(), status); });
}

void AgentThread::interrupt() const {
    fallibleVoid([&](CoreCallStatus* status) { kelvaran_core_fn_method_agentthread_interrupt(cloneHandle(), status); });
}

void AgentThread::prompt(const QString& text, const QStringList& attachments) const {
    fallibleVoid([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        const CoreBuffer textBuffer = FfiConverter<QString>::lower(text);
        // The attachments cross as one buffer holding the list of strings; an empty list is
        // lowered too, not left out.
        kelvaran_core_fn_method_agentthread_prompt(self, textBuffer, FfiConverter<QList<QString>>::lower(attachments),
                                                   status);
    });
}

// An empty optional is an ordinary answer and not a failure; a failed call would stop the
// application before anything is returned.
std::optional<QString> AgentThread::resumeId() const {
    return infallible<std::optional<QString>>(
        [&](CoreCallStatus* status) { return kelvaran_core_fn_method_agentthread_resume_id(cloneHandle(), status); });
}

void AgentThread::retryPrompt(const QString& text, const QStringList& attachments) const {
    fallibleVoid([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        const CoreBuffer textBuffer = FfiConverter<QString>::lower(text);
        // Takes the same arguments as prompt() in the same order but calls a different export, so
        // a change to the argument handling of one usually belongs in both.
        kelvaran_core_fn_method_agentthread_retry_prompt(self, textBuffer,
                                                         FfiConverter<QList<QString>>::lower(attachments), status);
    });
}

void AgentThread::setApprovalMode(ApprovalMode mode) const {
    fallibleVoid([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        kelvaran_core_fn_method_agentthread_set_approval_mode(self, FfiConverter<ApprovalMode>::lower(mode), status);
    });
}

QString PtySession::id() const {
    return infallible<QString>(
        [&](CoreCallStatus* status) { return kelvaran_core_fn_method_ptysession_id(cloneHandle(), status); });
}

bool PtySession::isAlive() const {
    return orStop([&] {
               return makeCoreCall([&](CoreCallStatus* status) {
                   return kelvaran_core_fn_method_ptysession_is_alive(cloneHandle(), status);
               });
           }) != 0;
}

void PtySession::kill() const {
    // Stops the application on failure, whereas resize() and write() on the same session throw.
    // Callers of those two need a handler; callers of this one have nothing to catch.
    infallibleVoid([&](CoreCallStatus* status) { kelvaran_core_fn_method_ptysession_kill(cloneHandle(), status); });
}

void PtySession::resize(std::uint16_t cols, std::uint16_t rows) const {
    // Sizes are 16 bits wide, and a wider integer is reduced before it gets here: 65616 columns
    // would arrive as 65616 - 65536 = 80. Callers have to limit larger values themselves.
    fallibleVoid(
        [&](CoreCallStatus* status) { kelvaran_core_fn_method_ptysession_resize(cloneHandle(), cols, rows, status); });
}

PtyStats PtySession::stats() const {
    return infallible<PtyStats>(
        [&](CoreCallStatus* status) { return kelvaran_core_fn_method_ptysession_stats(cloneHandle(), status); });
}

void PtySession::write(const QByteArray& data) const {
    fallibleVoid([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        // The data goes through the QByteArray converter and never becomes a QString, so arbitrary
        // bytes, including part of a UTF-8 sequence, are not reinterpreted as text on the way.
        kelvaran_core_fn_method_ptysession_write(self, FfiConverter<QByteArray>::lower(data), status);
    });
}

QList<ThreadEvent> Core::threadHistory(const QString& persistKey) const {
    return fallible<QList<ThreadEvent>>([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        return kelvaran_core_fn_method_core_thread_history(self, FfiConverter<QString>::lower(persistKey), status);
    });
}

void Core::deleteThreadHistory(const QString& persistKey) const {
    // Deleting follows the stopping policy although reading the same history through
    // threadHistory() can throw, so only the read needs a catch.
    infallibleVoid([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        kelvaran_core_fn_method_core_delete_thread_history(self, FfiConverter<QString>::lower(persistKey), status);
    });
}

QList<UsageRow> Core::usage(std::int64_t sinceTs) const {
    // The signed timestamp is handed over as it is, with no conversion of unit or range.
    return fallible<QList<UsageRow>>(
        [&](CoreCallStatus* status) { return kelvaran_core_fn_method_core_usage(cloneHandle(), sinceTs, status); });
}

void Core::recordRoutineRun(const RoutineRun& run) const {
    fallibleVoid([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        kelvaran_core_fn_method_core_record_routine_run(self, FfiConverter<RoutineRun>::lower(run), status);
    });
}

void Core::updateRoutineRun(const RoutineRun& run) const {
    fallibleVoid([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        // The complete record is sent, not just what changed, so the caller must fill in every
        // field as it does for recordRoutineRun.
        kelvaran_core_fn_method_core_update_routine_run(self, FfiConverter<RoutineRun>::lower(run), status);
    });
}

QList<RoutineRun> Core::routineRuns(const std::optional<QString>& routineId, std::uint32_t limit) const {
    return fallible<QList<RoutineRun>>([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        // An empty routineId is lowered as an absent value, which the core can tell apart from an
        // empty string. The limit crosses as a plain number.
        return kelvaran_core_fn_method_core_routine_runs(self, FfiConverter<std::optional<QString>>::lower(routineId),
                                                         limit, status);
    });
}

QList<MessageSearchResult> Core::searchMessages(const QString& query, const QList<SearchSession>& sessions,
                                                const std::optional<QString>& agentId) const {
    return fallible<QList<MessageSearchResult>>([&](CoreCallStatus* status) {
        const std::uint64_t self = cloneHandle();
        const CoreBuffer queryBuffer = FfiConverter<QString>::lower(query);
        // The sessions are serialized into a single buffer before the call, so the size of that
        // buffer grows with the list.
        const CoreBuffer sessionsBuffer = FfiConverter<QList<SearchSession>>::lower(sessions);
        return kelvaran_core_fn_method_core_search_messages(
            self, queryBuffer, sessionsBuffer, FfiConverter<std::optional<QString>>::lower(agentId), status);
    });
}

QString coreVersion() {
    // A free function has no object and clones no handle, but it still goes through makeCoreCall.
    // It can therefore be the first call into the core, as the initialization check runs there.
    return infallible<QString>([](CoreCallStatus* status) { return kelvaran_core_fn_func_core_version(status); });
}

QList<EngineInfo> detectEngines() {
    return infallible<QList<EngineInfo>>(
        [](CoreCallStatus* status) { return kelvaran_core_fn_func_detect_engines(status); });
}

std::optional<QString> probeEngineVersion(const Engine& engine) {
    return infallible<std::optional<QString>>([&](CoreCallStatus* status) {
        // The engine is the only argument that needs lowering, so it stays inline. A missing
        // version comes back as an empty optional; a failure of the call itself stops the
        // application.
        return kelvaran_core_fn_func_probe_engine_version(FfiConverter<Engine>::lower(engine), status);
    });
}
