// Built with ThreadSanitizer: a scripted agent on the Agent Client Protocol streams turns that
// ask for permission while one application thread prompts, stops turns, switches the approval
// mode and the model, another decides, and two more close the thread at once. Every prompt
// must reach the agent in the order it was given, and every turn must end.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/acp_fixture.hpp"
#include "../support/engine_fixture.hpp"  // engine_path
#include "../support/event_log.hpp"
#include "adapters/acp.hpp"
#include "error/core_error.hpp"

namespace kelvaran {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The number of scripted turns as well as of prompts given, so the agent has one script entry for
// each prompt and the test expects this many completed turns.
constexpr int kPrompts = 20;

Json update(Json value) { return {{"update", std::move(value)}}; }

// Each turn sends 30 text chunks, starts a tool call, asks permission for it, completes it and
// reports usage. The answer to session/new lists m1 and m2, the two models the test switches
// between.
Json busy_agent_script() {
    Json prompts = Json::array();
    for (int round = 0; round < kPrompts; ++round) {
        // The id joins the tool call, its permission request and its completion, and differs from
        // turn to turn: c0 to c19.
        std::string call = "c" + std::to_string(round);
        Json steps = Json::array();
        for (int i = 0; i < 30; ++i)
            steps.push_back(update(
                {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "chunk "}}}}));
        steps.push_back(
            update({{"sessionUpdate", "tool_call"}, {"toolCallId", call}, {"title", "make"}, {"kind", "execute"}}));
        steps.push_back(
            {{"permission",
              {{"toolCall", {{"toolCallId", call}}},
               {"options", Json::array({{{"optionId", "yes"}, {"kind", "allow_once"}, {"name", "Yes"}},
                                        {{"optionId", "no"}, {"kind", "reject_once"}, {"name", "No"}}})}}}});
        steps.push_back(update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", call}, {"status", "completed"}}));
        // The figure grows across turns, from 0 in the first to 1900 in the twentieth.
        steps.push_back(update({{"sessionUpdate", "usage_update"}, {"used", 100 * round}, {"size", 9000}}));
        prompts.push_back({{"steps", steps}});
    }
    Json models = {
        {"availableModels", Json::array({{{"modelId", "m1"}, {"name", "One"}}, {{"modelId", "m2"}, {"name", "Two"}}})},
        {"currentModelId", "m1"}};
    return {{"session/new", {{"result", {{"sessionId", "s"}, {"models", models}}}}}, {"prompts", prompts}};
}

TEST(AcpConcurrency, PromptsDecisionsStopsAndClosesFromSeveralThreads) {
    testing::AcpFixtureFolder folder(busy_agent_script());
    auto log = std::make_shared<testing::EventLog>();
    ThreadConfig config;
    config.engine = Engine::named(Engine::Kind::OpenCode);
    config.cwd = folder.cwd();
    auto adapter = AcpAdapter::spawn("t", config, testing::kAcpFixture, testing::engine_path(), log);

    // Prompts do not wait for turns to end, so they pile up while the agent is still streaming.
    // The third argument alternates, and Auto is chosen for n = 0, 3, 6 and so on, Supervised for
    // the rest.
    std::thread prompter([&] {
        for (int n = 0; n < kPrompts; ++n) {
            adapter->prompt("prompt " + std::to_string(n), {}, n % 2 == 0);
            adapter->set_approval_mode(n % 3 == 0 ? ApprovalMode::Auto : ApprovalMode::Supervised);
            // The plus turns each lambda into a function pointer, giving the three one common
            // type, which the braced list needs. Each runs in its own try block, so a refused call
            // does not skip the next.
            for (auto act : {+[](AcpAdapter& a) { a.interrupt(); }, +[](AcpAdapter& a) { a.set_model("m2"); },
                             +[](AcpAdapter& a) { a.set_model("m1"); }}) {
                try {
                    act(*adapter);
                } catch (const CoreError&) {
                    // Before the session, before the model list or with a selection pending: refused.
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    });

    // Counts over the whole log each time, so a turn that ended between two polls is still
    // counted.
    auto turns_ended = [&] {
        std::size_t ended = 0;
        for (const auto& event : log->thread_events("t")) ended += event.is<ThreadEvent::TurnCompleted>() ? 1 : 0;
        return ended;
    };
    std::set<std::string> decided;
    // Bounds the loop, so a turn that never ends shows up as a failed count below instead of a
    // test that hangs.
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (turns_ended() < kPrompts && std::chrono::steady_clock::now() < deadline) {
        for (const auto& event : log->thread_events("t")) {
            auto requested = event.get_if<ThreadEvent::ApprovalRequested>();
            // Each pass reads the log from its start and meets old requests again. The insert
            // fails for an id already seen, so each request is decided at most once.
            if (!requested || !decided.insert(requested->request.id).second) continue;
            try {
                adapter->decide(requested->request.id, ApprovalDecision::AllowOnce);
            } catch (const CoreError&) {
                // A stop may have answered it first.
            }
        }
        std::this_thread::sleep_for(2ms);
    }
    // The thread uses the adapter and must be finished before the checks. After the join all
    // prompts have been handed over.
    prompter.join();
    EXPECT_EQ(turns_ended(), static_cast<std::size_t>(kPrompts));

    std::vector<std::string> prompts;
    for (const auto& line : folder.wait_for_received(0)) {
        auto message = Json::parse(line, nullptr, false);
        // Parsing without exceptions gives a discarded value for a malformed line, which is not an
        // object and is skipped. The prompt's text is its last block here, as no files are
        // attached.
        if (message.is_object() && message.value("method", "") == "session/prompt")
            prompts.push_back(message["params"]["prompt"].back()["text"].get<std::string>());
    }
    std::vector<std::string> expected;
    for (int n = 0; n < kPrompts; ++n) expected.push_back("prompt " + std::to_string(n));
    EXPECT_EQ(prompts, expected);

    // Both threads call close on the same adapter, so whichever comes second meets a close that is
    // under way or done. The exit must still be reported.
    std::thread first([&] { adapter->close(); });
    std::thread second([&] { adapter->close(); });
    first.join();
    second.join();
    EXPECT_TRUE(log->wait_for_exit("t"));
}

}  // namespace
}  // namespace kelvaran
