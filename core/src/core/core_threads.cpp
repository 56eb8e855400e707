// The Core's agent threads: starting, listing, closing, switching the model and answering
// approval requests. No Core lock is held while an adapter runs.
#include <algorithm>

#include "adapters/acp.hpp"
#include "adapters/claude_stream_json_adapter.hpp"
#include "adapters/codex_app_server_adapter.hpp"
#include "core/core.hpp"
#include "core/routing_sink.hpp"
#include "engines/discovery.hpp"
#include "engines/engine_table.hpp"
#include "error/core_error.hpp"
#include "thread/agent_thread.hpp"
#include "types/uuid.hpp"

namespace kelvaran {

std::shared_ptr<AgentThread> Core::start_thread(ThreadConfig config) {
    WorkspaceInfo workspace_info = workspace(config.workspace_id);
    std::shared_ptr<CoreEventSink> application_sink;
    {
        // Only the pointer is copied under the lock. The shared copy keeps the sink alive for this
        // thread even if another one is subscribed meanwhile.
        std::shared_lock lock(sink_mutex_);
        application_sink = sink_;
    }
    // Checked before the engine search, so a start without a sink costs no shell run and launches
    // no process.
    if (!application_sink) throw CoreError::invalid("call subscribe() before start_thread()");

    std::string binary = executable_name(config.engine);
    // One login-shell run per start: a slow profile is paid once, and the engine runs on the PATH it was found on.
    std::string path_value = engine_search_path();
    auto engines = detect_engines(path_value);
    auto row = std::find_if(engines.begin(), engines.end(),
                            [&](const EngineInfo& info) { return info.engine == config.engine; });
    if (row == engines.end()) throw CoreError::engine_unavailable(binary);

    std::string thread_id = new_uuid_v4();
    // Built before the adapter, which takes it as its sink and may report events as soon as it is
    // spawned. The persist key is copied out of config here, since config is moved into the thread
    // further down.
    auto routing = std::make_shared<RoutingSink>(binary, workspace_info.path, config.persist_key, application_sink,
                                                 approvals_, history_);
    std::shared_ptr<ThreadAdapter> adapter;
    // The protocol of the detected row, not the engine value itself, picks the adapter. An engine
    // without a lane throws here, before any adapter is spawned.
    switch (row->thread_protocol) {
        case LaneProtocol::ClaudeStreamJson:
            adapter = ClaudeStreamJsonAdapter::spawn(thread_id, config, row->binary_path, path_value, routing);
            break;
        case LaneProtocol::CodexAppServer:
            adapter = CodexAppServerAdapter::spawn(thread_id, config, row->binary_path, path_value, routing);
            break;
        case LaneProtocol::Acp:
            adapter = AcpAdapter::spawn(thread_id, config, row->binary_path, path_value, routing);
            break;
        case LaneProtocol::None: throw CoreError::invalid(binary + " has no thread lane");
    }

    // config can be moved only now: each adapter above reads it while spawning.
    auto thread = std::make_shared<AgentThread>(thread_id, std::move(config), std::move(adapter));
    std::lock_guard lock(threads_mutex_);
    // Registered last, so a spawn that throws leaves no entry behind. The sink is kept beside the
    // thread because close_thread has to shut its gate.
    threads_.insert_or_assign(thread_id, RegisteredThread{thread, routing});
    return thread;
}

// Returns a snapshot. The shared pointers stay valid after the lock is released, even for a thread
// that is closed in the meantime.
std::vector<std::shared_ptr<AgentThread>> Core::threads() const {
    std::lock_guard lock(threads_mutex_);
    std::vector<std::shared_ptr<AgentThread>> all;
    all.reserve(threads_.size());
    for (const auto& [id, registered] : threads_) all.push_back(registered.thread);
    return all;
}

void Core::close_thread(const std::string& thread_id) {
    RegisteredThread registered;
    {
        std::lock_guard lock(threads_mutex_);
        auto found = threads_.find(thread_id);
        if (found == threads_.end()) throw CoreError::not_found("thread " + thread_id);
        // Taken out of the map before the shutdown begins, so a second close, a model switch or a
        // decision arriving meanwhile gets not_found.
        registered = std::move(found->second);
        threads_.erase(found);
    }
    // Silenced first, so nothing the engine says while it shuts down reaches the application.
    registered.sink->close_gate();
    {
        // Must follow close_gate: once the gate is shut the sink adds no more routes, so this
        // sweep catches all that the thread left open.
        std::lock_guard lock(approvals_->mutex);
        std::erase_if(approvals_->routes, [&](const auto& entry) { return entry.second.thread_id == thread_id; });
    }
    registered.thread->close();
}

void Core::set_thread_model(const std::string& thread_id, const std::string& model) {
    std::shared_ptr<AgentThread> thread;
    {
        std::lock_guard lock(threads_mutex_);
        auto found = threads_.find(thread_id);
        if (found == threads_.end()) throw CoreError::not_found("thread " + thread_id);
        thread = found->second.thread;
    }
    // Called without the lock; the local shared pointer keeps the thread alive if it is closed at
    // the same moment.
    thread->adapter()->set_model(model);
}

void Core::decide(const std::string& approval_id, ApprovalDecision decision) {
    ApprovalRoute route;
    {
        std::lock_guard lock(approvals_->mutex);
        auto found = approvals_->routes.find(approval_id);
        if (found == approvals_->routes.end()) throw CoreError::not_found("approval " + approval_id);
        // The route is used up before the answer is delivered, so an approval can be answered once
        // and a second decide throws not_found. This lock is released before threads_mutex_ is
        // taken, so the two are not held together.
        route = std::move(found->second);
        approvals_->routes.erase(found);
    }
    std::shared_ptr<AgentThread> thread;
    {
        std::lock_guard lock(threads_mutex_);
        auto found = threads_.find(route.thread_id);
        if (found == threads_.end()) throw CoreError::not_found("thread " + route.thread_id);
        thread = found->second.thread;
    }
    // The adapter gets the engine's own id back: approval "t1:7" becomes request "7" on thread
    // "t1".
    thread->adapter()->decide(route.request_id, decision);
}

}  // namespace kelvaran
