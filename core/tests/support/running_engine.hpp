// An adapter driving a scripted engine in a folder of its own, with every event it sends kept.
// Dropping it releases the adapter and waits for the exit event.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_fixture.hpp"
#include "event_log.hpp"
#include "thread/thread_config.hpp"
#include "types/records.hpp"

namespace kelvaran::testing {

inline constexpr const char* kEngineThread = "thread-1";

// A tool call with the fields every adapter fills; the rest as a test sets them.
inline ToolCall tool(std::string id, ToolCallKind kind, std::string title, ToolCallStatus status) {
    ToolCall call;
    call.id = std::move(id);
    call.kind = kind;
    call.title = std::move(title);
    call.status = status;
    return call;
}

template <class Adapter>
struct RunningEngine {
    EngineFixtureFolder folder;
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    std::shared_ptr<Adapter> adapter;

    RunningEngine(const nlohmann::json& steps, ThreadConfig config, const std::string& fixture) : folder(steps) {
        config.cwd = folder.cwd();
        adapter = Adapter::spawn(kEngineThread, config, fixture, engine_path(), log);
    }
    RunningEngine(const RunningEngine&) = delete;
    RunningEngine& operator=(const RunningEngine&) = delete;
    ~RunningEngine() {
        adapter.reset();
        EXPECT_TRUE(log->wait_for_exit(kEngineThread));
    }

    std::vector<ThreadEvent> events_until_exit() {
        EXPECT_TRUE(log->wait_for_exit(kEngineThread));
        return log->thread_events(kEngineThread);
    }
};

}  // namespace kelvaran::testing
