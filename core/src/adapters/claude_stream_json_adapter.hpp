// The Claude Code engine in print mode with stream-json on standard input and output and its
// permission prompts routed through a control channel on the same streams.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/claude_stream_json.hpp"
#include "adapters/engine_process.hpp"
#include "adapters/private_file.hpp"
#include "adapters/thread_adapter.hpp"
#include "events/core_event_sink.hpp"
#include "thread/thread_config.hpp"

namespace kelvaran {

class ClaudeStreamJsonAdapter final : public ThreadAdapter,
                                      public std::enable_shared_from_this<ClaudeStreamJsonAdapter> {
public:
    // Starts the engine with its two reader threads ("claude-stdout", "claude-stderr").
    // Throws CoreError.
    static std::shared_ptr<ClaudeStreamJsonAdapter> spawn(const std::string& thread_id, const ThreadConfig& config,
                                                          const std::string& binary_path, const std::string& path_value,
                                                          std::shared_ptr<CoreEventSink> sink);
    AdapterCapabilities capabilities() const override;
    void prompt(const std::string& text, const std::vector<std::string>& attachments, bool echo) override;
    void interrupt() override;
    void set_approval_mode(ApprovalMode mode) override;
    void decide(const std::string& request_id, ApprovalDecision decision) override;
    void close() override;
    std::optional<std::string> resume_id() const override;

    // One message as one line, recorded first. Throws CoreError.
    void write_json(const nlohmann::json& value);
    // A control request with a fresh id.
    void control(nlohmann::json payload);

    struct Parts;
    explicit ClaudeStreamJsonAdapter(Parts parts);

private:
    std::string thread_id_;
    std::shared_ptr<CoreEventSink> sink_;
    std::shared_ptr<claude::PendingApprovals> approvals_;
    std::shared_ptr<claude::SessionId> session_id_;
    std::shared_ptr<EngineInput> input_;
    // Dropping the adapter kills the engine's whole process group.
    std::shared_ptr<EngineChild> child_;
    std::unique_ptr<PrivateFile> mcp_config_;
    std::unique_ptr<PrivateFile> system_prompt_;
};

}  // namespace kelvaran
