#include "adapters/claude_stream_json_adapter.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "adapters/engine_pipes.hpp"
#include "adapters/stderr_tail.hpp"
#include "error/core_error.hpp"
#include "types/utf8.hpp"
#include "types/uuid.hpp"

namespace kelvaran {

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kCloseGrace = 1500ms;

// The "claude-stdout" thread: everything it needs, owned by the thread once it runs.
struct OutputReader {
    std::weak_ptr<ClaudeStreamJsonAdapter> adapter;
    process::FileDescriptor output;
    claude::StreamDecoder decoder;
    std::shared_ptr<CoreEventSink> sink;
    std::string thread_id;
    std::thread stderr_reader;
    std::shared_ptr<SharedStderrTail> stderr_tail;
    std::shared_ptr<Recording> recording;

    void run() {
        pthread_setname_np(pthread_self(), "claude-stdout");
        LineReader lines(output.get());
        std::string raw;
        while (lines.next(raw) == LineReader::Result::Line) {
            // One bad byte must not end the chat: it becomes U+FFFD and the reading goes on.
            if (!utf8::is_valid(raw)) raw = utf8::decode_lossy(raw);
            handle(raw);
        }
        output.reset();

        std::int32_t code = wait_for_exit_code(adapter);
        recording::exit(recording, code);
        stderr_reader.join();
        std::lock_guard lock(stderr_tail->mutex);
        deliver(*sink, thread_id, ThreadEvent::Exited{code, stderr_tail->tail.text()});
    }

    void handle(const std::string& line) {
        try {
            recording::line(recording, "in", line);
        } catch (const RecordingError& error) {
            deliver(*sink, thread_id, ThreadEvent::Error{std::string("Wire recording failed: ") + error.what()});
        }
        claude::StreamDecoder::Output decoded;
        try {
            decoded = decoder.decode(line);
        } catch (const std::exception&) {
            return;  // a line that cannot be handled is dropped like one that does not parse
        }
        if (!decoded.replies.empty()) {
            if (auto owner = adapter.lock()) {
                for (const auto& reply : decoded.replies) {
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

struct ClaudeStreamJsonAdapter::Parts {
    std::string thread_id;
    std::shared_ptr<CoreEventSink> sink;
    std::shared_ptr<claude::PendingApprovals> approvals;
    std::shared_ptr<claude::SessionId> session_id;
    std::shared_ptr<Recording> recording;
    process::FileDescriptor stdin_pipe;
    std::unique_ptr<process::ChildProcess> child;
    std::unique_ptr<PrivateFile> mcp_config;
};

ClaudeStreamJsonAdapter::ClaudeStreamJsonAdapter(Parts parts)
    : thread_id_(std::move(parts.thread_id)),
      sink_(std::move(parts.sink)),
      approvals_(std::move(parts.approvals)),
      session_id_(std::move(parts.session_id)),
      recording_(std::move(parts.recording)),
      stdin_(std::move(parts.stdin_pipe)),
      child_(std::move(parts.child)),
      mcp_config_(std::move(parts.mcp_config)) {}

std::shared_ptr<ClaudeStreamJsonAdapter> ClaudeStreamJsonAdapter::spawn(const std::string& thread_id,
                                                                        const ThreadConfig& config,
                                                                        const std::string& binary_path,
                                                                        const std::string& path_value,
                                                                        std::shared_ptr<CoreEventSink> sink) {
    Parts parts;
    parts.thread_id = thread_id;
    parts.sink = sink;

    // The configuration carries the chat's bearer token: it goes to the engine as a private
    // file, never on the command line.
    if (!config.mcp_http_endpoints.empty()) {
        try {
            parts.mcp_config = std::make_unique<PrivateFile>("mcp.json", claude::mcp_config_text(config.mcp_http_endpoints));
        } catch (const std::system_error& error) {
            throw CoreError::io(error.code().message());
        }
    }
    process::ProcessSpec spec;
    spec.program = binary_path;
    spec.arguments = claude::launch_arguments(config, new_uuid_v4(),
                                              parts.mcp_config ? std::optional(parts.mcp_config->path()) : std::nullopt);
    spec.environment.set("PATH", path_value);
    spec.working_directory = config.cwd;
    spec.stdin_stream = process::Stream::Pipe;
    spec.stdout_stream = process::Stream::Pipe;
    spec.stderr_stream = process::Stream::Pipe;
    spec.own_process_group = true;

    std::vector<std::string> argv = {binary_path};
    argv.insert(argv.end(), spec.arguments.begin(), spec.arguments.end());
    try {
        parts.recording = recording::start(claude::kBinaryName, thread_id, argv, spec.working_directory);
    } catch (const RecordingError& error) {
        throw CoreError::io(error.what());
    }

    try {
        parts.child = std::make_unique<process::ChildProcess>(process::ChildProcess::spawn(spec));
    } catch (const std::system_error& error) {
        throw CoreError::io(std::string("spawn ") + claude::kBinaryName + ": " + error.code().message());
    }
    parts.stdin_pipe = std::move(parts.child->stdin_pipe());
    process::FileDescriptor output = parts.child->take_stdout();
    process::FileDescriptor errors = parts.child->take_stderr();

    // An engine that cannot be greeted is killed and reaped with `parts` on the way out.
    std::string handshake = claude::wire_text(claude::control_request({{"subtype", "initialize"}}, "qv-init"));
    write_recorded_line(parts.stdin_pipe.get(), parts.recording, handshake);

    parts.approvals = std::make_shared<claude::PendingApprovals>();
    parts.session_id = std::make_shared<claude::SessionId>();
    parts.session_id->value = config.resume_id;
    auto stderr_tail = std::make_shared<SharedStderrTail>();
    auto approvals = parts.approvals;
    auto session_id = parts.session_id;
    auto recording = parts.recording;
    auto adapter = std::make_shared<ClaudeStreamJsonAdapter>(std::move(parts));

    std::thread stderr_reader;
    try {
        stderr_reader = std::thread([errors = std::move(errors), stderr_tail, sink, thread_id] {
            pthread_setname_np(pthread_self(), "claude-stderr");
            forward_stderr(errors.get(), *stderr_tail, *sink, claude::kBinaryName, thread_id);
        });
    } catch (const std::system_error& error) {
        throw CoreError::io(error.code().message());
    }

    auto reader = std::make_unique<OutputReader>(OutputReader{
        adapter, std::move(output), claude::StreamDecoder(thread_id, std::move(approvals), std::move(session_id)),
        std::move(sink), thread_id, std::move(stderr_reader), std::move(stderr_tail), std::move(recording)});
    try {
        std::thread([running = reader.get()] { std::unique_ptr<OutputReader>(running)->run(); }).detach();
        reader.release();
    } catch (const std::system_error& error) {
        adapter.reset();  // kills the engine, which ends its standard error
        reader->stderr_reader.join();
        throw CoreError::io(error.code().message());
    }
    return adapter;
}

ClaudeStreamJsonAdapter::~ClaudeStreamJsonAdapter() { kill_held_child(child_mutex_, child_); }

AdapterCapabilities ClaudeStreamJsonAdapter::capabilities() const {
    return {{ApprovalMode::Supervised, ApprovalMode::AcceptEdits, ApprovalMode::Auto, ApprovalMode::FullAccess},
            true, true, false, true, false, false};
}

void ClaudeStreamJsonAdapter::write_json(const Json& value) {
    std::lock_guard lock(stdin_mutex_);
    if (!stdin_) throw CoreError::invalid("thread closed");
    write_recorded_line(stdin_.get(), recording_, claude::wire_text(value));
}

void ClaudeStreamJsonAdapter::control(Json payload) { write_json(claude::control_request(std::move(payload), new_uuid_v4())); }

void ClaudeStreamJsonAdapter::prompt(const std::string& text, const std::vector<std::string>& attachments, bool echo) {
    std::string full = claude::prompt_text(text, attachments);
    if (echo) deliver(*sink_, thread_id_, ThreadEvent::UserMessage{full});
    write_json(claude::user_message(full));
}

void ClaudeStreamJsonAdapter::interrupt() { control({{"subtype", "interrupt"}}); }

void ClaudeStreamJsonAdapter::set_approval_mode(ApprovalMode mode) {
    control({{"mode", claude::permission_mode(mode)}, {"subtype", "set_permission_mode"}});
}

void ClaudeStreamJsonAdapter::decide(const std::string& request_id, ApprovalDecision decision) {
    std::optional<claude::PendingApproval> pending;
    {
        std::lock_guard lock(approvals_->mutex);
        pending = approvals_->map.remove(request_id);
    }
    if (!pending) throw CoreError::not_found("approval " + request_id);
    write_json(claude::permission_answer(request_id, claude::decision_behaviour(decision, *pending)));
}

void ClaudeStreamJsonAdapter::close() {
    {
        std::lock_guard lock(stdin_mutex_);
        stdin_.reset();
    }
    std::lock_guard lock(child_mutex_);
    if (child_) {
        std::this_thread::sleep_for(kCloseGrace);
        try {
            child_->try_wait();
        } catch (const process::WaitError&) {
            // Killed below all the same.
        }
        // The whole process group goes, so no helper the engine started outlives the thread;
        // an engine that already ended keeps the exit status it ended with.
        child_->kill();
    }
    if (mcp_config_) mcp_config_->remove();
}

std::optional<std::string> ClaudeStreamJsonAdapter::resume_id() const {
    std::lock_guard lock(session_id_->mutex);
    return session_id_->value;
}

std::optional<std::int32_t> ClaudeStreamJsonAdapter::exit_code_if_ended() {
    std::lock_guard lock(child_mutex_);
    return kelvaran::exit_code_if_ended(child_.get());
}

}  // namespace kelvaran
