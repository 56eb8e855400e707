/*
 * Drives CodexAppServerAdapter against a scripted engine. Each test gives a list of JSON steps
 * that the engine plays: send a line, wait for lines or for a file, exit. The tests then compare
 * two records: the lines the adapter wrote to the engine, and the thread events and diagnostics
 * that reached the log. Every engine that starts is first sent initialize, initialized and a
 * thread start or resume, so counts of received lines begin with these three. Adapter and engine
 * run side by side, so a test waits for an event, a line count or the exit before it compares.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "../support/core_error_text.hpp"
#include "../support/engine_fixture.hpp"
#include "../support/event_log.hpp"
#include "../support/running_engine.hpp"
#include "adapters/codex_app_server_adapter.hpp"
#include "error/core_error.hpp"

namespace kelvaran {
namespace {

using Json = nlohmann::json;
using testing::EngineFixtureFolder;
using testing::error_text;
using testing::EventLog;
using testing::tool;

// The id under which the adapter reports its events. The engine has an id of its own for the
// thread, such as "th-1", which shows up in protocol lines and in resume_id().
constexpr const char* kThread = testing::kEngineThread;
// Lines are compared as whole texts. Their keys stand in alphabetical order, as nlohmann::json
// writes them, so an expected line has to keep that order too.
const std::string kInitialize =
    R"({"id":1,"method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"ormiva","title":"Ormiva","version":"0.1.0"}}})";
// Carries no id because it is a notification; it gets no answer and uses up no request number.
const std::string kInitialized = R"({"method":"initialized","params":{}})";
// Number 3 because initialize took 1 and the thread start 2. It is written once the engine has
// answered the thread start, so tests that never answer it do not see this line.
const std::string kFirstModelList =
    R"({"id":3,"method":"model/list","params":{"cursor":null,"includeHidden":false,"limit":100}})";

struct Running : testing::RunningEngine<CodexAppServerAdapter> {
    explicit Running(const Json& steps, ThreadConfig config = {})
        : RunningEngine(steps, codex_config(std::move(config)), testing::kCodexFixture) {}

    // Sets the engine kind over whatever the test passed, so a test names only the settings it is
    // about.
    static ThreadConfig codex_config(ThreadConfig config) {
        config.engine = Engine::named(Engine::Kind::Codex);
        return config;
    }
    bool wait_for(const std::function<bool(const ThreadEvent&)>& match) {
        return log->wait_for_thread_event(kThread, match);
    }
    template <class Variant>
    bool wait_for() {
        return wait_for([](const ThreadEvent& event) { return event.is<Variant>(); });
    }
    // Lets the engine go on past an "await_file" step.
    void release(const std::string& name) { testing::write_file(folder / name, ""); }
};

// The message is stored as finished text, so the engine sends exactly that line. Tests that need a
// line which is not valid JSON, or is nested very deeply, fill "out" with raw text themselves.
Json out(const Json& message) { return {{"out", message.dump()}}; }
// The count is the total since the engine started, not the number of further lines: after
// await_lines(4), await_lines(5) waits for one more.
Json await_lines(int count) { return {{"await", count}}; }
// Holds the engine until the test calls Running::release() with the same name, so the test can act
// while the engine is known to have gone no further.
Json await_file(const std::string& name) { return {{"await_file", name}}; }
Json notify(const std::string& method, const Json& params) { return out({{"method", method}, {"params", params}}); }
// The id has to be that of the adapter's request, which numbers its requests from 1 in the order
// it writes them.
Json answer(const Json& id, const Json& result) { return out({{"id", id}, {"result", result}}); }
// Answers request 2, the thread start or resume. The id given here is the one that later turns and
// resume_id() name.
Json thread_started(const std::string& id = "th-1") { return answer(2, {{"thread", {{"id", id}}}}); }
// The id is Json and not a number because the engine may choose texts as well, such as "req-1".
Json engine_request(const Json& id, const std::string& method, const Json& params) {
    return out({{"id", id}, {"method", method}, {"params", params}});
}

// An entry as the engine lists it. It has more fields than a SessionModel keeps, among them
// "hidden" and "isDefault".
Json listed_model(const std::string& id, Json efforts = Json::array({"low", "high"})) {
    Json supported = Json::array();
    for (const auto& effort : efforts) supported.push_back({{"reasoningEffort", effort}, {"description", "x"}});
    return {{"model", id},
            {"displayName", id + " name"},
            {"isDefault", false},
            {"supportedReasoningEfforts", supported},
            {"defaultReasoningEffort", "low"},
            {"hidden", false}};
}

// What the adapter should make of listed_model() with the same arguments. The name suffix, the
// default efforts and the default effort "low" are repeated here, so both functions have to change
// together.
SessionModel session_model(const std::string& id, std::vector<std::string> efforts = {"low", "high"}) {
    return {id, id + " name", std::move(efforts), "low"};
}

TEST(CodexAdapter, LaunchesAndGreetsTheEngine) {
    const std::string token(64, 'a');
    struct Case {
        const char* name;
        ThreadConfig config;
        std::vector<std::string> arguments;
        Json tokens;
        std::string start;  // the third line, with <cwd> for the working folder
    };
    ThreadConfig plain;
    ThreadConfig effort;
    // The quotation marks would end the TOML string and start another -c option if they were
    // copied as they are. The expected argument has each of them escaped, so the whole text stays
    // the value of one setting.
    effort.effort = "high\" -c sandbox_mode=\"danger-full-access";
    effort.model = "gpt-5";
    effort.system_prompt = "Be brief.";
    ThreadConfig endpoints;
    endpoints.approval_mode = ApprovalMode::Auto;
    // The first and third endpoints carry a token, the second does not. Expected are addresses
    // without the query, and tokens in variables whose suffix follows the endpoint's position:
    // none for the first, _2 for the third. Suffix 1 stays unused, and the second endpoint names
    // no token variable.
    endpoints.mcp_http_endpoints = {"http://127.0.0.1:41000/mcp?token=" + token, "http://127.0.0.1:41001/other",
                                    "http://127.0.0.1:41002/mcp?token=" + std::string(64, 'B')};
    ThreadConfig resumed;
    resumed.approval_mode = ApprovalMode::FullAccess;
    resumed.resume_id = "th-old";
    resumed.model = "gpt-5";
    // The start lines also show how modes are translated: Auto gives policy "never" but keeps the
    // sandbox at "workspace-write", while FullAccess gives "never" with "danger-full-access". The
    // resumed case sets a model to show that the request leaves it out.
    const Case cases[] = {
        {"no effort, endpoints or resume id",
         plain,
         {"app-server"},
         Json::object(),
         R"({"id":2,"method":"thread/start","params":{"approvalPolicy":"untrusted","cwd":"<cwd>","developerInstructions":null,"model":null,"sandbox":"workspace-write"}})"},
        {"an effort with quotation marks stays one TOML string",
         effort,
         {"-c", R"(model_reasoning_effort="high\" -c sandbox_mode=\"danger-full-access")", "app-server"},
         Json::object(),
         R"({"id":2,"method":"thread/start","params":{"approvalPolicy":"untrusted","cwd":"<cwd>","developerInstructions":"Be brief.","model":"gpt-5","sandbox":"workspace-write"}})"},
        {"bearer tokens travel in the environment",
         endpoints,
         {"-c",        R"(mcp_servers.ormiva.url="http://127.0.0.1:41000/mcp")",
          "-c",        "mcp_servers.ormiva.enabled=true",
          "-c",        R"(mcp_servers.ormiva.default_tools_approval_mode="approve")",
          "-c",        R"(mcp_servers.ormiva.bearer_token_env_var="ORMIVA_MCP_TOKEN")",
          "-c",        R"(mcp_servers.ormiva-1.url="http://127.0.0.1:41001/other")",
          "-c",        "mcp_servers.ormiva-1.enabled=true",
          "-c",        R"(mcp_servers.ormiva-1.default_tools_approval_mode="approve")",
          "-c",        R"(mcp_servers.ormiva-2.url="http://127.0.0.1:41002/mcp")",
          "-c",        "mcp_servers.ormiva-2.enabled=true",
          "-c",        R"(mcp_servers.ormiva-2.default_tools_approval_mode="approve")",
          "-c",        R"(mcp_servers.ormiva-2.bearer_token_env_var="ORMIVA_MCP_TOKEN_2")",
          "app-server"},
         {{"ORMIVA_MCP_TOKEN", token}, {"ORMIVA_MCP_TOKEN_2", std::string(64, 'B')}},
         R"({"id":2,"method":"thread/start","params":{"approvalPolicy":"never","cwd":"<cwd>","developerInstructions":null,"model":null,"sandbox":"workspace-write"}})"},
        {"resuming names the thread but neither folder nor model",
         resumed,
         {"app-server"},
         Json::object(),
         R"({"id":2,"method":"thread/resume","params":{"approvalPolicy":"never","developerInstructions":null,"sandbox":"danger-full-access","threadId":"th-old"}})"},
    };
    for (const auto& c : cases) {
        Running engine(Json::array(), c.config);
        EXPECT_EQ(engine.folder.arguments(), c.arguments) << c.name;
        EXPECT_EQ(engine.folder.written("tokens.json"), c.tokens) << c.name;
        auto environment = engine.folder.written("env.json").get<std::vector<std::string>>();
        // The tokens have to be added to the inherited environment and not replace it.
        EXPECT_NE(std::find(environment.begin(), environment.end(), "PATH"), environment.end()) << c.name;
        std::string start = c.start;
        // The working folder is known only once the engine's folder exists, so it is filled in
        // here. The resume line has no placeholder, hence the check before replacing.
        if (auto at = start.find("<cwd>"); at != std::string::npos) start.replace(at, 5, engine.folder.cwd());
        EXPECT_EQ(engine.folder.wait_for_received(3), (std::vector<std::string>{kInitialize, kInitialized, start}))
            << c.name;
        // The script never answers the thread request, so no id is known yet, not even where the
        // config asked to resume "th-old".
        EXPECT_EQ(engine.adapter->resume_id(), std::nullopt) << c.name;
    }
}

TEST(CodexAdapter, QueuesPromptsUntilTheEngineThreadExistsThenWritesTurns) {
    // The engine withholds its answer to the thread start until "go", so both prompts have to be
    // queued. It then waits for 6 lines, the first three plus the model request and the two queued
    // turns, before it lists its models. The last step keeps it running until its input is closed.
    Running engine(Json::array({await_lines(3),
                                await_file("go"),
                                thread_started(),
                                await_lines(6),
                                answer(3, {{"data", Json::array({listed_model("gpt-5"), listed_model("gpt-5-mini")})}}),
                                {{"await_eof", true}}}));
    // No list has arrived at this point, which is a different refusal from the one for a model
    // missing from the list.
    EXPECT_EQ(error_text([&] { engine.adapter->set_model("gpt-5"); }), "invalid: Agent did not advertise models");
    engine.adapter->prompt("first", {}, true);
    // Attachments are divided by their extension, whatever its case: a.PNG and b.webp become
    // localImage entries, while notes.txt is added to the text as "@notes.txt". The last argument
    // decides whether the prompt is also reported as a UserMessage; here it is not.
    engine.adapter->prompt("second", {"a.PNG", "notes.txt", "/w/b.webp"}, false);
    engine.release("go");
    // This event follows the answer to the model request, so from here on set_model() has a list
    // to check against.
    ASSERT_TRUE(engine.wait_for<ThreadEvent::SessionModels>());
    EXPECT_EQ(engine.adapter->resume_id(), "th-1");

    EXPECT_EQ(error_text([&] { engine.adapter->set_model("o3"); }),
              "invalid: Model is not in the agent's available list");
    // Choosing a model writes no line of its own; it goes along with the turns that follow,
    // numbers 6 and 7.
    engine.adapter->set_model("gpt-5-mini");
    engine.adapter->set_approval_mode(ApprovalMode::FullAccess);
    engine.adapter->prompt("third", {}, true);
    engine.adapter->set_approval_mode(ApprovalMode::Supervised);
    engine.adapter->prompt("fourth", {}, false);

    // Eight lines: the first three, the model request and four turns. The queued turns keep the
    // order in which they were given and come after the model request.
    auto lines = engine.folder.wait_for_received(8);
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + 3, lines.end()),
        (std::vector<std::string>{
            kFirstModelList,
            R"({"id":4,"method":"turn/start","params":{"input":[{"text":"first","type":"text"}],"threadId":"th-1"}})",
            R"({"id":5,"method":"turn/start","params":{"input":[{"text":"second\n@notes.txt","type":"text"},{"path":"a.PNG","type":"localImage"},{"path":"/w/b.webp","type":"localImage"}],"threadId":"th-1"}})",
            R"({"id":6,"method":"turn/start","params":{"approvalPolicy":"never","input":[{"text":"third","type":"text"}],"model":"gpt-5-mini","sandboxPolicy":{"type":"dangerFullAccess"},"threadId":"th-1"}})",
            R"({"id":7,"method":"turn/start","params":{"input":[{"text":"fourth","type":"text"}],"model":"gpt-5-mini","threadId":"th-1"}})"}));
    // "first" stands before Started because a prompt is reported when it is given and not when its
    // turn is written. "second" and "fourth" are missing because they asked not to be reported.
    EXPECT_EQ(engine.log->thread_events(kThread),
              (std::vector<ThreadEvent>{
                  ThreadEvent::UserMessage{"first"}, ThreadEvent::Started{},
                  ThreadEvent::SessionModels{{session_model("gpt-5"), session_model("gpt-5-mini")}, std::nullopt},
                  ThreadEvent::UserMessage{"third"}}));
}

// The approval mode for MCP tools is fixed by command-line arguments at launch. With endpoints
// configured, the adapter therefore refuses to move between AcceptEdits or Supervised on one side
// and Auto or FullAccess on the other, while changes within one side pass. Without endpoints the
// same move is accepted, as the test above does.
TEST(CodexAdapter, ApprovalModeAcrossTheAutoLineNeedsARestartWithMcpServers) {
    ThreadConfig config;
    config.mcp_http_endpoints = {"http://127.0.0.1:41001/other"};
    Running engine(Json::array(), config);
    engine.adapter->set_approval_mode(ApprovalMode::AcceptEdits);
    EXPECT_EQ(error_text([&] { engine.adapter->set_approval_mode(ApprovalMode::Auto); }),
              "invalid: Restart this Codex thread to change MCP tool approval mode");
    config.approval_mode = ApprovalMode::Auto;
    // A second engine starts on the other side of the line, so that both directions are checked.
    Running automatic(Json::array(), config);
    automatic.adapter->set_approval_mode(ApprovalMode::FullAccess);
    EXPECT_EQ(error_text([&] { automatic.adapter->set_approval_mode(ApprovalMode::Supervised); }),
              "invalid: Restart this Codex thread to change MCP tool approval mode");
}

TEST(CodexAdapter, InterruptsOnlyARunningTurn) {
    // The fourth line is the model request, which stays unanswered here, and the fifth is the
    // interrupt. Two files hold the engine back so that the test can try interrupt() before the
    // thread exists, before the turn starts and while it runs.
    Running engine(Json::array({await_lines(3),
                                await_file("go"),
                                thread_started(),
                                await_lines(4),
                                await_file("turn"),
                                notify("turn/started", {{"turn", {{"id", "turn-7"}, {"model", "gpt-5"}}}}),
                                await_lines(5),
                                notify("turn/completed", {{"turn", {{"status", "interrupted"}}}}),
                                {{"await_eof", true}}}));
    EXPECT_EQ(error_text([&] { engine.adapter->interrupt(); }), "invalid: codex thread not started yet");
    engine.release("go");
    ASSERT_TRUE(engine.wait_for<ThreadEvent::Started>());
    EXPECT_EQ(error_text([&] { engine.adapter->interrupt(); }), "invalid: no turn running");
    engine.release("turn");
    // The turn/started message names a model, which the adapter reports as SessionModels. As the
    // model request is never answered, this event can only come from that message and shows that
    // the turn id has arrived.
    ASSERT_TRUE(engine.wait_for<ThreadEvent::SessionModels>());
    engine.adapter->interrupt();
    ASSERT_TRUE(engine.wait_for<ThreadEvent::TurnCompleted>());
    // The end of the turn clears its id, so a second interrupt is refused and not sent for a
    // finished turn.
    EXPECT_EQ(error_text([&] { engine.adapter->interrupt(); }), "invalid: no turn running");
    // Closing first makes the record of received lines final. Five in total then proves that the
    // refused interrupts wrote nothing.
    engine.adapter->close();
    EXPECT_EQ(engine.folder.received().back(),
              R"({"id":4,"method":"turn/interrupt","params":{"threadId":"th-1","turnId":"turn-7"}})");
    EXPECT_EQ(engine.folder.received().size(), 5u);
    // Index 2 because Started and SessionModels come before it. No usage was reported during the
    // turn, hence the zeros.
    EXPECT_EQ(engine.events_until_exit().at(2),
              (ThreadEvent{ThreadEvent::TurnCompleted{StopReason::Cancelled, {0, 0}}}));
}

// One script and the events it should lead to, up to and including Exited.
struct StreamCase {
    const char* name;
    Json steps;
    std::vector<ThreadEvent> events;
};

// These scripts never answer the thread start: notifications are turned into events without
// waiting for it, and no Started appears.
TEST(CodexAdapter, TurnsNotificationsIntoThreadEvents) {
    ToolCall running = tool("c1", ToolCallKind::Execute, "make", ToolCallStatus::InProgress);
    running.command = "make";
    // The engine calls this command "completed", but exit code 2 makes it Failed. The output is
    // the two streamed pieces followed by a line with the code.
    ToolCall ran = running;
    ran.status = ToolCallStatus::Failed;
    ran.output = "building\ndone\nexit 2";
    // The same item completed a second time, now with exit code 0. It has no output, because the
    // first completion used up the streamed text.
    ToolCall again = running;
    again.status = ToolCallStatus::Completed;
    // Without any change to name, the title falls back to "file change".
    ToolCall no_change = tool("f1", ToolCallKind::Edit, "file change", ToolCallStatus::Completed);
    // The title comes from the first change's path, and "declined" becomes Cancelled. The second
    // change has neither path nor diff and is kept as an entry with empty texts.
    ToolCall change = tool("f2", ToolCallKind::Edit, "src/a.c", ToolCallStatus::Cancelled);
    change.diffs = {{"src/a.c", std::nullopt, "@@ -1 +1 @@\n-a\n+b"}, {"", std::nullopt, ""}};
    // A non-null error decides over the status "completed": the call is Failed and the error's
    // JSON becomes the output. The title joins server and tool, and the detail is taken from the
    // query among the arguments.
    ToolCall mcp = tool("m1", ToolCallKind::Other, "mcp__docs__search", ToolCallStatus::Failed);
    mcp.detail = "needle";
    mcp.output = R"({"code":1})";
    // With only a name and no server the title is that bare name, and a started item without a
    // status counts as InProgress.
    ToolCall bare_mcp = tool("m2", ToolCallKind::Other, "lookup", ToolCallStatus::InProgress);
    ToolCall search = tool("w1", ToolCallKind::Fetch, "WebSearch", ToolCallStatus::Completed);
    // The engine sends this query with several spaces in a row; they are reduced to one.
    search.detail = "qt quick layouts";
    search.output = "3 results";

    // In the first case a delta that is a number, an unknown method, a line that is not JSON, an
    // array and an object without id or method all leave no event. An error's nested message goes
    // before the outer one, and "codex error" stands in when neither is text. Message and
    // reasoning items start no tool call. Further down, a turn that ends without a status counts
    // as EndTurn, an empty model name is ignored, and a standard-error line with an authorization
    // header is replaced as a whole.
    const StreamCase cases[] = {
        {"streamed text, thoughts and errors",
         Json::array({notify("item/agentMessage/delta", {{"delta", "Hel"}}),
                      notify("item/agentMessage/delta", {{"delta", "lo"}}),
                      notify("item/reasoning/textDelta", {{"delta", "think"}}),
                      notify("item/reasoning/summaryTextDelta", {{"delta", "sum"}}),
                      notify("item/agentMessage/delta", {{"delta", 5}}),
                      notify("error", {{"error", {{"message", "rate limited"}}}, {"message", "other"}}),
                      notify("error", {{"message", "plain"}}),
                      notify("error", {{"message", 3}}),
                      notify("item/started", {{"item", {{"id", "a1"}, {"type", "agentMessage"}}}}),
                      notify("item/started", {{"item", {{"id", "r1"}, {"type", "reasoning"}}}}),
                      notify("some/unknown", Json::object()),
                      {{"out", "not json"}},
                      {{"out", "[1,2]"}},
                      out({{"result", nullptr}}),
                      {{"exit", 0}}}),
         {ThreadEvent::MessageDelta{"Hel"}, ThreadEvent::MessageDelta{"lo"}, ThreadEvent::ThoughtDelta{"think"},
          ThreadEvent::ThoughtDelta{"sum"}, ThreadEvent::Error{"rate limited"}, ThreadEvent::Error{"plain"},
          ThreadEvent::Error{"codex error"}, ThreadEvent::Exited{0, ""}}},
        {"a command's streamed output joins its completion, and its buffer is gone afterwards",
         Json::array(
             {notify("item/started", {{"item", {{"id", "c1"}, {"type", "commandExecution"}, {"command", "make"}}}}),
              notify("item/commandExecution/outputDelta", {{"itemId", "c1"}, {"delta", "building\n"}}),
              notify("item/commandExecution/outputDelta", {{"itemId", "c1"}, {"delta", "done\n"}}),
              notify("item/completed", {{"item",
                                         {{"id", "c1"},
                                          {"type", "commandExecution"},
                                          {"command", "make"},
                                          {"status", "completed"},
                                          {"exitCode", 2}}}}),
              notify("item/completed", {{"item",
                                         {{"id", "c1"},
                                          {"type", "commandExecution"},
                                          {"command", "make"},
                                          {"status", "completed"},
                                          {"exitCode", 0}}}}),
              {{"exit", 0}}}),
         {ThreadEvent::ToolCallStarted{running}, ThreadEvent::ToolCallUpdated{ran}, ThreadEvent::ToolCallUpdated{again},
          ThreadEvent::Exited{0, ""}}},
        {"file changes, MCP tool calls and web searches",
         Json::array(
             {notify("item/completed",
                     {{"item",
                       {{"id", "f1"}, {"type", "fileChange"}, {"changes", Json::array()}, {"status", "completed"}}}}),
              notify("item/completed",
                     {{"item",
                       {{"id", "f2"},
                        {"type", "fileChange"},
                        {"status", "declined"},
                        {"changes",
                         Json::array({{{"path", "src/a.c"}, {"diff", "@@ -1 +1 @@\n-a\n+b"}}, {{"kind", "add"}}})}}}}),
              notify("item/completed", {{"item",
                                         {{"id", "m1"},
                                          {"type", "mcpToolCall"},
                                          {"server", "docs"},
                                          {"tool", "search"},
                                          {"arguments", {{"query", "needle"}}},
                                          {"status", "completed"},
                                          {"result", nullptr},
                                          {"error", {{"code", 1}}}}}}),
              notify("item/started", {{"item", {{"id", "m2"}, {"type", "mcpToolCall"}, {"name", "lookup"}}}}),
              notify("item/completed", {{"item",
                                         {{"id", "w1"},
                                          {"type", "webSearch"},
                                          {"status", "completed"},
                                          {"action", {{"query", "qt   quick layouts"}}},
                                          {"result", "3 results"}}}}),
              {{"exit", 0}}}),
         {ThreadEvent::ToolCallUpdated{no_change}, ThreadEvent::ToolCallUpdated{change},
          ThreadEvent::ToolCallUpdated{mcp}, ThreadEvent::ToolCallStarted{bare_mcp},
          ThreadEvent::ToolCallUpdated{search}, ThreadEvent::Exited{0, ""}}},
        {"turn endings by status",
         Json::array({notify("turn/completed", {{"turn", {{"status", "interrupted"}}}}),
                      notify("turn/completed", {{"turn", {{"status", "failed"}}}}),
                      notify("turn/completed", {{"turn", {{"status", "completed"}}}}),
                      notify("turn/completed", Json::object()),
                      {{"exit", 0}}}),
         {ThreadEvent::TurnCompleted{StopReason::Cancelled, {}}, ThreadEvent::TurnCompleted{StopReason::Error, {}},
          ThreadEvent::TurnCompleted{StopReason::EndTurn, {}}, ThreadEvent::TurnCompleted{StopReason::EndTurn, {}},
          ThreadEvent::Exited{0, ""}}},
        {"the engine's models as reported",
         Json::array({notify("thread/started", {{"thread", {{"model", "gpt-5"}}}}),
                      notify("turn_context", {{"payload", {{"model", "o3"}}}}),
                      notify("turn_context", {{"model", ""}}),
                      {{"exit", 0}}}),
         {ThreadEvent::SessionModels{{}, "gpt-5"}, ThreadEvent::SessionModels{{}, "o3"}, ThreadEvent::Exited{0, ""}}},
        {"an engine that exits reports its code and standard-error tail",
         Json::array({{{"err", "warming up"}}, {{"err", "Authorization: Bearer sk-live"}}, {{"exit", 3}}}),
         {ThreadEvent::Exited{3, "warming up\n[redacted sensitive diagnostic]"}}},
    };
    for (const auto& c : cases) {
        Running engine(c.steps);
        EXPECT_EQ(engine.events_until_exit(), c.events) << c.name;
    }
}

// The engine reports running totals, and the adapter gives each turn the growth since the previous
// turn's end. The second turn goes from 100/20 to 250/50 and so counts 150/30; the report of
// 180/25 in between is overtaken. A turn without a new report counts 0/0. When the total falls to
// 40/5 it is taken as a fresh count.
TEST(CodexAdapter, UsageIsCountedPerTurn) {
    auto usage = [](int input, int output) {
        return notify("thread/tokenUsage/updated", {{"tokenUsage",
                                                     {{"total", {{"inputTokens", input}, {"outputTokens", output}}},
                                                      {"last", {{"inputTokens", 1}, {"outputTokens", 1}}}}}});
    };
    Json turn_done = notify("turn/completed", {{"turn", {{"status", "completed"}}}});
    Running engine(Json::array({usage(100, 20),
                                turn_done,
                                usage(180, 25),
                                usage(250, 50),
                                turn_done,
                                turn_done,
                                usage(40, 5),
                                turn_done,
                                {{"exit", 0}}}));
    EXPECT_EQ(engine.events_until_exit(),
              (std::vector<ThreadEvent>{ThreadEvent::TurnCompleted{StopReason::EndTurn, {100, 20}},
                                        ThreadEvent::TurnCompleted{StopReason::EndTurn, {150, 30}},
                                        ThreadEvent::TurnCompleted{StopReason::EndTurn, {0, 0}},
                                        ThreadEvent::TurnCompleted{StopReason::EndTurn, {40, 5}},
                                        ThreadEvent::Exited{0, ""}}));
}

TEST(CodexAdapter, AnswersApprovalsOfEachKind) {
    // "persist" lists what the engine offers beyond a single approval; AllowForSession is accepted
    // only where it contains "session".
    Json elicitation_meta = {{"codex_approval_kind", "mcp_tool_call"},
                             {"persist", Json::array({"always", "session"})},
                             {"tool_params", {{"query", "needle"}}}};
    Json elicitation = {{"_meta", elicitation_meta},
                        {"requestedSchema", {{"type", "object"}, {"properties", Json::object()}}},
                        {"serverName", "docs"},
                        {"message", "Allow the docs MCP server to run tool \"search\"?"}};
    // This copy and the next two each differ from the accepted request in one point: no offer to
    // persist, a message without its closing question mark, and a schema with one more key,
    // although that is empty. The first is still a valid approval; the other two are refused as an
    // unsupported shape.
    Json not_offered = elicitation;
    not_offered["_meta"].erase("persist");
    Json no_question = elicitation;
    no_question["message"] = "Allow the docs MCP server to run tool \"search\"";
    Json extra_schema = elicitation;
    extra_schema["requestedSchema"]["required"] = Json::array();

    // Item c1 is announced before its approval is asked for, so request 7 can show the known call,
    // while f9 and c2 have to be built from the requests alone. The engine stays until 11 lines
    // have come: the first three, three refusals and five decisions.
    Running engine(Json::array(
        {notify("item/started", {{"item", {{"id", "c1"}, {"type", "commandExecution"}, {"command", "make"}}}}),
         engine_request(7, "item/commandExecution/requestApproval", {{"itemId", "c1"}, {"reason", "builds"}}),
         engine_request("req-1", "item/fileChange/requestApproval", {{"itemId", "f9"}}),
         engine_request(8, "item/commandExecution/requestApproval",
                        {{"itemId", "c2"}, {"command", "rm x"}, {"reason", nullptr}, {"message", "m"}}),
         engine_request(9, "mcpServer/elicitation/request", elicitation),
         engine_request(10, "mcpServer/elicitation/request", not_offered),
         engine_request(11, "mcpServer/elicitation/request", no_question),
         engine_request(12, "mcpServer/elicitation/request", extra_schema),
         engine_request(13, "account/login", Json::object()),
         await_lines(11),
         {{"exit", 0}}}));
    // This error belongs to the last request in the script, so all earlier ones have been handled
    // and their approvals are pending.
    ASSERT_TRUE(engine.wait_for([](const ThreadEvent& event) {
        auto error = event.get_if<ThreadEvent::Error>();
        return error && error->message.starts_with("Codex account/login");
    }));
    // The refusals are answered right after their errors are reported.
    engine.folder.wait_for_received(6);

    engine.adapter->decide("7", ApprovalDecision::AllowOnce);
    // Approvals are named by the JSON text of the request's id, so a text id keeps its quotation
    // marks. A number 7 and a text "7" thus remain different approvals.
    engine.adapter->decide("\"req-1\"", ApprovalDecision::AllowForSession);
    engine.adapter->decide("8", ApprovalDecision::Deny);
    engine.adapter->decide("9", ApprovalDecision::AllowForSession);
    // A refused decision leaves the approval pending, which is why the Deny that follows still
    // finds it.
    EXPECT_EQ(error_text([&] { engine.adapter->decide("10", ApprovalDecision::AllowForSession); }),
              "invalid: Codex did not offer session approval for this MCP tool");
    engine.adapter->decide("10", ApprovalDecision::Deny);
    // Request 7 was answered above and is gone; each approval can be decided once.
    EXPECT_EQ(error_text([&] { engine.adapter->decide("7", ApprovalDecision::Deny); }), "not found: approval 7");

    auto lines = engine.folder.wait_for_received(11);
    // Command and file approvals are answered with a "decision", MCP tool approvals with an
    // "action". Approval for the session is "acceptForSession" in the one form and a "persist"
    // entry in the other.
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + 3, lines.end()),
        (std::vector<std::string>{
            R"({"error":{"code":-32601,"message":"Codex mcpServer/elicitation/request: unsupported MCP tool approval shape"},"id":11})",
            R"({"error":{"code":-32601,"message":"Codex mcpServer/elicitation/request: unsupported MCP tool approval shape"},"id":12})",
            R"({"error":{"code":-32601,"message":"Codex account/login: unsupported server request"},"id":13})",
            R"({"id":7,"result":{"decision":"accept"}})", R"({"id":"req-1","result":{"decision":"acceptForSession"}})",
            R"({"id":8,"result":{"decision":"decline"}})",
            R"({"id":9,"result":{"_meta":{"persist":"session"},"action":"accept","content":{}}})",
            R"({"id":10,"result":{"action":"decline"}})"}));

    ToolCall known = tool("c1", ToolCallKind::Execute, "make", ToolCallStatus::InProgress);
    known.command = "make";
    ToolCall file = tool("f9", ToolCallKind::Edit, "file change", ToolCallStatus::Pending);
    ToolCall command = tool("c2", ToolCallKind::Execute, "rm x", ToolCallStatus::Pending);
    command.command = "rm x";
    // The engine gives these requests no item, so the id is made from the request's own. The
    // server comes from "serverName" and the tool from the quoted name in the message, which also
    // serves as the reason. For a command approval "message" is not used that way: request 8 has
    // one and still shows no reason.
    ToolCall use = tool("mcp-approval-9", ToolCallKind::Other, "Use tool docs.search", ToolCallStatus::Pending);
    use.detail = "needle";
    ToolCall use_again = use;
    use_again.id = "mcp-approval-10";
    const std::string question = "Allow the docs MCP server to run tool \"search\"?";
    EXPECT_EQ(engine.events_until_exit(),
              (std::vector<ThreadEvent>{
                  ThreadEvent::ToolCallStarted{known}, ThreadEvent::ApprovalRequested{{"7", kThread, known, "builds"}},
                  ThreadEvent::ApprovalRequested{{"\"req-1\"", kThread, file, std::nullopt}},
                  ThreadEvent::ApprovalRequested{{"8", kThread, command, std::nullopt}},
                  ThreadEvent::ApprovalRequested{{"9", kThread, use, question}},
                  ThreadEvent::ApprovalRequested{{"10", kThread, use_again, question}},
                  ThreadEvent::Error{"Codex mcpServer/elicitation/request: unsupported MCP tool approval shape"},
                  ThreadEvent::Error{"Codex mcpServer/elicitation/request: unsupported MCP tool approval shape"},
                  ThreadEvent::Error{"Codex account/login: unsupported server request"}, ThreadEvent::Exited{0, ""}}));
}

TEST(CodexAdapter, DeclinesApprovalsBeyondSixtyFourAndForgetsThemAtTheTurnsEnd) {
    Json steps = Json::array();
    // One more request than the 64 that may wait at once.
    for (int id = 1; id <= 65; ++id)
        steps.push_back(
            engine_request(id, "item/commandExecution/requestApproval", {{"itemId", "c" + std::to_string(id)}}));
    // The thread start is never answered, so no model request is written and the fourth line has
    // to be the answer to request 65, sent without a decision from the user.
    steps.push_back(await_lines(4));
    steps.push_back(notify("turn/completed", Json::object()));
    steps.push_back({{"await_eof", true}});
    Running engine(steps);
    ASSERT_TRUE(engine.wait_for<ThreadEvent::TurnCompleted>());
    EXPECT_EQ(engine.folder.received().at(3), R"({"id":65,"result":{"decision":"decline"}})");
    auto events = engine.log->thread_events(kThread);
    // 64 approval requests, the error about the declined one and the turn's end, so the error
    // stands at index 64.
    ASSERT_EQ(events.size(), 66u);
    EXPECT_EQ(events[64],
              ThreadEvent{ThreadEvent::Error{
                  "Codex item/commandExecution/requestApproval: too many pending approvals; new request declined."}});
    // Request 1 was pending and never decided; the end of the turn removed it.
    EXPECT_EQ(error_text([&] { engine.adapter->decide("1", ApprovalDecision::AllowOnce); }), "not found: approval 1");
}

// An engine's lines nested past the bound, as deep as measured (120,000 levels): its approval
// requests are declined and anything else it asks refused, so it goes on and its turn ends as it
// says; a turn whose end came nested that deep ends as failed, and an answer to the thread start
// fails the start. Each skipped line is said in the chat.
TEST(CodexAdapter, LinesNestedTooDeeplyAreSaidAndAnswered) {
    // Opening brackets followed by as many closing ones: valid JSON, so depth is the only thing
    // wrong with it. In each line below, the id or method stands before this part.
    const std::string deep = std::string(120000, '[') + std::string(120000, ']');
    Running engine(Json::array(
        {await_lines(3),
         {{"out",
           R"({"id":7,"method":"item/commandExecution/requestApproval","params":{"itemId":"c1","x":)" + deep + "}}"}},
         {{"out", R"({"id":"e-1","method":"mcpServer/elicitation/request","params":{"_meta":)" + deep + "}}"}},
         {{"out", R"({"id":9,"method":"account/login","params":)" + deep + "}"}},
         await_lines(6),
         notify("item/agentMessage/delta", {{"delta", "goes on"}}),
         notify("turn/completed", {{"turn", {{"status", "completed"}}}}),
         {{"out", R"({"method":"item/agentMessage/delta","params":{"delta":)" + deep + "}}"}},
         {{"out", R"({"method":"turn/completed","params":{"turn":{"status":"completed","items":)" + deep + "}}}"}},
         {{"out", R"({"id":2,"result":{"thread":{"id":"th-1"},"x":)" + deep + "}}"}},
         {{"exit", 0}}}));
    // Expected six times below, once for each line that carries the deep part. Two of those lines
    // lead to a further event: the turn's end is reported as Error instead of the "completed" it
    // claimed, and the start answer brings Exited with -1.
    const ThreadEvent skipped =
        ThreadEvent::Error{"The engine sent a line nested deeper than 64 levels; it was skipped"};
    // The failed start says Exited at once; the engine's own exit follows.
    ASSERT_TRUE(engine.log->wait_until([](const std::vector<CoreEvent>& all) {
        return std::count_if(all.begin(), all.end(), [](const CoreEvent& event) {
                   auto thread = event.get_if<CoreEvent::Thread>();
                   return thread && thread->event.is<ThreadEvent::Exited>();
               }) == 2;
    }));
    EXPECT_EQ(engine.log->thread_events(kThread),
              (std::vector<ThreadEvent>{skipped, skipped, skipped, ThreadEvent::MessageDelta{"goes on"},
                                        ThreadEvent::TurnCompleted{StopReason::EndTurn, {0, 0}}, skipped, skipped,
                                        ThreadEvent::TurnCompleted{StopReason::Error, {0, 0}}, skipped,
                                        ThreadEvent::Exited{-1, ""}, ThreadEvent::Exited{0, ""}}));
    auto lines = engine.folder.wait_for_received(6);
    // Each answer has the form its method needs: "decision" for the command, "action" for the MCP
    // request and an error for the login. The ids come back in their own type, number or text.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
              (std::vector<std::string>{
                  R"({"id":7,"result":{"decision":"decline"}})", R"({"id":"e-1","result":{"action":"decline"}})",
                  R"({"error":{"code":-32601,"message":"Codex account/login: unsupported server request"},"id":9})"}));
}

// Failures while listing go to the diagnostics and not into the chat, and the thread stays
// started. The whole list is reported once at the end, so a bad later page means that none of the
// models are reported.
TEST(CodexAdapter, ListsModelsPageByPage) {
    Json first_page = {{"data", Json::array({listed_model("gpt-5")})}, {"nextCursor", "p2"}};
    const std::string second_request =
        R"({"id":4,"method":"model/list","params":{"cursor":"p2","includeHidden":false,"limit":100}})";
    // The page with this entry also holds a valid gpt-5, yet no SessionModels is expected: one bad
    // entry discards the page.
    Json missing_name = listed_model("bad");
    missing_name.erase("displayName");
    Json null_effort = listed_model("bad");
    null_effort["defaultReasoningEffort"] = nullptr;
    const std::string prefix = std::string("[codex ") + kThread + "] model/list: ";
    struct Case {
        const char* name;
        Json answers;  // after the first model/list request
        std::vector<ThreadEvent> events;
        std::vector<std::string> diagnostics;
        std::vector<std::string> requests;  // model/list requests after the first
    };
    // The second page of the first case is an array and not an object; its items are read by
    // position as the data and the next cursor, where null ends the listing. In the second case
    // the answer to cursor "p2" names "p2" again, so the adapter stops instead of asking for the
    // same page forever.
    const Case cases[] = {
        {"two pages joined in order",
         Json::array({answer(3, first_page), await_lines(5),
                      answer(4, Json::array({Json::array({listed_model("o3", Json::array())}), nullptr}))}),
         {ThreadEvent::Started{},
          ThreadEvent::SessionModels{{session_model("gpt-5"), session_model("o3", {})}, std::nullopt}},
         {},
         {second_request}},
        {"a repeated cursor ends the listing",
         Json::array({answer(3, first_page), await_lines(5), answer(4, first_page)}),
         {ThreadEvent::Started{}},
         {prefix + "repeated pagination cursor"},
         {second_request}},
        {"a model without a display name spoils the page",
         Json::array({answer(3, {{"data", Json::array({listed_model("gpt-5"), missing_name})}})}),
         {ThreadEvent::Started{}},
         {prefix + "invalid response: missing field `displayName`"},
         {}},
        {"a null default effort spoils the page",
         Json::array({answer(3, {{"data", Json::array({null_effort})}})}),
         {ThreadEvent::Started{}},
         {prefix + "invalid response: invalid type: null, expected a string"},
         {}},
        {"an error answer",
         Json::array({out({{"id", 3}, {"error", {{"code", -1}, {"message", "offline"}}}})}),
         {ThreadEvent::Started{}},
         {prefix + "offline"},
         {}},
    };
    for (const auto& c : cases) {
        // The common beginning: the thread is started and the engine waits for the model request,
        // its fourth line, before the case's own answers follow.
        Json steps = Json::array({await_lines(3), thread_started(), await_lines(4)});
        steps.insert(steps.end(), c.answers.begin(), c.answers.end());
        steps.push_back({{"exit", 0}});
        Running engine(steps);
        auto events = engine.events_until_exit();
        // Drops Exited, which ends each script alike and is not listed in the cases.
        events.pop_back();
        EXPECT_EQ(events, c.events) << c.name;
        EXPECT_EQ(engine.log->diagnostics(), c.diagnostics) << c.name;
        auto lines = engine.folder.received();
        EXPECT_EQ(lines.at(3), kFirstModelList) << c.name;
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), c.requests) << c.name;
    }
}

TEST(CodexAdapter, AThreadStartAnswerNamingTheModelReportsItBeforeStarted) {
    // The engine exits without listing its models, so the name in the start answer is the only
    // source for the SessionModels event.
    Running engine(
        Json::array({await_lines(3), answer(2, {{"model", "gpt-5"}, {"thread", {{"id", "th-1"}}}}), {{"exit", 0}}}));
    auto events = engine.events_until_exit();
    // Stops the test before the indexing below if events are missing.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], (ThreadEvent{ThreadEvent::SessionModels{{}, "gpt-5"}}));
    EXPECT_EQ(events[1], ThreadEvent{ThreadEvent::Started{}});
}

TEST(CodexAdapter, PromptsAfterAFailedStartAreRefused) {
    // The engine refuses the start only after "go", so the first prompt is queued while the start
    // is still open.
    Running engine(Json::array({await_lines(3),
                                await_file("go"),
                                out({{"id", 2}, {"error", {{"code", -32600}, {"message", "no such thread"}}}}),
                                {{"await_eof", true}}}));
    engine.adapter->prompt("queued", {}, true);
    engine.release("go");
    ASSERT_TRUE(engine.wait_for<ThreadEvent::Exited>());
    EXPECT_EQ(error_text([&] { engine.adapter->prompt("later", {}, true); }), "invalid: codex thread failed to start");
    EXPECT_EQ(engine.adapter->resume_id(), std::nullopt);
    engine.adapter->close();
    // Still only the first three lines: the queued prompt was dropped and not sent to a thread
    // that does not exist.
    EXPECT_EQ(engine.folder.received().size(), 3u);
    // The failed start says Exited at once; the engine's own exit follows.
    ASSERT_TRUE(engine.log->wait_until([](const std::vector<CoreEvent>& all) {
        return std::count_if(all.begin(), all.end(), [](const CoreEvent& event) {
                   auto thread = event.get_if<CoreEvent::Thread>();
                   return thread && thread->event.is<ThreadEvent::Exited>();
               }) == 2;
    }));
    auto events = engine.log->thread_events(kThread);
    // The user's prompt, the engine's reason, the failed start and the real exit, in that order.
    // The -1 is no exit code of the process, which was still running then; its own 0 follows once
    // close() has ended its input.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], ThreadEvent{ThreadEvent::UserMessage{"queued"}});
    EXPECT_EQ(events[1], ThreadEvent{ThreadEvent::Error{"no such thread"}});
    EXPECT_EQ(events[2], (ThreadEvent{ThreadEvent::Exited{-1, ""}}));
    EXPECT_EQ(events[3], (ThreadEvent{ThreadEvent::Exited{0, ""}}));
}

// Here the process itself ends before answering, so there is a single Exited with its real code 1
// and no extra one with -1. Later prompts meet the same refusal as after a rejected start.
TEST(CodexAdapter, AnEngineThatEndsBeforeItsThreadExistsRefusesPrompts) {
    Running engine(Json::array({await_lines(3), {{"exit", 1}}}));
    ASSERT_TRUE(engine.wait_for<ThreadEvent::Exited>());
    EXPECT_EQ(error_text([&] { engine.adapter->prompt("hello", {}, true); }), "invalid: codex thread failed to start");
    EXPECT_EQ(engine.log->thread_events(kThread), (std::vector<ThreadEvent>{ThreadEvent::Exited{1, ""}}));
}

TEST(CodexAdapter, CloseEndsInputAndLetsTheEngineExitByItself) {
    Running engine(Json::array());
    // Waits until the engine has read the first lines, so that close() meets a running engine and
    // not one that is still starting.
    engine.folder.wait_for_received(3);
    auto started = std::chrono::steady_clock::now();
    engine.adapter->close();
    // close() has to give the engine time: returning in under 1.5 seconds would mean it was cut
    // short. The exit code 0 checked below shows that it ended by itself. The steady clock keeps
    // changes of the system time out of the measurement.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    // Once closed, a request is refused with an error and not written to the ended input.
    EXPECT_EQ(error_text([&] { engine.adapter->request("x", Json::object()); }), "invalid: thread closed");
    EXPECT_EQ(engine.events_until_exit(), (std::vector<ThreadEvent>{ThreadEvent::Exited{0, ""}}));
}

TEST(CodexAdapter, AMissingEngineFailsToSpawn) {
    // Calls spawn() directly because Running would start the fixture engine. The working folder is
    // one that exists, so the system's "No such file or directory" can only refer to the program.
    ThreadConfig config;
    config.engine = Engine::named(Engine::Kind::Codex);
    config.cwd = "/";
    auto log = std::make_shared<EventLog>();
    EXPECT_EQ(error_text([&] { CodexAppServerAdapter::spawn(kThread, config, "/nonexistent/codex", "", log); }),
              "io: spawn codex: No such file or directory");
}

}  // namespace
}  // namespace kelvaran
