/*
 * Translates between the engine's JSON lines and the program's own types, in both directions.
 * StreamDecoder::decode tries the quick delta scan first, turns away lines nested too deep next,
 * and builds a document from what is left, which becomes events and replies according to the
 * message's type. A permission request is stored in the shared approvals map before its event is
 * handed out; the stored input and suggestions later form the answer through decision_behaviour
 * and permission_answer. The session id is shared in the same way, and the decoder touches both
 * under their mutexes. The free functions keep no state.
 */
#include "adapters/claude_stream_json.hpp"

#include <algorithm>

#include "adapters/claude_stream_delta.hpp"
#include "adapters/json_members.hpp"
#include "error/core_error.hpp"
#include "types/output_clip.hpp"
#include "types/outside_json.hpp"

namespace kelvaran {
namespace claude {
namespace {

using Json = nlohmann::json;

// Copies the string, so the result does not depend on the document's lifetime. An empty string
// stays present; callers that want a default add value_or.
std::optional<std::string> optional_member(const Json& object, const char* key) {
    const std::string* value = string_member(object, key);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// Gives 0 for whatever is no unsigned integer: a missing object or member, a string, -3 or 5.0.
// The JSON library stores a parsed 5 as unsigned, but -3 as signed and 5.0 as floating point.
std::uint64_t count_member(const Json* object, const char* key) {
    const Json* member = object ? member_of(*object, key) : nullptr;
    return member && member->is_number_unsigned() ? member->get<std::uint64_t>() : 0;
}

// The elements of "/message/content" when it is a non-empty array.
const Json* message_content(const Json& message) {
    const Json* inner = member_of(message, "message");
    const Json* content = inner ? member_of(*inner, "content") : nullptr;
    // Content given as a plain string yields null as well, so such a message produces no events in
    // decode.
    return content && content->is_array() && !content->empty() ? content : nullptr;
}

// The last component of a path when it is a name: none for "/", "." or a path ending in "..".
std::optional<std::string> last_name(const std::string& path) {
    std::string last;
    std::size_t at = 0;
    // The bound includes path.size(), where substr still gives an empty part. Behind the last
    // slash find returns npos, min turns that into the size, and the next start of size + 1 ends
    // the loop. "/src/core/" splits into "", "src", "core" and "", which leaves "core" as the
    // last.
    while (at <= path.size()) {
        std::size_t end = std::min(path.find('/', at), path.size());
        std::string part = path.substr(at, end - at);
        if (!part.empty() && part != ".") last = part;
        at = end + 1;
    }
    // ".." is recorded like a name, so "src/.." ends with none here instead of the misleading
    // "src".
    if (last.empty() || last == "..") return std::nullopt;
    return last;
}

// Shortens an address to its host and path: first the text through "://" is dropped, then all from
// the first "?" or "#" on. With "?page=2#top" behind "host/docs", "host/docs" is what remains.
std::string web_address_detail(std::string url) {
    auto scheme = url.find("://");
    if (scheme != std::string::npos) url.erase(0, scheme + 3);
    auto cut = url.find_first_of("?#");
    if (cut != std::string::npos) url.resize(cut);
    return url;
}

// The content is either one string, returned as it is, or an array whose "text" strings are joined
// by line feeds. Elements without such a string are skipped, and content of another type gives an
// empty text.
std::string joined_result_text(const Json* content) {
    if (content == nullptr) return {};
    if (content->is_string()) return content->get<std::string>();
    if (!content->is_array()) return {};
    std::string text;
    bool first = true;
    for (const auto& element : *content) {
        const std::string* piece = string_member(element, "text");
        if (piece == nullptr) continue;
        // The flag decides on the separator, not text.empty(), so an empty first piece keeps its
        // line: "" and "b" give "\nb".
        if (!first) text += '\n';
        text += *piece;
        first = false;
    }
    return text;
}

// The update is built from the result element alone, which is read for its call's id, flag and
// content. The kind is therefore Other and the title is not set; the id ties the update to the
// ToolCallStarted event sent earlier.
ToolCall tool_result_update(const Json& element) {
    ToolCall call;
    call.id = optional_member(element, "tool_use_id").value_or("");
    call.kind = ToolCallKind::Other;
    const Json* is_error = member_of(element, "is_error");
    // Only a boolean true marks a failure; a missing flag or the string "true" counts as
    // completed.
    call.status = is_error && is_error->is_boolean() && is_error->get<bool>() ? ToolCallStatus::Failed
                                                                              : ToolCallStatus::Completed;
    call.output = clip_output(joined_result_text(member_of(element, "content")));
    return call;
}

// The order of the tests matters, since one result can match several: limits, then interruption,
// then the error flag, and "success" last. Subtype "success" with is_error true is thus an Error
// and not an EndTurn. A missing subtype reads as "error" and ends as Error.
StopReason result_stop_reason(const Json& result) {
    std::string subtype = optional_member(result, "subtype").value_or("error");
    // The limits come flagged as errors too; they keep their own reason.
    if (subtype == "error_max_turns" || subtype == "error_max_budget_usd") return StopReason::MaxTokens;
    const std::string* terminal = string_member(result, "terminal_reason");
    // The engine ends a turn the user interrupted this way, while it streamed or while a tool ran.
    if (subtype == "error_during_execution" && terminal &&
        (*terminal == "aborted_streaming" || *terminal == "aborted_tools"))
        return StopReason::Cancelled;
    // Not signed in, for one, comes as "success" flagged as an error.
    const Json* is_error = member_of(result, "is_error");
    if (is_error && is_error->is_boolean() && is_error->get<bool>()) return StopReason::Error;
    if (subtype == "success") return StopReason::EndTurn;
    return StopReason::Error;
}

// What a failed result says: its "result" text, else its "errors" texts a line each.
std::string result_failure_text(const Json& result) {
    // An empty "result" does not count, so the errors are still consulted. If they give nothing
    // either, the returned text is empty and decode sends no Error event.
    if (const std::string* text = string_member(result, "result"); text && !text->empty()) return *text;
    std::string joined;
    if (const Json* errors = member_of(result, "errors"); errors && errors->is_array()) {
        for (const auto& error : *errors) {
            // Skipping empty errors lets joined.empty() below mean that no line has been added
            // yet.
            if (!error.is_string() || error.get_ref<const std::string&>().empty()) continue;
            if (!joined.empty()) joined += '\n';
            joined += error.get_ref<const std::string&>();
        }
    }
    return joined;
}

// Throws for a value such as "--verbose"; an absent or empty value passes.
void reject_option_like(const std::optional<std::string>& value, const char* what) {
    if (value && value->starts_with("-"))
        throw CoreError::invalid(std::string(what) + " may not begin with \"-\": " + *value);
}

}  // namespace

// Serves both the launch argument and the live change in set_approval_mode, which keeps their
// words the same. The return behind the switch gives a value outside the enumerators the mode of
// Supervised.
const char* permission_mode(ApprovalMode mode) {
    switch (mode) {
        case ApprovalMode::Supervised: return "default";
        case ApprovalMode::AcceptEdits: return "acceptEdits";
        case ApprovalMode::Auto: return "auto";
        case ApprovalMode::FullAccess: return "bypassPermissions";
    }
    return "default";
}

// Counts bytes, not characters, and size() leaves out the terminating null that Linux counts too.
// A prompt of 131071 bytes still goes on the command line, one of 131072 goes in a file.
bool system_prompt_needs_file(const ThreadConfig& config) {
    return config.system_prompt && config.system_prompt->size() > kArgumentLimit;
}

// A launch carries either --resume or --session-id: fresh_session_id is used just when the
// configuration has no resume id. The checks come first, so a refused value throws before any
// argument is built.
std::vector<std::string> launch_arguments(const ThreadConfig& config, const std::string& fresh_session_id,
                                          const std::optional<std::string>& mcp_config,
                                          const std::optional<std::string>& system_prompt_file) {
    // Values the engine would read as options of their own are refused.
    reject_option_like(config.model, "model");
    reject_option_like(config.effort, "effort");
    reject_option_like(config.resume_id, "resume id");

    std::vector<std::string> arguments = {"-p",
                                          "--output-format",
                                          "stream-json",
                                          "--input-format",
                                          "stream-json",
                                          "--verbose",
                                          "--include-partial-messages",
                                          "--permission-prompt-tool",
                                          "stdio",
                                          "--permission-mode",
                                          permission_mode(config.approval_mode)};
    // Option and value become separate elements, pushed together so that a value stands right
    // behind its option.
    auto add = [&](const char* option, const std::string& value) {
        arguments.emplace_back(option);
        arguments.push_back(value);
    };
    if (config.model) add("--model", *config.model);
    // A prompt the command line cannot carry (an agent's memory grows) is read from its file.
    if (system_prompt_file)
        add("--append-system-prompt-file", *system_prompt_file);
    else if (config.system_prompt)
        add("--append-system-prompt", *config.system_prompt);
    if (config.effort) add("--effort", *config.effort);
    if (config.resume_id) {
        add("--resume", *config.resume_id);
    } else {
        add("--session-id", fresh_session_id);
    }
    if (mcp_config) add("--mcp-config", *mcp_config);
    return arguments;
}

// Server names follow the position in the list: three endpoints become "ormiva", "ormiva-1" and
// "ormiva-2". Reordering the endpoints therefore renames the servers.
std::string mcp_config_text(const std::vector<std::string>& endpoints) {
    Json servers = Json::object();
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        McpEndpoint endpoint = http_mcp_endpoint(endpoints[i]);
        Json server = {{"type", "http"}, {"url", endpoint.url}};
        // An endpoint without authorization gets no "headers" member at all, rather than an empty
        // one.
        if (endpoint.authorization) server["headers"] = {{"Authorization", *endpoint.authorization}};
        servers[i == 0 ? std::string("ormiva") : "ormiva-" + std::to_string(i)] = std::move(server);
    }
    return wire_text({{"mcpServers", std::move(servers)}});
}

// Text "look" with attachments "/a" and "/b" gives "look\n@/a\n@/b"; without attachments the text
// is returned unchanged.
std::string prompt_text(const std::string& text, const std::vector<std::string>& attachments) {
    std::string full = text;
    for (const auto& path : attachments) full += "\n@" + path;
    return full;
}

// Json::array spells the list out, because the JSON library otherwise judges by the shape of a
// brace list whether it means an object or an array.
Json user_message(const std::string& text) {
    Json item = {{"text", text}, {"type", "text"}};
    return {{"message", {{"content", Json::array({std::move(item)})}, {"role", "user"}}}, {"type", "user"}};
}

// The id stands beside the payload, not inside it. decode has no case for a "control_response"
// line, so nothing waits for the engine's reply to such a request.
Json control_request(Json payload, const std::string& request_id) {
    return {{"request", std::move(payload)}, {"request_id", request_id}, {"type", "control_request"}};
}

// The outer "success" says that the request was handled, not that it was allowed: a denial is sent
// with it too, and the verdict lies in the behaviour.
Json permission_answer(const std::string& request_id, Json behaviour) {
    return {{"response", {{"request_id", request_id}, {"response", std::move(behaviour)}, {"subtype", "success"}}},
            {"type", "control_response"}};
}

// An allowed call gets its input back as the request brought it. AllowForSession adds the
// suggestions that came with the request; if they are not an array, it amounts to a plain allow
// for this one call.
Json decision_behaviour(ApprovalDecision decision, const PendingApproval& pending) {
    if (decision == ApprovalDecision::Deny) return {{"behavior", "deny"}, {"message", "Denied by user in Ormiva"}};
    Json behaviour = {{"behavior", "allow"}, {"updatedInput", pending.input}};
    if (decision == ApprovalDecision::AllowForSession && pending.suggestions.is_array())
        behaviour["updatedPermissions"] = pending.suggestions;
    return behaviour;
}

// Unlike permission_answer, this carries the subtype "error" and a text in place of the inner
// response.
Json unsupported_control_answer(const std::string& request_id) {
    return {{"response", {{"error", "unsupported by Ormiva host"}, {"request_id", request_id}, {"subtype", "error"}}},
            {"type", "control_response"}};
}

// Maps a tool's name and input to what is shown of the call. A name without a branch keeps the
// defaults set first: kind Other, the name as title, no detail. The branches replace these and put
// any detail in raw_detail, which is shortened in one place at the end. decode uses it for calls
// in progress, control_request_message for calls still pending approval.
ToolCall tool_call_from(const std::string& id, const std::string& name, const Json& input, ToolCallStatus status) {
    auto member = [&](const char* key) { return optional_member(input, key); };
    auto text_or = [&](const char* key, std::string fallback) { return member(key).value_or(std::move(fallback)); };

    ToolCall call;
    call.id = id;
    call.status = status;
    call.kind = ToolCallKind::Other;
    call.title = name;
    std::optional<std::string> raw_detail;

    if (name == "Read") {
        call.kind = ToolCallKind::Read;
        call.title = text_or("file_path", "Read");
    } else if (name == "Edit") {
        call.kind = ToolCallKind::Edit;
        call.title = text_or("file_path", "Edit");
        auto old_text = member("old_string");
        // A missing old_string stays nullopt, so the diff can tell it from an empty one.
        call.diffs.push_back({text_or("file_path", ""), old_text ? std::optional(clip_diff(*old_text)) : std::nullopt,
                              clip_diff(text_or("new_string", ""))});
    } else if (name == "Write") {
        call.kind = ToolCallKind::Edit;
        call.title = text_or("file_path", "Write");
        // The diff has no old side, as only the new content is taken from the input.
        call.diffs.push_back({text_or("file_path", ""), std::nullopt, clip_diff(text_or("content", ""))});
    } else if (name == "MultiEdit") {
        call.kind = ToolCallKind::Edit;
        call.title = text_or("file_path", "");
        const Json* edits = member_of(input, "edits");
        if (edits && edits->is_array()) {
            // Each edit gets its own diff, all of them under the file_path that stands beside the
            // list.
            for (const auto& edit : *edits) {
                auto old_text = optional_member(edit, "old_string");
                call.diffs.push_back({text_or("file_path", ""),
                                      old_text ? std::optional(clip_diff(*old_text)) : std::nullopt,
                                      clip_diff(optional_member(edit, "new_string").value_or(""))});
            }
        }
    } else if (name == "NotebookEdit") {
        call.kind = ToolCallKind::Edit;
        call.title = text_or("notebook_path", "NotebookEdit");
    } else if (name == "Bash") {
        call.kind = ToolCallKind::Execute;
        call.title = text_or("command", "Bash");
        call.command = member("command");
        raw_detail = member("description");
    } else if (name == "LS" || name == "Glob" || name == "Grep") {
        call.kind = ToolCallKind::Search;
        // Pattern first, then path, then the tool's name: an LS of "/src" without a pattern is
        // titled "/src".
        call.title = member("pattern").value_or(text_or("path", name));
        if (name != "LS") {
            if (auto pattern = member("pattern")) {
                raw_detail = *pattern;
                auto path = member("path");
                // Pattern "*.cpp" with path "/src/core/" gives "*.cpp in core". A path of "/" or
                // one ending in ".." has no last name, and the detail is then just the pattern.
                if (auto folder = path ? last_name(*path) : std::nullopt) *raw_detail += " in " + *folder;
            }
        }
    } else if (name == "WebFetch") {
        call.kind = ToolCallKind::Fetch;
        call.title = text_or("url", "WebFetch");
        if (auto url = member("url")) raw_detail = web_address_detail(*url);
    } else if (name == "WebSearch") {
        call.kind = ToolCallKind::Fetch;
        call.title = "WebSearch";
        raw_detail = member("query");
    } else if (name == "ToolSearch") {
        raw_detail = member("query");
    } else if (name == "TodoWrite") {
        const Json* todos = member_of(input, "todos");
        if (todos && todos->is_array()) raw_detail = std::to_string(todos->size()) + " items";
    } else if (name == "Task" || name == "Agent") {
        raw_detail = member("description");
        // The prompt stands in only when there is no description, and short_detail below is
        // applied to either.
        if (!raw_detail) raw_detail = member("prompt");
    } else if (name == "Skill") {
        raw_detail = member("skill");
    } else if (name.starts_with("mcp__")) {
        raw_detail = argument_detail(input);
    }
    if (raw_detail) call.detail = short_detail(*raw_detail);
    return call;
}

// Both pointers must be non-null, since decode dereferences them. They are shared with the
// adapter, whose decide and resume_id read what is stored here.
StreamDecoder::StreamDecoder(std::string thread_id, std::shared_ptr<PendingApprovals> approvals,
                             std::shared_ptr<SessionId> session_id)
    : thread_id_(std::move(thread_id)), approvals_(std::move(approvals)), session_id_(std::move(session_id)) {}

// Returns what the line gives and leaves the sending to the caller. A line without a string type,
// or of a type not handled below, gives an empty output. Calls must not overlap, because
// started_sent_ has no lock.
StreamDecoder::Output StreamDecoder::decode(std::string_view line) {
    Output out;
    // A true stream_event settles the line even when it holds no delta. False does not rule out a
    // stream event; it only means that the document has to decide.
    if (StreamDeltaScan scan = scan_stream_delta(line); scan.stream_event) {
        if (scan.delta) out.events.push_back(std::move(*scan.delta));
        return out;
    }
    // Checked before parsing, so that no document is built from a line past the bound.
    if (nests_deeper_than(line)) {
        skipped_line(line, out);
        return out;
    }
    Json message = parse_outside_json(line);
    const std::string* type = string_member(message, "type");
    if (type == nullptr) return out;

    // Reached by stream events the quick scan gave up on. Both ways end in delta_event, so the
    // same delta gives the same event.
    if (*type == "stream_event") {
        const Json* event = member_of(message, "event");
        const Json* delta = event ? member_of(*event, "delta") : nullptr;
        const std::string* delta_type = delta ? string_member(*delta, "type") : nullptr;
        if (delta_type) {
            if (auto event =
                    delta_event(*delta_type, optional_member(*delta, "text"), optional_member(*delta, "thinking")))
                out.events.push_back(std::move(*event));
        }
    } else if (*type == "assistant") {
        if (const Json* content = message_content(message)) {
            for (const auto& element : *content) {
                const std::string* element_type = string_member(element, "type");
                // Text elements are passed over, since answer text becomes events through the
                // deltas.
                if (!element_type || *element_type != "tool_use") continue;
                out.events.emplace_back(ThreadEvent::ToolCallStarted{tool_call_from(
                    optional_member(element, "id").value_or(""), optional_member(element, "name").value_or(""),
                    member_copy(element, "input"), ToolCallStatus::InProgress)});
            }
        }
    } else if (*type == "user") {
        if (const Json* content = message_content(message)) {
            for (const auto& element : *content) {
                const std::string* element_type = string_member(element, "type");
                if (element_type && *element_type == "tool_result")
                    out.events.emplace_back(ThreadEvent::ToolCallUpdated{tool_result_update(element)});
            }
        }
    } else if (*type == "system") {
        const std::string* subtype = string_member(message, "subtype");
        if (subtype && *subtype == "init") {
            if (const std::string* session = string_member(message, "session_id")) {
                // The lock spans just the assignment; resume_id may read the value from another
                // thread.
                std::lock_guard lock(session_id_->mutex);
                session_id_->value = *session;
            }
            // Each init that names a session updates the id, but Started is sent once in the
            // decoder's lifetime.
            if (!started_sent_) {
                out.events.emplace_back(ThreadEvent::Started{});
                started_sent_ = true;
            }
        }
    } else if (*type == "result") {
        const Json* usage = member_of(message, "usage");
        StopReason reason = result_stop_reason(message);
        if (reason == StopReason::Error) {
            // The Error event goes in ahead of TurnCompleted, so the explanation arrives before
            // the turn is closed.
            if (std::string text = result_failure_text(message); !text.empty())
                out.events.emplace_back(ThreadEvent::Error{std::move(text)});
        }
        // Added for every stop reason, with 0 for a count that is missing.
        out.events.emplace_back(ThreadEvent::TurnCompleted{
            reason, Usage{count_member(usage, "input_tokens"), count_member(usage, "output_tokens")}});
    } else if (*type == "control_request") {
        control_request_message(message, out);
    }
    return out;
}

// Works from the shallow members instead of a full document. The error event is added first, so
// the loss is reported even when no type can be read and nothing else follows.
void StreamDecoder::skipped_line(std::string_view line, Output& out) {
    out.events.emplace_back(ThreadEvent::Error{kSkippedDeepLine});
    const std::optional<Json> shallow = shallow_members(line);
    const std::string* type = shallow ? string_member(*shallow, "type") : nullptr;
    if (type == nullptr) return;
    if (*type == "result") {
        // The turn's end, unread: it ends failed rather than never.
        const Json* usage = member_of(*shallow, "usage");
        out.events.emplace_back(ThreadEvent::TurnCompleted{
            StopReason::Error, Usage{count_member(usage, "input_tokens"), count_member(usage, "output_tokens")}});
    } else if (*type == "control_request") {
        // The engine waits for an answer: a refusal lets it go on.
        const std::string* request_id = string_member(*shallow, "request_id");
        // Without an id there is nothing to address an answer to.
        if (request_id == nullptr) return;
        const Json* request = member_of(*shallow, "request");
        const std::string* subtype = request ? string_member(*request, "subtype") : nullptr;
        if (subtype && *subtype == "can_use_tool") {
            out.replies.push_back(
                permission_answer(*request_id, {{"behavior", "deny"}, {"message", kDeepRequestRefused}}));
        } else {
            out.replies.push_back(unsupported_control_answer(*request_id));
        }
    }
}

// A can_use_tool request is stored and announced as an approval, which decide answers later. Other
// requests are answered with an error at once.
void StreamDecoder::control_request_message(const Json& message, Output& out) {
    Json request = member_copy(message, "request");
    std::string request_id = optional_member(message, "request_id").value_or("");
    const std::string* subtype = string_member(request, "subtype");
    if (!subtype || *subtype != "can_use_tool") {
        out.replies.push_back(unsupported_control_answer(request_id));
        return;
    }

    Json input = member_copy(request, "input");
    auto tool_use_id = optional_member(request, "tool_use_id");
    // Built before input is moved into the map below. Without a tool_use_id the request id serves
    // as the call's id.
    ToolCall call = tool_call_from(tool_use_id.value_or(request_id), optional_member(request, "tool_name").value_or(""),
                                   input, ToolCallStatus::Pending);
    bool stored = false;
    {
        std::lock_guard lock(approvals_->mutex);
        auto& pending = approvals_->map;
        // An id that is already in the map passes even when the map is full, as it needs no
        // further place. With 64 requests waiting, a new id is turned down.
        if (pending.contains(request_id) || pending.size() < kMaxPendingApprovals) {
            pending.insert(request_id,
                           PendingApproval{std::move(input), member_copy(request, "permission_suggestions")});
            stored = true;
        }
    }
    // The engine gets a denial and the user an error. Returning here keeps an approval that decide
    // could not find from being announced.
    if (!stored) {
        out.replies.push_back(
            permission_answer(request_id, {{"behavior", "deny"}, {"message", "Too many pending approvals"}}));
        out.events.emplace_back(ThreadEvent::Error{"Too many pending approvals; new request denied."});
        return;
    }
    // decide looks the entry up by this request_id. It was stored above, so a decision made as
    // soon as the event arrives finds it.
    out.events.emplace_back(ThreadEvent::ApprovalRequested{
        ApprovalRequest{request_id, thread_id_, std::move(call), optional_member(request, "description")}});
}

}  // namespace claude
}  // namespace kelvaran
