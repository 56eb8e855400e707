#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../support/event_log.hpp"
#include "../support/scratch.hpp"
#include "core/routing_sink.hpp"
#include "store_fixture.hpp"

namespace kelvaran {
namespace {

constexpr const char* kThread = "T";

struct Routing {
    testing::TempDir folder;
    std::shared_ptr<History> history = History::open(folder.path().string());
    std::shared_ptr<Approvals> approvals = std::make_shared<Approvals>();
    std::shared_ptr<testing::EventLog> application = std::make_shared<testing::EventLog>();
    RoutingSink sink;

    explicit Routing(std::optional<std::string> persist_key = "lane")
        : sink("claude", "/w", std::move(persist_key), application, approvals, history) {}

    void send(ThreadEvent event) { sink.on_event(CoreEvent::Thread{kThread, std::move(event)}); }
};

ToolCall call(const std::string& id, ToolCallStatus status) {
    ToolCall tool;
    tool.id = id;
    tool.status = status;
    return tool;
}

ThreadEvent approval(const std::string& request_id) {
    return ThreadEvent::ApprovalRequested{
        ApprovalRequest{request_id, kThread, call("c", ToolCallStatus::Pending), std::nullopt}};
}

// A search reads a large store while a chat streams: the chat's events are stored and
// delivered before the search is done, not held until it ends.
TEST(RoutingSink, DeliversAndStoresEventsWhileASearchRuns) {
    Routing routing;
    testing::RawDb db((routing.folder.path() / "kelvaran.sqlite").string());
    std::string json = ThreadEvent(ThreadEvent::UserMessage{"X"}).to_json();
    db.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
            "INSERT INTO thread_events SELECT 'archive', i, replace('" +
            json + "', 'X', 'hay ' || i), 1000 + i FROM n");
    routing.send(ThreadEvent::MessageDelta{"pending text"});

    std::atomic<bool> searched = false;
    std::thread search([&] {
        routing.history->search_messages(
            "needle", {SearchSession{"archive", "a", "e", std::nullopt}, SearchSession{"lane", "l", "e", std::nullopt}},
            std::nullopt);
        searched = true;
    });
    // The search has begun once it has written the lane's pending run.
    auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
    while (db.value("SELECT COUNT(*) FROM thread_events WHERE persist_key = 'lane'") != "1" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();

    const std::vector<ThreadEvent> chat = {ThreadEvent::UserMessage{"go on"}, ThreadEvent::MessageDelta{"more"},
                                           ThreadEvent::ToolCallStarted{call("a", ToolCallStatus::InProgress)}};
    for (const auto& event : chat) routing.send(event);
    bool delivered_during_search = !searched;
    search.join();

    EXPECT_TRUE(delivered_during_search);
    EXPECT_EQ(routing.application->thread_events(kThread).size(), chat.size() + 1);
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM thread_events WHERE persist_key = 'lane'"), "4");
}

TEST(RoutingSink, StoresTheTranscriptWithStreamedTextGatheredIntoRuns) {
    Routing routing;
    const std::vector<ThreadEvent> sent = {
        ThreadEvent::Started{},
        ThreadEvent::UserMessage{"hi"},
        ThreadEvent::ThoughtDelta{"think "},
        ThreadEvent::ThoughtDelta{"more"},
        ThreadEvent::MessageDelta{"Hel"},
        ThreadEvent::MessageDelta{"lo"},
        ThreadEvent::ToolCallStarted{call("a", ToolCallStatus::InProgress)},
        approval("7"),
        ThreadEvent::MessageDelta{"done"},
        ThreadEvent::TurnCompleted{StopReason::EndTurn, {1, 2}},
        ThreadEvent::Exited{0, ""},
    };
    for (const auto& event : sent) routing.send(event);

    EXPECT_EQ(routing.history->thread_history("lane"),
              (std::vector<ThreadEvent>{ThreadEvent::UserMessage{"hi"}, ThreadEvent::ThoughtDelta{"think more"},
                                        ThreadEvent::MessageDelta{"Hello"},
                                        ThreadEvent::ToolCallStarted{call("a", ToolCallStatus::InProgress)},
                                        ThreadEvent::MessageDelta{"done"},
                                        ThreadEvent::TurnCompleted{StopReason::EndTurn, {1, 2}}}));
    // Everything is delivered, in order, the approval under its application id.
    auto delivered = routing.application->thread_events(kThread);
    ASSERT_EQ(delivered.size(), sent.size());
    EXPECT_EQ(delivered[7].get_if<ThreadEvent::ApprovalRequested>()->request.id, "T:7");
    delivered[7] = sent[7];
    EXPECT_EQ(delivered, sent);
}

TEST(RoutingSink, WithoutPersistKeyStoresNothingButRoutesApprovalsAndCountsUsage) {
    Routing routing(std::nullopt);
    routing.send(approval("7"));
    routing.send(ThreadEvent::MessageDelta{"x"});
    routing.send(ThreadEvent::TurnCompleted{StopReason::EndTurn, {3, 4}});

    ASSERT_EQ(routing.approvals->routes.size(), 1u);
    EXPECT_EQ(routing.approvals->routes.at("T:7").thread_id, kThread);
    EXPECT_EQ(routing.approvals->routes.at("T:7").request_id, "7");
    auto rows = routing.history->usage(0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].persist_key, std::nullopt);
    EXPECT_EQ(rows[0].engine, "claude");
    EXPECT_EQ(rows[0].workspace, "/w");
    EXPECT_EQ(rows[0].input_tokens, 3u);
    EXPECT_EQ(rows[0].output_tokens, 4u);
    EXPECT_TRUE(routing.history->thread_history("lane").empty());
}

TEST(RoutingSink, CountsEachToolCallOfATurnOnce) {
    Routing routing;
    routing.send(ThreadEvent::ToolCallStarted{call("early", ToolCallStatus::InProgress)});  // before the prompt
    routing.send(ThreadEvent::UserMessage{"go"});
    routing.send(ThreadEvent::ToolCallStarted{call("a", ToolCallStatus::InProgress)});
    routing.send(ThreadEvent::ToolCallStarted{call("b", ToolCallStatus::InProgress)});
    routing.send(ThreadEvent::ToolCallUpdated{call("c", ToolCallStatus::Completed)});
    routing.send(ThreadEvent::ToolCallUpdated{call("b", ToolCallStatus::Failed)});
    routing.send(ThreadEvent::ToolCallUpdated{call("b", ToolCallStatus::Failed)});
    routing.send(ThreadEvent::TurnCompleted{StopReason::EndTurn, {}});
    // A turn without a prompt: no time, only what came since the last turn.
    routing.send(ThreadEvent::ToolCallUpdated{call("d", ToolCallStatus::Failed)});
    routing.send(ThreadEvent::TurnCompleted{StopReason::Error, {}});

    auto rows = routing.history->usage(0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].tool_calls, 3u);
    EXPECT_EQ(rows[0].tool_failures, 1u);
    EXPECT_EQ(rows[0].persist_key, "lane");
    EXPECT_EQ(rows[1].tool_calls, 1u);
    EXPECT_EQ(rows[1].tool_failures, 1u);
    EXPECT_EQ(rows[1].seconds, 0u);
}

TEST(RoutingSink, AClosedGateDropsEverything) {
    Routing routing;
    routing.send(ThreadEvent::MessageDelta{"kept"});
    routing.sink.close_gate();
    routing.send(ThreadEvent::MessageDelta{" dropped"});
    routing.send(approval("9"));
    routing.send(ThreadEvent::TurnCompleted{StopReason::EndTurn, {}});
    routing.sink.on_event(CoreEvent::Diagnostic{DiagLevel::Warn, "late"});
    routing.send(ThreadEvent::Exited{0, ""});

    EXPECT_EQ(routing.application->events(),
              (std::vector<CoreEvent>{CoreEvent::Thread{kThread, ThreadEvent::MessageDelta{"kept"}}}));
    EXPECT_TRUE(routing.approvals->routes.empty());
    EXPECT_TRUE(routing.history->usage(0).empty());
    EXPECT_EQ(routing.history->thread_history("lane"), (std::vector<ThreadEvent>{ThreadEvent::MessageDelta{"kept"}}));
}

TEST(RoutingSink, DiagnosticsPassStraightThrough) {
    Routing routing;
    routing.sink.on_event(CoreEvent::Diagnostic{DiagLevel::Warn, "[claude T] hello"});
    EXPECT_EQ(routing.application->diagnostics(), std::vector<std::string>{"[claude T] hello"});
    EXPECT_TRUE(routing.history->thread_history("lane").empty());
}

}  // namespace
}  // namespace kelvaran
