#pragma once

// One proxy per core object, each owning one reference of its object (CoreHandleOwner).
// Operations declared to fail throw CoreError (or BridgeInternalError when the bridge
// itself fails); the others stop the application on any failure.

#include <QList>
#include <QString>
#include <QStringList>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>

#include "boundary/BoundaryEvents.h"
#include "boundary/BoundaryRecords.h"
#include "bridge/CallbackInterfaces.h"
#include "bridge/CoreCall.h"
#include "bridge/ValueCodec.h"
#include "kelvaran_core.h"

class AgentThread;
class PtySession;

// The root object, one per data directory.
class Core : public CoreHandleOwner<&kelvaran_core_fn_clone_core, &kelvaran_core_fn_free_core> {
public:
    using CoreHandleOwner::CoreHandleOwner;

    // Creates the directory when needed and opens the core's store in it.
    static std::shared_ptr<Core> open(const QString& dataDir);

    QString dataDir() const;
    // Installs the one receiver of every core event; says "core subscribed" before returning.
    void subscribe(const std::shared_ptr<CoreEventSink>& sink) const;
    WorkspaceInfo openWorkspace(const QString& path) const;
    void closeWorkspace(const QString& workspaceId) const;
    QList<WorkspaceInfo> workspaces() const;
    // Both start a login shell; engineAuth blocks up to about 8 s.
    QList<EngineInfo> engines() const;
    AuthStatus engineAuth(const Engine& engine) const;
    // Whether gh is on the login shell's search path.
    bool hasGh() const;

    // Git worktrees on qv/ branches; these wait for git (pushAndPr also for the network).
    WorktreeInfo createWorktree(const QString& workspaceId, const QString& name,
                                const std::optional<QString>& base) const;
    QList<WorktreeInfo> listWorktrees(const QString& workspaceId) const;
    void removeWorktree(const QString& workspaceId, const QString& path, bool deleteBranch) const;
    QString commitWorktree(const QString& path, const QString& message) const;
    WorktreeStatus worktreeStatus(const QString& workspaceId, const QString& path) const;
    MergeResult mergeWorktree(const QString& workspaceId, const QString& path, MergeMode mode,
                              const std::optional<QString>& message) const;
    QList<ChangedFile> changes(const QString& cwd) const;
    QString pushAndPr(const QString& workspaceId, const QString& path, const QString& title, const QString& body) const;

    // Agent threads: starting one starts its engine; its events then reach the sink.
    std::shared_ptr<AgentThread> startThread(const ThreadConfig& config) const;
    QList<std::shared_ptr<AgentThread>> threads() const;
    void closeThread(const QString& threadId) const;
    void setThreadModel(const QString& threadId, const QString& model) const;
    void decide(const QString& approvalId, ApprovalDecision decision) const;

    // One-shot shell commands and terminals.
    CommandResult runCommand(const QString& cwd, const QString& command, std::uint32_t timeoutSecs) const;
    std::shared_ptr<PtySession> spawnShell(const QString& workspaceId, const std::optional<QString>& cwd,
                                           std::uint16_t cols, std::uint16_t rows,
                                           const std::shared_ptr<PtyOutputSink>& sink) const;
    std::shared_ptr<PtySession> spawnEngineTerminal(const QString& workspaceId, const Engine& engine,
                                                    const QStringList& args, const std::optional<QString>& cwd,
                                                    std::uint16_t cols, std::uint16_t rows,
                                                    const std::shared_ptr<PtyOutputSink>& sink) const;
    void closePty(const QString& ptyId) const;
    std::uint32_t openPtyCount() const;

    // The store.
    QList<ThreadEvent> threadHistory(const QString& persistKey) const;
    void deleteThreadHistory(const QString& persistKey) const;
    QList<UsageRow> usage(std::int64_t sinceTs) const;
    void recordRoutineRun(const RoutineRun& run) const;
    void updateRoutineRun(const RoutineRun& run) const;
    QList<RoutineRun> routineRuns(const std::optional<QString>& routineId, std::uint32_t limit) const;
    QList<MessageSearchResult> searchMessages(const QString& query, const QList<SearchSession>& sessions,
                                              const std::optional<QString>& agentId) const;
};

// One running agent conversation. Releasing the proxy does not close it.
class AgentThread : public CoreHandleOwner<&kelvaran_core_fn_clone_agentthread, &kelvaran_core_fn_free_agentthread> {
public:
    using CoreHandleOwner::CoreHandleOwner;

    void close() const;
    ThreadConfig config() const;
    QString id() const;
    void interrupt() const;
    void prompt(const QString& text, const QStringList& attachments) const;
    // The engine's session id, once it reported one.
    std::optional<QString> resumeId() const;
    void retryPrompt(const QString& text, const QStringList& attachments) const;
    void setApprovalMode(ApprovalMode mode) const;
};

// One pseudo-terminal. Releasing the proxy does not end it.
class PtySession : public CoreHandleOwner<&kelvaran_core_fn_clone_ptysession, &kelvaran_core_fn_free_ptysession> {
public:
    using CoreHandleOwner::CoreHandleOwner;

    QString id() const;
    bool isAlive() const;
    void kill() const;
    void resize(std::uint16_t cols, std::uint16_t rows) const;
    PtyStats stats() const;
    void write(const QByteArray& data) const;
};

// Declared by the core with no operations.
class Worktree : public CoreHandleOwner<&kelvaran_core_fn_clone_worktree, &kelvaran_core_fn_free_worktree> {
public:
    using CoreHandleOwner::CoreHandleOwner;
};

template <class T>
concept CoreObject = requires(const T& proxy) {
    { proxy.cloneHandle() } -> std::same_as<std::uint64_t>;
    requires std::constructible_from<T, std::uint64_t>;
};

// Objects cross as handles: lifting takes a returned reference over in a new proxy,
// lowering hands the core a fresh clone.
template <CoreObject Proxy>
struct FfiConverter<std::shared_ptr<Proxy>> {
    static std::shared_ptr<Proxy> lift(std::uint64_t handle) { return std::make_shared<Proxy>(handle); }
    static std::uint64_t lower(const std::shared_ptr<Proxy>& proxy) { return proxy->cloneHandle(); }
    static std::shared_ptr<Proxy> read(FfiReader& reader) { return lift(reader.readInt<std::uint64_t>()); }
};

// The core library's version text.
QString coreVersion();
// The engines found on the login shell's search path, without versions.
QList<EngineInfo> detectEngines();
// The first line an engine's tool prints for --version, when it prints one.
std::optional<QString> probeEngineVersion(const Engine& engine);
