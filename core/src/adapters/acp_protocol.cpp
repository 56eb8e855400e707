/*
 * Translates between the protocol's JSON and the core's records in both directions. The readers go
 * through member_of and text_at, so a missing or wrongly typed field turns into a null and then a
 * default or an absent result. A tool call starts in new_tool_call, and updated_tool_call and
 * permission_tool_call each build a fresh copy on top of the stored one. For a permission request,
 * automatic_preference or preference_for yields a Preference, choose_option turns it into an
 * option id, and permission_answer wraps that id for the agent.
 */
#include "adapters/acp_protocol.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "adapters/adapter_support.hpp"
#include "types/output_clip.hpp"

namespace kelvaran::acp {
namespace {

using Json = nlohmann::json;

const std::string* text_member(const Json& object, const char* key) { return text_at(object, {key}); }

std::optional<std::string> optional_text(const Json& object, const char* key) {
    const std::string* text = text_member(object, key);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<std::string> raw_command(const Json& object) {
    const Json* input = member_of(object, "rawInput");
    return input ? optional_text(*input, "command") : std::nullopt;
}

// Indented by two for people to read. The replace handler matters because dump would otherwise
// throw on invalid UTF-8 coming from a tool.
std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

// A category, when present, decides alone: a select with category "mode" is refused even if its id
// is "model". The id counts only when there is no category at all.
bool is_model_selector(const Json& option) {
    const std::string* type = text_member(option, "type");
    if (type == nullptr || *type != "select") return false;
    if (const Json* category = member_of(option, "category")) return category->is_string() && *category == "model";
    const std::string* id = text_member(option, "id");
    return id != nullptr && *id == "model";
}

// All or nothing: one choice without a text value and name, or a missing currentValue or id, makes
// the whole catalog absent. An empty options array still gives a catalog, with no models in it.
std::optional<ModelCatalog> config_option_models(const Json& selector) {
    const Json* options = member_of(selector, "options");
    if (options == nullptr || !options->is_array()) return std::nullopt;
    ModelCatalog catalog;
    auto add = [&](const Json& option) {
        const std::string* value = text_member(option, "value");
        const std::string* name = text_member(option, "name");
        if (value == nullptr || name == nullptr) return false;
        // The same value may appear in several groups; the first name seen for it wins and later
        // ones are accepted but not added.
        bool listed = std::any_of(catalog.models.begin(), catalog.models.end(),
                                  [&](const SessionModel& model) { return model.id == *value; });
        if (!listed) catalog.models.push_back(SessionModel{*value, *name, std::nullopt, std::nullopt});
        return true;
    };
    for (const auto& entry : *options) {
        const Json* group = member_of(entry, "options");
        // An entry with its own "options" array is a group and is flattened, its label dropped; an
        // entry without one is a choice itself. Both forms may be mixed in one list.
        if (group != nullptr && group->is_array()) {
            for (const auto& option : *group)
                if (!add(option)) return std::nullopt;
        } else if (!add(entry)) {
            return std::nullopt;
        }
    }
    const std::string* current = text_member(selector, "currentValue");
    const std::string* id = text_member(selector, "id");
    if (current == nullptr || id == nullptr) return std::nullopt;
    // The current value is taken as reported, without checking that it is among the listed models.
    catalog.current = *current;
    catalog.config_id = *id;
    return catalog;
}

// Reads the "models" form of a session answer. config_id stays unset here, which is how a caller
// can tell this form from the config option one. As there, one malformed model makes the whole
// list absent.
std::optional<ModelCatalog> listed_models(const Json& value) {
    const Json* models = member_of(value, "models");
    const Json* available = models ? member_of(*models, "availableModels") : nullptr;
    if (available == nullptr || !available->is_array()) return std::nullopt;
    ModelCatalog catalog;
    for (const auto& model : *available) {
        const std::string* id = text_member(model, "modelId");
        const std::string* name = text_member(model, "name");
        if (id == nullptr || name == nullptr) return std::nullopt;
        catalog.models.push_back(SessionModel{*id, *name, std::nullopt, std::nullopt});
    }
    // Dereferencing models is fine at this point: available can be non-null only if models was.
    const std::string* current = text_member(*models, "currentModelId");
    if (current == nullptr) return std::nullopt;
    catalog.current = *current;
    return catalog;
}

}  // namespace

// The result points into the given JSON, so it lasts only as long as that document lives
// unchanged. With no keys the value itself is tested for being text.
const std::string* text_at(const Json& object, std::initializer_list<const char*> keys) {
    const Json* value = &object;
    for (const char* key : keys) {
        value = member_of(*value, key);
        if (value == nullptr) return nullptr;
    }
    return value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<std::vector<std::string>> launch_arguments(const Engine& engine) {
    switch (engine.kind) {
        case Engine::Kind::CursorAgent:
        case Engine::Kind::OpenCode: return std::vector<std::string>{"acp"};
        case Engine::Kind::GrokBuild: return std::vector<std::string>{"agent", "stdio"};
        case Engine::Kind::Droid: return std::vector<std::string>{"exec", "--output-format", "acp"};
        case Engine::Kind::Copilot:
        case Engine::Kind::GeminiCli: return std::vector<std::string>{"--acp"};
        // A new Engine::Kind lands here, and so counts as not speaking the protocol, until it gets
        // a case above.
        default: return std::nullopt;
    }
}

// File access and terminals are declared off, so the agent has to do its own reading, writing and
// running instead of asking the client. The nested braces become objects because each inner list
// is a pair that starts with a string.
Json initialize_params() {
    return {{"clientCapabilities", {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}}},
            {"clientInfo", {{"name", "ormiva"}, {"title", "Ormiva"}, {"version", "0.1.0"}}},
            {"protocolVersion", 1}};
}

// Gives an empty array, not null, when the agent takes no HTTP servers. "headers" is likewise
// present even when the endpoint has no authorization.
Json mcp_servers(const std::vector<std::string>& endpoints, bool http_capable) {
    Json servers = Json::array();
    if (!http_capable) return servers;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        McpEndpoint endpoint = http_mcp_endpoint(endpoints[i]);
        Json headers = Json::array();
        if (endpoint.authorization) headers.push_back({{"name", "Authorization"}, {"value", *endpoint.authorization}});
        // The index keeps names distinct: three endpoints become "ormiva", "ormiva-1" and
        // "ormiva-2".
        servers.push_back({{"headers", std::move(headers)},
                           {"name", i == 0 ? std::string("ormiva") : "ormiva-" + std::to_string(i)},
                           {"type", "http"},
                           {"url", endpoint.url}});
    }
    return servers;
}

std::string file_uri(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // The bytes must be unsigned: a negative char would shift to a negative index into kHex.
    // Non-ASCII text is encoded byte by byte, so C3 A9 becomes "%C3%A9".
    for (unsigned char byte : path) {
        bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~' ||
                          byte == '/';
        if (unreserved) {
            uri += static_cast<char>(byte);
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0x0F];
        }
    }
    return uri;
}

// The text block is written even when the text is empty. Attachments are sent as links only; their
// contents are not read here, and the full path doubles as the name.
Json prompt_blocks(const std::optional<std::string>& instructions, const std::string& text,
                   const std::vector<std::string>& attachments) {
    Json blocks = Json::array();
    if (instructions)
        blocks.push_back({{"text", "<instructions>\n" + *instructions + "\n</instructions>"}, {"type", "text"}});
    blocks.push_back({{"text", text}, {"type", "text"}});
    for (const auto& path : attachments)
        blocks.push_back({{"name", path}, {"type", "resource_link"}, {"uri", file_uri(path)}});
    return blocks;
}

// Matching is exact and case-sensitive. Anything unrecognised becomes Other, which
// automatic_preference does not count as harmless.
ToolCallKind kind_from(const Json* value) {
    if (value == nullptr || !value->is_string()) return ToolCallKind::Other;
    const auto& text = value->get_ref<const std::string&>();
    if (text == "read") return ToolCallKind::Read;
    if (text == "edit") return ToolCallKind::Edit;
    if (text == "delete") return ToolCallKind::Delete;
    if (text == "execute") return ToolCallKind::Execute;
    if (text == "search") return ToolCallKind::Search;
    if (text == "fetch") return ToolCallKind::Fetch;
    if (text == "think") return ToolCallKind::Think;
    return ToolCallKind::Other;
}

// A missing or unknown status reads as InProgress, which completed_call counts as unfinished.
// Callers that must keep an earlier status therefore have to test for a text status first.
ToolCallStatus status_from(const Json* value) {
    if (value == nullptr || !value->is_string()) return ToolCallStatus::InProgress;
    const auto& text = value->get_ref<const std::string&>();
    if (text == "pending") return ToolCallStatus::Pending;
    if (text == "completed") return ToolCallStatus::Completed;
    if (text == "failed") return ToolCallStatus::Failed;
    if (text == "cancelled") return ToolCallStatus::Cancelled;
    return ToolCallStatus::InProgress;
}

std::vector<FileDiff> diffs_from(const Json* content) {
    std::vector<FileDiff> diffs;
    if (content == nullptr || !content->is_array()) return diffs;
    for (const auto& item : *content) {
        const std::string* type = text_member(item, "type");
        if (type == nullptr || *type != "diff") continue;
        // Absent old text stays distinct from empty old text: the first gives no value, the second
        // an empty string. Old and new text are clipped separately, each with its own limit.
        const std::string* old_text = text_member(item, "oldText");
        diffs.push_back(FileDiff{optional_text(item, "path").value_or(""),
                                 old_text ? std::optional(clip_diff(*old_text)) : std::nullopt,
                                 clip_diff(optional_text(item, "newText").value_or(""))});
    }
    return diffs;
}

std::string content_text(const Json& content) {
    std::string text;
    // A flag rather than text.empty() tracks the first piece, so an empty piece still takes up a
    // line: "" followed by "a" gives a newline and then "a". Items without inner text, such as
    // diffs, add nothing.
    bool first = true;
    for (const auto& item : content) {
        const Json* inner = member_of(item, "content");
        const std::string* piece = inner ? text_member(*inner, "text") : nullptr;
        if (piece == nullptr) continue;
        if (!first) text += '\n';
        text += *piece;
        first = false;
    }
    return text;
}

// Objects are searched for the well-known text members in the fixed order below, joined by
// newlines: stdout "ok" and stderr "warn" give two lines. If none holds text, as in an object with
// only an exit code, the whole object is shown as indented JSON.
std::string text_from_raw_output(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean() || value.is_number()) return wire_text(value);
    if (value.is_array()) return pretty(value);
    std::string text;
    for (const char* key : {"output", "stdout", "stderr", "content", "text", "result", "message"}) {
        const std::string* piece = text_member(value, key);
        if (piece == nullptr || piece->empty()) continue;
        if (!text.empty()) text += '\n';
        text += *piece;
    }
    return text.empty() ? pretty(value) : text;
}

bool authentication_required(const Json& error) {
    const Json* code = member_of(error, "code");
    // The integer test must come before get, which throws on a value that is not a number.
    return code != nullptr && code->is_number_integer() && code->get<std::int64_t>() == -32000;
}

// The result points into methods, so it must not outlive them. A method of type "terminal" is
// skipped even if its id mentions an API key.
const std::string* unattended_auth_method(const Json* methods) {
    if (methods == nullptr || !methods->is_array()) return nullptr;
    for (const auto& method : *methods) {
        const std::string* id = text_at(method, {"id"});
        const std::string* type = text_at(method, {"type"});
        if (id == nullptr || (type != nullptr && *type == "terminal")) continue;
        // Only a copy is lowered, because the agent needs its id back as it spelled it:
        // "Vendor-API-Key" matches "api-key" but is returned unchanged. The unsigned char
        // parameter keeps tolower defined for bytes above 127.
        std::string lower = *id;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const char* key : {"api-key", "api_key", "apikey"})
            if (lower.find(key) != std::string::npos) return id;
    }
    return nullptr;
}

// Running out of turn requests is folded into MaxTokens. Missing or unknown reasons count as a
// normal end of turn.
StopReason stop_reason_from(const Json* value) {
    if (value == nullptr || !value->is_string()) return StopReason::EndTurn;
    const auto& text = value->get_ref<const std::string&>();
    if (text == "refusal") return StopReason::Refusal;
    if (text == "max_tokens" || text == "max_turn_requests") return StopReason::MaxTokens;
    if (text == "cancelled") return StopReason::Cancelled;
    return StopReason::EndTurn;
}

std::vector<std::string> plan_entries(const Json& update) {
    std::vector<std::string> entries;
    const Json* list = member_of(update, "entries");
    if (list == nullptr || !list->is_array()) return entries;
    for (const auto& entry : *list)
        if (const std::string* content = text_member(entry, "content")) entries.push_back(*content);
    return entries;
}

ToolCall new_tool_call(const Json& update) {
    ToolCall call;
    // Without an id the call gets an empty one, and without a title it is called "tool". No output
    // is read here; updated_tool_call fills it in.
    call.id = optional_text(update, "toolCallId").value_or("");
    call.kind = kind_from(member_of(update, "kind"));
    call.title = optional_text(update, "title").value_or("tool");
    if (const Json* input = member_of(update, "rawInput")) call.detail = argument_detail(*input);
    call.status = status_from(member_of(update, "status"));
    call.diffs = diffs_from(member_of(update, "content"));
    call.command = raw_command(update);
    return call;
}

// Updates are partial, so most fields change only when the update brings something usable. The
// stored call is copied, never modified; storing the result is up to the caller.
ToolCall updated_tool_call(const ToolCall* base, const std::string& key, const Json& update) {
    ToolCall call;
    if (base != nullptr) {
        call = *base;
    } else {
        call.id = key;
        call.kind = ToolCallKind::Other;
        call.title = "tool";
        call.status = ToolCallStatus::InProgress;
    }
    // The text check keeps an update without a status from reopening a call: status_from would
    // turn the missing value into InProgress, even for a call already Completed.
    if (const Json* status = member_of(update, "status"); status && status->is_string())
        call.status = status_from(status);
    if (auto title = optional_text(update, "title")) call.title = *title;
    // Unlike the status, a kind that is present but unknown overwrites the stored one with Other.
    // A rawInput that yields no summary likewise clears the stored detail.
    if (const Json* kind = member_of(update, "kind")) call.kind = kind_from(kind);
    if (const Json* input = member_of(update, "rawInput")) call.detail = argument_detail(*input);
    const Json* content = member_of(update, "content");
    // An update without diffs keeps the earlier ones; one with diffs replaces the whole list.
    if (auto diffs = diffs_from(content); !diffs.empty()) call.diffs = std::move(diffs);
    std::string text = content && content->is_array() ? content_text(*content) : std::string();
    // rawOutput is only a fallback for when the content blocks carry no text, so the same output
    // is not shown twice.
    if (text.empty()) {
        if (const Json* raw = member_of(update, "rawOutput")) text = text_from_raw_output(*raw);
    }
    // New output replaces the old rather than being appended, and when clip_output gives nothing
    // the earlier output stays.
    if (auto output = clip_output(std::move(text))) call.output = std::move(output);
    return call;
}

// The stored kind wins over the one in the request, while title, detail and diffs come from the
// request first and from the stored call only as a fallback. The status is Pending whatever the
// stored call says, as the call now waits for an answer.
ToolCall permission_tool_call(const ToolCall* base, const Json& tool_call) {
    ToolCall call;
    call.id = optional_text(tool_call, "toolCallId").value_or("");
    call.kind = base ? base->kind : kind_from(member_of(tool_call, "kind"));
    call.title = optional_text(tool_call, "title").value_or(base ? base->title : "tool");
    const Json* input = member_of(tool_call, "rawInput");
    call.detail = input ? argument_detail(*input) : std::nullopt;
    if (!call.detail && base) call.detail = base->detail;
    call.status = ToolCallStatus::Pending;
    call.diffs = diffs_from(member_of(tool_call, "content"));
    if (call.diffs.empty() && base) call.diffs = base->diffs;
    call.command = raw_command(tool_call);
    return call;
}

// An option lacking either its id or its kind is dropped, since it could not be chosen or sent
// back.
PermissionOptions permission_options(const Json* options) {
    PermissionOptions found;
    if (options == nullptr || !options->is_array()) return found;
    for (const auto& option : *options) {
        const std::string* id = text_member(option, "optionId");
        const std::string* kind = text_member(option, "kind");
        if (id && kind) found.emplace_back(*id, *kind);
    }
    return found;
}

Preference preference_for(ApprovalDecision decision) {
    switch (decision) {
        case ApprovalDecision::AllowOnce: return Preference::AllowOnce;
        case ApprovalDecision::AllowForSession: return Preference::AllowAlways;
        case ApprovalDecision::Deny: return Preference::Reject;
    }
    // Reached only by a value outside the enum, which is then treated as a denial.
    return Preference::Reject;
}

std::optional<Preference> automatic_preference(ApprovalMode mode, ToolCallKind kind) {
    // Delete, Execute and Other are left out, so in AcceptEdits mode those still go to the user,
    // including any kind that kind_from did not recognise.
    bool harmless = kind == ToolCallKind::Read || kind == ToolCallKind::Edit || kind == ToolCallKind::Search ||
                    kind == ToolCallKind::Fetch || kind == ToolCallKind::Think;
    switch (mode) {
        case ApprovalMode::Supervised: return std::nullopt;
        case ApprovalMode::AcceptEdits: return harmless ? std::optional(Preference::AllowOnce) : std::nullopt;
        case ApprovalMode::Auto: return Preference::AllowOnce;
        case ApprovalMode::FullAccess: return Preference::AllowAlways;
    }
    return std::nullopt;
}

// The fallback stays on the same side: an allowing preference never picks a rejecting option, nor
// the reverse. With only "reject_always" on offer, Reject picks that one. An absent result makes
// permission_answer report "cancelled".
std::optional<std::string> choose_option(const PermissionOptions& options, Preference preference) {
    std::pair<const char*, const char*> choices = {"reject_once", "reject_always"};
    if (preference == Preference::AllowOnce) choices = {"allow_once", "allow_always"};
    if (preference == Preference::AllowAlways) choices = {"allow_always", "allow_once"};
    for (const char* kind : {choices.first, choices.second}) {
        auto found =
            std::find_if(options.begin(), options.end(), [&](const auto& option) { return option.second == kind; });
        if (found != options.end()) return found->first;
    }
    return std::nullopt;
}

// Quoting keeps number and string ids apart: the number 7 gives the key 7, the string "7" gives
// the key with its quotes. That lets request_id_from_key restore the original type.
std::string approval_key(const Json& id) { return wire_text(id); }

Json request_id_from_key(const std::string& key) {
    // The false argument turns off exceptions, so text that is not JSON comes back as a discarded
    // value instead of throwing.
    Json id = Json::parse(key, nullptr, false);
    return id.is_discarded() ? Json(key) : id;
}

// The outer "outcome" wraps an object with an "outcome" of its own, as the protocol lays it out.
// The id must go back with its original type for the agent to match the answer.
Json permission_answer(const Json& id, const std::optional<std::string>& option_id) {
    Json outcome = option_id ? Json{{"optionId", *option_id}, {"outcome", "selected"}} : Json{{"outcome", "cancelled"}};
    return {{"id", id}, {"jsonrpc", "2.0"}, {"result", {{"outcome", std::move(outcome)}}}};
}

Json unsupported_answer(const Json& id, const std::string& method) {
    // -32601 is JSON-RPC's "method not found" code.
    return {{"error", {{"code", -32601}, {"message", method + " not supported by Ormiva"}}},
            {"id", id},
            {"jsonrpc", "2.0"}};
}

// The config option form takes precedence. Once a model selector is found its result is final: if
// it is malformed the answer is absent, without trying "models". That form is read only when no
// selector matches.
std::optional<ModelCatalog> parse_models(const Json& value) {
    const Json* options = member_of(value, "configOptions");
    if (options != nullptr && options->is_array()) {
        auto selector = std::find_if(options->begin(), options->end(), is_model_selector);
        if (selector != options->end()) return config_option_models(*selector);
    }
    return listed_models(value);
}

}  // namespace kelvaran::acp
