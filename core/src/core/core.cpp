/*
 * Keeps the open workspaces and the one event sink, and hands engine and command requests to the
 * modules that carry them out. Workspace changes are made in the map under its mutex and announced
 * through emit after the mutex is free. The store's failures take the same way out, through a
 * callback installed by the constructor and removed by the destructor.
 */
#include "core/core.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "commands/run_command.hpp"
#include "engines/auth_probe.hpp"
#include "engines/discovery.hpp"
#include "error/core_error.hpp"
#include "types/utf8.hpp"
#include "types/uuid.hpp"
#include "worktree/git_runner.hpp"

namespace kelvaran {
namespace {

bool is_directory(const std::string& path) {
    struct stat info{};
    // A NUL inside the text would make the system see a shorter, different path.
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// With a null second argument realpath allocates the result, which is why it is freed here.
std::string canonical(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) throw CoreError::io(std::strerror(errno));
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// "/srv/app" has its last slash at 4 and gives "app"; for "/" nothing follows the slash, so the
// path as given serves as the name.
std::string last_component(const std::string& canonical_path, const std::string& given) {
    std::size_t slash = canonical_path.rfind('/');
    std::string name = canonical_path.substr(slash + 1);
    return name.empty() ? given : name;
}

}  // namespace

std::shared_ptr<Core> Core::open(const std::string& data_dir) {
    auto history = History::open(data_dir);
    return std::make_shared<Core>(data_dir, std::move(history));
}

Core::Core(std::string data_dir, std::shared_ptr<History> history)
    : data_dir_(std::move(data_dir)), history_(std::move(history)) {
    // The callback holds a bare `this`, so the destructor has to detach it before the Core goes
    // away.
    history_->report_to([this](const CoreEvent& event) { emit(event); });
}

Core::~Core() {
    // Routing sinks may keep the store beyond this Core.
    history_->report_to(nullptr);
    history_->flush_all();
}

std::string Core::data_dir() const { return utf8::decode_lossy(data_dir_); }

void Core::subscribe(std::shared_ptr<CoreEventSink> sink) {
    std::shared_ptr<CoreEventSink> replaced;
    {
        std::unique_lock lock(sink_mutex_);
        // The exclusive lock waits for running deliveries, so none still uses the old sink
        // afterwards. That sink is dropped only after unlocking, because its destructor may call
        // into the application, and emit below needs the lock itself.
        replaced = std::exchange(sink_, std::move(sink));
    }
    replaced.reset();
    emit(CoreEvent::Diagnostic{DiagLevel::Info, "core subscribed"});
    // A store that failed before this sink came says so again.
    history_->report_state();
}

void Core::emit(const CoreEvent& event) const {
    // Deliveries share the lock, so on_event can run on several threads at once.
    std::shared_lock lock(sink_mutex_);
    if (sink_) sink_->on_event(event);
}

WorkspaceInfo Core::open_workspace(const std::string& path) {
    if (!is_directory(path)) throw CoreError::not_found("directory " + path);
    std::string folder = canonical(path);
    WorkspaceInfo info;
    // The id is new at each call, so opening one folder twice gives two separate workspaces.
    info.id = new_uuid_v4();
    info.path = utf8::decode_lossy(folder);
    info.name = utf8::decode_lossy(last_component(folder, path));
    try {
        info.git_root = git(folder, {"rev-parse", "--show-toplevel"});
    } catch (const CoreError&) {
        // Outside a repository, or without git: the workspace simply has no git root.
    }
    {
        std::lock_guard lock(workspaces_mutex_);
        workspaces_.emplace(info.id, info);
    }
    // Sent after the lock is released, so a sink may call workspaces() from on_event without
    // deadlock.
    emit(CoreEvent::WorkspaceOpened{info});
    return info;
}

void Core::close_workspace(const std::string& workspace_id) {
    {
        std::lock_guard lock(workspaces_mutex_);
        // An unknown id throws here, before any event is sent.
        if (workspaces_.erase(workspace_id) == 0) throw CoreError::not_found("workspace " + workspace_id);
    }
    emit(CoreEvent::WorkspaceClosed{workspace_id});
}

std::vector<WorkspaceInfo> Core::workspaces() const {
    std::lock_guard lock(workspaces_mutex_);
    std::vector<WorkspaceInfo> list;
    list.reserve(workspaces_.size());
    for (const auto& [id, info] : workspaces_) list.push_back(info);
    return list;
}

WorkspaceInfo Core::workspace(const std::string& workspace_id) const {
    std::lock_guard lock(workspaces_mutex_);
    auto found = workspaces_.find(workspace_id);
    if (found == workspaces_.end()) throw CoreError::not_found("workspace " + workspace_id);
    // Returned as a copy, which stays valid if another thread closes the workspace right after.
    return found->second;
}

std::string Core::workspace_git_root(const std::string& workspace_id) const {
    WorkspaceInfo info = workspace(workspace_id);
    // Relies on the root recorded when the workspace was opened; git is not asked again.
    if (!info.git_root) throw CoreError::invalid("workspace " + info.path + " is not a git repository");
    return *info.git_root;
}

std::vector<EngineInfo> Core::engines() const { return detect_engines(); }

AuthStatus Core::engine_auth(const Engine& engine) const { return probe_auth(engine); }

CommandResult Core::run_command(const std::string& cwd, const std::string& command, std::uint32_t timeout_secs) const {
    return commands::run_command(cwd, command, timeout_secs);
}

}  // namespace kelvaran
