// The Core's terminal sessions and their registry.
#include "core/core.hpp"
#include "engines/discovery.hpp"
#include "engines/engine_table.hpp"
#include "error/core_error.hpp"
#include "process/executable_lookup.hpp"
#include "types/utf8.hpp"

namespace kelvaran {

std::shared_ptr<PtySession> Core::spawn_shell(const std::string& workspace_id, const std::optional<std::string>& cwd,
                                              std::uint16_t cols, std::uint16_t rows,
                                              std::shared_ptr<PtyOutputSink> sink) {
    // Looked up even when cwd is given, so the workspace must be known in either case. A given cwd
    // replaces the workspace path as a whole and is not joined to it.
    WorkspaceInfo info = workspace(workspace_id);
    PtyLaunch launch;
    launch.program = login_shell();
    launch.arguments = {"-l"};
    // The shell builds its own PATH from the user's start-up files.
    launch.folder = cwd.value_or(info.path);
    launch.cols = cols;
    launch.rows = rows;
    auto session = PtySession::spawn_internal(launch, std::move(sink));
    register_pty(session);
    return session;
}

std::shared_ptr<PtySession> Core::spawn_engine_terminal(const std::string& workspace_id, const Engine& engine,
                                                        const std::vector<std::string>& args,
                                                        const std::optional<std::string>& cwd, std::uint16_t cols,
                                                        std::uint16_t rows, std::shared_ptr<PtyOutputSink> sink) {
    WorkspaceInfo info = workspace(workspace_id);
    std::string path = engine_search_path();
    std::string name = executable_name(engine);
    // Unlike agent threads, no override variable: the terminal runs what the user would.
    auto found = process::find_executable(name, path, info.path);
    // Thrown before a launch is built, so a missing engine leaves no session in the registry.
    if (!found) throw CoreError::engine_unavailable(name);
    PtyLaunch launch;
    launch.program = utf8::decode_lossy(*found);
    launch.arguments = args;
    launch.folder = cwd.value_or(info.path);
    // The same search path that found the program becomes the child's PATH, so helpers the engine
    // starts by name are looked up in the same folders.
    launch.environment = {{"PATH", path}};
    launch.cols = cols;
    launch.rows = rows;
    auto session = PtySession::spawn_internal(launch, std::move(sink));
    register_pty(session);
    return session;
}

// Each registration first drops the sessions that have ended. Between registrations ended sessions
// stay in the map, and open_pty_count counts them until then.
void Core::register_pty(const std::shared_ptr<PtySession>& session) {
    std::lock_guard lock(ptys_mutex_);
    std::erase_if(ptys_, [](const auto& entry) { return !entry.second->is_alive(); });
    ptys_[session->id()] = session;
}

// An unknown id returns quietly, so closing a session twice, or one already swept by register_pty,
// is no error.
void Core::close_pty(const std::string& pty_id) {
    std::shared_ptr<PtySession> session;
    {
        std::lock_guard lock(ptys_mutex_);
        auto found = ptys_.find(pty_id);
        if (found == ptys_.end()) return;
        // Moved out so that kill() runs after the lock is released; a slow kill then holds up no
        // other terminal call.
        session = std::move(found->second);
        ptys_.erase(found);
    }
    session->kill();
}

std::uint32_t Core::open_pty_count() const {
    std::lock_guard lock(ptys_mutex_);
    return static_cast<std::uint32_t>(ptys_.size());
}

}  // namespace kelvaran
