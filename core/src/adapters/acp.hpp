// The engines spoken to over the Agent Client Protocol: JSON-RPC 2.0 with one object per line
// on the child's standard input and output, the adapter being the protocol's client.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/acp_protocol.hpp"
#include "adapters/adapter_support.hpp"
#include "adapters/recording.hpp"
#include "adapters/thread_adapter.hpp"
#include "events/core_event_sink.hpp"
#include "process/child_process.hpp"
#include "process/file_descriptor.hpp"
#include "thread/thread_config.hpp"

namespace kelvaran {

namespace acp {

inline constexpr std::size_t kMaxPendingPermissions = 64;
inline constexpr std::size_t kMaxToolCalls = 256;

// The cells the adapter shares with its standard-output reader, each behind its own mutex.
struct Shared {
    std::mutex session_mutex;
    std::optional<std::string> session_id;

    std::mutex permissions_mutex;
    BoundedMap<PermissionOptions> pending_permissions{kMaxPendingPermissions,
                                                      [](const PermissionOptions&) { return true; }};

    std::mutex approval_mode_mutex;
    ApprovalMode approval_mode = ApprovalMode::Supervised;

    std::mutex tool_calls_mutex;
    BoundedMap<ToolCall> tool_calls{kMaxToolCalls, completed_call};

    // The "session/prompt" requests not answered yet, and whether the user stopped them: the
    // agent may still answer a stopped turn with "end_turn".
    std::mutex turns_mutex;
    std::set<std::uint64_t> prompt_requests;
    bool cancel_requested = false;

    std::optional<std::string> session() {
        std::lock_guard lock(session_mutex);
        return session_id;
    }
};

}  // namespace acp

class AcpAdapter final : public ThreadAdapter, public std::enable_shared_from_this<AcpAdapter> {
public:
    // Starts the engine with its two reader threads ("acp-stdout", "acp-stderr") and writes the
    // initialize request; the session follows from the reader. Throws CoreError.
    static std::shared_ptr<AcpAdapter> spawn(const std::string& thread_id, const ThreadConfig& config,
                                             const std::string& executable, const std::string& path,
                                             std::shared_ptr<CoreEventSink> sink);
    // Kills a process still held (its whole process group).
    ~AcpAdapter() override;

    AdapterCapabilities capabilities() const override;
    void prompt(const std::string& text, const std::vector<std::string>& attachments, bool echo) override;
    void interrupt() override;
    void set_approval_mode(ApprovalMode mode) override;
    void decide(const std::string& request_id, ApprovalDecision decision) override;
    void close() override;
    std::optional<std::string> resume_id() const override;
    void set_model(const std::string& model) override;

    // The reader's side. Each throws CoreError where it writes.
    void write_json(const nlohmann::json& value);
    std::uint64_t request(const std::string& method, nlohmann::json params);
    void answer_permission(const nlohmann::json& id, const std::optional<std::string>& option_id);
    void emit(ThreadEvent event);
    void update_models(const nlohmann::json& value);
    // After the session response: selects the configured model when the agent is on another
    // one, else sends the queued prompts.
    void apply_configured_model(const std::optional<std::string>& model);
    void send_queued_prompts();
    // Handles the response when it answers the pending model selection; false otherwise.
    bool model_selection_response(std::uint64_t id, const nlohmann::json& message);
    // The session can no longer be opened: queued prompts are dropped and later ones refused.
    void fail_start();

    // Without blocking: absent while the process runs; its exit code once it has ended; -1
    // when a signal ended it, none is held or its state cannot be read.
    std::optional<std::int32_t> exit_code_if_ended();

    struct Parts;
    explicit AcpAdapter(Parts parts);

private:
    struct QueuedPrompt {
        std::string text;
        std::vector<std::string> attachments;
    };
    struct PendingModel {
        std::uint64_t request_id;
        std::string model;
    };

    void send_prompt(const std::string& session_id, const std::string& text,
                     const std::vector<std::string>& attachments);
    void write_request(std::uint64_t id, const std::string& method, nlohmann::json params);
    // Takes every permission request still waiting for the user.
    std::vector<std::string> take_pending_permissions();
    // With `pending_model_mutex_` held.
    void select_model(const std::string& model);
    std::vector<QueuedPrompt> take_queued_prompts();
    // With `pending_model_mutex_` held; a failure is reported and the others are still sent.
    void send_each(const std::vector<QueuedPrompt>& prompts);

    std::string thread_id_;
    std::shared_ptr<CoreEventSink> sink_;
    std::shared_ptr<acp::Shared> shared_;
    std::shared_ptr<Recording> recording_;

    std::mutex stdin_mutex_;
    process::FileDescriptor stdin_;

    std::mutex child_mutex_;
    std::unique_ptr<process::ChildProcess> child_;

    std::atomic<std::uint64_t> next_id_{1};

    std::mutex queue_mutex_;
    std::vector<QueuedPrompt> queued_prompts_;

    std::mutex system_prompt_mutex_;
    std::optional<std::string> system_prompt_;

    mutable std::mutex models_mutex_;
    std::optional<acp::ModelCatalog> models_;

    // Also serialises `prompt`, `set_model` and the sending of queued prompts.
    std::mutex pending_model_mutex_;
    std::optional<PendingModel> pending_model_;
    bool start_failed_ = false;
};

}  // namespace kelvaran
