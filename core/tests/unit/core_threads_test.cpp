/*
 * Runs agent threads through the core against scripted engines and checks starting, approvals,
 * model switching, closing and what reaches the store. A test subscribes the event log, gives the
 * engine a list of steps, starts a thread, and then waits on the log or on the lines the engine
 * received before it asserts. Those waits matter because engine output arrives while the test goes
 * on. In the scripts, "out" is a line the engine prints and "await" holds it back until it has
 * received that many lines in total. Subscribing has to come before start_thread, which refuses to
 * run otherwise.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../support/core_error_text.hpp"
#include "../support/core_with_engines.hpp"
#include "../support/engine_fixture.hpp"
#include "../support/event_log.hpp"
#include "../support/scratch.hpp"
#include "core/core.hpp"
#include "error/core_error.hpp"
#include "store_fixture.hpp"
#include "thread/agent_thread.hpp"

namespace kelvaran {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using testing::CoreWithEngines;
using testing::error_text;

// The message is dumped to text here, so the step holds the exact line to print and not a nested
// object.
Json out(const Json& message) { return {{"out", message.dump()}}; }

// Each case copies the working config and breaks one thing, so the error text shows which check
// refused it. The first call uses the untouched config and fails only because nothing has
// subscribed yet.
TEST(CoreThreads, StartThreadRefusesWhatCannotRun) {
    CoreWithEngines fixture;
    testing::EngineFixtureFolder folder;
    auto config = fixture.config_for(folder);
    EXPECT_EQ(error_text([&] { fixture.core->start_thread(config); }),
              "invalid: call subscribe() before start_thread()");
    fixture.core->subscribe(fixture.log);

    auto unknown_workspace = config;
    unknown_workspace.workspace_id = "nope";
    EXPECT_EQ(error_text([&] { fixture.core->start_thread(unknown_workspace); }), "not found: workspace nope");

    auto other = config;
    other.engine = Engine::other("foo-engine-that-is-not-there");
    EXPECT_EQ(error_text([&] { fixture.core->start_thread(other); }),
              "engine not available: foo-engine-that-is-not-there");

    auto kimi = config;
    kimi.engine = Engine::named(Engine::Kind::KimiCode);
    // Giving kimi a binary takes the "engine not available" answer out of play, so the refusal has
    // to come from the missing thread lane.
    fixture.environment.set("QV_ENGINE_BINARY_KIMI", "/bin/true");
    EXPECT_EQ(error_text([&] { fixture.core->start_thread(kimi); }), "invalid: kimi has no thread lane");

    auto missing_folder = config;
    // The message names the program, yet what does not exist is the working folder: the binary is
    // the same one the other tests start.
    missing_folder.cwd = (fixture.data / "missing").string();
    EXPECT_EQ(error_text([&] { fixture.core->start_thread(missing_folder); }),
              "io: spawn claude: No such file or directory");
    // A refused start must leave nothing behind in the registry, whichever check stopped it.
    EXPECT_TRUE(fixture.core->threads().empty());
}

TEST(CoreThreads, StartThreadRunsTheLoginShellOnce) {
    CoreWithEngines fixture;
    fixture.core->subscribe(fixture.log);
    testing::TempDir shell;
    const auto runs = shell / "runs";
    testing::write_script(shell / "login-shell", "echo run >> '" + runs.string() + "'\nprintf %s \"$PATH\"");
    fixture.environment.set("SHELL", (shell / "login-shell").string());
    testing::EngineFixtureFolder folder;
    fixture.core->start_thread(fixture.config_for(folder));
    std::ifstream file(runs);
    std::string lines((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(lines, "run\n");
}

// Follows one approval from request to reply. The engine's request_id "7" becomes the approval id
// "<thread id>:7", which keeps equal request ids of different threads apart. The second await
// holds the turn's result back until the decision has reached the engine as its second line.
TEST(CoreThreads, ApprovalsAreAnsweredByTheirApprovalId) {
    CoreWithEngines fixture;
    fixture.core->subscribe(fixture.log);
    testing::EngineFixtureFolder folder(Json::array(
        {{{"await", 1}},
         out({{"type", "system"}, {"subtype", "init"}, {"session_id", "sess-9"}}),
         out({{"type", "control_request"},
              {"request_id", "7"},
              {"request", {{"subtype", "can_use_tool"}, {"tool_name", "Bash"}, {"input", {{"command", "ls"}}}}}}),
         {{"await", 2}},
         out({{"type", "result"}, {"subtype", "success"}, {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}})}));
    ThreadConfig config;
    config.persist_key = "lane-1";
    auto thread = fixture.core->start_thread(fixture.config_for(folder, config));
    const std::string approval_id = thread->id() + ":7";

    ASSERT_TRUE(fixture.log->wait_for_thread_event(
        thread->id(), [](const ThreadEvent& event) { return event.is<ThreadEvent::ApprovalRequested>(); }));
    auto events = fixture.log->thread_events(thread->id());
    // Started comes from the init line, which also carries the session id that resume_id returns
    // below.
    EXPECT_EQ(events.front(), ThreadEvent{ThreadEvent::Started{}});
    EXPECT_EQ(events.back().get_if<ThreadEvent::ApprovalRequested>()->request.id, approval_id);
    EXPECT_EQ(thread->resume_id(), "sess-9");

    fixture.core->decide(approval_id, ApprovalDecision::AllowOnce);
    // The first decision uses the approval up, so a second one finds nothing, even with a
    // different answer.
    EXPECT_EQ(error_text([&] { fixture.core->decide(approval_id, ApprovalDecision::Deny); }),
              "not found: approval " + approval_id);
    // An allow sends the tool's input back as updatedInput. The keys stand in alphabetical order
    // because nlohmann::json sorts object keys, so the text can be compared directly.
    EXPECT_EQ(folder.wait_for_received(2).back(),
              R"({"response":{"request_id":"7","response":{"behavior":"allow","updatedInput":{"command":"ls"}},)"
              R"("subtype":"success"},"type":"control_response"})");
    ASSERT_TRUE(fixture.log->wait_for_thread_event(
        thread->id(), [](const ThreadEvent& event) { return event.is<ThreadEvent::TurnCompleted>(); }));
    // Read without another wait, so the usage row has to be stored by the time the log shows
    // TurnCompleted.
    auto rows = fixture.core->history()->usage(0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].engine, "claude");
    EXPECT_EQ(rows[0].workspace, fixture.workspace.path);
    EXPECT_EQ(rows[0].persist_key, "lane-1");
}

TEST(CoreThreads, RegistryOperations) {
    CoreWithEngines fixture;
    fixture.core->subscribe(fixture.log);
    testing::EngineFixtureFolder folder;
    ThreadConfig config;
    config.approval_mode = ApprovalMode::Auto;
    auto thread = fixture.core->start_thread(fixture.config_for(folder, config));
    ASSERT_EQ(fixture.core->threads().size(), 1u);
    EXPECT_EQ(fixture.core->threads()[0], thread);

    // Changing the mode affects the running thread only; config() goes on returning what the
    // thread was started with.
    thread->set_approval_mode(ApprovalMode::FullAccess);
    EXPECT_EQ(thread->config().approval_mode, ApprovalMode::Auto);
    // This engine's script never sent a model list, so there is nothing to switch to. An unknown
    // thread id is reported as such instead.
    EXPECT_EQ(error_text([&] { fixture.core->set_thread_model(thread->id(), "opus"); }),
              "invalid: This engine does not advertise live model selection");
    EXPECT_EQ(error_text([&] { fixture.core->set_thread_model("nope", "opus"); }), "not found: thread nope");
    EXPECT_EQ(error_text([&] { fixture.core->close_thread("nope"); }), "not found: thread nope");

    // Closing the thread itself keeps it registered and lets its exit through.
    folder.wait_for_received(1);
    thread->close();
    EXPECT_TRUE(fixture.log->wait_for_exit(thread->id()));
    EXPECT_EQ(fixture.core->threads().size(), 1u);
    // The thread has already exited by now. close_thread must still accept it, as this is the call
    // that takes it out of the registry.
    fixture.core->close_thread(thread->id());
    EXPECT_TRUE(fixture.core->threads().empty());
}

// close_thread differs from closing the thread itself: no event may follow it, not even Exited,
// and the thread's open approvals are dropped.
TEST(CoreThreads, CloseThreadSilencesTheThreadAndForgetsItsApprovals) {
    CoreWithEngines fixture;
    fixture.core->subscribe(fixture.log);
    Json steps = Json::array({out({{"type", "control_request"},
                                   {"request_id", "r1"},
                                   {"request", {{"subtype", "can_use_tool"}, {"tool_name", "Read"}}}})});
    // 200 deltas with a pause of 0.01 seconds after each keep the engine talking for about two
    // seconds, so it is still in full flow when the thread is closed.
    for (int i = 0; i < 200; ++i) {
        steps.push_back(
            out({{"type", "stream_event"}, {"event", {{"delta", {{"type", "text_delta"}, {"text", "x"}}}}}}));
        steps.push_back({{"sleep", 0.01}});
    }
    testing::EngineFixtureFolder folder(steps);
    auto thread = fixture.core->start_thread(fixture.config_for(folder));
    // The approval request precedes the first delta in the script, so seeing a delta means that r1
    // has already been taken in.
    ASSERT_TRUE(fixture.log->wait_for_thread_event(
        thread->id(), [](const ThreadEvent& event) { return event.is<ThreadEvent::MessageDelta>(); }));
    fixture.core->close_thread(thread->id());
    // Counted only after close_thread has returned. In the 300 ms that follow, the script would
    // have printed up to about 30 more deltas, so an unchanged count shows that they are held
    // back.
    auto seen = fixture.log->thread_events(thread->id()).size();
    std::this_thread::sleep_for(300ms);

    EXPECT_EQ(fixture.log->thread_events(thread->id()).size(), seen);
    for (const auto& event : fixture.log->thread_events(thread->id())) EXPECT_FALSE(event.is<ThreadEvent::Exited>());
    EXPECT_EQ(error_text([&] { fixture.core->decide(thread->id() + ":r1", ApprovalDecision::AllowOnce); }),
              "not found: approval " + thread->id() + ":r1");
    EXPECT_TRUE(fixture.core->threads().empty());
}

// Streamed text reaches the log piece by piece but is stored joined, one row per run of text.
// Closing in mid-stream must therefore write the part still being collected, for answers and for
// thinking alike.
TEST(CoreThreads, CloseThreadStoresTheTextStillStreaming) {
    struct Case {
        const char* name;
        const char* delta_type;
        const char* field;
        const char* kind;
    };
    const Case cases[] = {{"answer", "text_delta", "text", "M:"}, {"thinking", "thinking_delta", "thinking", "T:"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreWithEngines fixture;
        fixture.core->subscribe(fixture.log);
        // The key holding the text changes with the delta type: "text" for text_delta, "thinking"
        // for thinking_delta.
        auto delta = [&](const std::string& text) {
            return out({{"type", "stream_event"}, {"event", {{"delta", {{"type", c.delta_type}, {c.field, text}}}}}});
        };
        auto streamed = [&](const ThreadEvent& event, const std::string& text) {
            const auto* message = event.get_if<ThreadEvent::MessageDelta>();
            const auto* thought = event.get_if<ThreadEvent::ThoughtDelta>();
            return (message && message->text == text) || (thought && thought->text == text);
        };
        ThreadConfig config;
        config.persist_key = "lane-3";

        // No result line follows, so the turn never ends by itself and only close_thread can cause
        // the text to be written. The await_eof step keeps the engine from exiting first.
        testing::EngineFixtureFolder first_folder(Json::array({delta("old "), delta("run"), {{"await_eof", true}}}));
        auto first = fixture.core->start_thread(fixture.config_for(first_folder, config));
        ASSERT_TRUE(fixture.log->wait_for_thread_event(
            first->id(), [&](const ThreadEvent& event) { return streamed(event, "run"); }));
        fixture.core->close_thread(first->id());
        // Read as another process would after a crash: through a connection of its own.
        testing::RawDb db((fixture.data / "store" / "kelvaran.sqlite").string());
        // Queries afresh on each call and tags rows by kind, so that a thought stored as a
        // message, or the other way round, shows up in the comparison.
        auto stored = [&] {
            std::vector<std::string> texts;
            for (const auto& row :
                 db.rows("SELECT json FROM thread_events WHERE persist_key = 'lane-3' ORDER BY seq")) {
                auto event = ThreadEvent::from_json(row[0]);
                if (const auto* message = event.get_if<ThreadEvent::MessageDelta>())
                    texts.push_back("M:" + message->text);
                if (const auto* thought = event.get_if<ThreadEvent::ThoughtDelta>())
                    texts.push_back("T:" + thought->text);
                if (event.is<ThreadEvent::TurnCompleted>()) texts.push_back("done");
            }
            return texts;
        };
        // The pieces "old " and "run" make one row, "M:old run" in the first case and "T:old run"
        // in the second.
        EXPECT_EQ(stored(), (std::vector<std::string>{c.kind + std::string("old run")}));

        // A later chat on the same lane starts a run of its own.
        testing::EngineFixtureFolder second_folder(Json::array(
            {delta("new"),
             out({{"type", "result"}, {"subtype", "success"}, {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}}),
             {{"await_eof", true}}}));
        // Both threads share the key lane-3. If the second picked up where the first left off, the
        // new text would be joined to "old run" and not get a row of its own.
        auto second = fixture.core->start_thread(fixture.config_for(second_folder, config));
        ASSERT_TRUE(fixture.log->wait_for_thread_event(
            second->id(), [](const ThreadEvent& event) { return event.is<ThreadEvent::TurnCompleted>(); }));
        EXPECT_EQ(stored(),
                  (std::vector<std::string>{c.kind + std::string("old run"), c.kind + std::string("new"), "done"}));
    }
}

// The engine's lines depend on how many it has received: the thread answer after three, the model
// list and the approval request after four, the turns after the fifth, which is the decision.
TEST(CoreThreads, CodexThreadsAnswerApprovalsSwitchModelsAndWriteUsagePerTurn) {
    CoreWithEngines fixture;
    fixture.core->subscribe(fixture.log);
    auto notify = [](const std::string& method, const Json& params) {
        return out({{"method", method}, {"params", params}});
    };
    // These are running totals for the whole thread, not figures for one turn. The stored rows
    // must hold the difference from the turn before.
    auto usage = [&](int input, int output) {
        return notify("thread/tokenUsage/updated",
                      {{"tokenUsage", {{"total", {{"inputTokens", input}, {"outputTokens", output}}}}}});
    };
    Json turn_done = notify("turn/completed", {{"turn", {{"status", "completed"}}}});
    Json model = {{"model", "gpt-5"},
                  {"displayName", "GPT-5"},
                  {"isDefault", true},
                  {"supportedReasoningEfforts", Json::array()},
                  {"defaultReasoningEffort", "medium"}};
    testing::EngineFixtureFolder folder(Json::array({{{"await", 3}},
                                                     out({{"id", 2}, {"result", {{"thread", {{"id", "th-9"}}}}}}),
                                                     {{"await", 4}},
                                                     out({{"id", 3}, {"result", {{"data", Json::array({model})}}}}),
                                                     out({{"id", 5},
                                                          {"method", "item/commandExecution/requestApproval"},
                                                          {"params", {{"itemId", "c1"}, {"command", "ls"}}}}),
                                                     {{"await", 5}},
                                                     usage(100, 20),
                                                     turn_done,
                                                     usage(250, 50),
                                                     turn_done,
                                                     turn_done}));
    ThreadConfig config;
    config.persist_key = "lane-2";
    config = fixture.config_for(folder, config);
    // Set after config_for, which is called here without an engine kind.
    config.engine = Engine::named(Engine::Kind::Codex);
    auto thread = fixture.core->start_thread(config);
    const std::string approval_id = thread->id() + ":5";

    // The model list comes before the approval request in the script, so after this wait the model
    // can be switched without a further one.
    ASSERT_TRUE(fixture.log->wait_for_thread_event(
        thread->id(), [](const ThreadEvent& event) { return event.is<ThreadEvent::ApprovalRequested>(); }));
    EXPECT_EQ(thread->resume_id(), "th-9");
    fixture.core->set_thread_model(thread->id(), "gpt-5");
    fixture.core->decide(approval_id, ApprovalDecision::AllowOnce);
    // The script has seen four lines before the approval, and the reply is expected as the fifth,
    // so switching the model must not send a line by itself.
    EXPECT_EQ(folder.wait_for_received(5).back(), R"({"id":5,"result":{"decision":"accept"}})");
    // The predicate ignores the events it is given and asks the store, as three rows are what the
    // checks below need.
    ASSERT_TRUE(fixture.log->wait_until(
        [&](const std::vector<CoreEvent>&) { return fixture.core->history()->usage(0).size() == 3; }));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> tokens;
    for (const auto& row : fixture.core->history()->usage(0)) {
        EXPECT_EQ(row.engine, "codex");
        EXPECT_EQ(row.persist_key, "lane-2");
        tokens.emplace_back(row.input_tokens, row.output_tokens);
    }
    // Sorting makes the check independent of row order, so the last turn comes first. Turn one is
    // 100/20, turn two is 250-100=150 and 50-20=30, and turn three, with no new totals, is 0/0.
    std::sort(tokens.begin(), tokens.end());
    EXPECT_EQ(tokens, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}, {100, 20}, {150, 30}}));
}

}  // namespace
}  // namespace kelvaran
