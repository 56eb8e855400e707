/*
 * Runs one agent process as a chat thread, speaking JSON-RPC in lines over its standard streams.
 * Spawning starts the child, writes "initialize" and gives the output pipe to a detached reader
 * thread, which walks the handshake through an optional "authenticate" to a session request and
 * turns later messages into thread events. Callers write to the agent through the adapter, while
 * the session id, approvals, tool calls and open prompts sit in a shared block with one mutex per
 * cell. Prompts that come before the session, or during an unanswered model selection, wait in a
 * queue. The reader holds the adapter weakly, so the adapter can be destroyed, and the child
 * killed with it, while the reader still runs.
 */
#include "adapters/acp.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "adapters/engine_pipes.hpp"
#include "adapters/stderr_tail.hpp"
#include "engines/engine_table.hpp"
#include "error/core_error.hpp"
#include "types/outside_json.hpp"
#include "types/utf8.hpp"

namespace kelvaran {

namespace {

using Json = nlohmann::json;

using acp::member_of;
using acp::text_at;

std::string error_message(const Json& error, const char* fallback) {
    const std::string* message = text_at(error, {"message"});
    return message ? *message : fallback;
}

// A request id of ours: a non-negative integer; anything else is 0, which no request has.
std::uint64_t response_id(const Json& id) {
    if (id.is_number_unsigned()) return id.get<std::uint64_t>();
    // The JSON parser stores non-negative integers as unsigned, so this takes values built from a
    // signed number; -3 or a string id ends as 0.
    if (id.is_number_integer() && id.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(id.get<std::int64_t>());
    // The adapter's id counter starts at 1, so 0 matches none of its requests.
    return 0;
}

// Ends the turn in the chat when queued prompts are discarded after a failed model selection. The
// usage is zero because those prompts never reached the agent.
const ThreadEvent::TurnCompleted kCancelledTurn{StopReason::Cancelled, Usage{0, 0}};

// The "acp-stdout" thread: everything it needs, owned by the thread once it runs. It drives
// the handshake, maps the agent's messages to thread events and answers its requests.
struct OutputReader {
    // Weak, because the thread reads until the child's output ends: a strong pointer would keep
    // alive the very adapter whose destructor kills the child.
    std::weak_ptr<AcpAdapter> adapter;
    process::FileDescriptor output;
    std::shared_ptr<acp::Shared> shared;
    std::shared_ptr<CoreEventSink> sink;
    std::string thread_id;
    std::string cwd;
    std::vector<std::string> endpoints;
    std::optional<std::string> resume_id;
    std::optional<std::string> model;
    std::thread stderr_reader;
    std::shared_ptr<SharedStderrTail> stderr_tail;
    std::shared_ptr<Recording> recording;
    std::uint64_t initialize_id = 0;

    // The latest running total the agent gave in a "usage_update"; end_turn turns it into a figure
    // per turn.
    std::uint64_t last_used = 0;
    // The running figure already reported with a turn, so each turn's row holds only its own part.
    std::uint64_t reported_used = 0;
    // Worked out once from the answer to "initialize" and kept, since the session request may be
    // sent again after a sign-in or a failed resume.
    Json mcp_servers = Json::array();
    Json auth_methods;
    // Set once "authenticate" has been written; its presence also bars a second sign-in.
    std::optional<std::uint64_t> authenticate_id;
    // The latest session request only. A sign-in or a fallback overwrites it, so an answer to an
    // earlier one no longer counts as the session's.
    std::optional<std::uint64_t> session_request;
    // Once true, the resume id is no longer used: sessions are opened with "session/new" and their
    // answer must name its session.
    bool fallback_done = false;
    bool session_opened = false;

    void emit(ThreadEvent event) { deliver(*sink, thread_id, std::move(event)); }

    void diagnostic(DiagLevel level, const std::string& text) {
        try {
            sink->on_event(CoreEvent::Diagnostic{level, "[acp " + thread_id + "] " + text});
        } catch (...) {
            // A sink that broke its contract loses this diagnostic; the reading goes on.
        }
    }

    // Reads until the output gives no further line, then winds down in a fixed order, with the
    // exit event last so that nothing from this thread follows it.
    void run() {
        pthread_setname_np(pthread_self(), "acp-stdout");
        LineReader lines(output.get());
        std::string raw;
        while (lines.next(raw) == LineReader::Result::Line) {
            // One bad byte must not end the chat: it becomes U+FFFD and the reading goes on.
            if (!utf8::is_valid(raw)) raw = utf8::decode_lossy(raw);
            try {
                handle(raw);
            } catch (const std::exception&) {
                // A message that cannot be handled is dropped like one that does not parse.
            }
        }
        // Closed before the wait for the exit, so a child that still writes meets a closed pipe
        // instead of blocking on a full one.
        output.reset();

        std::int32_t code = wait_for_exit_code(adapter);
        recording::exit(recording, code);
        // Prompts queued for a session that never opened would wait for ever; this drops them and
        // makes later ones fail.
        if (!session_opened) {
            if (auto owner = adapter.lock()) owner->fail_start();
        }
        // The standard error thread must have finished before the tail is read, or the exit event
        // could miss the agent's last words.
        stderr_reader.join();
        emit(ThreadEvent::Exited{code, tail_text()});
    }

    std::string tail_text() {
        // fail_handshake calls this while the standard error thread may still be adding to the
        // tail.
        std::lock_guard lock(stderr_tail->mutex);
        return stderr_tail->tail.text();
    }

    // The two members sort a message: a method without an id is a notification, a method with an
    // id is a request from the agent, and an id alone answers one of ours. A message with neither
    // is ignored.
    void handle(const std::string& line) {
        try {
            // A failed recording is reported, but the message is still handled.
            recording::line(recording, "in", line);
        } catch (const RecordingError& error) {
            emit(ThreadEvent::Error{std::string("Wire recording failed: ") + error.what()});
        }
        // Checked on the raw text, before a parse would build the nested value.
        if (nests_deeper_than(line)) return skipped_line(line);
        Json message = parse_outside_json(line);
        // A JSON-RPC batch is an array, so it is dropped here too.
        if (!message.is_object()) return;
        const std::string* method = text_at(message, {"method"});
        const Json* id = member_of(message, "id");
        if (method != nullptr && id == nullptr) {
            if (*method == "session/update") {
                const Json* params = member_of(message, "params");
                if (const Json* update = params ? member_of(*params, "update") : nullptr) session_update(*update);
            }
        } else if (method != nullptr) {
            agent_request(*method, *id, message);
        } else if (id != nullptr) {
            response(response_id(*id), message);
        }
    }

    // A line nested past the bound: said, and what it ended or asked for is answered.
    void skipped_line(std::string_view line) {
        const std::optional<Json> shallow = shallow_members(line);
        const std::string* method = shallow ? text_at(*shallow, {"method"}) : nullptr;
        const Json* id = shallow ? member_of(*shallow, "id") : nullptr;
        // An answer to one of ours fails as an error answer does, which says why.
        if (id && !method) return response(response_id(*id), Json{{"error", {{"message", kSkippedDeepLine}}}});
        // What remains is a notification, a request from the agent or a line whose members could
        // not be read. Only a request, having both method and id, is owed an answer; without one
        // the agent would go on waiting.
        emit(ThreadEvent::Error{kSkippedDeepLine});
        if (!method || !id) return;
        if (auto owner = adapter.lock())
            write(*owner, *method == "session/request_permission" ? acp::permission_answer(*id, std::nullopt)
                                                                  : acp::unsupported_answer(*id, *method));
    }

    // Text, plan and tool calls go out as events at once, usage is only noted for the end of the
    // turn, and configuration goes to the adapter. Other kinds are ignored.
    void session_update(const Json& update) {
        const std::string* kind = text_at(update, {"sessionUpdate"});
        if (kind == nullptr) return;
        if (*kind == "agent_message_chunk" || *kind == "agent_thought_chunk") {
            const std::string* text = text_at(update, {"content", "text"});
            // A chunk whose content carries no text has nothing to show and is skipped.
            if (text == nullptr) return;
            if (*kind == "agent_message_chunk") {
                emit(ThreadEvent::MessageDelta{*text});
            } else {
                emit(ThreadEvent::ThoughtDelta{*text});
            }
        } else if (*kind == "plan") {
            emit(ThreadEvent::PlanUpdated{acp::plan_entries(update)});
        } else if (*kind == "tool_call") {
            ToolCall call = acp::new_tool_call(update);
            // Stored before the event takes the call by move; later updates and permission
            // requests with the same id build on the stored copy.
            store(call);
            emit(ThreadEvent::ToolCallStarted{std::move(call)});
        } else if (*kind == "tool_call_update") {
            const std::string* id = text_at(update, {"toolCallId"});
            std::string key = id ? *id : std::string();
            // The call may not be held, for instance when the agent never announced it, so the
            // merge below must accept a null base.
            std::optional<ToolCall> base = stored(key);
            ToolCall call = acp::updated_tool_call(base ? &*base : nullptr, key, update);
            store(call);
            emit(ThreadEvent::ToolCallUpdated{std::move(call)});
        } else if (*kind == "usage_update") {
            const Json* used = member_of(update, "used");
            // Tested here although response_id also checks the number: its 0 for a bad value would
            // wipe the running total, while skipping the update keeps the last good one.
            if (used && (used->is_number_unsigned() || (used->is_number_integer() && used->get<std::int64_t>() >= 0)))
                last_used = response_id(*used);
        } else if (*kind == "config_option_update") {
            if (auto owner = adapter.lock()) owner->update_models(update);
        }
    }

    std::optional<ToolCall> stored(const std::string& key) {
        // Returns a copy, because a pointer into the map is good only while the lock is held.
        std::lock_guard lock(shared->tool_calls_mutex);
        ToolCall* call = shared->tool_calls.find(key);
        return call ? std::optional(*call) : std::nullopt;
    }

    void store(const ToolCall& call) {
        std::lock_guard lock(shared->tool_calls_mutex);
        shared->tool_calls.insert(call.id, call);
    }

    // Permission is the only request served. Any other is answered as unsupported, so that the
    // agent does not wait for a reply.
    void agent_request(const std::string& method, const Json& id, const Json& message) {
        if (method == "session/request_permission") {
            permission_request(id, message);
            return;
        }
        if (auto owner = adapter.lock()) write(*owner, acp::unsupported_answer(id, method));
    }

    static void write(AcpAdapter& owner, const Json& value) {
        try {
            owner.write_json(value);
        } catch (const CoreError&) {
            // The agent goes on without the answer; nothing is retried.
        }
    }

    // Answers at once when the approval mode covers this kind of call. Otherwise the options are
    // held under the request's key until decide or interrupt takes them, and the user is asked.
    void permission_request(const Json& id, const Json& message) {
        // Static, because call_value is a reference and needs something lasting to refer to when
        // the request names no tool call.
        static const Json kNone = Json::object();
        const Json* params = member_of(message, "params");
        const Json* tool_call = params ? member_of(*params, "toolCall") : nullptr;
        const Json& call_value = tool_call ? *tool_call : kNone;
        const std::string* call_id = text_at(call_value, {"toolCallId"});
        std::optional<ToolCall> base = stored(call_id ? *call_id : std::string());
        ToolCall call = acp::permission_tool_call(base ? &*base : nullptr, call_value);
        acp::PermissionOptions options = acp::permission_options(params ? member_of(*params, "options") : nullptr);
        // The user's decision comes back with a string, so the id is kept in text form;
        // request_id_from_key turns it back for the answer.
        std::string key = acp::approval_key(id);

        ApprovalMode mode;
        {
            // Copied out, so the lock is not held while an answer is written.
            std::lock_guard lock(shared->approval_mode_mutex);
            mode = shared->approval_mode;
        }
        auto owner = adapter.lock();
        if (auto preference = acp::automatic_preference(mode, call.kind); preference && owner) {
            write(*owner, acp::permission_answer(id, acp::choose_option(options, *preference)));
            return;
        }
        bool held = false;
        {
            std::lock_guard lock(shared->permissions_mutex);
            // At the limit of 64 a key already held still passes, as it adds no entry, while a new
            // 65th request is refused below.
            if (shared->pending_permissions.contains(key) ||
                shared->pending_permissions.size() < acp::kMaxPendingPermissions) {
                shared->pending_permissions.insert(key, std::move(options));
                held = true;
            }
        }
        // The event goes out only after the options are held, since decide throws for a key it
        // does not find, and after the lock is released, so a decision made from within the sink
        // does not block on it.
        if (held) {
            emit(ThreadEvent::ApprovalRequested{ApprovalRequest{key, thread_id, std::move(call), std::nullopt}});
            return;
        }
        if (owner) write(*owner, acp::permission_answer(id, std::nullopt));
        emit(ThreadEvent::Error{"Too many pending approvals; new request cancelled."});
    }

    // An error to one of these requests leaves no way to a session. Refusals that a sign-in or a
    // fresh session can mend are dealt with before response asks this.
    bool answers_handshake(std::uint64_t id) const {
        return id == initialize_id || (authenticate_id && id == *authenticate_id) ||
               (session_request && id == *session_request);
    }

    // Whether the answer is to a prompt; it is forgotten, with the user's stop once none is left.
    bool answers_prompt(std::uint64_t id, bool& stopped) {
        std::lock_guard lock(shared->turns_mutex);
        if (shared->prompt_requests.erase(id) == 0) return false;
        stopped = shared->cancel_requested;
        // With prompts 5 and 6 open and a stop requested, the answer to 5 reads the stop and
        // leaves it set; the answer to 6 reads it too, empties the set and clears it, so prompt 7
        // starts unstopped.
        if (shared->prompt_requests.empty()) shared->cancel_requested = false;
        return true;
    }

    void end_turn(StopReason reason) {
        {
            std::lock_guard lock(shared->tool_calls_mutex);
            shared->tool_calls.retain_completed();
        }
        // With 1000 reported and a running total of 1500 the turn counts 500; at 1800 the next
        // counts 300. Should the total fall, say to 200, the turn counts 0 instead of wrapping
        // round, and later turns count from 200.
        std::uint64_t turn_used = last_used >= reported_used ? last_used - reported_used : 0;
        reported_used = last_used;
        emit(ThreadEvent::TurnCompleted{reason, Usage{turn_used, 0}});
    }

    // The start is marked failed before the event goes out, so a prompt sent in reply to it is
    // refused. The code is -1 because no exit status has been read.
    void fail_handshake(const std::shared_ptr<AcpAdapter>& owner) {
        if (owner) owner->fail_start();
        emit(ThreadEvent::Exited{-1, tail_text()});
    }

    // Matches an answer to its request by id. The model selection gets the first look, then errors
    // are handled, then results by handshake step or prompt. A result with an unknown id is
    // ignored, while an error is still reported.
    void response(std::uint64_t id, const Json& message) {
        auto owner = adapter.lock();
        if (owner && owner->model_selection_response(id, message)) return;
        bool stopped = false;
        // Done before the error branch, because a refused prompt must leave the set of open
        // prompts as well.
        bool prompt_answer = answers_prompt(id, stopped);
        bool session_answer = session_request && id == *session_request;
        if (const Json* error = member_of(message, "error")) {
            // Sign-in comes before the fallback, since it keeps the resume id and lets
            // "session/load" be tried again. A second refusal finds authenticate returning false
            // and moves on to a fresh session or to the error.
            if (session_answer && acp::authentication_required(*error) && authenticate(owner)) return;
            if (session_answer && resume_id && !fallback_done) {
                fall_back(owner, error_message(*error, "acp error"));
                return;
            }
            emit(ThreadEvent::Error{error_message(*error, "acp error")});
            // No answer with a stop reason follows a refused prompt; without this the chat stays running.
            if (prompt_answer) end_turn(StopReason::Error);
            if (answers_handshake(id)) fail_handshake(owner);
            return;
        }
        const Json* found = member_of(message, "result");
        // A missing result is treated as null, so an answer without one still moves its step
        // forward or ends its turn.
        const Json result = found ? *found : Json(nullptr);
        if (id == initialize_id) {
            initialized(owner, result);
        } else if (authenticate_id && id == *authenticate_id) {
            // Sends the session request anew, with the same choice between loading and creating.
            if (owner) open_session(*owner);
        } else if (session_answer) {
            session_opened_with(owner, result);
        } else if (prompt_answer) {
            end_turn(stopped ? StopReason::Cancelled : acp::stop_reason_from(member_of(result, "stopReason")));
        }
    }

    // Signs in once, after the agent refused the session for want of it, and only with a
    // method that asks the user nothing: an interactive one would take over the protocol's
    // own output and never answer.
    bool authenticate(const std::shared_ptr<AcpAdapter>& owner) {
        // Returning false lets response go on to the fallback or the error report. The id is
        // assigned only if the write succeeded, because request throws before giving one back.
        if (authenticate_id || !owner) return false;
        const std::string* method = acp::unattended_auth_method(&auth_methods);
        if (method == nullptr) return false;
        try {
            authenticate_id = owner->request("authenticate", {{"methodId", *method}});
        } catch (const CoreError&) { return false; }
        return true;
    }

    void initialized(const std::shared_ptr<AcpAdapter>& owner, const Json& result) {
        const Json* capabilities = member_of(result, "agentCapabilities");
        const Json* mcp = capabilities ? member_of(*capabilities, "mcpCapabilities") : nullptr;
        const Json* http = mcp ? member_of(*mcp, "http") : nullptr;
        // Only a boolean true counts as support. The type is tested first, because reading another
        // type as bool throws.
        mcp_servers = acp::mcp_servers(endpoints, http && http->is_boolean() && http->get<bool>());
        if (!endpoints.empty() && mcp_servers.empty())
            diagnostic(DiagLevel::Info, "HTTP MCP not advertised; Ormiva delegation uses the text protocol");
        // Copied, because a refusal that needs these methods arrives in a later message.
        if (const Json* methods = member_of(result, "authMethods")) auth_methods = *methods;
        if (owner) open_session(*owner);
    }

    void open_session(AcpAdapter& owner) {
        Json params = {{"cwd", cwd}, {"mcpServers", mcp_servers}};
        const char* method = "session/new";
        // With a resume id the first try is "session/load" with that id; after a fallback, or
        // without an id, it is "session/new".
        if (resume_id && !fallback_done) {
            params["sessionId"] = *resume_id;
            method = "session/load";
        }
        send_session_request(owner, method, std::move(params));
    }

    void send_session_request(AcpAdapter& owner, const char* method, Json params) {
        try {
            // This runs on the reader thread, so the id is stored before the answer can be read.
            // After a failed write it is cleared, and run deals with the unopened session when the
            // output ends.
            session_request = owner.request(method, std::move(params));
        } catch (const CoreError&) { session_request.reset(); }
    }

    void fall_back(const std::shared_ptr<AcpAdapter>& owner, const std::string& reason) {
        diagnostic(DiagLevel::Warn, "could not resume session (" + reason + "); starting a fresh one");
        // Set before the new request, as session_opened_with reads it to decide whether an answer
        // without a session id is acceptable.
        fallback_done = true;
        if (owner) {
            send_session_request(*owner, "session/new", {{"cwd", cwd}, {"mcpServers", mcp_servers}});
        } else {
            session_request.reset();
        }
    }

    void session_opened_with(const std::shared_ptr<AcpAdapter>& owner, const Json& result) {
        std::optional<std::string> session_id;
        if (const std::string* given = text_at(result, {"sessionId"})) {
            session_id = *given;
        } else if (resume_id && !fallback_done) {
            // A loaded session answers without its id: it is the one asked for.
            session_id = resume_id;
        } else {
            emit(ThreadEvent::Error{"The agent opened no session: its answer to session/new has no sessionId"});
            fail_handshake(owner);
            return;
        }
        {
            // Published before Started goes out, so a prompt made in reply to that event finds the
            // session id.
            std::lock_guard lock(shared->session_mutex);
            shared->session_id = std::move(session_id);
        }
        session_opened = true;
        emit(ThreadEvent::Started{});
        if (!owner) return;
        // The catalog must be in place first: apply_configured_model compares the configured model
        // with its current one, and without a catalog it sends the queued prompts unchanged.
        owner->update_models(result);
        owner->apply_configured_model(model);
    }
};

}  // namespace

// Complete only in this source file, so only code here can build an adapter, even though the
// constructor is public, as std::make_shared requires.
struct AcpAdapter::Parts {
    std::string thread_id;
    std::shared_ptr<CoreEventSink> sink;
    std::shared_ptr<acp::Shared> shared;
    std::shared_ptr<Recording> recording;
    process::FileDescriptor stdin_pipe;
    std::unique_ptr<process::ChildProcess> child;
    std::optional<std::string> system_prompt;
};

AcpAdapter::AcpAdapter(Parts parts)
    : thread_id_(std::move(parts.thread_id)), sink_(std::move(parts.sink)), shared_(std::move(parts.shared)),
      recording_(std::move(parts.recording)), stdin_(std::move(parts.stdin_pipe)), child_(std::move(parts.child)),
      system_prompt_(std::move(parts.system_prompt)) {}

std::shared_ptr<AcpAdapter> AcpAdapter::spawn(const std::string& thread_id, const ThreadConfig& config,
                                              const std::string& executable, const std::string& path,
                                              std::shared_ptr<CoreEventSink> sink) {
    std::string name = executable_name(config.engine);
    auto arguments = acp::launch_arguments(config.engine);
    // Refused before a recording or a process exists, so there is nothing to undo.
    if (!arguments) throw CoreError::invalid(name + " has no ACP launch");

    process::ProcessSpec spec;
    spec.program = executable;
    spec.arguments = *arguments;
    spec.environment.set("PATH", path);
    spec.working_directory = config.cwd;
    spec.stdin_stream = process::Stream::Pipe;
    spec.stdout_stream = process::Stream::Pipe;
    spec.stderr_stream = process::Stream::Pipe;
    // Lets a kill reach the processes the agent has started as well.
    spec.own_process_group = true;

    Parts parts;
    parts.thread_id = thread_id;
    parts.sink = sink;
    parts.system_prompt = config.system_prompt;
    std::vector<std::string> argv = {executable};
    argv.insert(argv.end(), spec.arguments.begin(), spec.arguments.end());
    try {
        // Started before the child, so a recording that cannot be opened leaves no process behind.
        parts.recording = recording::start(name, thread_id, argv, spec.working_directory);
    } catch (const RecordingError& error) { throw CoreError::io(error.what()); }
    try {
        parts.child = std::make_unique<process::ChildProcess>(process::ChildProcess::spawn(spec));
    } catch (const std::system_error& error) { throw CoreError::io("spawn " + name + ": " + error.code().message()); }
    // The adapter owns the input pipe and closes it under its own lock; the two output pipes go to
    // the reader threads instead.
    parts.stdin_pipe = std::move(parts.child->stdin_pipe());
    process::FileDescriptor output = parts.child->take_stdout();
    process::FileDescriptor errors = parts.child->take_stderr();

    auto shared = std::make_shared<acp::Shared>();
    // No lock is needed, as no other thread knows this block yet.
    shared->approval_mode = config.approval_mode;
    parts.shared = shared;
    // Copied before parts is moved away, because the reader records incoming lines too.
    auto recording = parts.recording;
    // From here the adapter owns the child, so an exception that drops this only pointer also
    // kills the process.
    auto adapter = std::make_shared<AcpAdapter>(std::move(parts));

    auto stderr_tail = std::make_shared<SharedStderrTail>();
    std::thread stderr_reader;
    try {
        // Drained on its own thread, because an agent that filled this pipe would block and stop
        // answering.
        stderr_reader = std::thread([errors = std::move(errors), stderr_tail, sink, thread_id, name] {
            pthread_setname_np(pthread_self(), "acp-stderr");
            forward_stderr(errors.get(), *stderr_tail, *sink, name, thread_id);
        });
    } catch (const std::system_error& error) { throw CoreError::io(error.code().message()); }

    // An agent that cannot be greeted is killed with the adapter, which ends its standard error.
    auto abandon = [&] {
        // The reset must come before the join: the other way round, the join would wait on the
        // standard error of a live process.
        adapter.reset();
        // Destroying a thread that is still joinable terminates the program, so each failure after
        // its start must pass through here.
        stderr_reader.join();
    };
    std::uint64_t initialize_id = 0;
    try {
        // Written before the reader exists, so the id can be handed over as a plain field; the
        // answer waits in the pipe until then.
        initialize_id = adapter->request("initialize", acp::initialize_params());
    } catch (const CoreError&) {
        abandon();
        throw;
    }

    auto reader = std::make_unique<OutputReader>();
    reader->adapter = adapter;
    reader->output = std::move(output);
    reader->shared = std::move(shared);
    reader->sink = std::move(sink);
    reader->thread_id = thread_id;
    reader->cwd = config.cwd;
    reader->endpoints = config.mcp_http_endpoints;
    reader->resume_id = config.resume_id;
    reader->model = config.model;
    reader->stderr_reader = std::move(stderr_reader);
    reader->stderr_tail = std::move(stderr_tail);
    reader->recording = std::move(recording);
    reader->initialize_id = initialize_id;
    try {
        // The lambda carries a bare pointer and takes ownership only once it runs on the new
        // thread.
        std::thread([running = reader.get()] { std::unique_ptr<OutputReader>(running)->run(); }).detach();
        // Given up only after the thread has started; had that thrown, this function would still
        // own the reader. The thread may already have deleted it, which is harmless as release
        // does not touch the object.
        reader.release();
    } catch (const std::system_error& error) {
        // The handle was moved into the reader, and abandon joins the local one, so it has to come
        // back first.
        stderr_reader = std::move(reader->stderr_reader);
        abandon();
        throw CoreError::io(error.code().message());
    }
    return adapter;
}

AcpAdapter::~AcpAdapter() { kill_held_child(child_mutex_, child_); }

// The fourth value follows the agent's catalog: it is false until models are advertised and again
// once they are withdrawn, so the result should not be cached.
AdapterCapabilities AcpAdapter::capabilities() const {
    bool models;
    {
        std::lock_guard lock(models_mutex_);
        models = models_.has_value();
    }
    return {{ApprovalMode::Supervised, ApprovalMode::AcceptEdits, ApprovalMode::Auto, ApprovalMode::FullAccess},
            true,
            true,
            models,
            false,
            false,
            false};
}

void AcpAdapter::write_json(const Json& value) {
    // Keeps lines from different threads whole, and keeps close from taking the pipe away in the
    // middle of a write.
    std::lock_guard lock(stdin_mutex_);
    if (!stdin_) throw CoreError::invalid("thread closed");
    write_recorded_line(stdin_.get(), recording_, acp::wire_text(value));
}

// The id is known to the caller only after the write, when the answer may already have been read.
// That suits calls from the reader thread; others must register the id beforehand, as send_prompt
// does, or hold a lock the reader needs, as select_model does.
std::uint64_t AcpAdapter::request(const std::string& method, Json params) {
    std::uint64_t id = next_id_.fetch_add(1);
    write_request(id, method, std::move(params));
    return id;
}

void AcpAdapter::write_request(std::uint64_t id, const std::string& method, Json params) {
    write_json({{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

void AcpAdapter::answer_permission(const Json& id, const std::optional<std::string>& option_id) {
    write_json(acp::permission_answer(id, option_id));
}

void AcpAdapter::emit(ThreadEvent event) { deliver(*sink_, thread_id_, std::move(event)); }

void AcpAdapter::prompt(const std::string& text, const std::vector<std::string>& attachments, bool echo) {
    // A prompt the agent will never take is refused before it shows in the transcript.
    auto refuse_after_failed_start = [this] {
        if (start_failed_) throw CoreError::invalid("the agent's session could not be started");
    };
    {
        std::lock_guard lock(pending_model_mutex_);
        refuse_after_failed_start();
    }
    if (echo) emit(ThreadEvent::UserMessage{text});
    std::lock_guard lock(pending_model_mutex_);
    // The lock was released for the echo, so the start may have failed in between.
    refuse_after_failed_start();
    auto session_id = shared_->session();
    // During a pending selection the prompt waits, as it would otherwise run on the model being
    // replaced.
    if (session_id && !pending_model_) {
        send_prompt(*session_id, text, attachments);
        return;
    }
    // pending_model_mutex_ is still held, and the queue is emptied only under it, so the queue
    // cannot be flushed between the test above and this push.
    std::lock_guard queue_lock(queue_mutex_);
    queued_prompts_.push_back({text, attachments});
}

void AcpAdapter::send_prompt(const std::string& session_id, const std::string& text,
                             const std::vector<std::string>& attachments) {
    std::optional<std::string> instructions;
    {
        std::lock_guard lock(system_prompt_mutex_);
        // Swapped out, so the instructions go with one prompt only and later ones carry none.
        instructions.swap(system_prompt_);
    }
    // Known before it is written, so the reader never sees the answer of an unknown prompt.
    std::uint64_t id = next_id_.fetch_add(1);
    {
        std::lock_guard lock(shared_->turns_mutex);
        shared_->prompt_requests.insert(id);
    }
    try {
        write_request(id, "session/prompt",
                      {{"prompt", acp::prompt_blocks(instructions, text, attachments)}, {"sessionId", session_id}});
    } catch (const CoreError&) {
        std::lock_guard lock(shared_->turns_mutex);
        // No answer will come to remove this id. Left in, it would keep the set from emptying, and
        // a stop by the user would then carry over to later turns.
        shared_->prompt_requests.erase(id);
        throw;
    }
}

void AcpAdapter::interrupt() {
    auto session_id = shared_->session();
    if (!session_id) throw CoreError::invalid("no session");
    {
        std::lock_guard lock(shared_->turns_mutex);
        // Set before the cancel is written, so the turn's answer finds it. Without an open prompt
        // it stays false, as nothing would clear it before the next turn, which would then be
        // reported as cancelled.
        if (!shared_->prompt_requests.empty()) shared_->cancel_requested = true;
    }
    // A notification without an id, so no answer to it is awaited.
    write_json({{"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", {{"sessionId", *session_id}}}});
    // A cancelling client answers what the agent still waits for, so that its turn can end.
    for (const auto& key : take_pending_permissions()) answer_permission(acp::request_id_from_key(key), std::nullopt);
}

std::vector<std::string> AcpAdapter::take_pending_permissions() {
    // Keys are copied and the map cleared under one lock, so each request is answered either here
    // or by decide, not by both.
    std::lock_guard lock(shared_->permissions_mutex);
    std::vector<std::string> keys(shared_->pending_permissions.order().begin(),
                                  shared_->pending_permissions.order().end());
    shared_->pending_permissions.clear();
    return keys;
}

void AcpAdapter::set_approval_mode(ApprovalMode mode) {
    // Applies to requests that arrive afterwards; those already waiting still need a decision.
    std::lock_guard lock(shared_->approval_mode_mutex);
    shared_->approval_mode = mode;
}

void AcpAdapter::decide(const std::string& request_id, ApprovalDecision decision) {
    std::optional<acp::PermissionOptions> options;
    {
        std::lock_guard lock(shared_->permissions_mutex);
        // Removed before answering, so a second decision, or one made after an interrupt, ends in
        // the not-found error.
        options = shared_->pending_permissions.remove(request_id);
    }
    if (!options) throw CoreError::not_found("approval " + request_id);
    answer_permission(acp::request_id_from_key(request_id),
                      acp::choose_option(*options, acp::preference_for(decision)));
}

void AcpAdapter::close() {
    {
        std::lock_guard lock(stdin_mutex_);
        // Later writes throw "thread closed" instead of using a closed descriptor.
        stdin_.reset();
    }
    std::lock_guard lock(child_mutex_);
    // The killed child stays held, so exit_code_if_ended can still read its state.
    if (child_) child_->kill();
}

std::optional<std::string> AcpAdapter::resume_id() const { return shared_->session(); }

void AcpAdapter::set_model(const std::string& model) {
    // Locked here and not in select_model, because apply_configured_model calls that with the lock
    // held and the mutex is not recursive.
    std::lock_guard lock(pending_model_mutex_);
    select_model(model);
}

void AcpAdapter::select_model(const std::string& model) {
    if (pending_model_) throw CoreError::invalid("Model selection already pending");
    std::optional<std::string> config_id;
    {
        std::lock_guard lock(models_mutex_);
        if (!models_) throw CoreError::invalid("Agent did not advertise models");
        if (std::none_of(models_->models.begin(), models_->models.end(),
                         [&](const SessionModel& listed) { return listed.id == model; }))
            throw CoreError::invalid("Model is not in the agent's available list");
        config_id = models_->config_id;
    }
    auto session_id = shared_->session();
    if (!session_id) throw CoreError::invalid("No ACP session");
    // A catalog with a config id is changed through "session/set_config_option", any other through
    // "session/set_model". model_selection_response expects a different answer from each.
    std::uint64_t id = config_id ? request("session/set_config_option",
                                           {{"configId", *config_id}, {"sessionId", *session_id}, {"value", model}})
                                 : request("session/set_model", {{"modelId", model}, {"sessionId", *session_id}});
    // Recorded after the write without a race, since the reader needs pending_model_mutex_, held
    // here, before it can match the answer.
    pending_model_ = PendingModel{id, model};
}

// Has three outcomes: a catalog replaces the old one, "configOptions" without models withdraws it,
// and a value with neither leaves it as it was.
void AcpAdapter::update_models(const Json& value) {
    if (auto catalog = acp::parse_models(value)) {
        {
            std::lock_guard lock(models_mutex_);
            // Copied rather than moved, as the event below takes the list and the current model
            // from the local one.
            models_ = catalog;
        }
        emit(ThreadEvent::SessionModels{std::move(catalog->models), std::move(catalog->current)});
        return;
    }
    if (member_of(value, "configOptions") == nullptr) return;
    std::optional<acp::ModelCatalog> withdrawn;
    {
        std::lock_guard lock(models_mutex_);
        withdrawn.swap(models_);
    }
    // Announced only if models were listed before: the list is then empty, and the last current
    // model is still named.
    if (withdrawn) emit(ThreadEvent::SessionModels{{}, std::move(withdrawn->current)});
}

std::vector<AcpAdapter::QueuedPrompt> AcpAdapter::take_queued_prompts() {
    std::lock_guard lock(queue_mutex_);
    return std::exchange(queued_prompts_, {});
}

void AcpAdapter::apply_configured_model(const std::optional<std::string>& model) {
    bool differs = false;
    if (model) {
        std::lock_guard lock(models_mutex_);
        // Without a configured model, without a catalog, or with that model already current there
        // is nothing to select, and the queue is sent straight away.
        differs = models_ && models_->current != *model;
    }
    if (!differs) {
        send_queued_prompts();
        return;
    }
    std::lock_guard lock(pending_model_mutex_);
    try {
        // On success the queue stays where it is; model_selection_response sends it once the agent
        // has answered.
        select_model(*model);
    } catch (const CoreError& error) {
        // A model that is not listed, or a failed write, discards the waiting prompts instead of
        // running them on a model other than the configured one.
        take_queued_prompts();
        emit(ThreadEvent::Error{error.to_string()});
        emit(kCancelledTurn);
    }
}

void AcpAdapter::send_queued_prompts() {
    std::lock_guard lock(pending_model_mutex_);
    // The answer to the selection will send them.
    if (pending_model_) return;
    send_each(take_queued_prompts());
}

void AcpAdapter::send_each(const std::vector<QueuedPrompt>& prompts) {
    auto session_id = shared_->session();
    if (!session_id) return;
    for (const auto& prompt : prompts) {
        try {
            // Each failure is caught on its own, so one prompt that cannot be written does not
            // hold back the rest.
            send_prompt(*session_id, prompt.text, prompt.attachments);
        } catch (const CoreError& error) { emit(ThreadEvent::Error{error.to_string()}); }
    }
}

bool AcpAdapter::model_selection_response(std::uint64_t id, const Json& message) {
    // Held to the end, so a new prompt cannot overtake the queued ones. The model and queue locks
    // are taken inside this one, and the reverse order must not be introduced.
    std::lock_guard lock(pending_model_mutex_);
    if (!pending_model_ || pending_model_->request_id != id) return false;
    // Cleared whatever the outcome, or no further selection would be accepted and prompts would
    // queue for ever.
    std::string model = std::exchange(pending_model_, std::nullopt)->model;

    static const Json kNull;
    const Json* found = member_of(message, "result");
    const Json& result = found ? *found : kNull;
    bool selected = false;
    if (const Json* error = member_of(message, "error")) {
        emit(ThreadEvent::Error{"Model selection failed: " + error_message(*error, "ACP error")});
    } else if (bool config_form =
                   [&] {
                       std::lock_guard models_lock(models_mutex_);
                       // With a config id the request was "session/set_config_option", and its
                       // answer has to bring the catalog back; without it the change is treated as
                       // failed.
                       return models_ && models_->config_id;
                   }();
               config_form && !acp::parse_models(result)) {
        emit(ThreadEvent::Error{"Model selection failed: agent omitted the required configuration state"});
    } else {
        selected = true;
        if (member_of(result, "configOptions") != nullptr) {
            update_models(result);
        } else {
            std::optional<std::vector<SessionModel>> listed;
            {
                std::lock_guard models_lock(models_mutex_);
                if (models_) {
                    // The answer brought no catalog, so the model asked for is marked as current
                    // and the known list is announced again.
                    models_->current = model;
                    listed = models_->models;
                }
            }
            if (listed) emit(ThreadEvent::SessionModels{std::move(*listed), model});
        }
    }

    auto queued = take_queued_prompts();
    if (!selected) {
        // Only prompts that were waiting need their turn ended; with an empty queue the error
        // alone is enough.
        if (!queued.empty()) emit(kCancelledTurn);
        return true;
    }
    send_each(queued);
    return true;
}

void AcpAdapter::fail_start() {
    std::lock_guard lock(pending_model_mutex_);
    // The flag and the queue change under the lock that prompt holds while it checks and queues,
    // so no prompt can slip in after the queue is dropped.
    start_failed_ = true;
    take_queued_prompts();
}

std::optional<std::int32_t> AcpAdapter::exit_code_if_ended() {
    std::lock_guard lock(child_mutex_);
    // Qualified, because the member function hides the free function of the same name.
    return kelvaran::exit_code_if_ended(child_.get());
}

}  // namespace kelvaran
