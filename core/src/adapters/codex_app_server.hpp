// The app-server protocol of the Codex engine (JSON-RPC, one object per line, no "jsonrpc"
// member): the launch line, the messages written to the engine, and the readings of its
// messages that need no adapter state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "thread/thread_config.hpp"
#include "types/enums.hpp"
#include "types/records.hpp"

namespace kelvaran::codex {

// The word of the engine's diagnostics and spawn failures.
inline constexpr const char* kWord = "codex";

inline constexpr std::size_t kMaxPendingApprovals = 64;
inline constexpr std::size_t kMaxToolCalls = 256;
inline constexpr std::size_t kMaxOutputBuffers = 64;

// "untrusted", "on-request" or "never", on "thread/start" and "turn/start" alike.
const char* approval_policy(ApprovalMode mode);
const char* thread_sandbox(ApprovalMode mode);
const char* turn_sandbox_type(ApprovalMode mode);
const char* mcp_tools_approval(ApprovalMode mode);

// A TOML basic string: the text between double quotation marks with quotation marks,
// backslashes and control characters escaped.
std::string toml_string(std::string_view text);

struct LaunchLine {
    std::vector<std::string> arguments;  // after the program
    // Variables added to the engine's environment: the bearer tokens of the application's MCP
    // endpoints, which must never stand on a command line.
    std::vector<std::pair<std::string, std::string>> environment;
};

// The "-c" overrides for the effort and for each MCP endpoint, then "app-server".
LaunchLine launch_line(const ThreadConfig& config);

nlohmann::json request(std::uint64_t id, const std::string& method, nlohmann::json params);
nlohmann::json notification(const std::string& method, nlohmann::json params);
nlohmann::json result_answer(const nlohmann::json& id, nlohmann::json result);
nlohmann::json error_answer(const nlohmann::json& id, const std::string& message);

nlohmann::json initialize_params();
// "thread/start" params, or "thread/resume" params when the configuration has a resume id.
nlohmann::json thread_start_params(const ThreadConfig& config);

struct TurnSettings {
    std::optional<std::string> model;
    ApprovalMode mode = ApprovalMode::Supervised;
    ApprovalMode initial_mode = ApprovalMode::Supervised;
};

// "turn/start" params: the prompt text (with "\n@<path>" per attachment that is not an image)
// before the image items; the policies only once the mode differs from the starting one.
nlohmann::json turn_params(const std::string& codex_thread_id, std::string text,
                           const std::vector<std::string>& attachments, const TurnSettings& settings);

// What an engine approval request waits for, which decides the shape of its answer.
struct PendingApproval {
    enum class Kind { Item, McpTool };
    Kind kind = Kind::Item;
    bool session_offered = false;  // McpTool only

    // The answer's "result". Throws CoreError Invalid for a session approval of an MCP tool
    // that the engine did not offer one for.
    nlohmann::json response(ApprovalDecision decision) const;
};

// The tool call of one of the engine's thread items; none for items that are not tool calls.
std::optional<ToolCall> tool_call_from_item(const nlohmann::json& item, ToolCallStatus status);

// The status of an item the engine reports completed.
ToolCallStatus completed_item_status(const nlohmann::json& item);

StopReason turn_stop_reason(const nlohmann::json& params);

// Whether the JSON array offers to remember an approval for the session.
bool mcp_tool_approval(const nlohmann::json& persist);

struct McpToolAsk {
    std::string server;
    std::string tool;
};

// The MCP server and tool of an elicitation the engine sends to ask about an MCP tool call;
// none for any other elicitation.
std::optional<McpToolAsk> mcp_tool_ask(const nlohmann::json& params);

// The model the engine reports in use in a message: a non-empty text, else none.
std::optional<std::string> reported_model(const nlohmann::json& value);

struct ModelPage {
    std::vector<SessionModel> models;
    std::optional<std::string> next_cursor;
};

// One "model/list" result. Throws JsonReadError with the reason it cannot be read.
ModelPage read_model_page(const nlohmann::json& result);

}  // namespace kelvaran::codex
