// The "codex-stdout" thread: turns the engine's notifications into thread events, its requests
// into approval requests, and the answers to the adapter's requests into the thread's start and
// its model catalogue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "adapters/codex_app_server_adapter.hpp"

namespace kelvaran {

class CodexOutputReader {
public:
    struct Parts {
        std::weak_ptr<CodexAppServerAdapter> adapter;
        std::weak_ptr<EngineChild> child;
        std::shared_ptr<codex::CurrentTurn> turn;
        process::FileDescriptor output;
        std::shared_ptr<CoreEventSink> sink;
        std::string thread_id;
        std::uint64_t init_id = 0;
        std::uint64_t start_id = 0;
        std::thread stderr_reader;
        std::shared_ptr<SharedStderrTail> stderr_tail;
        std::shared_ptr<Recording> recording;
    };

    explicit CodexOutputReader(Parts parts) : parts_(std::move(parts)) {}

    // Reads to the end of the engine's output, then reports its exit.
    void run();
    // For a reader that never ran.
    void join_stderr_reader() { parts_.stderr_reader.join(); }

private:
    void handle(const std::string& line);
    // A line nested past the bound: said, and what it ended or asked for is answered.
    void skipped_line(std::string_view line);
    void refuse_skipped_request(const std::string& method, const nlohmann::json& id);
    void notification(const std::string& method, const nlohmann::json& params);
    void item(const nlohmann::json& params, bool completed);
    void turn_completed(StopReason stop_reason);
    void engine_request(const std::string& method, const nlohmann::json& id, const nlohmann::json& message);
    // Writes an answer to the engine's request; a failed write is said.
    void answer(CodexAppServerAdapter& adapter, const std::string& method, const nlohmann::json& message);
    void response(const nlohmann::json& message);
    void thread_started(const nlohmann::json& message);
    // With the models lock held and the listing taken out; answers the failure text, if any.
    std::optional<std::string> model_list_page(CodexAppServerAdapter& adapter, codex::ModelListing listing,
                                               const nlohmann::json& message);
    void resolve_model(const nlohmann::json& value);
    // The engine will take no prompt: its start failed or it ended before its thread existed.
    void refuse_prompts();

    void send(ThreadEvent event);
    void diagnostic(DiagLevel level, const std::string& text);
    // Whether the answer is to one of the adapter's "turn/start" requests; it is forgotten.
    bool answers_turn_start(std::uint64_t id);

    Parts parts_;
    // Totals of the engine's latest usage report, and those already counted in earlier turns.
    std::uint64_t input_total_ = 0;
    std::uint64_t output_total_ = 0;
    std::uint64_t input_counted_ = 0;
    std::uint64_t output_counted_ = 0;
    BoundedMap<ToolCall> tool_calls_{codex::kMaxToolCalls, completed_call};
    BoundedMap<std::string> output_buffers_{codex::kMaxOutputBuffers, [](const std::string&) { return false; }};
};

}  // namespace kelvaran
