/*
 * Reads the engine's output line by line on one thread and sorts each JSON object by its members
 * into a request, a notification or an answer. Requests become approvals that wait for a decision,
 * notifications become thread events, and answers move along the engine thread's start, the model
 * listing or a turn. The adapter is held weakly and its state is touched under the mutex that
 * belongs to it; usage totals, tool calls and output buffers belong to the reader itself. Queued
 * prompts go out only once the answer to the start request has brought the engine thread's id.
 */
#include "adapters/codex_app_server_reader.hpp"

#include <pthread.h>

#include <algorithm>

#include "adapters/json_members.hpp"
#include "error/core_error.hpp"
#include "types/json_reader.hpp"
#include "types/output_clip.hpp"
#include "types/outside_json.hpp"

namespace kelvaran {

namespace {

using Json = nlohmann::json;

// A path that is missing, or a value that is negative, fractional or not a number, counts as 0, so
// a malformed usage report never throws here.
std::uint64_t count_at(const Json& params, const Json::json_pointer& pointer) {
    if (!params.is_object() || !params.contains(pointer)) return 0;
    const Json& value = params.at(pointer);
    return value.is_number_unsigned() ? value.get<std::uint64_t>() : 0;
}

// Codex reports running totals; a turn counts what came since the previous turn (all of it when
// the totals started again).
std::uint64_t since(std::uint64_t total, std::uint64_t counted) { return total >= counted ? total - counted : total; }

// A null cursor asks for the first page; later pages pass the cursor that the page before them
// gave.
Json model_list_params(const Json& cursor) { return {{"cursor", cursor}, {"includeHidden", false}, {"limit", 100}}; }

}  // namespace

// Blocks until the output ends. Prompts are refused and pending approvals dropped before the exit
// is reported, so a caller reacting to that report finds no approval still waiting on an engine
// that has gone.
void CodexOutputReader::run() {
    pthread_setname_np(pthread_self(), "codex-stdout");
    read_engine_output(parts_.output.get(), parts_.recording, *parts_.sink, parts_.thread_id,
                       [this](const std::string& line) { handle(line); });
    parts_.output.reset();
    refuse_prompts();
    if (auto adapter = parts_.adapter.lock()) {
        std::lock_guard lock(adapter->approvals_mutex_);
        adapter->approvals_.clear();
    }
    report_engine_exit(parts_.child, parts_.recording, parts_.stderr_reader, *parts_.stderr_tail, *parts_.sink,
                       parts_.thread_id);
}

void CodexOutputReader::send(ThreadEvent event) { deliver(*parts_.sink, parts_.thread_id, std::move(event)); }

void CodexOutputReader::diagnostic(DiagLevel level, const std::string& text) {
    try {
        parts_.sink->on_event(CoreEvent::Diagnostic{level, "[codex " + parts_.thread_id + "] " + text});
    } catch (...) {
        // A sink that broke its contract loses this diagnostic; the reading goes on.
    }
}

// The depth is tested on the raw text, before a Json value is built from it. A method with an id
// is a request, a method alone a notification, an id alone an answer: {"id":3,"result":{}} goes to
// response(). A "method" that is not a string counts as absent, and an object with neither member
// is dropped.
void CodexOutputReader::handle(const std::string& line) {
    if (nests_deeper_than(line)) return skipped_line(line);
    Json message = parse_outside_json(line);
    if (!message.is_object()) return;
    const std::string* method = string_member(message, "method");
    const Json* id = member_of(message, "id");
    if (method && id) {
        engine_request(*method, *id, message);
    } else if (method) {
        notification(*method, member_copy(message, "params"));
    } else if (id) {
        response(message);
    }
}

void CodexOutputReader::skipped_line(std::string_view line) {
    const std::optional<Json> shallow = shallow_members(line);
    // Only the outer members are looked at here, enough to tell which kind of message was lost. If
    // even those can't be had, the error event is all that comes of the line.
    const std::string* method = shallow ? string_member(*shallow, "method") : nullptr;
    const Json* id = shallow ? member_of(*shallow, "id") : nullptr;
    // An answer to one of ours fails as an error answer does, which says why.
    if (id && !method) return response({{"error", {{"message", kSkippedDeepLine}}}, {"id", *id}});
    send(ThreadEvent::Error{kSkippedDeepLine});
    if (method && id) {
        refuse_skipped_request(*method, *id);
    } else if (method && *method == "turn/completed") {
        // The real stop reason was in the part that was not read, so the turn ends as an error.
        // Without this call the turn would stay open, with its id and approvals still set.
        turn_completed(StopReason::Error);
    }
}

// The engine expects an answer even to a request that was not read. Approval requests get a denial
// in the form their kind needs, and other methods get an error answer; nothing is added to
// `approvals_`, so the user is not asked.
void CodexOutputReader::refuse_skipped_request(const std::string& method, const Json& id) {
    auto adapter = parts_.adapter.lock();
    if (!adapter) return;
    codex::PendingApproval declined;
    if (method == "mcpServer/elicitation/request") declined.kind = codex::PendingApproval::Kind::McpTool;
    const bool approval = method == "item/commandExecution/requestApproval" ||
                          method == "item/fileChange/requestApproval" || method == "mcpServer/elicitation/request";
    answer(*adapter, method,
           approval ? codex::result_answer(id, declined.response(ApprovalDecision::Deny))
                    : codex::error_answer(id, "Codex " + method + ": unsupported server request"));
}

void CodexOutputReader::answer(CodexAppServerAdapter& adapter, const std::string& method, const Json& message) {
    try {
        adapter.write_json(message);
    } catch (const CoreError& error) { send(ThreadEvent::Error{"Codex " + method + ": " + error.to_string()}); }
}

// Methods not named here are ignored, and members of the wrong type are passed over rather than
// thrown on.
void CodexOutputReader::notification(const std::string& method, const Json& params) {
    if (method == "error") {
        // The text nested under "error" is preferred, then a top-level "message", then the fixed
        // fallback below.
        const Json* text = params.is_object() && params.contains("/error/message"_json_pointer)
                               ? &params.at("/error/message"_json_pointer)
                               : member_of(params, "message");
        std::string message = text && text->is_string() ? text->get<std::string>() : "codex error";
        // The engine is still trying (a reconnect, say): a passing notice, not a failure of the turn.
        const Json* retrying = member_of(params, "willRetry");
        if (retrying && retrying->is_boolean() && retrying->get<bool>()) {
            diagnostic(DiagLevel::Info, message);
        } else {
            send(ThreadEvent::Error{std::move(message)});
        }
    } else if (method == "turn/started") {
        // The turn is known before its events go out, so a caller that sees them can interrupt it.
        const Json* turn = member_of(params, "turn");
        if (const std::string* turn_id = turn ? string_member(*turn, "id") : nullptr) {
            std::lock_guard lock(parts_.turn->mutex);
            parts_.turn->id = *turn_id;
        }
        // Called after the turn lock is released, since it takes the models lock and sends an
        // event.
        resolve_model(params);
    } else if (method == "turn_context" || method == "thread/started") {
        resolve_model(params);
    } else if (method == "item/started" || method == "item/completed") {
        item(params, method == "item/completed");
    } else if (method == "item/agentMessage/delta") {
        if (const std::string* delta = string_member(params, "delta")) send(ThreadEvent::MessageDelta{*delta});
    } else if (method == "item/reasoning/textDelta" || method == "item/reasoning/summaryTextDelta") {
        if (const std::string* delta = string_member(params, "delta")) send(ThreadEvent::ThoughtDelta{*delta});
    } else if (method == "thread/tokenUsage/updated") {
        // The report holds running totals, so they replace the earlier values instead of being
        // added. The share of a turn is worked out in turn_completed().
        input_total_ = count_at(params, "/tokenUsage/total/inputTokens"_json_pointer);
        output_total_ = count_at(params, "/tokenUsage/total/outputTokens"_json_pointer);
    } else if (method == "item/commandExecution/outputDelta") {
        const std::string* item_id = string_member(params, "itemId");
        const std::string* delta = string_member(params, "delta");
        if (item_id && delta) {
            // The first delta of an item creates its buffer. It is looked up again afterwards
            // because insert() is not used as a source of the stored string.
            if (output_buffers_.find(*item_id) == nullptr) output_buffers_.insert(*item_id, "");
            push_output_delta(*output_buffers_.find(*item_id), *delta);
        }
    } else if (method == "turn/completed") {
        turn_completed(codex::turn_stop_reason(params));
    }
}

// Handles both ends of an item's life. Output gathered from deltas fills in only where the item
// itself brings none, and an item that doesn't map to a tool call causes no event.
void CodexOutputReader::item(const Json& params, bool completed) {
    Json item = member_copy(params, "item");
    ToolCallStatus status = completed ? codex::completed_item_status(item) : ToolCallStatus::InProgress;
    const std::string* item_id = string_member(item, "id");
    std::optional<std::string> buffer;
    if (item_id) {
        // Copied, because the buffer is removed further down once the item is complete.
        if (const std::string* found = output_buffers_.find(*item_id)) buffer = *found;
    }
    const std::string* type = string_member(item, "type");
    if (type && *type == "commandExecution" && buffer) {
        const Json* reported = member_of(item, "aggregatedOutput");
        if (reported == nullptr) reported = member_of(item, "output");
        // The engine's own output wins when it is a string. Otherwise the gathered text is put
        // into the item before conversion, so the tool call is built from it like reported output.
        if (reported == nullptr || !reported->is_string()) item["aggregatedOutput"] = *buffer;
    }
    std::optional<ToolCall> call = codex::tool_call_from_item(item, status);
    if (!call) return;
    if (!call->output && buffer) call->output = clip_output(*buffer);
    if (completed) output_buffers_.remove(call->id);
    // Stored before the event, which moves `call` away. engine_request() later finds the call here
    // by its item id and shows the same details in the approval.
    tool_calls_.insert(call->id, *call);
    if (completed) {
        send(ThreadEvent::ToolCallUpdated{std::move(*call)});
    } else {
        send(ThreadEvent::ToolCallStarted{std::move(*call)});
    }
}

// Ends the turn for the adapter first and tells the sink last, so a caller that reacts to the
// event finds no current turn id and no approvals from the finished turn.
void CodexOutputReader::turn_completed(StopReason stop_reason) {
    {
        std::lock_guard lock(parts_.turn->mutex);
        parts_.turn->id.reset();
    }
    output_buffers_.clear();
    tool_calls_.retain_completed();
    if (auto adapter = parts_.adapter.lock()) {
        std::lock_guard lock(adapter->approvals_mutex_);
        adapter->approvals_.clear();
    }
    // With 1000 tokens already counted, a total of 1500 gives this turn 500. If the totals
    // restarted and now stand at 200, the turn gets all 200.
    Usage usage{since(input_total_, input_counted_), since(output_total_, output_counted_)};
    input_counted_ = input_total_;
    output_counted_ = output_total_;
    send(ThreadEvent::TurnCompleted{stop_reason, usage});
}

// While the adapter lives, each request ends in one of two ways: an answer written at once, or an
// entry in `approvals_` that waits for a decision. The key made from the engine's id names both
// that entry and the approval event.
void CodexOutputReader::engine_request(const std::string& method, const Json& id, const Json& message) {
    auto adapter = parts_.adapter.lock();
    if (!adapter) return;
    Json params = member_copy(message, "params");
    std::string key = wire_text(id);
    auto failed = [&](const std::string& reason) { return "Codex " + method + ": " + reason; };

    ToolCall call;
    codex::PendingApproval pending;
    std::optional<std::string> refusal;
    if (method == "item/commandExecution/requestApproval" || method == "item/fileChange/requestApproval") {
        const std::string* item_id = string_member(params, "itemId");
        // A call already announced by "item/started" is reused whole. The branch below builds a
        // minimal one from the request when the item is unknown or carries no id.
        if (const ToolCall* known = tool_calls_.find(item_id ? *item_id : "")) {
            call = *known;
        } else {
            const std::string* command = string_member(params, "command");
            call.id = item_id ? *item_id : "";
            call.kind = method.find("fileChange") != std::string::npos ? ToolCallKind::Edit : ToolCallKind::Execute;
            call.title = command ? *command : "file change";
            call.status = ToolCallStatus::Pending;
            if (command) call.command = *command;
        }
    } else if (method == "mcpServer/elicitation/request") {
        if (auto ask = codex::mcp_tool_ask(params)) {
            // No item id is read for this kind of request, so the call's id is made from the
            // request's key.
            call.id = "mcp-approval-" + key;
            call.kind = ToolCallKind::Other;
            call.title = "Use tool " + ask->server + "." + ask->tool;
            const Json* meta = member_of(params, "_meta");
            if (const Json* arguments = meta ? member_of(*meta, "tool_params") : nullptr)
                call.detail = argument_detail(*arguments);
            call.status = ToolCallStatus::Pending;
            pending.kind = codex::PendingApproval::Kind::McpTool;
            // A missing "_meta" passes a null value, so the function sees no "persist" at all.
            pending.session_offered = codex::mcp_tool_approval(meta ? member_copy(*meta, "persist") : Json());
        } else {
            refusal = "unsupported MCP tool approval shape";
        }
    } else {
        refusal = "unsupported server request";
    }

    // The same text goes to the sink and to the engine, which would otherwise be left waiting for
    // an answer.
    if (refusal) {
        std::string text = failed(*refusal);
        send(ThreadEvent::Error{text});
        answer(*adapter, method, codex::error_answer(id, text));
        return;
    }

    {
        std::lock_guard lock(adapter->approvals_mutex_);
        // The count is checked and the entry added under one lock, so the limit holds against
        // other threads. A key that is already present is let through at the limit, as it needs no
        // further place.
        if (!adapter->approvals_.contains(key) && adapter->approvals_.size() >= codex::kMaxPendingApprovals) {
            answer(*adapter, method, codex::result_answer(id, pending.response(ApprovalDecision::Deny)));
            send(ThreadEvent::Error{failed("too many pending approvals; new request declined.")});
            return;
        }
        // Stored before the event goes out, so a decision made straight from the event finds its
        // entry.
        adapter->approvals_.insert(key, pending);
    }
    const Json* reason = member_of(params, "reason");
    if (reason == nullptr) reason = member_of(params, "message");
    send(ThreadEvent::ApprovalRequested{
        ApprovalRequest{key, parts_.thread_id, std::move(call),
                        reason && reason->is_string() ? std::optional(reason->get<std::string>()) : std::nullopt}});
}

// Settles an answer by its id: first the awaited model page, then a "turn/start", then the
// thread's start. The caller must make sure that "id" is present, since at() throws without it.
void CodexOutputReader::response(const Json& message) {
    const Json& id = message.at("id");
    // An id that is not an unsigned number becomes 0, while the adapter's ids count from 1.
    std::uint64_t n = id.is_number_unsigned() ? id.get<std::uint64_t>() : 0;

    if (auto adapter = parts_.adapter.lock()) {
        bool listing_answer = false;
        std::optional<std::string> failure;
        std::optional<ThreadEvent::SessionModels> finished;
        {
            std::lock_guard lock(adapter->models_mutex_);
            auto& models = adapter->models_;
            listing_answer = models.listing && models.listing->awaited_id == n;
            if (listing_answer) {
                // The listing is taken out first, so a failed page leaves none in progress.
                // model_list_page() puts it back only when another page was asked for; no failure
                // and no listing therefore means that the catalogue is complete.
                codex::ModelListing listing = std::move(*models.listing);
                models.listing.reset();
                failure = model_list_page(*adapter, std::move(listing), message);
                if (!failure && !models.listing)
                    finished = ThreadEvent::SessionModels{*models.catalogue, models.current};
            }
        }
        // The events wait until the models lock is released. A failed listing is only a warning,
        // as the thread works without a catalogue.
        if (failure) diagnostic(DiagLevel::Warn, "model/list: " + *failure);
        if (finished) send(std::move(*finished));
        if (listing_answer) return;
    }
    resolve_model(member_copy(message, "result"));

    // Asked before the error check, so the id is forgotten whether the turn was accepted or
    // refused.
    bool turn_start = answers_turn_start(n);
    if (const Json* error = member_of(message, "error")) {
        const std::string* text = string_member(*error, "message");
        send(ThreadEvent::Error{text ? *text : "codex rpc error"});
        // No turn will start, so none will complete: the turn ends here and the chat takes the next prompt.
        if (turn_start) send(ThreadEvent::TurnCompleted{StopReason::Error, Usage{0, 0}});
        // The engine refused its thread. Queued prompts are dropped before the exit event, which
        // carries -1 in place of an exit code and the stderr text gathered so far.
        if (n == parts_.start_id) {
            refuse_prompts();
            std::lock_guard lock(parts_.stderr_tail->mutex);
            send(ThreadEvent::Exited{-1, parts_.stderr_tail->tail.text()});
        }
        return;
    }
    if (n == parts_.start_id) thread_started(message);
}

// erase() gives 1 for an id still in the set and 0 otherwise, so the same id answers true only
// once.
bool CodexOutputReader::answers_turn_start(std::uint64_t id) {
    auto adapter = parts_.adapter.lock();
    if (!adapter) return false;
    std::lock_guard lock(adapter->engine_thread_mutex_);
    return adapter->engine_thread_.turn_requests.erase(id) > 0;
}

// An empty result means success in two forms: `models_.listing` is set again when a further page
// is awaited, or `catalogue` is filled after the last one. Pages gathered before a failure are
// discarded and an earlier catalogue stays.
std::optional<std::string> CodexOutputReader::model_list_page(CodexAppServerAdapter& adapter,
                                                              codex::ModelListing listing, const Json& message) {
    if (const Json* error = member_of(message, "error")) {
        const std::string* text = string_member(*error, "message");
        return text ? *text : "codex rpc error";
    }
    codex::ModelPage page;
    try {
        page = codex::read_model_page(member_copy(message, "result"));
    } catch (const JsonReadError& error) { return std::string("invalid response: ") + error.what(); }
    listing.listed.insert(listing.listed.end(), page.models.begin(), page.models.end());
    if (page.next_cursor) {
        const std::string& cursor = *page.next_cursor;
        // A cursor that was already followed would make the listing go round forever: after "a"
        // and "b", a page naming "a" again ends it with this failure.
        if (std::find(listing.cursors.begin(), listing.cursors.end(), cursor) != listing.cursors.end())
            return "repeated pagination cursor";
        try {
            listing.awaited_id = adapter.request("model/list", model_list_params(cursor));
        } catch (const CoreError& error) { return error.to_string(); }
        listing.cursors.push_back(cursor);
        adapter.models_.listing = std::move(listing);
        return std::nullopt;
    }
    adapter.models_.catalogue = std::move(listing.listed);
    return std::nullopt;
}

// The order matters: the id is stored, Started is sent, the models are asked for, and only then do
// the queued prompts go out. An answer without a thread id changes nothing.
void CodexOutputReader::thread_started(const Json& message) {
    const Json* result = member_of(message, "result");
    const Json* thread = result ? member_of(*result, "thread") : nullptr;
    const std::string* codex_thread_id = thread ? string_member(*thread, "id") : nullptr;
    if (codex_thread_id == nullptr) return;
    auto adapter = parts_.adapter.lock();
    if (adapter) {
        std::lock_guard lock(adapter->engine_thread_mutex_);
        adapter->engine_thread_.id = *codex_thread_id;
    }
    send(ThreadEvent::Started{});
    if (!adapter) return;

    std::optional<std::string> failure;
    {
        std::lock_guard lock(adapter->models_mutex_);
        try {
            std::uint64_t listing_id = adapter->request("model/list", model_list_params(nullptr));
            // Answers are handled on this same thread, so the one to this request can't be looked
            // at before its id is recorded here.
            adapter->models_.listing = codex::ModelListing{{}, {}, listing_id};
        } catch (const CoreError& error) { failure = error.to_string(); }
    }
    if (failure) diagnostic(DiagLevel::Warn, "model/list: " + *failure);

    std::vector<std::string> errors;
    {
        // The lock is held from the first queued prompt until `taking_turns` is set, so a prompt
        // given meanwhile can't overtake the queue. One that fails to send is noted and the rest
        // are still tried.
        std::lock_guard lock(adapter->engine_thread_mutex_);
        for (const auto& queued : adapter->engine_thread_.queued) {
            try {
                adapter->send_turn(*codex_thread_id, queued.text, queued.attachments);
            } catch (const CoreError& error) { errors.push_back(error.to_string()); }
        }
        adapter->engine_thread_.queued.clear();
        adapter->engine_thread_.taking_turns = true;
    }
    // Sent after the lock is released, so a sink that calls back into the adapter doesn't meet a
    // mutex this thread already holds.
    for (auto& error : errors) send(ThreadEvent::Error{std::move(error)});
}

// Does nothing when the value names no model. Otherwise an event follows even if the model is
// unchanged, with an empty list until the catalogue has been read.
void CodexOutputReader::resolve_model(const Json& value) {
    std::optional<std::string> model = codex::reported_model(value);
    if (!model) return;
    auto adapter = parts_.adapter.lock();
    if (!adapter) return;
    std::vector<SessionModel> available;
    {
        std::lock_guard lock(adapter->models_mutex_);
        adapter->models_.current = model;
        if (adapter->models_.catalogue) available = *adapter->models_.catalogue;
    }
    send(ThreadEvent::SessionModels{std::move(available), std::move(model)});
}

void CodexOutputReader::refuse_prompts() {
    auto adapter = parts_.adapter.lock();
    if (!adapter) return;
    std::lock_guard lock(adapter->engine_thread_mutex_);
    // Once the engine thread has its id, the start has succeeded and a later end of the output
    // must not mark it as failed.
    if (adapter->engine_thread_.id) return;
    adapter->engine_thread_.failed = true;
    adapter->engine_thread_.queued.clear();
}

}  // namespace kelvaran
