// Answers the real engine programs give where a chat used to hang, report a failure as success
// or be refused, replayed by the scripted fixtures through the core: the events the app
// receives, and whether the chat takes its next prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../support/core_error_text.hpp"
#include "../support/core_with_engines.hpp"

namespace kelvaran {
namespace {

using Json = nlohmann::json;
using testing::error_text;

Json out(const Json& message) { return {{"out", message.dump()}}; }
// Sends the text untouched, for an engine answer that is replayed word for word.
Json line(const std::string& text) { return {{"out", text}}; }
// The count is the total since the engine started, not the number of further lines. That is why
// the scripts go 3, 5, 6, 7.
Json await_lines(int count) { return {{"await", count}}; }

// Builds the expected end of a turn. The zero defaults fit turns for which the engine reports no
// tokens.
ThreadEvent turn(StopReason reason, std::uint64_t input = 0, std::uint64_t output = 0) {
    return ThreadEvent::TurnCompleted{reason, Usage{input, output}};
}

// Subscribes on construction, because start_thread refuses to run before subscribe(). The waiting
// helpers read the log's whole history, so an event that arrived before the wait began still
// counts.
struct CoreWithFixtures : testing::CoreWithEngines {
    CoreWithFixtures() { core->subscribe(log); }

    std::shared_ptr<AgentThread> start(Engine::Kind kind, const std::string& cwd, ThreadConfig config = {}) {
        return core->start_thread(config_for(cwd, std::move(config), kind));
    }

    std::vector<ThreadEvent> events(const AgentThread& thread) const { return log->thread_events(thread.id()); }

    // Waits until `count` events of the thread match.
    bool wait_for(const AgentThread& thread, std::size_t count,
                  const std::function<bool(const ThreadEvent&)>& match) const {
        // Counting starts at the beginning of the log each time, so a test waiting for its second
        // turn has to ask for 2, not for one more. Asking for 1 again would return at once on the
        // first turn's event.
        return log->wait_until([&](const std::vector<CoreEvent>& all) {
            return std::count_if(all.begin(), all.end(), [&](const CoreEvent& event) {
                       auto of_thread = event.get_if<CoreEvent::Thread>();
                       // Diagnostics and workspace events are in the same log, and so are events
                       // of other threads; both are passed over here.
                       return of_thread && of_thread->thread_id == thread.id() && match(of_thread->event);
                   }) >= static_cast<std::ptrdiff_t>(count);
        });
    }

    // Counts events of a single type. The count is cumulative, as in the overload above.
    template <class Event>
    bool wait_for(const AgentThread& thread, std::size_t count = 1) const {
        return wait_for(thread, count, [](const ThreadEvent& event) { return event.is<Event>(); });
    }

    // The diagnostics of one level, in order.
    std::vector<std::string> diagnostics(DiagLevel level) const {
        // Covers the whole core and not one thread, so messages such as the one sent on
        // subscribing are included. Callers interested in one thread filter by its prefix.
        std::vector<std::string> found;
        for (const auto& event : log->events())
            if (auto diagnostic = event.get_if<CoreEvent::Diagnostic>(); diagnostic && diagnostic->level == level)
                found.push_back(diagnostic->message);
        return found;
    }
};

// The thread's events without the model reports, which these cases do not look at.
std::vector<ThreadEvent> without_models(std::vector<ThreadEvent> events) {
    // Works on a copy, since the list is taken by value; the log keeps its model reports.
    std::erase_if(events, [](const ThreadEvent& event) { return event.is<ThreadEvent::SessionModels>(); });
    return events;
}

// ---- Codex app-server

Json codex_thread_started() { return out({{"id", 2}, {"result", {{"thread", {{"id", "th-1"}}}}}}); }
Json codex_turn_answer(int id, const std::string& turn_id) {
    return out({{"id", id}, {"result", {{"turn", {{"id", turn_id}}}}}});
}
Json codex_notify(const std::string& method, const Json& params) {
    return out({{"method", method}, {"params", params}});
}
// The status decides how the turn ends: "completed" is expected as EndTurn and "failed" as Error.
Json codex_turn_done(const std::string& status) {
    return codex_notify("turn/completed", {{"turn", {{"status", status}}}});
}

// One thread takes three turns, each under a different approval mode. Request 3, which gets the
// model list in the other Codex test, is left unanswered here, and the turns must work all the
// same.
TEST(EngineAnswers, CodexTurnsCarryTheApprovalPolicyTheEngineAccepts) {
    CoreWithFixtures fixture;
    // The fixture refuses any other spelling on the spot, as the engine does.
    testing::EngineFixtureFolder folder(Json::array({await_lines(3),
                                                     codex_thread_started(),
                                                     await_lines(5),
                                                     codex_turn_answer(4, "t1"),
                                                     codex_turn_done("completed"),
                                                     await_lines(6),
                                                     codex_turn_answer(5, "t2"),
                                                     codex_turn_done("completed"),
                                                     await_lines(7),
                                                     codex_turn_answer(6, "t3"),
                                                     codex_turn_done("completed"),
                                                     {{"await_eof", true}}}));
    ThreadConfig config;
    // Starts in a mode that is not among the three under test, so a mode change that was ignored
    // would show in the first policy already.
    config.approval_mode = ApprovalMode::FullAccess;
    auto thread = fixture.start(Engine::Kind::Codex, folder.cwd(), config);
    ASSERT_TRUE(fixture.wait_for<ThreadEvent::Started>(*thread));

    const ApprovalMode modes[] = {ApprovalMode::Supervised, ApprovalMode::AcceptEdits, ApprovalMode::Auto};
    for (std::size_t i = 0; i < std::size(modes); ++i) {
        // The policy travels inside turn/start, so the mode has to be set before the prompt is
        // sent. Waiting for each turn to end keeps the turns from overlapping, as the script
        // answers them one by one.
        thread->set_approval_mode(modes[i]);
        thread->prompt("turn " + std::to_string(i + 1), {});
        ASSERT_TRUE(fixture.wait_for<ThreadEvent::TurnCompleted>(*thread, i + 1));
    }
    std::vector<std::string> policies;
    // Seven lines are the four sent before any prompt plus one turn/start per turn.
    for (const auto& received : folder.wait_for_received(7)) {
        Json message = Json::parse(received);
        // Lines without a method read as empty and are skipped. A turn/start without a policy
        // would add an empty entry and fail the comparison below.
        if (message.value("method", "") == "turn/start")
            policies.push_back(message["params"].value("approvalPolicy", ""));
    }
    // Pairs up with the modes above: Supervised gives "untrusted", AcceptEdits "on-request" and
    // Auto "never".
    EXPECT_EQ(policies, (std::vector<std::string>{"untrusted", "on-request", "never"}));
    // The complete list is compared, so an Error event from a refused policy would fail the test
    // even if the turn ended.
    EXPECT_EQ(
        without_models(fixture.events(*thread)),
        (std::vector<ThreadEvent>{ThreadEvent::Started{}, ThreadEvent::UserMessage{"turn 1"}, turn(StopReason::EndTurn),
                                  ThreadEvent::UserMessage{"turn 2"}, turn(StopReason::EndTurn),
                                  ThreadEvent::UserMessage{"turn 3"}, turn(StopReason::EndTurn)}));
}

// Three prompts: the first is refused outright, the second fails after retries, the third
// succeeds. After each failure the thread has to be free again, or the next prompt would never get
// its answer.
TEST(EngineAnswers, CodexRefusedTurnsAndRetriesLeaveTheChatReadyForItsNextPrompt) {
    CoreWithFixtures fixture;
    // Answers request 4, the first turn/start, with an error. No turn/completed follows in the
    // script, so the refusal alone has to end the turn.
    const std::string refusal =
        R"({"error":{"code":-32600,"message":"Invalid request: unknown variant `onRequest`, expected one of `untrusted`, )"
        R"(`on-request`, `granular`, `never`"},"id":4})";
    // willRetry is true, so the engine is still working on the turn. Such notices must become Info
    // diagnostics and must not end the turn or appear as Error events.
    auto reconnecting = [](int attempt) {
        return codex_notify("error", {{"error",
                                       {{"message", "Reconnecting... " + std::to_string(attempt) + "/5"},
                                        {"codexErrorInfo", nullptr},
                                        {"additionalDetails", nullptr}}},
                                      {"willRetry", true},
                                      {"threadId", "th-1"},
                                      {"turnId", "t2"}});
    };
    // Sent with willRetry false, followed by a turn marked "failed". Together the two lines may
    // produce only one Error event and one end of turn.
    const std::string given_up = "stream disconnected before completion: error sending request for url "
                                 "(https://chatgpt.com/backend-api/codex/responses)";
    testing::EngineFixtureFolder folder(Json::array(
        {await_lines(3),
         codex_thread_started(),
         await_lines(5),
         line(refusal),
         await_lines(6),
         codex_turn_answer(5, "t2"),
         codex_notify("turn/started", {{"turn", {{"id", "t2"}}}}),
         {{"err", "\x1b[2m2026-12-14T16:02:11.482Z\x1b[0m \x1b[31mERROR\x1b[0m \x1b[2mcodex_core::client\x1b[0m: "
                  "stream disconnected"}},
         reconnecting(1),
         reconnecting(2),
         codex_notify(
             "error",
             {{"error", {{"message", given_up}}}, {"willRetry", false}, {"threadId", "th-1"}, {"turnId", "t2"}}),
         codex_turn_done("failed"),
         await_lines(7),
         codex_turn_answer(6, "t3"),
         codex_turn_done("completed"),
         {{"await_eof", true}}}));
    auto thread = fixture.start(Engine::Kind::Codex, folder.cwd());
    ASSERT_TRUE(fixture.wait_for<ThreadEvent::Started>(*thread));

    thread->prompt("refused", {});
    ASSERT_TRUE(fixture.wait_for<ThreadEvent::TurnCompleted>(*thread, 1));
    // Shows that the refused turn is really over: with a turn still open, the interrupt would have
    // been accepted.
    EXPECT_EQ(error_text([&] { thread->interrupt(); }), "invalid: no turn running");
    thread->prompt("offline", {});
    ASSERT_TRUE(fixture.wait_for<ThreadEvent::TurnCompleted>(*thread, 2));
    thread->prompt("again", {});
    ASSERT_TRUE(fixture.wait_for<ThreadEvent::TurnCompleted>(*thread, 3));

    // The retries leave no trace in the thread's events. Each failed turn has its message, one
    // Error with the engine's own text, and one TurnCompleted with the reason Error.
    EXPECT_EQ(without_models(fixture.events(*thread)),
              (std::vector<ThreadEvent>{
                  ThreadEvent::Started{}, ThreadEvent::UserMessage{"refused"},
                  ThreadEvent::Error{"Invalid request: unknown variant `onRequest`, expected one of `untrusted`, "
                                     "`on-request`, `granular`, `never`"},
                  turn(StopReason::Error), ThreadEvent::UserMessage{"offline"}, ThreadEvent::Error{given_up},
                  turn(StopReason::Error), ThreadEvent::UserMessage{"again"}, turn(StopReason::EndTurn)}));
    const std::string note = "[codex " + thread->id() + "] ";
    auto infos = fixture.diagnostics(DiagLevel::Info);
    // Drops Info messages that do not belong to this thread, such as the one sent on subscribing.
    std::erase_if(infos, [&](const std::string& text) { return !text.starts_with(note); });
    EXPECT_EQ(infos, (std::vector<std::string>{note + "Reconnecting... 1/5", note + "Reconnecting... 2/5"}));
    // Standard error has a reader of its own: its line may come after the turn's end.
    const std::string coloured = note + "2026-12-14T16:02:11.482Z ERROR codex_core::client: stream disconnected";
    // The line was written to standard error with terminal colour codes. It must arrive without
    // them and as a warning, although its own text says ERROR.
    EXPECT_TRUE(fixture.log->wait_until([&](const std::vector<CoreEvent>& all) {
        return std::any_of(all.begin(), all.end(), [&](const CoreEvent& event) {
            auto diagnostic = event.get_if<CoreEvent::Diagnostic>();
            return diagnostic && diagnostic->level == DiagLevel::Warn && diagnostic->message == coloured;
        });
    }));
}

// ---- Claude stream-json

TEST(EngineAnswers, ClaudeFailuresFlaggedAsSuccessAndInterruptedTurns) {
    // Three turns: a failure that calls itself a success, a turn stopped by the user, and a normal
    // one that shows the chat still works.
    CoreWithFixtures fixture;
    // The two escaped bytes are the UTF-8 form of a middle dot, so the test also covers text
    // outside ASCII passing through unchanged.
    const std::string not_signed_in = "Not logged in \xC2\xB7 Please run /login";
    // In the first result is_error has to outweigh the subtype "success". The same sentence also
    // comes as an assistant message, yet only one Error event is expected and no message text.
    testing::EngineFixtureFolder folder(Json::array(
        // Line 1 is the adapter's own greeting.
        {await_lines(2),
         out({{"type", "system"}, {"subtype", "init"}, {"session_id", "s-1"}, {"model", "claude-sonnet-4-5"}}),
         out({{"type", "assistant"},
              {"message",
               {{"id", "m-1"},
                {"model", "<synthetic>"},
                {"role", "assistant"},
                {"type", "message"},
                {"content", Json::array({{{"type", "text"}, {"text", not_signed_in}}})}}},
              {"session_id", "s-1"}}),
         out({{"type", "result"},
              {"subtype", "success"},
              {"is_error", true},
              {"duration_ms", 41},
              {"num_turns", 1},
              {"result", not_signed_in},
              {"session_id", "s-1"},
              {"total_cost_usd", 0},
              {"usage", {{"input_tokens", 0}, {"output_tokens", 0}}}}),
         await_lines(3),
         out({{"type", "stream_event"},
              {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "Work"}}}}}}),
         await_lines(4),
         out({{"type", "control_response"}, {"response", {{"subtype", "success"}, {"request_id", "any"}}}}),
         out({{"type", "result"},
              {"subtype", "error_during_execution"},
              {"is_error", true},
              {"num_turns", 1},
              {"terminal_reason", "aborted_streaming"},
              {"session_id", "s-1"},
              {"usage", {{"input_tokens", 12}, {"output_tokens", 3}}}}),
         await_lines(5),
         out({{"type", "result"},
              {"subtype", "success"},
              {"is_error", false},
              {"result", "done"},
              {"usage", {{"input_tokens", 20}, {"output_tokens", 4}}}}),
         {{"await_eof", true}}}));
    auto thread = fixture.start(Engine::Kind::ClaudeCode, folder.cwd());

    thread->prompt("hello", {});
    ASSERT_TRUE(fixture.wait_for<ThreadEvent::TurnCompleted>(*thread, 1));
    thread->prompt("long task", {});
    ASSERT_TRUE(fixture.wait_for<ThreadEvent::MessageDelta>(*thread));
    thread->interrupt();
    // The stopped turn's result is flagged as an error too, but it must end as Cancelled, without
    // an Error event, and keep its tokens, 12 in and 3 out.
    ASSERT_TRUE(fixture.wait_for<ThreadEvent::TurnCompleted>(*thread, 2));
    thread->prompt("next", {});
    ASSERT_TRUE(fixture.wait_for<ThreadEvent::TurnCompleted>(*thread, 3));

    // Compared without filtering, so this engine is also expected to send no model reports.
    EXPECT_EQ(fixture.events(*thread),
              (std::vector<ThreadEvent>{ThreadEvent::UserMessage{"hello"}, ThreadEvent::Started{},
                                        ThreadEvent::Error{not_signed_in}, turn(StopReason::Error),
                                        ThreadEvent::UserMessage{"long task"}, ThreadEvent::MessageDelta{"Work"},
                                        turn(StopReason::Cancelled, 12, 3), ThreadEvent::UserMessage{"next"},
                                        turn(StopReason::EndTurn, 20, 4)}));
}

// ---- Agent Client Protocol

Json gemini_initialize() {
    // Lists the browser sign-in first and the API key second, so an adapter that simply took the
    // first entry would pick the wrong one.
    return {{"result",
             {{"protocolVersion", 1},
              {"agentCapabilities", {{"loadSession", true}}},
              {"authMethods",
               Json::array({{{"id", "oauth-personal"}, {"name", "Log in with Google"}, {"description", nullptr}},
                            {{"id", "gemini-api-key"},
                             {"name", "Use Gemini API key"},
                             {"description", "Requires setting the `GEMINI_API_KEY` environment variable"}},
                            {{"id", "vertex-ai"}, {"name", "Vertex AI"}, {"description", nullptr}}})}}}};
}

// Serves as the answer to session/new. Where signing in does not help, its message must reach the
// user unchanged as the Error event.
const Json kNoApiKey = {{"error", {{"code", -32000}, {"message", "Gemini API key is missing or not configured."}}}};

// Keeps the order in which the lines were received. Answers carry no method and are left out; a
// line that is not JSON makes the parser throw, which fails the test.
std::vector<std::string> methods_of(const std::vector<std::string>& lines) {
    std::vector<std::string> methods;
    for (const auto& received : lines) {
        Json message = Json::parse(received);
        if (message.contains("method")) methods.push_back(message["method"].get<std::string>());
    }
    return methods;
}

// The session is asked for first, and signing in is tried only after a refusal, and only with a
// method that needs no browser. The four cases cover no refusal, a refusal cured by the key, one
// with no usable method on offer, and one the key does not cure.
TEST(EngineAnswers, GeminiOpensItsSessionFirstAndNeverSignsInInteractively) {
    struct Case {
        const char* name;
        Json initialize;
        // An array holds one answer per session/new, in order: refused, then accepted in the
        // second case. A single object answers them all, so the last case is refused twice.
        Json sessions;
        // The methods the agent must receive, in this order, before any prompt is sent.
        std::vector<std::string> requests;
        std::vector<ThreadEvent> start;
        // False where the start ends in an error; the prompt must then be refused with an
        // exception and not be queued.
        bool takes_prompts;
    };
    const Case cases[] = {
        {"signed in: no authentication at all",
         gemini_initialize(),
         Json::object(),
         {"initialize", "session/new"},
         {ThreadEvent::Started{}},
         true},
        {"refused for authentication: signs in with the API key, then opens the session",
         gemini_initialize(),
         Json::array({kNoApiKey, Json::object()}),
         {"initialize", "session/new", "authenticate", "session/new"},
         {ThreadEvent::Started{}},
         true},
        {"refused with only a browser sign-in on offer: the start ends",
         {{"result",
           {{"protocolVersion", 1},
            {"authMethods", Json::array({{{"id", "oauth-personal"}, {"name", "Log in with Google"}}})}}}},
         kNoApiKey,
         {"initialize", "session/new"},
         {ThreadEvent::Error{"Gemini API key is missing or not configured."}, ThreadEvent::Exited{-1, ""}},
         false},
        {"the key does not sign in either: the start ends",
         gemini_initialize(),
         kNoApiKey,
         {"initialize", "session/new", "authenticate", "session/new"},
         {ThreadEvent::Error{"Gemini API key is missing or not configured."}, ThreadEvent::Exited{-1, ""}},
         false},
    };
    for (const auto& c : cases) {
        CoreWithFixtures fixture;
        testing::AcpFixtureFolder folder({{"initialize", c.initialize},
                                          {"session/new", c.sessions},
                                          {"interactive_auth", Json::array({"oauth-personal"})}});
        auto thread = fixture.start(Engine::Kind::GeminiCli, folder.cwd());
        // Waits for as many events as the case expects, whatever they are, so that a wrong event
        // shows up in the comparison below and not as a timeout.
        ASSERT_TRUE(fixture.wait_for(*thread, c.start.size(), [](const ThreadEvent&) { return true; })) << c.name;
        EXPECT_EQ(fixture.events(*thread), c.start) << c.name;
        auto lines = folder.wait_for_received(c.requests.size());
        EXPECT_EQ(methods_of(lines), c.requests) << c.name;
        // Both cases with more than two requests have authenticate as the third. It must name the
        // API key although the browser sign-in stands first in the list.
        if (c.requests.size() > 2)
            EXPECT_EQ(Json::parse(lines[2])["params"], Json({{"methodId", "gemini-api-key"}})) << c.name;

        if (c.takes_prompts) {
            thread->prompt("hello", {});
            EXPECT_TRUE(fixture.wait_for<ThreadEvent::TurnCompleted>(*thread)) << c.name;
        } else {
            // The refusal comes straight from prompt(), so the caller learns of it without waiting
            // for an event.
            EXPECT_EQ(error_text([&] { thread->prompt("hello", {}); }),
                      "invalid: the agent's session could not be started")
                << c.name;
            EXPECT_EQ(fixture.events(*thread), c.start) << c.name << ": a refused prompt is not echoed";
        }
    }
}

// The same three situations over the Agent Client Protocol: a turn stopped by the user, one the
// agent answers with an error, and a normal one.
TEST(EngineAnswers, AcpStoppedAndRefusedTurnsEndAndTheChatTakesItsNextPrompt) {
    CoreWithFixtures fixture;
    const std::string unreachable = "Internal error: getaddrinfo ENOTFOUND models.dev";
    Json working = {
        {"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "Working"}}}}}};
    // One entry per prompt, in order. The first prints some text, waits for the cancel and then
    // answers "end_turn", as if nothing had been stopped. The empty third entry leaves the answer
    // to the fixture, which is expected to end the turn normally.
    testing::AcpFixtureFolder folder(
        Json{{"prompts", Json::array({{{"steps", Json::array({working, {{"await_cancel", true}}})},
                                       {"result", {{"stopReason", "end_turn"}}}},
                                      {{"error", {{"code", -32603}, {"message", unreachable}}}},
                                      Json::object()})}});
    auto thread = fixture.start(Engine::Kind::OpenCode, folder.cwd());
    ASSERT_TRUE(fixture.wait_for<ThreadEvent::Started>(*thread));

    thread->prompt("stop me", {});
    // Interrupting only after the first text has arrived makes sure that there is a running turn
    // to cancel.
    ASSERT_TRUE(fixture.wait_for<ThreadEvent::MessageDelta>(*thread));
    thread->interrupt();
    ASSERT_TRUE(fixture.wait_for<ThreadEvent::TurnCompleted>(*thread, 1));
    thread->prompt("offline", {});
    ASSERT_TRUE(fixture.wait_for<ThreadEvent::TurnCompleted>(*thread, 2));
    thread->prompt("again", {});
    ASSERT_TRUE(fixture.wait_for<ThreadEvent::TurnCompleted>(*thread, 3));

    // The stopped turn must read Cancelled despite the agent's "end_turn", because the interrupt
    // came from the user. The refused prompt keeps its UserMessage, followed by the agent's error
    // text and the end of the turn.
    EXPECT_EQ(without_models(fixture.events(*thread)),
              (std::vector<ThreadEvent>{
                  ThreadEvent::Started{}, ThreadEvent::UserMessage{"stop me"}, ThreadEvent::MessageDelta{"Working"},
                  turn(StopReason::Cancelled), ThreadEvent::UserMessage{"offline"}, ThreadEvent::Error{unreachable},
                  turn(StopReason::Error), ThreadEvent::UserMessage{"again"}, turn(StopReason::EndTurn)}));
}

}  // namespace
}  // namespace kelvaran
