// Built with ThreadSanitizer: a scripted Codex engine streams turns with approval requests while
// one application thread prompts, interrupts and switches models and this one decides. Prompts
// given before and after the engine's thread exists must reach it in the order they were given.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/engine_fixture.hpp"
#include "../support/event_log.hpp"
#include "adapters/codex_app_server_adapter.hpp"
#include "error/core_error.hpp"

namespace kelvaran {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// A script step that makes the engine print one message. The message is dumped to a string first,
// so the step carries the line's text rather than nested JSON.
Json out(const Json& message) { return {{"out", message.dump()}}; }
Json notify(const std::string& method, const Json& params) { return out({{"method", method}, {"params", params}}); }

// The opening steps answer requests 2 and 3 with the thread and the model list. Twenty turns
// follow without any waiting step between them, so they stream on regardless of what the
// application does.
Json busy_app_server_script() {
    Json model = {{"model", "gpt-5"},
                  {"displayName", "GPT-5"},
                  {"isDefault", true},
                  {"supportedReasoningEfforts", Json::array()},
                  {"defaultReasoningEffort", "low"}};
    // The sleep before the reply to request 2 delays the thread's id, which leaves time for
    // prompts to be given before the thread exists.
    Json steps = Json::array({{{"await", 3}},
                              {{"sleep", 0.05}},
                              out({{"id", 2}, {"result", {{"thread", {{"id", "th"}}}}}}),
                              {{"await", 4}},
                              out({{"id", 3}, {"result", {{"data", Json::array({model})}}}})});
    for (int round = 0; round < 20; ++round) {
        std::string item = "c" + std::to_string(round);
        steps.push_back(notify("turn/started", {{"turn", {{"id", "turn-" + std::to_string(round)}}}}));
        steps.push_back(
            notify("item/started", {{"item", {{"id", item}, {"type", "commandExecution"}, {"command", "make"}}}}));
        // Each round asks under its own id, 100 to 119. The script does not wait for the answer,
        // so the turn can complete before the test has decided.
        steps.push_back(out({{"id", 100 + round},
                             {"method", "item/commandExecution/requestApproval"},
                             {"params", {{"itemId", item}}}}));
        for (int i = 0; i < 50; ++i)
            steps.push_back(notify("item/commandExecution/outputDelta", {{"itemId", item}, {"delta", "line\n"}}));
        steps.push_back(notify("item/completed",
                               {{"item", {{"id", item}, {"type", "commandExecution"}, {"status", "completed"}}}}));
        // These are totals that grow over the rounds: input goes from 0 to 190 and output from 0
        // to 19.
        steps.push_back(notify("thread/tokenUsage/updated",
                               {{"tokenUsage", {{"total", {{"inputTokens", 10 * round}, {"outputTokens", round}}}}}}));
        steps.push_back(notify("turn/completed", {{"turn", {{"status", "completed"}}}}));
    }
    // Without this last step the script would be over after the twentieth turn, while prompts may
    // still be on their way to the engine.
    steps.push_back({{"await_eof", true}});
    return steps;
}

TEST(CodexConcurrency, PromptsDecisionsAndModelSwitchesWhileTheEngineStreams) {
    testing::EngineFixtureFolder folder(busy_app_server_script());
    auto log = std::make_shared<testing::EventLog>();
    ThreadConfig config;
    config.engine = Engine::named(Engine::Kind::Codex);
    config.cwd = folder.cwd();
    auto adapter = CodexAppServerAdapter::spawn("t", config, testing::kCodexFixture, testing::engine_path(), log);

    // Twice the number of scripted turns. The script's turns do not depend on prompts, so the two
    // counts need not match.
    constexpr int kPrompts = 40;
    std::thread prompter([&] {
        for (int n = 0; n < kPrompts; ++n) {
            adapter->prompt("prompt " + std::to_string(n), {}, n % 2 == 0);
            // The plus makes both lambdas function pointers of one type, as the braced list
            // requires. With a try block for each call, a refused interrupt does not skip the
            // model switch.
            for (auto act : {+[](CodexAppServerAdapter& a) { a.interrupt(); },
                             +[](CodexAppServerAdapter& a) { a.set_model("gpt-5"); }}) {
                try {
                    act(*adapter);
                } catch (const CoreError&) {
                    // Before the thread, outside a turn or before the model list: refused.
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    });

    std::set<std::string> decided;
    // One limit for both waits: the time spent deciding is taken from what remains for the prompts
    // to arrive below.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (decided.size() < 20 && std::chrono::steady_clock::now() < deadline) {
        for (const auto& event : log->thread_events("t")) {
            auto requested = event.get_if<ThreadEvent::ApprovalRequested>();
            // The id is recorded before decide is called, so a request counts as decided even when
            // the call is refused. The check for 20 therefore proves that all requests arrived,
            // not that all were answered in time.
            if (!requested || !decided.insert(requested->request.id).second) continue;
            try {
                adapter->decide(requested->request.id, ApprovalDecision::AllowOnce);
            } catch (const CoreError&) {
                // The turn may have ended and forgotten it.
            }
        }
        std::this_thread::sleep_for(2ms);
    }
    // After the join all 40 prompts have been given, though the engine may not have received them
    // yet, hence the second wait.
    prompter.join();
    EXPECT_EQ(decided.size(), 20u);

    std::vector<std::string> prompts;
    // Rebuilds the list from all received lines at each poll. Without the clear, the prompts of
    // earlier polls would be counted again.
    auto turns_written = [&] {
        prompts.clear();
        for (const auto& line : folder.received()) {
            auto message = Json::parse(line, nullptr, false);
            if (message.is_object() && message.value("method", "") == "turn/start")
                prompts.push_back(message["params"]["input"][0]["text"].get<std::string>());
        }
        return prompts.size() == kPrompts;
    };
    while (!turns_written() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    std::vector<std::string> expected;
    for (int n = 0; n < kPrompts; ++n) expected.push_back("prompt " + std::to_string(n));
    // Compares the texts in the order of arrival, so a lost, repeated or overtaking prompt fails
    // here.
    EXPECT_EQ(prompts, expected);

    adapter->close();
    EXPECT_TRUE(log->wait_for_exit("t"));
}

}  // namespace
}  // namespace kelvaran
