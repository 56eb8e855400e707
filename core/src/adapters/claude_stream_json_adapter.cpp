/*
 * Runs one engine process for a thread: spawn writes the private files, launches and greets the
 * engine, and hands its output to a detached reader thread. That thread decodes line by line,
 * writes replies back through the adapter and delivers events to the sink. Prompts, decisions and
 * mode changes take the other way, as JSON written to the engine's input. The approvals map and
 * the session id are shared between both sides under their mutexes. The reader refers to adapter
 * and child weakly, so it does not keep them alive.
 */
#include "adapters/claude_stream_json_adapter.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "error/core_error.hpp"
#include "types/uuid.hpp"

namespace kelvaran {

namespace {

// The "claude-stdout" thread: everything it needs, owned by the thread once it runs.
struct ClaudeOutputReader {
    // Weak, so the thread does not keep a dropped adapter alive; handle locks it just while it
    // writes replies.
    std::weak_ptr<ClaudeStreamJsonAdapter> adapter;
    std::weak_ptr<EngineChild> child;
    process::FileDescriptor output;
    claude::StreamDecoder decoder;
    std::shared_ptr<CoreEventSink> sink;
    std::string thread_id;
    // Must be joined before it is destroyed, as a joinable std::thread ends the program in its
    // destructor.
    std::thread stderr_reader;
    std::shared_ptr<SharedStderrTail> stderr_tail;
    std::shared_ptr<Recording> recording;

    // The exit is reported after the output has been read and its descriptor closed. Linux allows
    // a thread name 15 characters, which "claude-stdout" fits.
    void run() {
        pthread_setname_np(pthread_self(), "claude-stdout");
        read_engine_output(output.get(), recording, *sink, thread_id,
                           [this](const std::string& line) { handle(line); });
        output.reset();
        report_engine_exit(child, recording, stderr_reader, *stderr_tail, *sink, thread_id);
    }

    // Replies are written before the events are delivered. If the adapter is gone the replies are
    // dropped, but the events still reach the sink.
    void handle(const std::string& line) {
        claude::StreamDecoder::Output decoded = decoder.decode(line);
        if (!decoded.replies.empty()) {
            if (auto owner = adapter.lock()) {
                for (const auto& reply : decoded.replies) {
                    // The try stands inside the loop, so a failed reply does not hold back the
                    // next one.
                    try {
                        owner->write_json(reply);
                    } catch (const CoreError&) {
                        // Nothing is retried; the engine goes on without the answer.
                    }
                }
            }
        }
        for (auto& event : decoded.events) deliver(*sink, thread_id, std::move(event));
    }
};

}  // namespace

// Collects what spawn has made so far. If a step throws before the adapter exists, its destructor
// releases the files and the references to the engine.
struct ClaudeStreamJsonAdapter::Parts {
    std::string thread_id;
    std::shared_ptr<CoreEventSink> sink;
    std::shared_ptr<claude::PendingApprovals> approvals;
    std::shared_ptr<claude::SessionId> session_id;
    std::shared_ptr<EngineInput> input;
    std::shared_ptr<EngineChild> child;
    std::unique_ptr<PrivateFile> mcp_config;
    std::unique_ptr<PrivateFile> system_prompt;
};

ClaudeStreamJsonAdapter::ClaudeStreamJsonAdapter(Parts parts)
    : thread_id_(std::move(parts.thread_id)), sink_(std::move(parts.sink)), approvals_(std::move(parts.approvals)),
      session_id_(std::move(parts.session_id)), input_(std::move(parts.input)), child_(std::move(parts.child)),
      mcp_config_(std::move(parts.mcp_config)), system_prompt_(std::move(parts.system_prompt)) {}

// Throws CoreError when a private file or the reader thread cannot be created, translating the
// system error.
std::shared_ptr<ClaudeStreamJsonAdapter>
ClaudeStreamJsonAdapter::spawn(const std::string& thread_id, const ThreadConfig& config, const std::string& binary_path,
                               const std::string& path_value, std::shared_ptr<CoreEventSink> sink) {
    Parts parts;
    parts.thread_id = thread_id;
    parts.sink = sink;

    // The configuration carries the chat's bearer token: it goes to the engine as a private
    // file, never on the command line.
    if (!config.mcp_http_endpoints.empty()) {
        try {
            parts.mcp_config =
                std::make_unique<PrivateFile>("mcp.json", claude::mcp_config_text(config.mcp_http_endpoints));
        } catch (const std::system_error& error) { throw CoreError::io(error.code().message()); }
    }
    if (claude::system_prompt_needs_file(config)) {
        try {
            parts.system_prompt = std::make_unique<PrivateFile>("system-prompt.md", *config.system_prompt);
        } catch (const std::system_error& error) { throw CoreError::io(error.code().message()); }
    }
    process::ProcessSpec spec;
    spec.program = binary_path;
    spec.arguments = claude::launch_arguments(
        config, new_uuid_v4(), parts.mcp_config ? std::optional(parts.mcp_config->path()) : std::nullopt,
        parts.system_prompt ? std::optional(parts.system_prompt->path()) : std::nullopt);
    spec.environment.set("PATH", path_value);
    spec.working_directory = config.cwd;
    LaunchedEngine engine = launch_engine(claude::kBinaryName, claude::kBinaryName, thread_id, std::move(spec));
    parts.input = engine.input;
    parts.child = engine.child;

    // An engine that cannot be greeted is killed with `parts` on the way out.
    parts.input->write_json(claude::control_request({{"subtype", "initialize"}}, "qv-init"));

    // Created once the greeting is written, and before the reader that needs them.
    parts.approvals = std::make_shared<claude::PendingApprovals>();
    parts.session_id = std::make_shared<claude::SessionId>();
    // Needs no lock, as no other thread knows the object yet.
    parts.session_id->value = config.resume_id;
    auto stderr_tail = std::make_shared<SharedStderrTail>();
    // These copies are taken before parts is moved into the adapter; the decoder gets them and so
    // shares the adapter's state.
    auto approvals = parts.approvals;
    auto session_id = parts.session_id;
    auto adapter = std::make_shared<ClaudeStreamJsonAdapter>(std::move(parts));

    std::thread stderr_reader =
        start_stderr_reader(std::move(engine.errors), stderr_tail, sink, claude::kBinaryName, thread_id);
    // The values follow the order of the struct's fields; adapter and engine.child turn into weak
    // pointers here.
    auto reader = std::make_unique<ClaudeOutputReader>(ClaudeOutputReader{
        adapter, engine.child, std::move(engine.output),
        claude::StreamDecoder(thread_id, std::move(approvals), std::move(session_id)), std::move(sink), thread_id,
        std::move(stderr_reader), std::move(stderr_tail), std::move(engine.recording)});
    // Gives up this function's own reference, which would otherwise keep the child alive past
    // adapter.reset() in the failure path.
    engine.child.reset();
    try {
        // The new thread takes ownership of the raw pointer, and reader lets go only after the
        // thread has started. If starting throws, reader still owns the object and the handler can
        // join its stderr_reader. release() does not touch the object, so a thread that has
        // already finished does no harm.
        std::thread([running = reader.get()] { std::unique_ptr<ClaudeOutputReader>(running)->run(); }).detach();
        reader.release();
    } catch (const std::system_error& error) {
        adapter.reset();  // kills the engine, which ends its standard error
        reader->stderr_reader.join();
        throw CoreError::io(error.code().message());
    }
    return adapter;
}

// Filled by position, so the order has to match the fields of AdapterCapabilities.
AdapterCapabilities ClaudeStreamJsonAdapter::capabilities() const {
    return {{ApprovalMode::Supervised, ApprovalMode::AcceptEdits, ApprovalMode::Auto, ApprovalMode::FullAccess},
            true,
            true,
            false,
            true,
            false,
            false};
}

// Used by the reader thread for replies as well as by the methods below.
void ClaudeStreamJsonAdapter::write_json(const nlohmann::json& value) { input_->write_json(value); }

// The id is fresh for each request and not kept, so no reply is matched to it.
void ClaudeStreamJsonAdapter::control(nlohmann::json payload) {
    write_json(claude::control_request(std::move(payload), new_uuid_v4()));
}

// The echo carries the full text with its attachment lines and is delivered before the write, so
// it appears even if the write throws.
void ClaudeStreamJsonAdapter::prompt(const std::string& text, const std::vector<std::string>& attachments, bool echo) {
    std::string full = claude::prompt_text(text, attachments);
    if (echo) deliver(*sink_, thread_id_, ThreadEvent::UserMessage{full});
    write_json(claude::user_message(full));
}

void ClaudeStreamJsonAdapter::interrupt() { control({{"subtype", "interrupt"}}); }

void ClaudeStreamJsonAdapter::set_approval_mode(ApprovalMode mode) {
    control({{"mode", claude::permission_mode(mode)}, {"subtype", "set_permission_mode"}});
}

// Taking the entry out under the lock lets one decision win: a second one for the same id gets
// not_found. The lock is released before the answer is written.
void ClaudeStreamJsonAdapter::decide(const std::string& request_id, ApprovalDecision decision) {
    std::optional<claude::PendingApproval> pending;
    {
        std::lock_guard lock(approvals_->mutex);
        pending = approvals_->map.remove(request_id);
    }
    if (!pending) throw CoreError::not_found("approval " + request_id);
    write_json(claude::permission_answer(request_id, claude::decision_behaviour(decision, *pending)));
}

// The input is closed and the child finished before the files go, since the engine was given their
// paths to read.
void ClaudeStreamJsonAdapter::close() {
    input_->close();
    child_->finish();
    if (mcp_config_) mcp_config_->remove();
    if (system_prompt_) system_prompt_->remove();
}

// Empty for a fresh session until the engine's init message reports an id.
std::optional<std::string> ClaudeStreamJsonAdapter::resume_id() const {
    std::lock_guard lock(session_id_->mutex);
    return session_id_->value;
}

}  // namespace kelvaran
