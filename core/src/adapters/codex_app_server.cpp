/*
 * Turns the application's settings and decisions into the JSON messages and command line the Codex
 * engine takes, and turns the engine's JSON back into the application's records. The functions
 * keep no state between calls, so a result depends on the arguments alone. An approval mode is
 * looked up in one table, whether it ends up on the launch line, in the thread params or in a
 * turn. Readings of items, turns and elicitations tolerate missing members and fall back to none
 * or a default, while the reading of a model page throws JsonReadError at the first member that
 * does not fit.
 */
#include "adapters/codex_app_server.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "adapters/adapter_support.hpp"
#include "adapters/json_members.hpp"
#include "error/core_error.hpp"
#include "types/json_reader.hpp"
#include "types/output_clip.hpp"

namespace kelvaran::codex {
namespace {

using Json = nlohmann::json;

// The trailing space belongs to the prefix, so cutting off its length leaves the bare token.
constexpr std::string_view kBearerPrefix = "Bearer ";

// The engine takes one spelling of the approval policy for threads and turns alike.
struct ModeRow {
    // Sent as "approvalPolicy" in thread params and in turn params.
    const char* approval;
    // The hyphenated spelling, sent as the plain text "sandbox" when a thread starts or resumes.
    const char* thread_sandbox;
    // The same sandbox in camel case, sent as the "type" inside a turn's "sandboxPolicy" object.
    const char* turn_sandbox;
    // Goes on the launch line for the MCP endpoints, so a running engine keeps the value it was
    // started with.
    const char* mcp_tools;
};

// The rows are static, so the returned reference and the texts in it stay valid after the call.
const ModeRow& mode_row(ApprovalMode mode) {
    static const ModeRow supervised{"untrusted", "workspace-write", "workspaceWrite", "auto"};
    static const ModeRow accept_edits{"on-request", "workspace-write", "workspaceWrite", "auto"};
    static const ModeRow automatic{"never", "workspace-write", "workspaceWrite", "approve"};
    static const ModeRow full_access{"never", "danger-full-access", "dangerFullAccess", "approve"};
    switch (mode) {
        case ApprovalMode::Supervised: return supervised;
        case ApprovalMode::AcceptEdits: return accept_edits;
        case ApprovalMode::Auto: return automatic;
        case ApprovalMode::FullAccess: return full_access;
    }
    // Reached only by a value outside the four cases, which then gets the Supervised row.
    return supervised;
}

// Follows member names from the value down: "/turn/status" first looks up "turn", then "status"
// inside it. The pointer must be empty or start with a slash, because the first character of each
// step is dropped unchecked. There is no unescaping and no array indexing. A member holding JSON
// null is still found, so callers that care must test for it.
const Json* pointer_of(const Json& value, const char* pointer) {
    const Json* at = &value;
    std::string_view rest(pointer);
    while (!rest.empty()) {
        rest.remove_prefix(1);
        // For the last name find gives npos, and the cap at the remaining size makes the removal
        // below leave nothing, which ends the loop.
        auto end = std::min(rest.find('/'), rest.size());
        std::string key(rest.substr(0, end));
        at = member_of(*at, key.c_str());
        if (at == nullptr) return nullptr;
        rest.remove_prefix(end);
    }
    return at;
}

// The result points into the value, so it must not outlive or survive a change to that value.
const std::string* string_at(const Json& value, const char* pointer) {
    const Json* found = pointer_of(value, pointer);
    return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// Treats an explicit JSON null like a missing member.
bool present(const Json* value) { return value != nullptr && !value->is_null(); }

// The exit code when it is a non-zero integer.
std::optional<std::int64_t> failing_exit_code(const Json& item) {
    const Json* code = member_of(item, "exitCode");
    if (code == nullptr || !code->is_number_integer()) return std::nullopt;
    // The library counts signed and unsigned numbers alike as integers, so the stored kind decides
    // which getter is used.
    std::int64_t value =
        code->is_number_unsigned() ? static_cast<std::int64_t>(code->get<std::uint64_t>()) : code->get<std::int64_t>();
    if (value == 0) return std::nullopt;
    return value;
}

// The first present of "aggregatedOutput" and "output".
const Json* command_output_member(const Json& item) {
    if (const Json* aggregated = member_of(item, "aggregatedOutput")) return aggregated;
    return member_of(item, "output");
}

// An output of "abc" with exit code 2 becomes "abc" and "exit 2" on two lines; without output it
// is just "exit 2". With code 0 or no integer code the output stands alone, and with neither there
// is no text.
std::optional<std::string> command_output(const Json& item) {
    const Json* member = command_output_member(item);
    std::optional<std::string> out;
    if (member && member->is_string()) out = clip_output(member->get<std::string>());
    auto code = failing_exit_code(item);
    if (!code) return out;
    std::string exit = "exit " + std::to_string(*code);
    // Clipped a second time because the added line makes the already clipped output longer.
    return clip_output(out ? *out + "\n" + exit : exit);
}

// A text is returned as it is, without JSON quotation marks; any other value is written out as
// JSON.
std::optional<std::string> result_output(const Json& item) {
    const Json* value = member_of(item, "result");
    // A null "result" also falls through, so an item with a null result and an error shows the
    // error.
    if (!present(value)) value = member_of(item, "error");
    if (!present(value)) return std::nullopt;
    return clip_output(value->is_string() ? value->get<std::string>() : wire_text(*value));
}

std::string found_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case Json::value_t::string: return "string " + JsonReader::describe_string(value.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        default: return "map";
    }
}

// For the number 3 where a text is needed, the message reads "invalid type: integer `3`, expected
// a string". Being noreturn, it lets callers use the value after the check without another branch.
[[noreturn]] void invalid_type(const Json& value, std::string_view expected) {
    throw JsonReadError("invalid type: " + found_text(value) + ", expected " + std::string(expected));
}

// Null counts as there, so a null member is reported by the caller's type check and not as a
// missing field.
const Json& required(const Json& object, const char* key) {
    const Json* member = member_of(object, key);
    if (member == nullptr) throw JsonReadError(std::string("missing field `") + key + "`");
    return *member;
}

std::string required_text(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_string()) invalid_type(value, "a string");
    return value.get<std::string>();
}

const Json& required_array(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_array()) invalid_type(value, "a sequence");
    return value;
}

// Members beyond those read here are ignored. One unreadable entry makes the whole page fail,
// since read_model_page does not catch the error.
SessionModel read_listed_model(const Json& entry) {
    if (!entry.is_object()) invalid_type(entry, "struct ListedModel");
    SessionModel model;
    model.id = required_text(entry, "model");
    model.name = required_text(entry, "displayName");
    const Json& is_default = required(entry, "isDefault");
    if (!is_default.is_boolean()) invalid_type(is_default, "a boolean");
    std::vector<std::string> efforts;
    for (const auto& effort : required_array(entry, "supportedReasoningEfforts")) {
        if (!effort.is_object()) invalid_type(effort, "struct ListedEffort");
        efforts.push_back(required_text(effort, "reasoningEffort"));
    }
    model.supported_efforts = std::move(efforts);
    model.default_effort = required_text(entry, "defaultReasoningEffort");
    return model;
}

}  // namespace

const char* approval_policy(ApprovalMode mode) { return mode_row(mode).approval; }
const char* thread_sandbox(ApprovalMode mode) { return mode_row(mode).thread_sandbox; }
const char* turn_sandbox_type(ApprovalMode mode) { return mode_row(mode).turn_sandbox; }
const char* mcp_tools_approval(ApprovalMode mode) { return mode_row(mode).mcp_tools; }

std::string toml_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                // The cast matters where char is signed: without it a UTF-8 byte would be
                // negative, fall below 0x20 and be escaped.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    // The escape takes six characters and the terminator one, so eight bytes are
                    // enough.
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned char>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

// The model and the system prompt are not set here; they travel in thread_start_params.
LaunchLine launch_line(const ThreadConfig& config) {
    LaunchLine line;
    auto override_with = [&](std::string setting) {
        line.arguments.emplace_back("-c");
        line.arguments.push_back(std::move(setting));
    };
    if (config.effort) override_with("model_reasoning_effort=" + toml_string(*config.effort));
    const auto& endpoints = config.mcp_http_endpoints;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        // The first endpoint has no number: two endpoints give "mcp_servers.ormiva" and
        // "mcp_servers.ormiva-1". The token variables below follow the same count with an
        // underscore, ORMIVA_MCP_TOKEN and ORMIVA_MCP_TOKEN_1, so that names never collide.
        std::string suffix = i == 0 ? "" : "-" + std::to_string(i);
        std::string prefix = "mcp_servers.ormiva" + suffix + ".";
        McpEndpoint endpoint = http_mcp_endpoint(endpoints[i]);
        override_with(prefix + "url=" + wire_text(endpoint.url));
        override_with(prefix + "enabled=true");
        override_with(prefix + "default_tools_approval_mode=\"" + mcp_tools_approval(config.approval_mode) + "\"");
        if (endpoint.authorization && endpoint.authorization->starts_with(kBearerPrefix)) {
            std::string variable = "ORMIVA_MCP_TOKEN" + (i == 0 ? "" : "_" + std::to_string(i));
            // The token goes into the environment, and the override after it carries just the
            // variable's name.
            line.environment.emplace_back(variable, endpoint.authorization->substr(kBearerPrefix.size()));
            override_with(prefix + "bearer_token_env_var=" + toml_string(variable));
        }
    }
    line.arguments.emplace_back("app-server");
    return line;
}

Json request(std::uint64_t id, const std::string& method, Json params) {
    return {{"id", id}, {"method", method}, {"params", std::move(params)}};
}

Json notification(const std::string& method, Json params) {
    return {{"method", method}, {"params", std::move(params)}};
}

// The id is JSON and not a number because the engine chose it; it must go back with the same type
// and value.
Json result_answer(const Json& id, Json result) { return {{"id", id}, {"result", std::move(result)}}; }

// The code -32601 is JSON-RPC's "method not found".
Json error_answer(const Json& id, const std::string& message) {
    return {{"error", {{"code", -32601}, {"message", message}}}, {"id", id}};
}

Json initialize_params() {
    return {{"capabilities", Json::object()},
            {"clientInfo", {{"name", "ormiva"}, {"title", "Ormiva"}, {"version", "0.1.0"}}}};
}

// Both policies and the instructions are sent for new and resumed threads. A resumed thread is
// named by its id and gets neither a directory nor a model here. Unset instructions or an unset
// model are sent as an explicit null.
Json thread_start_params(const ThreadConfig& config) {
    auto text_or_null = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
    Json params = {{"approvalPolicy", approval_policy(config.approval_mode)},
                   {"sandbox", thread_sandbox(config.approval_mode)},
                   {"developerInstructions", text_or_null(config.system_prompt)}};
    if (config.resume_id) {
        params["threadId"] = *config.resume_id;
    } else {
        params["cwd"] = config.cwd;
        params["model"] = text_or_null(config.model);
    }
    return params;
}

Json turn_params(const std::string& codex_thread_id, std::string text, const std::vector<std::string>& attachments,
                 const TurnSettings& settings) {
    Json images = Json::array();
    for (const auto& path : attachments) {
        // The lowered copy serves the comparison alone; the engine gets the path in its original
        // case.
        std::string lower = path;
        // Taking unsigned char keeps bytes above 0x7F from reaching tolower as negative numbers,
        // which is undefined.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        bool image = false;
        for (const char* extension : {".png", ".jpg", ".jpeg", ".gif", ".webp"})
            image = image || lower.ends_with(extension);
        if (image) {
            images.push_back({{"path", path}, {"type", "localImage"}});
        } else {
            text += "\n@" + path;
        }
    }
    // The text item is there even for an empty prompt.
    Json input = Json::array({{{"text", std::move(text)}, {"type", "text"}}});
    input.insert(input.end(), images.begin(), images.end());
    Json params = {{"input", std::move(input)}, {"threadId", codex_thread_id}};
    if (settings.model) params["model"] = *settings.model;
    if (settings.mode != settings.initial_mode) {
        params["approvalPolicy"] = approval_policy(settings.mode);
        params["sandboxPolicy"] = {{"type", turn_sandbox_type(settings.mode)}};
    }
    return params;
}

// Items are answered with a "decision" word, MCP tools with an "action" as for an elicitation. The
// two vocabularies are not interchangeable, so the kind must be recorded correctly when the
// request arrives.
Json PendingApproval::response(ApprovalDecision decision) const {
    if (kind == Kind::Item) {
        switch (decision) {
            case ApprovalDecision::AllowOnce: return {{"decision", "accept"}};
            case ApprovalDecision::AllowForSession: return {{"decision", "acceptForSession"}};
            case ApprovalDecision::Deny: return {{"decision", "decline"}};
        }
    }
    switch (decision) {
        case ApprovalDecision::AllowOnce: break;
        case ApprovalDecision::AllowForSession:
            // Thrown before anything is written, so CodexAppServerAdapter::decide leaves the
            // approval pending and another decision can still be made.
            if (!session_offered) throw CoreError::invalid("Codex did not offer session approval for this MCP tool");
            // The "_meta" member is what tells a session approval from a single one; action and
            // content are the same in both.
            return {{"_meta", {{"persist", "session"}}}, {"action", "accept"}, {"content", Json::object()}};
        case ApprovalDecision::Deny: return {{"action", "decline"}};
    }
    return {{"action", "accept"}, {"content", Json::object()}};
}

// The status is stored as given and not read from the item; for a completed item
// completed_item_status works it out. Without a text "id" and "type" there is no call.
std::optional<ToolCall> tool_call_from_item(const Json& item, ToolCallStatus status) {
    const std::string* id = string_at(item, "/id");
    const std::string* type = string_at(item, "/type");
    if (id == nullptr || type == nullptr) return std::nullopt;

    ToolCall call;
    call.id = *id;
    call.status = status;
    if (*type == "commandExecution") {
        const std::string* command = string_at(item, "/command");
        call.kind = ToolCallKind::Execute;
        call.title = command ? *command : "";
        call.command = call.title;
        call.output = command_output(item);
    } else if (*type == "fileChange") {
        call.kind = ToolCallKind::Edit;
        const Json* changes = member_of(item, "changes");
        if (changes && changes->is_array()) {
            for (const auto& change : *changes) {
                const std::string* path = string_at(change, "/path");
                const std::string* diff = string_at(change, "/diff");
                // A change without a path or diff still gets an entry, with empty text in its
                // place.
                call.diffs.push_back({path ? *path : "", std::nullopt, clip_diff(diff ? *diff : "")});
            }
        }
        // The title names the first file only; the others are found in the diffs.
        call.title = call.diffs.empty() ? "file change" : call.diffs.front().path;
    } else if (*type == "mcpToolCall") {
        const std::string* tool = string_at(item, "/tool");
        if (tool == nullptr) tool = string_at(item, "/name");
        std::string tool_name = tool ? *tool : "tool";
        const std::string* server = string_at(item, "/server");
        call.kind = ToolCallKind::Other;
        // The server "files" with the tool "read" gives "mcp__files__read"; without a server the
        // title is "read".
        call.title = server ? "mcp__" + *server + "__" + tool_name : tool_name;
        if (const Json* arguments = member_of(item, "arguments")) call.detail = argument_detail(*arguments);
        call.output = result_output(item);
    } else if (*type == "webSearch") {
        // The query is taken from the item itself first and from its "action" object otherwise.
        const Json* query = member_of(item, "query");
        if (query == nullptr) query = pointer_of(item, "/action/query");
        call.kind = ToolCallKind::Fetch;
        call.title = "WebSearch";
        if (query && query->is_string()) call.detail = short_detail(query->get_ref<const std::string&>());
        call.output = result_output(item);
    } else {
        return std::nullopt;
    }
    return call;
}

// A missing or unknown status leaves the call in progress. "completed" is not taken at its word:
// an MCP result flagged as an error, a non-null "error" or a non-zero exit code turns it into
// Failed, so a command completed with exit code 1 shows as failed.
ToolCallStatus completed_item_status(const Json& item) {
    const std::string* status = string_at(item, "/status");
    if (status == nullptr) return ToolCallStatus::InProgress;
    if (*status == "failed") return ToolCallStatus::Failed;
    if (*status == "declined" || *status == "cancelled") return ToolCallStatus::Cancelled;
    if (*status != "completed") return ToolCallStatus::InProgress;
    const Json* is_error = pointer_of(item, "/result/isError");
    // The type is tested first because getting a bool from another JSON type throws.
    bool failed = (is_error && is_error->is_boolean() && is_error->get<bool>()) || present(member_of(item, "error")) ||
                  failing_exit_code(item).has_value();
    return failed ? ToolCallStatus::Failed : ToolCallStatus::Completed;
}

// A missing status counts as a normal end, while an unknown one counts as an error.
StopReason turn_stop_reason(const Json& params) {
    const std::string* status = string_at(params, "/turn/status");
    if (status == nullptr || *status == "completed") return StopReason::EndTurn;
    if (*status == "interrupted") return StopReason::Cancelled;
    return StopReason::Error;
}

// The offer must be an array holding the text "session"; the bare text alone does not count.
// Elements of other types are skipped.
bool mcp_tool_approval(const Json& persist) {
    return persist.is_array() && std::any_of(persist.begin(), persist.end(), [](const Json& element) {
               return element.is_string() && element.get_ref<const std::string&>() == "session";
           });
}

// Every check has to pass, since a match lets the request be answered as a tool approval; anything
// in doubt gives none.
std::optional<McpToolAsk> mcp_tool_ask(const Json& params) {
    const std::string* kind = string_at(params, "/_meta/codex_approval_kind");
    if (kind == nullptr || *kind != "mcp_tool_call") return std::nullopt;
    const Json* schema = member_of(params, "requestedSchema");
    // The schema must equal the empty object schema exactly. PendingApproval::response accepts
    // with empty content, which would not fill in a form that asks for properties.
    if (schema == nullptr || *schema != Json{{"properties", Json::object()}, {"type", "object"}}) return std::nullopt;
    const std::string* server = string_at(params, "/serverName");
    const std::string* message = string_at(params, "/message");
    if (server == nullptr || server->empty() || message == nullptr) return std::nullopt;
    std::string opening = "Allow the " + *server + " MCP server to run tool \"";
    constexpr std::string_view closing = "\"?";
    // The size test refuses an empty tool name and also guards the subtraction below. The opening
    // ends and the closing begins with a quotation mark, so a message one character longer than
    // the opening could match both by sharing it, and the length would wrap around.
    if (message->size() <= opening.size() + closing.size() || !message->starts_with(opening) ||
        !message->ends_with(closing))
        return std::nullopt;
    // For the server "files" and the tool "read" the opening has 40 characters and the message 46,
    // so 46 - 40 - 2 leaves the 4 characters of the name.
    return McpToolAsk{*server, message->substr(opening.size(), message->size() - opening.size() - closing.size())};
}

// The first place that exists decides. If it holds null, an empty text or another type, the result
// is none and later places are not tried.
std::optional<std::string> reported_model(const Json& value) {
    for (const char* pointer : {"/model", "/thread/model", "/turn/model", "/payload/model"}) {
        const Json* model = pointer_of(value, pointer);
        if (model == nullptr) continue;
        if (!model->is_string() || model->get_ref<const std::string&>().empty()) return std::nullopt;
        return model->get<std::string>();
    }
    return std::nullopt;
}

// A page comes either as an object or as an array of exactly two elements, the models and then the
// cursor.
ModelPage read_model_page(const Json& result) {
    const Json* data = nullptr;
    const Json* cursor = nullptr;
    if (result.is_array()) {
        if (result.size() != 2)
            throw JsonReadError("invalid length " + std::to_string(result.size()) +
                                ", expected struct ModelPage with 2 elements");
        data = &result[0];
        cursor = &result[1];
        if (!data->is_array()) invalid_type(*data, "a sequence");
    } else if (result.is_object()) {
        data = &required_array(result, "data");
        cursor = member_of(result, "nextCursor");
    } else {
        invalid_type(result, "struct ModelPage");
    }
    ModelPage page;
    for (const auto& entry : *data) page.models.push_back(read_listed_model(entry));
    // A missing or null cursor leaves next_cursor unset.
    if (present(cursor)) {
        if (!cursor->is_string()) invalid_type(*cursor, "a string");
        page.next_cursor = cursor->get<std::string>();
    }
    return page;
}

}  // namespace kelvaran::codex
