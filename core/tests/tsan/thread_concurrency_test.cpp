// Built with ThreadSanitizer: several scripted engines stream at once while this thread
// prompts, decides, replaces the event sink and closes threads. A data race fails the run
// through the sanitizer; a deadlock runs into the time limits below.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/event_log.hpp"
#include "../support/scratch.hpp"
#include "core/core.hpp"
#include "error/core_error.hpp"
#include "test_paths.h"
#include "thread/agent_thread.hpp"

namespace kelvaran {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

Json out(const Json& message) { return {{"out", message.dump()}}; }

Json delta(const std::string& text) {
    return out({{"type", "stream_event"}, {"event", {{"delta", {{"type", "text_delta"}, {"text", text}}}}}});
}

// Streams, asks for approval twice, and goes on streaming until its input ends.
Json busy_engine_script() {
    Json steps = Json::array({out({{"type", "system"}, {"subtype", "init"}, {"session_id", "s"}})});
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 200; ++i) steps.push_back(delta("chunk " + std::to_string(i) + " "));
        steps.push_back(out({{"type", "assistant"},
                             {"message",
                              {{"content", Json::array({{{"type", "tool_use"},
                                                         {"id", "t" + std::to_string(round)},
                                                         {"name", "Bash"},
                                                         {"input", {{"command", "make"}}}}})}}}}));
        steps.push_back(
            out({{"type", "control_request"},
                 {"request_id", "r" + std::to_string(round)},
                 {"request", {{"subtype", "can_use_tool"}, {"tool_name", "Bash"}, {"input", {{"command", "make"}}}}}}));
        steps.push_back({{"err", "working on round " + std::to_string(round)}});
        steps.push_back(
            out({{"type", "result"}, {"subtype", "success"}, {"usage", {{"input_tokens", 5}, {"output_tokens", 7}}}}));
    }
    for (int i = 0; i < 2000; ++i) steps.push_back(delta("tail "));
    return steps;
}

TEST(ThreadConcurrency, StreamingThreadsWhileTheApplicationActs) {
    testing::TempDir scratch;
    testing::ScopedEnvironment environment;
    environment.set("QV_ENGINE_BINARY_CLAUDE", KELVARAN_FIXTURES_DIR + "/claude_engine.py");

    auto core = Core::open((scratch / "data").string());
    auto first_sink = std::make_shared<testing::EventLog>();
    auto second_sink = std::make_shared<testing::EventLog>();
    core->subscribe(first_sink);
    auto workspace = core->open_workspace(scratch.path().string());

    constexpr int kThreads = 4;
    std::vector<std::shared_ptr<AgentThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
        auto folder = scratch / ("engine" + std::to_string(i));
        testing::write_file(folder / "script.json", busy_engine_script().dump());
        ThreadConfig config;
        config.workspace_id = workspace.id;
        config.engine = Engine::named(Engine::Kind::ClaudeCode);
        config.cwd = folder.string();
        config.persist_key = "lane-" + std::to_string(i);
        threads.push_back(core->start_thread(config));
    }

    // A second application thread prompts and interrupts while this one decides and closes.
    std::atomic<bool> stop{false};
    std::thread prompter([&] {
        int n = 0;
        while (!stop.load()) {
            for (const auto& thread : core->threads()) {
                try {
                    thread->prompt("go on " + std::to_string(n++), {});
                    thread->interrupt();
                } catch (const CoreError&) {
                    // Closed threads refuse; that is expected here.
                }
            }
            std::this_thread::sleep_for(2ms);
        }
    });

    std::set<std::string> decided;
    auto decide_pending = [&](const testing::EventLog& log) {
        for (const auto& event : log.events()) {
            auto thread = event.get_if<CoreEvent::Thread>();
            auto requested = thread ? thread->event.get_if<ThreadEvent::ApprovalRequested>() : nullptr;
            if (!requested || !decided.insert(requested->request.id).second) continue;
            try {
                core->decide(requested->request.id,
                             decided.size() % 2 ? ApprovalDecision::AllowOnce : ApprovalDecision::Deny);
            } catch (const CoreError&) {
                // The thread may have been closed in the meantime.
            }
        }
    };

    // Wait for the first approvals to arrive, answer them, then replace the sink mid-stream.
    ASSERT_TRUE(first_sink->wait_until(
        [&](const std::vector<CoreEvent>& events) {
            int approvals = 0;
            for (const auto& event : events)
                if (auto thread = event.get_if<CoreEvent::Thread>();
                    thread && thread->event.is<ThreadEvent::ApprovalRequested>())
                    ++approvals;
            return approvals >= 2;
        },
        60s));
    decide_pending(*first_sink);
    core->subscribe(second_sink);
    decide_pending(*first_sink);

    // Close half the threads while they stream; the others end with their input.
    core->close_thread(threads[0]->id());
    core->close_thread(threads[1]->id());
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        decide_pending(*first_sink);
        bool done = true;
        for (int i = 2; i < kThreads; ++i) {
            bool finished = false;
            for (const auto& event : first_sink->thread_events(threads[i]->id()))
                finished = finished || event.is<ThreadEvent::TurnCompleted>();
            done = done && finished;
        }
        if (done) break;
        std::this_thread::sleep_for(10ms);
    }
    stop = true;
    prompter.join();
    for (int i = 2; i < kThreads; ++i) core->close_thread(threads[i]->id());

    EXPECT_TRUE(core->threads().empty());
    // Threads started before the replacement keep their sink; the new one got only its greeting.
    EXPECT_EQ(second_sink->diagnostics(), std::vector<std::string>{"core subscribed"});
    for (const auto& thread : threads) {
        EXPECT_FALSE(first_sink->thread_events(thread->id()).empty());
        EXPECT_THROW(core->decide(thread->id() + ":r1", ApprovalDecision::Deny), CoreError);
    }
}

}  // namespace
}  // namespace kelvaran
