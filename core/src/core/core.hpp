// The root object of the core library: its data directory, the open workspaces and the
// one event sink through which every event reaches the application.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "binding/shared_object.hpp"
#include "core/approvals.hpp"
#include "engines/engine_info.hpp"
#include "events/core_event.hpp"
#include "events/core_event_sink.hpp"
#include "history/history.hpp"
#include "pty/pty_output_sink.hpp"
#include "pty/pty_session.hpp"
#include "thread/thread_config.hpp"
#include "types/engine.hpp"
#include "types/enums.hpp"
#include "types/records.hpp"

namespace kelvaran {

class AgentThread;
class RoutingSink;

class Core : public binding::SharedObject {
public:
    // Opens the data directory and its store (CoreError::Io on failure); emits nothing
    // and starts no thread or process.
    static std::shared_ptr<Core> open(const std::string& data_dir);

    Core(std::string data_dir, std::shared_ptr<History> history);
    // Routing sinks may keep the store alive longer; text still streaming is written now.
    ~Core() override;

    // The data directory as given, bytes that are not UTF-8 replaced by U+FFFD.
    std::string data_dir() const;

    // Installs the one event sink, replacing an earlier one, then says "core subscribed" and
    // what still holds of the store's failures.
    void subscribe(std::shared_ptr<CoreEventSink> sink);
    // Delivers to the installed sink, or drops the event when there is none.
    void emit(const CoreEvent& event) const;

    WorkspaceInfo open_workspace(const std::string& path);
    void close_workspace(const std::string& workspace_id);
    std::vector<WorkspaceInfo> workspaces() const;
    WorkspaceInfo workspace(const std::string& workspace_id) const;
    // The workspace's git root; CoreError::Invalid when it lies outside any repository.
    std::string workspace_git_root(const std::string& workspace_id) const;

    std::vector<EngineInfo> engines() const;
    AuthStatus engine_auth(const Engine& engine) const;

    // Git worktrees in <git root>/.qv/worktrees on qv/ branches; each runs git to its end.
    WorktreeInfo create_worktree(const std::string& workspace_id, const std::string& name,
                                 const std::optional<std::string>& base);
    std::vector<WorktreeInfo> list_worktrees(const std::string& workspace_id) const;
    // Checks everything first: a listed worktree under .qv/worktrees, and with
    // `delete_branch` a qv/ branch; otherwise nothing is touched.
    void remove_worktree(const std::string& workspace_id, const std::string& path, bool delete_branch);
    // Commits every change of the folder; the new commit's full id.
    std::string commit_worktree(const std::string& path, const std::string& message) const;
    WorktreeStatus worktree_status(const std::string& workspace_id, const std::string& path) const;
    // Conflicts come back in the result, with the main checkout as it was before.
    MergeResult merge_worktree(const std::string& workspace_id, const std::string& path, MergeMode mode,
                               const std::optional<std::string>& message);
    std::vector<ChangedFile> changes(const std::string& cwd) const;
    // Pushes the worktree's branch to origin; the pull request's address, or the page to open one.
    std::string push_and_pr(const std::string& workspace_id, const std::string& path, const std::string& title,
                            const std::string& body) const;
    bool has_gh() const;

    // Starts the engine and registers the thread; its events reach the sink installed now.
    std::shared_ptr<AgentThread> start_thread(ThreadConfig config);
    // Every registered thread, in no particular order.
    std::vector<std::shared_ptr<AgentThread>> threads() const;
    // Forgets the thread, silences it, drops its approvals and closes its engine.
    void close_thread(const std::string& thread_id);
    void set_thread_model(const std::string& thread_id, const std::string& model);
    // Answers one approval request by its approval id ("<thread id>:<engine request id>").
    void decide(const std::string& approval_id, ApprovalDecision decision);

    // The one store, shared with every thread's routing sink.
    const std::shared_ptr<History>& history() const { return history_; }

    // One shell command line, blocking for up to its time limit.
    CommandResult run_command(const std::string& cwd, const std::string& command, std::uint32_t timeout_secs) const;

    // Terminal sessions: the user's login shell, or an engine's own interface found on the
    // login-shell PATH; the core keeps each until close_pty or a later spawn after its end.
    std::shared_ptr<PtySession> spawn_shell(const std::string& workspace_id, const std::optional<std::string>& cwd,
                                            std::uint16_t cols, std::uint16_t rows,
                                            std::shared_ptr<PtyOutputSink> sink);
    std::shared_ptr<PtySession> spawn_engine_terminal(const std::string& workspace_id, const Engine& engine,
                                                      const std::vector<std::string>& args,
                                                      const std::optional<std::string>& cwd, std::uint16_t cols,
                                                      std::uint16_t rows, std::shared_ptr<PtyOutputSink> sink);
    // Signals and forgets a session; an unknown id does nothing.
    void close_pty(const std::string& pty_id);
    std::uint32_t open_pty_count() const;

private:
    // Sweeps the sessions that ended, then keeps `session`.
    void register_pty(const std::shared_ptr<PtySession>& session);

    std::string data_dir_;
    std::shared_ptr<History> history_;

    // Shared for a whole delivery, exclusive only while the sink is replaced.
    mutable std::shared_mutex sink_mutex_;
    std::shared_ptr<CoreEventSink> sink_;

    // Held only for the map access.
    mutable std::mutex workspaces_mutex_;
    std::unordered_map<std::string, WorkspaceInfo> workspaces_;

    // Held only for the map access; sessions are signalled after it is released.
    mutable std::mutex ptys_mutex_;
    std::unordered_map<std::string, std::shared_ptr<PtySession>> ptys_;

    // Shared with every routing sink, which adds the entries.
    const std::shared_ptr<Approvals> approvals_ = std::make_shared<Approvals>();

    struct RegisteredThread {
        std::shared_ptr<AgentThread> thread;
        std::shared_ptr<RoutingSink> sink;
    };
    // Held only for the map access.
    mutable std::mutex threads_mutex_;
    std::unordered_map<std::string, RegisteredThread> threads_;
};

}  // namespace kelvaran
