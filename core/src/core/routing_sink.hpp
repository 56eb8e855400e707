// The one event sink of an agent thread: it drops the thread's events once the thread is
// closed, registers approval requests under the application's approval ids, times turns and
// counts their tool calls, writes a usage row per completed turn, stores the transcript under
// the persist key, and hands each event on to the application's sink.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/approvals.hpp"
#include "events/core_event_sink.hpp"
#include "history/history.hpp"

namespace kelvaran {

class RoutingSink : public CoreEventSink {
public:
    RoutingSink(std::string engine, std::string workspace, std::optional<std::string> persist_key,
                std::shared_ptr<CoreEventSink> sink, std::shared_ptr<Approvals> approvals,
                std::shared_ptr<History> history);

    // One event at a time per thread; never fails towards the adapter for its own work.
    void on_event(const CoreEvent& event) override;

    // Waits for the event being handled, writes the text still streaming to the store, then
    // drops every later event unseen. Never reopens.
    void close_gate();

private:
    struct TurnTools {
        std::unordered_set<std::string> started;
        std::unordered_set<std::string> failed;
    };

    void count_tool_call(const ToolCall& call);
    void complete_turn(const ThreadEvent::TurnCompleted& completed);
    void store(const ThreadEvent& event);

    const std::string engine_;
    const std::string workspace_;
    const std::optional<std::string> persist_key_;
    const std::shared_ptr<CoreEventSink> sink_;
    const std::shared_ptr<Approvals> approvals_;
    const std::shared_ptr<History> history_;

    std::mutex gate_;
    bool open_ = true;
    std::mutex turn_started_mutex_;
    std::optional<std::chrono::steady_clock::time_point> turn_started_;
    std::mutex turn_tools_mutex_;
    TurnTools turn_tools_;
};

}  // namespace kelvaran
