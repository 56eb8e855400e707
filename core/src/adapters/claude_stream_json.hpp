// The stream-json protocol of the Claude Code engine: the launch line, the messages written to
// the engine, and the decoding of its output into thread events.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/adapter_support.hpp"
#include "events/thread_event.hpp"
#include "thread/thread_config.hpp"

namespace kelvaran {
namespace claude {

// What `decide` needs to answer one permission request.
struct PendingApproval {
    nlohmann::json input;
    nlohmann::json suggestions;
};

inline constexpr std::size_t kMaxPendingApprovals = 64;

// The engine's permission requests waiting for `decide`, by the engine's request id.
struct PendingApprovals {
    std::mutex mutex;
    BoundedMap<PendingApproval> map{kMaxPendingApprovals, [](const PendingApproval&) { return true; }};
};

// The engine's session id: the resume id at the start, then the latest one the engine reported.
struct SessionId {
    std::mutex mutex;
    std::optional<std::string> value;
};

// The "--permission-mode" argument and live "mode" of an approval mode.
const char* permission_mode(ApprovalMode mode);

// The longest text Linux takes as one argument (a page size of 4 KiB assumed, the smallest).
inline constexpr std::size_t kArgumentLimit = 128 * 1024 - 1;

// Whether the system prompt is too long for the command line and goes in a file.
bool system_prompt_needs_file(const ThreadConfig& config);

// The arguments after the program. `mcp_config` is the path of the MCP configuration file,
// present exactly when the configuration names MCP endpoints; `system_prompt_file` the path of
// the file holding the system prompt, present exactly when `system_prompt_needs_file`.
std::vector<std::string> launch_arguments(const ThreadConfig& config, const std::string& fresh_session_id,
                                          const std::optional<std::string>& mcp_config,
                                          const std::optional<std::string>& system_prompt_file = std::nullopt);

// {"mcpServers": ...} for the application's MCP endpoints, compact.
std::string mcp_config_text(const std::vector<std::string>& endpoints);

// The engine's executable name, the word of its diagnostics.
inline constexpr const char* kBinaryName = "claude";

// The text of a prompt with one "\n@<path>" line per attachment.
std::string prompt_text(const std::string& text, const std::vector<std::string>& attachments);

nlohmann::json user_message(const std::string& text);
nlohmann::json control_request(nlohmann::json payload, const std::string& request_id);
nlohmann::json permission_answer(const std::string& request_id, nlohmann::json behaviour);
nlohmann::json decision_behaviour(ApprovalDecision decision, const PendingApproval& pending);
nlohmann::json unsupported_control_answer(const std::string& request_id);

ToolCall tool_call_from(const std::string& id, const std::string& name, const nlohmann::json& input,
                        ToolCallStatus status);

// Turns the engine's output lines into thread events and the answers the adapter must write
// back; no I/O. It stores permission requests in `approvals` and session ids in `session_id`.
class StreamDecoder {
public:
    struct Output {
        std::vector<nlohmann::json> replies;  // written to the engine before the events are sent
        std::vector<ThreadEvent> events;
    };

    StreamDecoder(std::string thread_id, std::shared_ptr<PendingApprovals> approvals,
                  std::shared_ptr<SessionId> session_id);

    // One line of valid UTF-8, without its line feed.
    Output decode(std::string_view line);

private:
    // A line nested past the bound: said, and what it ended or asked for is answered.
    void skipped_line(std::string_view line, Output& out);
    void control_request_message(const nlohmann::json& message, Output& out);

    std::string thread_id_;
    std::shared_ptr<PendingApprovals> approvals_;
    std::shared_ptr<SessionId> session_id_;
    bool started_sent_ = false;
};

}  // namespace claude

}  // namespace kelvaran
