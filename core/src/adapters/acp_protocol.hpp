// The Agent Client Protocol as the client side speaks it: launch lines, the messages written
// to the agent, and the mapping of the agent's updates, permission requests and model lists
// into the core's records. No I/O and no shared state.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/adapter_support.hpp"
#include "adapters/json_members.hpp"
#include "types/engine.hpp"
#include "types/enums.hpp"
#include "types/records.hpp"

namespace kelvaran::acp {

// The member of an object, or null for a missing member or a value that is no object.
using kelvaran::member_of;

// The text at a path of members, or null when any step is missing or the value is no text.
const std::string* text_at(const nlohmann::json& object, std::initializer_list<const char*> keys);

// The arguments after the executable for an engine spoken to over the protocol; absent for
// every other engine.
std::optional<std::vector<std::string>> launch_arguments(const Engine& engine);

// Compact JSON, members in ascending byte order of their keys, invalid UTF-8 replaced: the text
// every adapter writes.
using kelvaran::wire_text;

nlohmann::json initialize_params();

// Whether an error answer refuses for want of authentication (the protocol's code -32000).
bool authentication_required(const nlohmann::json& error);
// The id of the first advertised sign-in that reads a key the agent already has (an API key
// from its environment); none when every method would ask the user, in a browser or terminal.
const std::string* unattended_auth_method(const nlohmann::json* methods);

// The session's MCP servers: one HTTP server per endpoint when the agent takes them, else none.
nlohmann::json mcp_servers(const std::vector<std::string>& endpoints, bool http_capable);

// A "file://" address for a local path, every byte but unreserved ones and "/" percent-encoded.
std::string file_uri(const std::string& path);

// The content blocks of a prompt: the instructions block when given, the text, then one
// resource link per attachment.
nlohmann::json prompt_blocks(const std::optional<std::string>& instructions, const std::string& text,
                             const std::vector<std::string>& attachments);

ToolCallKind kind_from(const nlohmann::json* value);
ToolCallStatus status_from(const nlohmann::json* value);
std::vector<FileDiff> diffs_from(const nlohmann::json* content);
std::string content_text(const nlohmann::json& content);
std::string text_from_raw_output(const nlohmann::json& value);
StopReason stop_reason_from(const nlohmann::json* value);

// The "entries" of a "plan" update that carry a text "content".
std::vector<std::string> plan_entries(const nlohmann::json& update);
// A "tool_call" update as a new call.
ToolCall new_tool_call(const nlohmann::json& update);
// A "tool_call_update" applied to the stored call (`base`), or to a fresh one under `key`.
ToolCall updated_tool_call(const ToolCall* base, const std::string& key, const nlohmann::json& update);
// The call a permission request is about, on top of the stored call when there is one.
ToolCall permission_tool_call(const ToolCall* base, const nlohmann::json& tool_call);

// (option id, kind) of a permission request's options, in order.
using PermissionOptions = std::vector<std::pair<std::string, std::string>>;
PermissionOptions permission_options(const nlohmann::json* options);

enum class Preference { AllowOnce, AllowAlways, Reject };
Preference preference_for(ApprovalDecision decision);
// The preference the approval mode answers a call of this kind with; absent: ask the user.
std::optional<Preference> automatic_preference(ApprovalMode mode, ToolCallKind kind);
// The id of the first option of the preferred kind, else of the second choice, else none.
std::optional<std::string> choose_option(const PermissionOptions& options, Preference preference);

// The approval key of a request id is its compact JSON text; reading it back gives the id, or
// the key itself as a string when it is not JSON.
std::string approval_key(const nlohmann::json& id);
nlohmann::json request_id_from_key(const std::string& key);

nlohmann::json permission_answer(const nlohmann::json& id, const std::optional<std::string>& option_id);
nlohmann::json unsupported_answer(const nlohmann::json& id, const std::string& method);

struct ModelCatalog {
    std::vector<SessionModel> models;
    std::string current;
    std::optional<std::string> config_id;  // the config option carrying the model, when that form is used
};

std::optional<ModelCatalog> parse_models(const nlohmann::json& value);

}  // namespace kelvaran::acp
