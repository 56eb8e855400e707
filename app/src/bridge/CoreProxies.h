#pragma once

// One proxy per core object, each owning one reference of its object (CoreHandleOwner).
// Operations declared to fail throw CoreError (or BridgeInternalError when the bridge
// itself fails); the others stop the application on any failure.

#include <QList>
#include <QString>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>

#include "BoundaryEvents.h"
#include "BoundaryRecords.h"
#include "CallbackInterfaces.h"
#include "CoreCall.h"
#include "ValueCodec.h"
#include "kelvaran_core.h"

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
    WorktreeInfo createWorktree(const QString& workspaceId, const QString& name, const std::optional<QString>& base) const;
    QList<WorktreeInfo> listWorktrees(const QString& workspaceId) const;
    void removeWorktree(const QString& workspaceId, const QString& path, bool deleteBranch) const;
    QString commitWorktree(const QString& path, const QString& message) const;
    WorktreeStatus worktreeStatus(const QString& workspaceId, const QString& path) const;
    MergeResult mergeWorktree(const QString& workspaceId, const QString& path, MergeMode mode,
                              const std::optional<QString>& message) const;
    QList<ChangedFile> changes(const QString& cwd) const;
    QString pushAndPr(const QString& workspaceId, const QString& path, const QString& title, const QString& body) const;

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

// One running agent conversation.
class AgentThread : public CoreHandleOwner<&kelvaran_core_fn_clone_agentthread, &kelvaran_core_fn_free_agentthread> {
public:
    using CoreHandleOwner::CoreHandleOwner;
};

// One pseudo-terminal.
class PtySession : public CoreHandleOwner<&kelvaran_core_fn_clone_ptysession, &kelvaran_core_fn_free_ptysession> {
public:
    using CoreHandleOwner::CoreHandleOwner;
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
