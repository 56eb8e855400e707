// The Codex engine in app-server mode, driven over JSON-RPC on its standard input and output.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/adapter_support.hpp"
#include "adapters/codex_app_server.hpp"
#include "adapters/engine_process.hpp"
#include "adapters/thread_adapter.hpp"
#include "events/core_event_sink.hpp"
#include "thread/thread_config.hpp"

namespace kelvaran {

namespace codex {

struct ModelListing {
    std::vector<SessionModel> listed;
    std::vector<std::string> cursors;
    std::uint64_t awaited_id = 0;
};

struct ModelState {
    std::optional<std::string> current;  // what the engine last reported in use
    std::optional<std::string> selected;  // what the next turns ask for
    std::optional<std::vector<SessionModel>> catalogue;
    std::optional<ModelListing> listing;
};

struct QueuedPrompt {
    std::string text;
    std::vector<std::string> attachments;
};

// The engine's own thread and the prompts given before it could take them. Prompts are sent
// under this lock, so they reach the engine in the order they were given.
struct EngineThread {
    std::optional<std::string> id;
    bool taking_turns = false;  // the queued prompts have been sent
    bool failed = false;  // the engine refused the thread, or ended before it existed
    std::vector<QueuedPrompt> queued;
    // The "turn/start" requests not answered yet: a refusal must still end the turn.
    std::set<std::uint64_t> turn_requests;
};

// The id of the engine turn in progress; written only by the standard-output reader.
struct CurrentTurn {
    std::mutex mutex;
    std::optional<std::string> id;
};

}  // namespace codex

class CodexOutputReader;

class CodexAppServerAdapter final : public ThreadAdapter {
public:
    // Starts the engine with its two reader threads ("codex-stdout", "codex-stderr"), greets it
    // and asks for its thread; nothing is awaited. Throws CoreError.
    static std::shared_ptr<CodexAppServerAdapter> spawn(const std::string& thread_id, const ThreadConfig& config,
                                                        const std::string& binary_path, const std::string& path_value,
                                                        std::shared_ptr<CoreEventSink> sink);

    AdapterCapabilities capabilities() const override;
    void prompt(const std::string& text, const std::vector<std::string>& attachments, bool echo) override;
    void interrupt() override;
    void set_approval_mode(ApprovalMode mode) override;
    void decide(const std::string& request_id, ApprovalDecision decision) override;
    void close() override;
    std::optional<std::string> resume_id() const override;
    void set_model(const std::string& model) override;

    // Writes a request with the next id and answers that id. Throws CoreError.
    std::uint64_t request(const std::string& method, nlohmann::json params);
    void write_json(const nlohmann::json& value);

    CodexAppServerAdapter(std::string thread_id, const ThreadConfig& config, std::shared_ptr<CoreEventSink> sink,
                          LaunchedEngine& engine);

private:
    friend class CodexOutputReader;

    // Sends "turn/start" for one prompt; with `engine_thread_mutex_` held.
    void send_turn(const std::string& codex_thread_id, const std::string& text,
                   const std::vector<std::string>& attachments);

    const std::string thread_id_;
    const std::shared_ptr<CoreEventSink> sink_;
    const bool mcp_configured_;
    const ApprovalMode initial_mode_;
    const std::shared_ptr<EngineInput> input_;
    // Dropping the adapter kills the engine's whole process group.
    const std::shared_ptr<EngineChild> child_;
    const std::shared_ptr<codex::CurrentTurn> turn_;
    std::atomic<std::uint64_t> next_id_{1};

    std::mutex mode_mutex_;
    ApprovalMode approval_mode_;

    mutable std::mutex engine_thread_mutex_;
    codex::EngineThread engine_thread_;

    std::mutex approvals_mutex_;
    BoundedMap<codex::PendingApproval> approvals_{codex::kMaxPendingApprovals,
                                                  [](const codex::PendingApproval&) { return true; }};

    std::mutex models_mutex_;
    codex::ModelState models_;
};

}  // namespace kelvaran
