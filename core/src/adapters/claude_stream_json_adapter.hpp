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
#include "adapters/mod.hpp"
#include "adapters/private_file.hpp"
#include "adapters/recording.hpp"
#include "events/core_event_sink.hpp"
#include "process/child_process.hpp"
#include "process/file_descriptor.hpp"
#include "thread/thread_config.hpp"

namespace kelvaran {

class ClaudeStreamJsonAdapter final : public ThreadAdapter,
                                      public std::enable_shared_from_this<ClaudeStreamJsonAdapter> {
public:
    // Starts the engine with its two reader threads ("claude-stdout", "claude-stderr").
    // Throws CoreError.
    static std::shared_ptr<ClaudeStreamJsonAdapter> spawn(const std::string& thread_id, const ThreadConfig& config,
                                                          const std::string& binary_path,
                                                          const std::string& path_value,
                                                          std::shared_ptr<CoreEventSink> sink);
    // Kills a process still held (its whole process group).
    ~ClaudeStreamJsonAdapter() override;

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

    // Without blocking: absent while the process runs; its exit code once it has ended; -1
    // when a signal ended it, none is held or its state cannot be read.
    std::optional<std::int32_t> exit_code_if_ended();

    struct Parts;
    explicit ClaudeStreamJsonAdapter(Parts parts);

private:
    std::string thread_id_;
    std::shared_ptr<CoreEventSink> sink_;
    std::shared_ptr<claude::PendingApprovals> approvals_;
    std::shared_ptr<claude::SessionId> session_id_;
    std::shared_ptr<Recording> recording_;

    std::mutex stdin_mutex_;
    process::FileDescriptor stdin_;

    std::mutex child_mutex_;
    std::unique_ptr<process::ChildProcess> child_;
    std::unique_ptr<PrivateFile> mcp_config_;
};

}  // namespace kelvaran
