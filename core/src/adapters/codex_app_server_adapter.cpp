/*
 * Runs one Codex engine process for one thread and turns the application's calls into messages on
 * its input. Spawning launches the process, writes the opening messages and hands the engine's
 * output to a reader on a detached thread. Prompts go out as turns once the engine's thread takes
 * them and wait in a queue until then. Mode, models, engine thread, approvals and current turn
 * each have their own mutex, because callers and the reader run on different threads.
 */
#include "adapters/codex_app_server_adapter.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "adapters/codex_app_server_reader.hpp"
#include "engines/engine_table.hpp"
#include "error/core_error.hpp"

namespace kelvaran {

namespace {

using Json = nlohmann::json;

// Must name the same modes whose row in the codex mode table has "approve" for MCP tools, since
// set_approval_mode relies on it to spot a change of that setting.
bool beyond_approvals(ApprovalMode mode) { return mode == ApprovalMode::Auto || mode == ApprovalMode::FullAccess; }

}  // namespace

// Takes just the input and child handles from the engine; spawn goes on using its output, errors
// and recording. The starting mode is kept beside the current one because later turns and mode
// changes are compared with it.
CodexAppServerAdapter::CodexAppServerAdapter(std::string thread_id, const ThreadConfig& config,
                                             std::shared_ptr<CoreEventSink> sink, LaunchedEngine& engine)
    : thread_id_(std::move(thread_id)), sink_(std::move(sink)), mcp_configured_(!config.mcp_http_endpoints.empty()),
      initial_mode_(config.approval_mode), input_(engine.input), child_(engine.child),
      turn_(std::make_shared<codex::CurrentTurn>()), approval_mode_(config.approval_mode) {
    models_.selected = config.model;
}

std::shared_ptr<CodexAppServerAdapter>
CodexAppServerAdapter::spawn(const std::string& thread_id, const ThreadConfig& config, const std::string& binary_path,
                             const std::string& path_value, std::shared_ptr<CoreEventSink> sink) {
    codex::LaunchLine line = codex::launch_line(config);
    process::ProcessSpec spec;
    spec.program = binary_path;
    spec.arguments = std::move(line.arguments);
    spec.environment.set("PATH", path_value);
    for (const auto& [name, value] : line.environment) spec.environment.set(name, value);
    spec.working_directory = config.cwd;
    LaunchedEngine engine = launch_engine(executable_name(config.engine), codex::kWord, thread_id, std::move(spec));

    auto adapter = std::make_shared<CodexAppServerAdapter>(thread_id, config, sink, engine);
    std::weak_ptr<EngineChild> child = engine.child;
    // Gives up the local reference, so that it does not keep the process alive when a failure
    // below resets the adapter. The reader gets the weak pointer.
    engine.child.reset();
    auto stderr_tail = std::make_shared<SharedStderrTail>();
    std::thread stderr_reader =
        start_stderr_reader(std::move(engine.errors), stderr_tail, sink, codex::kWord, thread_id);

    // The opening messages are written in this order without waiting for answers. The reader
    // receives both ids so that it can recognise the answers.
    std::uint64_t init_id = 0;
    std::uint64_t start_id = 0;
    try {
        init_id = adapter->request("initialize", codex::initialize_params());
        adapter->write_json(codex::notification("initialized", Json::object()));
        start_id =
            adapter->request(config.resume_id ? "thread/resume" : "thread/start", codex::thread_start_params(config));
    } catch (const CoreError&) {
        adapter.reset();  // kills the engine, which ends its standard error
        // Joined after the reset, as the thread runs until standard error ends; destroying it
        // unjoined would terminate the program.
        stderr_reader.join();
        throw;
    }

    auto reader = std::make_unique<CodexOutputReader>(CodexOutputReader::Parts{
        adapter, child, adapter->turn_, std::move(engine.output), sink, thread_id, init_id, start_id,
        std::move(stderr_reader), std::move(stderr_tail), std::move(engine.recording)});
    try {
        // The new thread takes ownership through the raw pointer. The local pointer lets go only
        // after the start succeeded, so if the start throws, the reader still exists for the
        // cleanup below.
        std::thread([running = reader.get()] { std::unique_ptr<CodexOutputReader>(running)->run(); }).detach();
        reader.release();
    } catch (const std::system_error& error) {
        adapter.reset();
        // The reader owns the standard error thread by now, so the join goes through it.
        reader->join_stderr_reader();
        throw CoreError::io(error.code().message());
    }
    return adapter;
}

AdapterCapabilities CodexAppServerAdapter::capabilities() const {
    return {{ApprovalMode::Supervised, ApprovalMode::AcceptEdits, ApprovalMode::Auto, ApprovalMode::FullAccess},
            true,
            true,
            true,
            true,
            false,
            false};
}

void CodexAppServerAdapter::write_json(const Json& value) { input_->write_json(value); }

// The id is drawn atomically, so concurrent callers get different ones, and returned for matching
// the answer.
std::uint64_t CodexAppServerAdapter::request(const std::string& method, Json params) {
    std::uint64_t id = next_id_.fetch_add(1);
    write_json(codex::request(id, method, std::move(params)));
    return id;
}

// The caller must hold engine_thread_mutex_, because turn_requests is changed here. The mode and
// model locks are taken inside it, one after the other, so code holding either of them must not
// wait for engine_thread_mutex_.
void CodexAppServerAdapter::send_turn(const std::string& codex_thread_id, const std::string& text,
                                      const std::vector<std::string>& attachments) {
    codex::TurnSettings settings;
    settings.initial_mode = initial_mode_;
    {
        std::lock_guard lock(mode_mutex_);
        settings.mode = approval_mode_;
    }
    {
        std::lock_guard lock(models_mutex_);
        settings.model = models_.selected;
    }
    engine_thread_.turn_requests.insert(
        request("turn/start", codex::turn_params(codex_thread_id, text, attachments, settings)));
}

void CodexAppServerAdapter::prompt(const std::string& text, const std::vector<std::string>& attachments, bool echo) {
    // A prompt the engine will never take is refused before it shows in the transcript.
    auto refuse_after_failed_start = [this] {
        if (engine_thread_.failed) throw CoreError::invalid("codex thread failed to start");
    };
    {
        // Released before the echo so that the sink is not called under the lock. The start may
        // fail in that gap, hence the second check.
        std::lock_guard lock(engine_thread_mutex_);
        refuse_after_failed_start();
    }
    if (echo) deliver(*sink_, thread_id_, ThreadEvent::UserMessage{text});
    std::lock_guard lock(engine_thread_mutex_);
    refuse_after_failed_start();
    if (engine_thread_.taking_turns) {
        // Relies on the id being set whenever taking_turns is true.
        send_turn(*engine_thread_.id, text, attachments);
    } else {
        // The entry holds no model or mode, since send_turn reads those when it runs.
        engine_thread_.queued.push_back({text, attachments});
    }
}

// Needs both a started thread and a running turn. Each id is copied under its own lock, and
// neither lock is held during the write.
void CodexAppServerAdapter::interrupt() {
    std::optional<std::string> codex_thread_id = resume_id();
    if (!codex_thread_id) throw CoreError::invalid("codex thread not started yet");
    std::optional<std::string> turn_id;
    {
        std::lock_guard lock(turn_->mutex);
        turn_id = turn_->id;
    }
    if (!turn_id) throw CoreError::invalid("no turn running");
    request("turn/interrupt", {{"threadId", *codex_thread_id}, {"turnId", *turn_id}});
}

// With MCP endpoints, a thread started as Supervised may move to AcceptEdits, as both use "auto",
// but not to Auto, which needs "approve". The new mode reaches the engine with the next turn.
void CodexAppServerAdapter::set_approval_mode(ApprovalMode mode) {
    std::lock_guard lock(mode_mutex_);
    // The MCP servers' tool approval was fixed on the command line at launch.
    if (mcp_configured_ && beyond_approvals(mode) != beyond_approvals(initial_mode_))
        throw CoreError::invalid("Restart this Codex thread to change MCP tool approval mode");
    approval_mode_ = mode;
}

// Nothing is sent here; the choice goes out with the next turn. A refused model leaves the earlier
// selection in place.
void CodexAppServerAdapter::set_model(const std::string& model) {
    std::lock_guard lock(models_mutex_);
    if (!models_.catalogue) throw CoreError::invalid("Agent did not advertise models");
    for (const auto& listed : *models_.catalogue) {
        if (listed.id == model) {
            models_.selected = model;
            return;
        }
    }
    throw CoreError::invalid("Model is not in the agent's available list");
}

// The lock is held to the end, so two decisions cannot both answer one request.
void CodexAppServerAdapter::decide(const std::string& request_id, ApprovalDecision decision) {
    std::lock_guard lock(approvals_mutex_);
    const codex::PendingApproval* pending = approvals_.find(request_id);
    if (pending == nullptr) throw CoreError::not_found("approval " + request_id);
    Json result = pending->response(decision);
    Json id;
    try {
        // The request id is the engine's id as JSON text; parsing restores its type, so 7 becomes
        // a number and "7" in quotation marks a text.
        id = Json::parse(request_id);
    } catch (const Json::parse_error& error) { throw CoreError::invalid(error.what()); }
    write_json(codex::result_answer(id, std::move(result)));
    // Removed only after the write, so a failed write leaves the approval pending.
    approvals_.remove(request_id);
}

void CodexAppServerAdapter::close() {
    input_->close();
    child_->finish();
}

// Empty until the engine's thread has an id. Takes the lock itself, which is why prompt, already
// holding it, reads the member directly.
std::optional<std::string> CodexAppServerAdapter::resume_id() const {
    std::lock_guard lock(engine_thread_mutex_);
    return engine_thread_.id;
}

}  // namespace kelvaran
