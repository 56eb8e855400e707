#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/event_log.hpp"
#include "../support/scratch.hpp"
#include "core/routing_sink.hpp"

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
    return ThreadEvent::ApprovalRequested{ApprovalRequest{request_id, kThread, call("c", ToolCallStatus::Pending), std::nullopt}};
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
