/*
 * Runs the adapter against a scripted agent process and checks both ends of the conversation: the
 * JSON lines the agent received and the thread events the adapter logged. A test writes the
 * script, lets a helper spawn the adapter in a folder of its own, acts through the adapter and
 * waits for events or lines before it compares them, since they arrive from another process. The
 * tests built on tables start a new agent for each case, so request ids begin again at 1:
 * initialize takes 1, the first session request 2, and what follows counts on from there.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../support/acp_fixture.hpp"
#include "../support/core_error_text.hpp"
#include "../support/engine_fixture.hpp"
#include "../support/event_log.hpp"
#include "adapters/acp.hpp"
#include "core/core.hpp"
#include "thread/agent_thread.hpp"

namespace kelvaran {
namespace {

using Json = nlohmann::json;
using testing::AcpFixtureFolder;
using testing::error_text;
using testing::EventLog;

// The adapters are spawned under this id and of_thread() filters by it, so the two must agree or
// the waits would never see an event.
constexpr const char* kThread = "thread-1";
// The whole first line as the agent reads it. nlohmann::json writes object keys in sorted order,
// which is what makes comparing complete lines as text possible here and in the tests below.
const std::string kInitialize =
    R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientCapabilities":{"fs":{"readTextFile":false,)"
    R"("writeTextFile":false},"terminal":false},"clientInfo":{"name":"ormiva","title":"Ormiva","version":"0.1.0"},)"
    R"("protocolVersion":1}})";

// The thread events among the events so far, for the conditions EventLog waits on.
std::vector<ThreadEvent> of_thread(const std::vector<CoreEvent>& events) {
    std::vector<ThreadEvent> found;
    for (const auto& event : events)
        if (auto thread = event.get_if<CoreEvent::Thread>(); thread && thread->thread_id == kThread)
            found.push_back(thread->event);
    return found;
}

// Counts an event if it is of any of the given types: with TurnCompleted and Error, a log of
// Started, Error, TurnCompleted gives 2.
template <class... Events>
std::size_t count_of(const std::vector<ThreadEvent>& events) {
    return std::count_if(events.begin(), events.end(),
                         [](const ThreadEvent& event) { return (event.is<Events>() || ...); });
}

// One agent with its adapter, its folder and its log. Building it starts the agent, and destroying
// it checks that the agent's exit is reported, so tests that use it also check that their agent
// ends.
struct Running {
    AcpFixtureFolder folder;
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    std::shared_ptr<AcpAdapter> adapter;

    explicit Running(const Json& script, ThreadConfig config = {},
                     Engine engine = Engine::named(Engine::Kind::CursorAgent))
        : folder(script) {
        // The working directory and the engine are set here and override what the caller's config
        // holds. The other settings, such as a model or a resume id, pass through.
        config.cwd = folder.cwd();
        config.engine = engine;
        adapter = AcpAdapter::spawn(kThread, config, testing::kAcpFixture, testing::engine_path(), log);
    }
    ~Running() {
        // The adapter goes first, and its end has to lead to an exit event. Members are destroyed
        // only after this body, so the folder outlives the wait.
        adapter.reset();
        EXPECT_TRUE(log->wait_for_exit(kThread));
    }

    std::vector<ThreadEvent> events() const { return log->thread_events(kThread); }

    // Waits until `count` thread events have arrived; returns them all.
    std::vector<ThreadEvent> events(std::size_t count) const {
        // The result of the wait is dropped on purpose: after a timeout the caller gets a shorter
        // list, and its comparison then shows which events are there.
        log->wait_until([&](const std::vector<CoreEvent>& all) { return of_thread(all).size() >= count; });
        return events();
    }

    // The count covers the log from its start, not from the time of the call. A test that waits
    // for its second turn must therefore pass 2, since 1 would hold at once.
    template <class Event>
    bool wait_for(std::size_t count = 1) const {
        return log->wait_until(
            [&](const std::vector<CoreEvent>& all) { return count_of<Event>(of_thread(all)) >= count; });
    }

    // The expected session/new line when no MCP servers are passed on. The folder goes through
    // Json so that characters needing an escape are written as the adapter writes them.
    std::string new_session(int id) const {
        return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","method":"session/new","params":{"cwd":)" +
               Json(folder.cwd()).dump() + R"(,"mcpServers":[]}})";
    }

    // Creates an empty file that releases a script step waiting for it under "await_file". This
    // lets a test hold the agent at a chosen point.
    void go(const std::string& file) const { testing::write_file(folder / file, ""); }
};

Json update(Json value) { return {{"update", std::move(value)}}; }
Json chunk(const char* kind, Json content) {
    return update({{"sessionUpdate", kind}, {"content", std::move(content)}});
}
Json text(const std::string& value) { return {{"type", "text"}, {"text", value}}; }
// A script for a single prompt that runs these steps. Tests that need several prompts, or an
// answer of their own, build the "prompts" array themselves.
Json turns(std::initializer_list<Json> steps) { return {{"prompts", Json::array({{{"steps", Json(steps)}}})}}; }

// Sets the four fields that the expected calls have in common. Detail, command, diffs and output
// keep their defaults until a test fills them in.
ToolCall call(std::string id, ToolCallKind kind, std::string title, ToolCallStatus status) {
    ToolCall made;
    made.id = std::move(id);
    made.kind = kind;
    made.title = std::move(title);
    made.status = status;
    return made;
}

SessionModel model(std::string id, std::string name) {
    return {std::move(id), std::move(name), std::nullopt, std::nullopt};
}

// The expected end of a turn. Output tokens are 0 throughout, because the agent's usage updates
// give one figure and it is counted as input.
ThreadEvent turn(StopReason reason, std::uint64_t input = 0) {
    return ThreadEvent::TurnCompleted{reason, Usage{input, 0}};
}

// First checks the arguments and the two opening lines for each engine, then the environment the
// agent's process was given.
TEST(AcpAdapter, LaunchesEachEngineAndOpensASession) {
    using Kind = Engine::Kind;
    const std::pair<Kind, std::vector<std::string>> engines[] = {
        {Kind::CursorAgent, {"acp"}},
        {Kind::OpenCode, {"acp"}},
        {Kind::GrokBuild, {"agent", "stdio"}},
        {Kind::Droid, {"exec", "--output-format", "acp"}},
        {Kind::Copilot, {"--acp"}},
        {Kind::GeminiCli, {"--acp"}},
    };
    for (const auto& [kind, arguments] : engines) {
        Running agent(Json::object(), {}, Engine::named(kind));
        ASSERT_TRUE(agent.wait_for<ThreadEvent::Started>());
        EXPECT_EQ(agent.folder.written("args.json"), Json(arguments));
        // The same two lines are expected for all engines: they differ in how they are launched,
        // not in how the conversation opens.
        EXPECT_EQ(agent.folder.wait_for_received(2), (std::vector<std::string>{kInitialize, agent.new_session(2)}));
        EXPECT_EQ(agent.adapter->resume_id(), "s-new");
    }

    testing::ScopedEnvironment environment;
    environment.set("QV_TEST_MARKER", "kept as it is");
    Running agent(Json::object());
    Json seen = agent.folder.written("env.json");
    // The expected environment is this process's own, copied entry by entry. The split is at the
    // first equals sign, so a value may contain more: A=b=c gives A with b=c.
    Json expected = Json::object();
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string pair = *entry;
        auto equals = pair.find('=');
        expected[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    // PATH is the one variable that differs: the agent gets the path that was given to spawn.
    expected["PATH"] = testing::engine_path();
    EXPECT_EQ(seen, expected);
}

// An engine without ACP arguments must be refused before a process starts. That is checked twice,
// by the missing args.json and by a record folder that stays empty.
TEST(AcpAdapter, RefusesEnginesWithoutALaunchLine) {
    testing::TempDir records;
    testing::ScopedEnvironment environment;
    environment.set("QV_RECORD_DIR", records.path().string());
    // One engine that is known by kind and one known just by a name. The message uses the name in
    // both cases.
    const std::pair<Engine, const char*> cases[] = {
        {Engine::named(Engine::Kind::ClaudeCode), "invalid: claude has no ACP launch"},
        {Engine::other("my-agent"), "invalid: my-agent has no ACP launch"},
    };
    for (const auto& [engine, message] : cases) {
        AcpFixtureFolder folder;
        ThreadConfig config;
        config.engine = engine;
        config.cwd = folder.cwd();
        auto log = std::make_shared<EventLog>();
        EXPECT_EQ(
            error_text([&] { AcpAdapter::spawn(kThread, config, testing::kAcpFixture, testing::engine_path(), log); }),
            message);
        EXPECT_FALSE(std::filesystem::exists(folder / "args.json"));
    }
    EXPECT_TRUE(std::filesystem::is_empty(records.path()));
}

// Holds session/new until the file "go" appears, so the first prompt is certainly given before
// there is a session. It must be kept and then sent, with the system prompt in front of it but not
// in front of the second.
TEST(AcpAdapter, PromptsWaitForTheSessionAndCarryInstructionsOnce) {
    ThreadConfig config;
    config.system_prompt = "Be brief.";
    Running agent(
        {{"session/new", {{"steps", Json::array({{{"await_file", "go"}}})}}}, {"prompts", Json::array({{}, {}})}},
        config);
    EXPECT_EQ(error_text([&] { agent.adapter->interrupt(); }), "invalid: no session");
    agent.adapter->prompt("first", {"/w/my notes #1.md"}, true);
    // The echo is in the log as soon as prompt returns, before the session exists. It comes from
    // the third argument; the second prompt passes false and is missing from the events checked at
    // the end.
    EXPECT_EQ(agent.events(), std::vector<ThreadEvent>{ThreadEvent::UserMessage{"first"}});
    agent.go("go");
    ASSERT_TRUE(agent.wait_for<ThreadEvent::TurnCompleted>());
    agent.adapter->prompt("second", {}, false);
    ASSERT_TRUE(agent.wait_for<ThreadEvent::TurnCompleted>(2));
    // No turn is running at this point, yet the session exists, so the cancel is sent and becomes
    // the fifth line.
    agent.adapter->interrupt();

    auto lines = agent.folder.wait_for_received(5);
    ASSERT_EQ(lines.size(), 5u);
    // The instructions are a text block of their own ahead of the prompt. In the link's address
    // the space becomes %20 and the hash %23, while its name keeps the path as given.
    EXPECT_EQ(
        lines[2],
        R"({"id":3,"jsonrpc":"2.0","method":"session/prompt","params":{"prompt":[{"text":"<instructions>\nBe brief.\n</instructions>","type":"text"},)"
        R"({"text":"first","type":"text"},{"name":"/w/my notes #1.md","type":"resource_link","uri":"file:///w/my%20notes%20%231.md"}],)"
        R"("sessionId":"s-new"}})");
    EXPECT_EQ(
        lines[3],
        R"({"id":4,"jsonrpc":"2.0","method":"session/prompt","params":{"prompt":[{"text":"second","type":"text"}],"sessionId":"s-new"}})");
    EXPECT_EQ(lines[4], R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"s-new"}})");
    EXPECT_EQ(agent.events(), (std::vector<ThreadEvent>{ThreadEvent::UserMessage{"first"}, ThreadEvent::Started{},
                                                        turn(StopReason::EndTurn), turn(StopReason::EndTurn)}));

    agent.adapter->close();
    EXPECT_EQ(error_text([&] { agent.adapter->prompt("third", {}, false); }), "invalid: thread closed");
    EXPECT_EQ(error_text([&] { agent.adapter->interrupt(); }), "invalid: thread closed");
}

// A script, the number of prompts to give and the events that must follow. The script needs no
// entry for a turn that simply ends.
struct StreamCase {
    const char* name;
    Json script;
    int prompts;
    std::vector<ThreadEvent> events;  // after Started
};

TEST(AcpAdapter, TurnsSessionUpdatesIntoThreadEvents) {
    // The values below are built up the way the adapter must merge them: an update changes the
    // fields it carries, and the others stay as the call first reported them.
    ToolCall edit = call("t1", ToolCallKind::Edit, "Edit a.txt", ToolCallStatus::Pending);
    // Nothing in the script is called a detail: for the edit it is taken from the path in
    // rawInput, for the shell call from the command.
    edit.detail = "/w/a.txt";
    edit.diffs = {{"/w/a.txt", "old", "new"}};
    ToolCall edited = edit;
    edited.status = ToolCallStatus::Completed;
    // The update brings two text blocks, which are joined with a newline. Title, kind and diff are
    // absent from it and must survive.
    edited.output = "wrote 1 line\nchecked";
    // The script gives this call no status, and a call reported without one is expected to be in
    // progress.
    ToolCall shell = call("t2", ToolCallKind::Execute, "make", ToolCallStatus::InProgress);
    shell.detail = "make";
    shell.command = "make";
    ToolCall shell_failed = shell;
    shell_failed.status = ToolCallStatus::Failed;
    // The failed call's output comes from rawOutput, with stdout and stderr joined by a newline.
    shell_failed.output = "out\nerr";

    // The agent reports a running figure and the adapter must turn it into one per turn. Reports
    // of 1200, none and 1500 over three turns give 1200, 0 and 1500 - 1200 = 300.
    Json usage_turn = {
        {"steps", Json::array({update({{"sessionUpdate", "usage_update"}, {"used", 1200}, {"size", 200000}})})}};
    Json later_usage = {
        {"steps", Json::array({update({{"sessionUpdate", "usage_update"}, {"used", 1500}, {"size", 200000}})})}};

    // In the case of stop reasons, the error with id 77 answers no request that was made: it is
    // reported as "acp error", since it has no message, and the turn goes on to its own end. A
    // refused prompt, by contrast, gives an error and also ends its turn. In the exit case the
    // line with the credential is replaced as a whole, while the line before it is kept.
    const StreamCase cases[] = {
        {"message and thought chunks; other content and garbage give nothing",
         turns({chunk("agent_thought_chunk", text("Let me")),
                chunk("agent_message_chunk", text("Hello")),
                chunk("agent_message_chunk", {{"type", "image"}, {"mimeType", "image/png"}, {"data", "AA=="}}),
                chunk("user_message_chunk", text("echo")),
                {{"raw", "this is not json"}},
                {{"raw", ""}},
                {{"raw_hex", "7b226a736f6e727063223a22322e30222c226d6574686f64223a2273657373696f6e2f757064617465222c227"
                             "06172616d73223a7b2273657373696f6e4964223a22732d6e6577222c22757064617465223a7b227365737369"
                             "6f6e557064617465223a226167656e745f6d6573736167655f6368756e6b222c22636f6e74656e74223a7b227"
                             "4797065223a2274657874222c2274657874223a2261ff62227d7d7d7d0a"}},
                chunk("agent_message_chunk", text(" w\u00f6rld"))}),
         1,
         {ThreadEvent::ThoughtDelta{"Let me"}, ThreadEvent::MessageDelta{"Hello"},
          ThreadEvent::MessageDelta{"a\xEF\xBF\xBD"
                                    "b"},
          ThreadEvent::MessageDelta{" w\u00f6rld"}, turn(StopReason::EndTurn)}},
        {"tool calls with updates and diffs, and a plan",
         turns(
             {update(
                  {{"sessionUpdate", "tool_call"},
                   {"toolCallId", "t1"},
                   {"title", "Edit a.txt"},
                   {"kind", "edit"},
                   {"status", "pending"},
                   {"rawInput", {{"path", "/w/a.txt"}}},
                   {"content",
                    Json::array({{{"type", "diff"}, {"path", "/w/a.txt"}, {"oldText", "old"}, {"newText", "new"}}})}}),
              update({{"sessionUpdate", "tool_call"},
                      {"toolCallId", "t2"},
                      {"title", "make"},
                      {"kind", "execute"},
                      {"rawInput", {{"command", "make"}}}}),
              update({{"sessionUpdate", "plan"},
                      {"entries", Json::array({{{"content", "Edit"}, {"priority", "high"}, {"status", "completed"}},
                                               {{"content", "Build"}, {"priority", "low"}, {"status", "pending"}}})}}),
              update({{"sessionUpdate", "tool_call_update"},
                      {"toolCallId", "t1"},
                      {"status", "completed"},
                      {"content", Json::array({{{"type", "content"}, {"content", text("wrote 1 line")}},
                                               {{"type", "content"}, {"content", text("checked")}}})}}),
              update({{"sessionUpdate", "tool_call_update"},
                      {"toolCallId", "t2"},
                      {"status", "failed"},
                      {"rawOutput", {{"stdout", "out"}, {"stderr", "err"}}}})}),
         1,
         {ThreadEvent::ToolCallStarted{edit}, ThreadEvent::ToolCallStarted{shell},
          ThreadEvent::PlanUpdated{{"Edit", "Build"}}, ThreadEvent::ToolCallUpdated{edited},
          ThreadEvent::ToolCallUpdated{shell_failed}, turn(StopReason::EndTurn)}},
        {"usage of a turn is its part of the running figure",
         {{"prompts", Json::array({usage_turn, Json::object(), later_usage})}},
         3,
         {turn(StopReason::EndTurn, 1200), turn(StopReason::EndTurn, 0), turn(StopReason::EndTurn, 300)}},
        {"stop reasons, and agent errors: a refused prompt ends its turn",
         {{"prompts",
           Json::array({{{"result", {{"stopReason", "max_turn_requests"}}}},
                        {{"result", {{"stopReason", "refusal"}}}},
                        {{"error", {{"code", -32000}, {"message", "model overloaded"}}}},
                        {{"steps", Json::array({{{"raw", R"({"jsonrpc":"2.0","id":77,"error":{"code":-1}})"}}})},
                         {"result", {{"stopReason", "cancelled"}}}}})}},
         4,
         {turn(StopReason::MaxTokens), turn(StopReason::Refusal), ThreadEvent::Error{"model overloaded"},
          turn(StopReason::Error), ThreadEvent::Error{"acp error"}, turn(StopReason::Cancelled)}},
        {"an agent that exits mid-turn reports its code and standard-error tail",
         turns({chunk("agent_message_chunk", text("Work")),
                {{"stderr", "rate limited"}},
                {{"stderr", "Authorization: Bearer sk-live"}},
                {{"exit", 3}}}),
         1,
         {ThreadEvent::MessageDelta{"Work"}, ThreadEvent::Exited{3, "rate limited\n[redacted sensitive diagnostic]"}}},
    };
    for (const auto& c : cases) {
        Running agent(c.script);
        ASSERT_TRUE(agent.wait_for<ThreadEvent::Started>()) << c.name;
        for (int i = 0; i < c.prompts; ++i) {
            agent.adapter->prompt("go", {}, false);
            // A turn can finish in three ways here, and the agent may exit without completing it,
            // so any of the three events counts. For the second prompt i is 1, and two of them
            // must be in the log.
            agent.log->wait_until([&](const std::vector<CoreEvent>& all) {
                return count_of<ThreadEvent::TurnCompleted, ThreadEvent::Error, ThreadEvent::Exited>(of_thread(all)) >
                       static_cast<std::size_t>(i);
            });
        }
        std::vector<ThreadEvent> expected = {ThreadEvent::Started{}};
        expected.insert(expected.end(), c.events.begin(), c.events.end());
        // Waits for the expected number of events first, because the loop above can stop at an
        // error whose completed turn is still to come.
        EXPECT_EQ(agent.events(expected.size()), expected) << c.name;
    }
}

// A line on standard error has two uses: it is logged at once as a diagnostic with the engine and
// thread in front, and it is kept for the exit event.
TEST(AcpAdapter, StandardErrorLinesBecomeWarnings) {
    Running agent(turns({{{"stderr", "warming up"}}, {{"exit", 0}}}));
    agent.adapter->prompt("go", {}, false);
    // Waiting for the exit settles both: the agent has written its line by then, and the exit
    // event is the last one.
    ASSERT_TRUE(agent.log->wait_for_exit(kThread));
    auto diagnostics = agent.log->diagnostics();
    EXPECT_NE(std::find(diagnostics.begin(), diagnostics.end(), "[cursor-agent thread-1] warming up"),
              diagnostics.end());
    EXPECT_EQ(agent.events().back(), (ThreadEvent{ThreadEvent::Exited{0, "warming up"}}));
}

// One permission request and its expected answer. The options are pairs of id and kind, and the
// expected outcome names the id, while the adapter has to choose by the kind.
struct PermissionCase {
    const char* name;
    ApprovalMode mode;
    Json before;  // steps ahead of the request
    Json tool_call;
    std::vector<std::pair<std::string, std::string>> options;
    // Left empty when the mode alone must settle the request. The test then also checks that the
    // user was not asked.
    std::optional<ApprovalDecision> decision;  // asked: the user's answer
    Json outcome;
};

// Checks which option is chosen in each approval mode and, where the user is asked, for each
// decision. The answer is read from what the agent received.
TEST(AcpAdapter, AnswersPermissionRequestsByModeAndDecision) {
    const Json execute = {{"toolCallId", "c1"}, {"title", "rm -rf build"}, {"kind", "execute"}};
    const Json edit = {{"toolCallId", "c1"}, {"title", "Edit a.txt"}, {"kind", "edit"}};
    using Options = std::vector<std::pair<std::string, std::string>>;
    const Options allow = {{"once", "allow_once"}, {"always", "allow_always"}};
    // One option each way, so that a fallback shows: allowing for the session has no lasting
    // option to pick and takes "once", and denying has just the lasting "no".
    const Options mixed = {{"once", "allow_once"}, {"no", "reject_always"}};
    const Options rejects = {{"no-once", "reject_once"}, {"no", "reject_always"}};
    // This outcome stands for having no suitable option. It is expected for a denial without
    // reject options and for an automatic approval without allow options, so the adapter does not
    // pick an option of the opposite meaning.
    const Json cancelled = {{"outcome", "cancelled"}};
    auto selected = [](const char* id) { return Json{{"optionId", id}, {"outcome", "selected"}}; };

    // Where both allow options are offered, full access takes the lasting one and accept edits the
    // single one. In the case of the stored kind, the call was first reported as "read" and the
    // request says "execute": the stored kind wins, so nobody is asked.
    const PermissionCase cases[] = {
        {"full access prefers allow always", ApprovalMode::FullAccess, Json::array(), execute, allow, std::nullopt,
         selected("always")},
        {"accept edits answers an edit", ApprovalMode::AcceptEdits, Json::array(), edit, allow, std::nullopt,
         selected("once")},
        {"accept edits answers by the stored call's kind",
         ApprovalMode::AcceptEdits,
         Json::array(
             {update({{"sessionUpdate", "tool_call"}, {"toolCallId", "c1"}, {"title", "Edit"}, {"kind", "read"}})}),
         {{"toolCallId", "c1"}, {"kind", "execute"}},
         allow,
         std::nullopt,
         selected("once")},
        {"accept edits asks for a command", ApprovalMode::AcceptEdits, Json::array(), execute, allow,
         ApprovalDecision::AllowOnce, selected("once")},
        {"auto with only reject options", ApprovalMode::Auto, Json::array(), execute, rejects, std::nullopt, cancelled},
        {"supervised deny picks reject always", ApprovalMode::Supervised, Json::array(), edit, mixed,
         ApprovalDecision::Deny, selected("no")},
        {"supervised deny without reject options", ApprovalMode::Supervised, Json::array(), edit, allow,
         ApprovalDecision::Deny, cancelled},
        {"supervised allow for the session falls back to once", ApprovalMode::Supervised, Json::array(), edit, mixed,
         ApprovalDecision::AllowForSession, selected("once")},
    };
    for (const auto& c : cases) {
        Json options = Json::array();
        for (const auto& [id, kind] : c.options) options.push_back({{"optionId", id}, {"kind", kind}, {"name", id}});
        Json steps = c.before;
        steps.push_back({{"permission", {{"toolCall", c.tool_call}, {"options", options}}}});
        Running agent(Json{{"prompts", Json::array({{{"steps", steps}}})}});
        // Set before the prompt, because the request arrives during the turn and is judged by the
        // mode in force.
        agent.adapter->set_approval_mode(c.mode);
        agent.adapter->prompt("go", {}, false);
        if (c.decision) {
            ASSERT_TRUE(agent.wait_for<ThreadEvent::ApprovalRequested>()) << c.name;
            auto events = agent.events();
            auto request =
                std::find_if(events.begin(), events.end(),
                             [](const ThreadEvent& event) { return event.is<ThreadEvent::ApprovalRequested>(); })
                    ->get_if<ThreadEvent::ApprovalRequested>()
                    ->request;
            EXPECT_EQ(request.thread_id, kThread);
            EXPECT_EQ(request.tool_call.status, ToolCallStatus::Pending) << c.name;
            agent.adapter->decide(request.id, *c.decision);
            // An answered request is forgotten, so a second decision on it is refused instead of
            // sending the agent two answers.
            EXPECT_EQ(error_text([&] { agent.adapter->decide(request.id, *c.decision); }),
                      "not found: approval " + request.id);
        }
        ASSERT_TRUE(agent.wait_for<ThreadEvent::TurnCompleted>()) << c.name;
        // The answer is the fourth line, after initialize, session/new and session/prompt. Only
        // its result is compared, as the request's id is chosen by the fixture.
        auto lines = agent.folder.wait_for_received(4);
        ASSERT_EQ(lines.size(), 4u) << c.name;
        Json answer = Json::parse(lines[3]);
        EXPECT_EQ(answer["result"], Json({{"outcome", c.outcome}})) << c.name;
        auto events = agent.events();
        // Holds in both directions: a case with a decision must have asked the user, and a case
        // without one must not.
        EXPECT_EQ(std::any_of(events.begin(), events.end(),
                              [](const ThreadEvent& event) { return event.is<ThreadEvent::ApprovalRequested>(); }),
                  c.decision.has_value())
            << c.name;
    }
}

// JSON-RPC allows strings as ids. The answer must repeat the id in the same form, or the agent
// could not match it to its request.
TEST(AcpAdapter, AnswersStringIdsAndRefusesWhatItDoesNotSupport) {
    Running agent(turns(
        {{{"raw",
           R"({"jsonrpc":"2.0","id":"p-1","method":"session/request_permission","params":)"
           R"({"sessionId":"s-new","toolCall":{"toolCallId":"u"},"options":[{"optionId":"ok","kind":"allow_once","name":"ok"}]}})"}},
         {{"await", 4}},
         {{"request", "fs/read_text_file"}, {"params", {{"sessionId", "s-new"}, {"path", "/etc/hostname"}}}}}));
    agent.adapter->prompt("go", {}, false);
    ASSERT_TRUE(agent.wait_for<ThreadEvent::ApprovalRequested>());
    auto request = agent.events().back().get_if<ThreadEvent::ApprovalRequested>()->request;
    // The approval's id is the JSON text of the request's id, so a string keeps its quotes.
    EXPECT_EQ(request.id, "\"p-1\"");
    // The request names just a call id, so kind, title and status are the fallbacks: Other, "tool"
    // and Pending.
    EXPECT_EQ(request.tool_call, call("u", ToolCallKind::Other, "tool", ToolCallStatus::Pending));
    agent.adapter->decide(request.id, ApprovalDecision::AllowOnce);
    ASSERT_TRUE(agent.wait_for<ThreadEvent::TurnCompleted>());
    auto lines = agent.folder.wait_for_received(5);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], R"({"id":"p-1","jsonrpc":"2.0","result":{"outcome":{"optionId":"ok","outcome":"selected"}}})");
    Json refusal = Json::parse(lines[4]);
    // -32601 is JSON-RPC's code for an unknown method. The agent gets an answer instead of
    // waiting, and its turn goes on to complete.
    EXPECT_EQ(refusal["error"], Json({{"code", -32601}, {"message", "fs/read_text_file not supported by Ormiva"}}));
    EXPECT_TRUE(refusal["id"].is_number_integer());

    agent.adapter->close();
    ASSERT_TRUE(agent.log->wait_for_exit(kThread));
    // Close shuts the agent's input before killing it: a busy machine can let the agent
    // end on its closed input first.
    const auto exit_code = agent.events().back().get_if<ThreadEvent::Exited>()->exit_code;
    EXPECT_TRUE(exit_code == -1 || exit_code == 0) << exit_code;
}

// An agent's lines nested past the bound, as deep as measured (120,000 levels): its permission
// request is cancelled and anything else it asks refused, so it goes on and its turn ends as it
// says; a prompt whose answer came nested that deep ends as failed. Each skipped line is said in
// the chat.
TEST(AcpAdapter, LinesNestedTooDeeplyAreSaidAndAnswered) {
    // The depth is valid JSON, with as many closing brackets as opening ones, so it is the nesting
    // alone that makes the adapter skip the line.
    const std::string deep = std::string(120000, '[') + std::string(120000, ']');
    // Three kinds of deep lines: a notification, which has no id and needs no answer, a permission
    // request and another request. The chunk after them shows that later lines are still read.
    Json first = {
        {"steps",
         Json::array(
             {{{"raw",
                R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s-new","update":)" + deep + "}}"}},
              {{"raw", R"({"jsonrpc":"2.0","id":"deep-1","method":"session/request_permission","params":)"
                       R"({"sessionId":"s-new","toolCall":{"toolCallId":"u","rawInput":)" +
                           deep + R"(},"options":[{"optionId":"ok","kind":"allow_once","name":"ok"}]}})"}},
              {{"raw", R"({"jsonrpc":"2.0","id":"deep-2","method":"fs/read_text_file","params":)" + deep + "}"}},
              {{"await", 5}},
              chunk("agent_message_chunk", text("goes on"))})}};
    // Ids run from the handshake's: initialize 1, session/new 2, the prompts 3 and 4.
    Json second = {
        {"steps", Json::array({{{"raw", R"({"id":4,"jsonrpc":"2.0","result":{"stopReason":"end_turn","_meta":)" + deep +
                                            "}}"}}})}};
    Running agent(Json{{"prompts", Json::array({first, second})}});
    agent.adapter->prompt("go", {}, false);
    ASSERT_TRUE(agent.wait_for<ThreadEvent::TurnCompleted>());
    agent.adapter->prompt("again", {}, false);
    ASSERT_TRUE(agent.wait_for<ThreadEvent::TurnCompleted>(2));
    // Expected four times: for the three deep lines of the first turn and for the deep answer to
    // the second prompt. That answer said "end_turn", but as it was skipped the turn ends with
    // Error.
    const ThreadEvent skipped =
        ThreadEvent::Error{"The engine sent a line nested deeper than 64 levels; it was skipped"};
    EXPECT_EQ(agent.events(), (std::vector<ThreadEvent>{ThreadEvent::Started{}, skipped, skipped, skipped,
                                                        ThreadEvent::MessageDelta{"goes on"}, turn(StopReason::EndTurn),
                                                        skipped, turn(StopReason::Error)}));
    auto lines = agent.folder.wait_for_received(5);
    // At least five, because the second prompt is a sixth line and may be there already. The two
    // answers come before it.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[3], R"({"id":"deep-1","jsonrpc":"2.0","result":{"outcome":{"outcome":"cancelled"}}})");
    EXPECT_EQ(
        lines[4],
        R"({"error":{"code":-32601,"message":"fs/read_text_file not supported by Ormiva"},"id":"deep-2","jsonrpc":"2.0"})");
}

// The limit is 64 approvals waiting at once. A request beyond it is answered at once as cancelled
// and reported, and the 64 before it stay open.
TEST(AcpAdapter, TooManyPendingApprovalsCancelsTheNewOne) {
    Json steps = Json::array();
    // The condition includes 64, so this makes 65 requests, q0 to q64, and q64 is the one too
    // many.
    for (int i = 0; i <= 64; ++i)
        steps.push_back(
            {{"raw",
              R"({"jsonrpc":"2.0","id":"q)" + std::to_string(i) +
                  R"(","method":"session/request_permission","params":{"sessionId":"s-new","toolCall":{"toolCallId":"u"},"options":[]}})"}});
    Running agent(Json{{"prompts", Json::array({{{"steps", steps}}})}});
    agent.adapter->prompt("go", {}, false);
    ASSERT_TRUE(agent.wait_for<ThreadEvent::Error>());
    auto events = agent.events();
    EXPECT_EQ(count_of<ThreadEvent::ApprovalRequested>(events), 64u);
    EXPECT_NE(std::find(events.begin(), events.end(),
                        ThreadEvent{ThreadEvent::Error{"Too many pending approvals; new request cancelled."}}),
              events.end());
    auto lines = agent.folder.wait_for_received(4);
    ASSERT_GE(lines.size(), 4u);
    // Nothing has been decided yet, so the cancellation of q64 is the first answer the agent gets
    // and directly follows the prompt.
    EXPECT_EQ(lines[3], R"({"id":"q64","jsonrpc":"2.0","result":{"outcome":{"outcome":"cancelled"}}})");
    // Would throw if q0 were no longer pending, so this shows that the newest request was turned
    // away and not the oldest dropped.
    agent.adapter->decide("\"q0\"", ApprovalDecision::Deny);
}

// A stop has to answer the open question as well, since the agent would otherwise go on waiting
// for it and the turn would not end.
TEST(AcpAdapter, StopAnswersPendingPermissionRequestsAsCancelled) {
    Json options = Json::array({{{"optionId", "once"}, {"kind", "allow_once"}, {"name", "Allow"}},
                                {{"optionId", "no"}, {"kind", "reject_once"}, {"name", "Reject"}}});
    Running agent(turns({{{"permission",
                           {{"toolCall", {{"toolCallId", "c1"}, {"title", "rm -rf build"}, {"kind", "execute"}}},
                            {"options", options}}}}}));
    agent.adapter->prompt("go", {}, false);
    ASSERT_TRUE(agent.wait_for<ThreadEvent::ApprovalRequested>());
    auto request = agent.events().back().get_if<ThreadEvent::ApprovalRequested>()->request;
    agent.adapter->interrupt();
    // The agent ends the turn once its question is answered, with "end_turn": the user stopped it.
    ASSERT_TRUE(agent.wait_for<ThreadEvent::TurnCompleted>());
    // The adapter remembers the stop and reports Cancelled, whatever reason the agent itself gives
    // for the end of the turn.
    EXPECT_EQ(agent.events().back(), turn(StopReason::Cancelled));
    auto lines = agent.folder.wait_for_received(5);
    ASSERT_EQ(lines.size(), 5u);
    // The order matters: the agent learns of the cancel before its question is answered, so it
    // does not take the answer as a reason to carry on.
    EXPECT_EQ(Json::parse(lines[3])["method"], "session/cancel");
    EXPECT_EQ(Json::parse(lines[4])["result"], Json({{"outcome", {{"outcome", "cancelled"}}}}));
    // The stop has used up the request, so a decision that comes late is refused and no second
    // answer goes out.
    EXPECT_EQ(error_text([&] { agent.adapter->decide(request.id, ApprovalDecision::AllowOnce); }),
              "not found: approval " + request.id);

    agent.adapter->prompt("again", {}, false);
    ASSERT_TRUE(agent.wait_for<ThreadEvent::TurnCompleted>(2));
    // The stop applies to one turn: the next one keeps the agent's own reason and is not reported
    // as cancelled.
    EXPECT_EQ(agent.events().back(), turn(StopReason::EndTurn));
}

// One way the start can go: what the agent is scripted to answer, the methods it must then receive
// and what the user gets to see.
struct HandshakeCase {
    const char* name;
    Json script;
    ThreadConfig config;
    std::vector<std::string> requests;  // methods the agent received, in order
    std::vector<ThreadEvent> events;
    std::vector<std::string> diagnostics;  // "[acp thread-1] " notes
    // The resume id expected afterwards, empty when no session could be opened. In that case later
    // prompts must be refused too.
    std::optional<std::string> session;
};

// Gives a prompt before the session exists in each case. It must be sent last when the start
// succeeds and not at all when it fails, which the list of methods shows.
TEST(AcpAdapter, HandshakeOpensLoadsOrReplacesTheSession) {
    const std::string token(64, 'c');
    ThreadConfig with_endpoints;
    // One address carries a token in its query and the other has none, so both forms of the server
    // entry are covered.
    with_endpoints.mcp_http_endpoints = {"http://127.0.0.1:4100/mcp?token=" + token, "http://127.0.0.1:4101/mcp"};
    ThreadConfig resumed;
    resumed.resume_id = "s-old";
    Json http = {{"protocolVersion", 1}, {"agentCapabilities", {{"mcpCapabilities", {{"http", true}}}}}};
    Json no_session = {{"error", {{"code", -32002}, {"message", "no such session"}}}};
    const std::string note = "[acp thread-1] ";
    const std::string failed_load = note + "could not resume session (no such session); starting a fresh one";
    // The method that needs no user is second in the list, so picking the first one offered would
    // fail the check on "api-key" below.
    Json with_sign_in = {{"result",
                          {{"protocolVersion", 1},
                           {"authMethods", Json::array({{{"id", "agent-login"}, {"name", "Log in"}},
                                                        {{"id", "api-key"}, {"name", "Key"}}})}}}};

    // Authentication happens only after session/new was refused for it, not merely because methods
    // are on offer. A session that cannot be loaded is replaced with a note, while a failed
    // session/new is final: an error, then an exit with -1. When a session is loaded, its replayed
    // messages come before Started.
    const HandshakeCase cases[] = {
        {"sign-in methods on offer, yet the session opens at once: no authentication",
         {{"initialize", with_sign_in}},
         {},
         {"initialize", "session/new", "session/prompt"},
         {ThreadEvent::Started{}, turn(StopReason::EndTurn)},
         {},
         "s-new"},
        {"refused for authentication: the unattended method, then the session again",
         {{"initialize", with_sign_in},
          {"session/new",
           Json::array({{{"error", {{"code", -32000}, {"message", "Authentication required"}}}}, Json::object()})}},
         {},
         {"initialize", "session/new", "authenticate", "session/new", "session/prompt"},
         {ThreadEvent::Started{}, turn(StopReason::EndTurn)},
         {},
         "s-new"},
        {"HTTP MCP servers when the agent takes them",
         {{"initialize", {{"result", http}}}},
         with_endpoints,
         {"initialize", "session/new", "session/prompt"},
         {ThreadEvent::Started{}, turn(StopReason::EndTurn)},
         {},
         "s-new"},
        {"no HTTP MCP: a note and no servers",
         Json::object(),
         with_endpoints,
         {"initialize", "session/new", "session/prompt"},
         {ThreadEvent::Started{}, turn(StopReason::EndTurn)},
         {note + "HTTP MCP not advertised; Ormiva delegation uses the text protocol"},
         "s-new"},
        {"a loaded session keeps the resume id; its replay comes first",
         {{"session/load",
           {{"steps", Json::array({chunk("agent_message_chunk", text("earlier answer"))})},
            {"result", Json::object()}}}},
         resumed,
         {"initialize", "session/load", "session/prompt"},
         {ThreadEvent::MessageDelta{"earlier answer"}, ThreadEvent::Started{}, turn(StopReason::EndTurn)},
         {},
         "s-old"},
        {"a session that cannot be loaded is replaced",
         {{"session/load", no_session}},
         resumed,
         {"initialize", "session/load", "session/new", "session/prompt"},
         {ThreadEvent::Started{}, turn(StopReason::EndTurn)},
         {failed_load},
         "s-new"},
        {"a replacement that fails too ends the start",
         {{"session/load", no_session},
          {"session/new", {{"error", {{"code", -32603}, {"message", "out of sessions"}}}}}},
         resumed,
         {"initialize", "session/load", "session/new"},
         {ThreadEvent::Error{"out of sessions"}, ThreadEvent::Exited{-1, ""}},
         {failed_load},
         std::nullopt},
        {"an agent that errors at initialize",
         {{"initialize", {{"error", {{"code", -32603}, {"message", "not signed in"}}}}}},
         {},
         {"initialize"},
         {ThreadEvent::Error{"not signed in"}, ThreadEvent::Exited{-1, ""}},
         {},
         std::nullopt},
        {"a new session without an id ends the start",
         {{"session/new", {{"result", {{"models", nullptr}}}}}},
         {},
         {"initialize", "session/new"},
         {ThreadEvent::Error{"The agent opened no session: its answer to session/new has no sessionId"},
          ThreadEvent::Exited{-1, ""}},
         {},
         std::nullopt},
    };
    for (const auto& c : cases) {
        Running agent(c.script, c.config);
        agent.adapter->prompt("queued", {}, false);
        auto lines = agent.folder.wait_for_received(c.requests.size());
        // The checks below index into the lines, so a case with too few is recorded as a failure
        // and left, and the remaining cases still run.
        if (lines.size() < c.requests.size()) {
            ADD_FAILURE() << c.name << ": the agent received " << lines.size() << " requests";
            continue;
        }
        std::vector<std::string> methods;
        for (const auto& line : lines) methods.push_back(Json::parse(line).value("method", ""));
        EXPECT_EQ(methods, c.requests) << c.name;
        auto events = agent.events(c.events.size());
        EXPECT_EQ(events, c.events) << c.name;
        std::vector<std::string> notes;
        // Keeps just the adapter's own notes. Other diagnostics, such as the agent's standard
        // error, carry a different prefix and would upset the comparison.
        for (const auto& diagnostic : agent.log->diagnostics())
            if (diagnostic.starts_with(note)) notes.push_back(diagnostic);
        EXPECT_EQ(notes, c.diagnostics) << c.name;
        EXPECT_EQ(agent.adapter->resume_id(), c.session) << c.name;
        if (methods.size() > 2 && methods[2] == "authenticate")
            EXPECT_EQ(Json::parse(lines[2])["params"], Json({{"methodId", "api-key"}}));
        // The token moves out of the address into an Authorization header, and the server without
        // one gets an empty list of headers. Names must differ, so the second server gets a
        // number.
        if (c.name == std::string("HTTP MCP servers when the agent takes them"))
            EXPECT_EQ(
                Json::parse(lines[1])["params"]["mcpServers"],
                Json::parse(R"([{"headers":[{"name":"Authorization","value":"Bearer )" + token +
                            R"("}],"name":"ormiva","type":"http","url":"http://127.0.0.1:4100/mcp"},)"
                            R"({"headers":[],"name":"ormiva-1","type":"http","url":"http://127.0.0.1:4101/mcp"}])"));
        if (methods.size() > 1 && methods[1] == "session/load")
            EXPECT_EQ(Json::parse(lines[1])["params"]["sessionId"], "s-old") << c.name;
        if (!c.session) {
            // The prompt asks for an echo, which makes the next check meaningful: a refused prompt
            // must leave the events unchanged.
            EXPECT_EQ(error_text([&] { agent.adapter->prompt("later", {}, true); }),
                      "invalid: the agent's session could not be started")
                << c.name;
            EXPECT_EQ(agent.events(), events) << c.name << ": a refused prompt is not echoed";
        }
    }
}

// Covers both ways an agent can offer models, a "models" object and a configuration option of
// category "model". Each has its own request for switching.
TEST(AcpAdapter, ListsAndSelectsModels) {
    Json listed = {{"sessionId", "s-new"},
                   {"models",
                    {{"availableModels",
                      Json::array({{{"modelId", "m1"}, {"name", "One"}}, {{"modelId", "m2"}, {"name", "Two"}}})},
                     {"currentModelId", "m2"}}}};
    const std::vector<SessionModel> both = {model("m1", "One"), model("m2", "Two")};
    {
        // The answer to the model switch is held back until "go" exists, so the test can look at
        // the adapter while a selection is pending.
        Running agent({{"session/new", {{"result", listed}}},
                       {"session/set_model", {{"steps", Json::array({{{"await_file", "go"}}})}}},
                       {"prompts", Json::array({{}})}});
        ASSERT_TRUE(agent.wait_for<ThreadEvent::SessionModels>());
        EXPECT_TRUE(agent.adapter->capabilities().live_model_selection);
        // Refused without asking the agent: the switch to m1 is still the third line it receives.
        EXPECT_EQ(error_text([&] { agent.adapter->set_model("m9"); }),
                  "invalid: Model is not in the agent's available list");
        agent.adapter->set_model("m1");
        EXPECT_EQ(error_text([&] { agent.adapter->set_model("m2"); }), "invalid: Model selection already pending");
        // Given while the switch is pending, so it has to wait. Sent at once, it would be answered
        // by the old model.
        agent.adapter->prompt("after the switch", {}, false);
        // Initialize, session/new and the switch. This waits until the switch has reached the
        // agent before its answer is released.
        EXPECT_EQ(agent.folder.wait_for_received(3).size(), 3u);
        agent.go("go");
        ASSERT_TRUE(agent.wait_for<ThreadEvent::TurnCompleted>());
        auto lines = agent.folder.wait_for_received(4);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(
            lines[2],
            R"({"id":3,"jsonrpc":"2.0","method":"session/set_model","params":{"modelId":"m1","sessionId":"s-new"}})");
        EXPECT_EQ(Json::parse(lines[3])["method"], "session/prompt");
        // The list is reported twice: once with the agent's current model, m2, and again with m1
        // after the agent has accepted the switch.
        EXPECT_EQ(agent.events(),
                  (std::vector<ThreadEvent>{ThreadEvent::Started{}, ThreadEvent::SessionModels{both, "m2"},
                                            ThreadEvent::SessionModels{both, "m1"}, turn(StopReason::EndTurn)}));
    }

    // The option's choices come in two groups, and the value "a" is in both under different names.
    Json grouped = {
        {"sessionId", "s-new"},
        {"configOptions",
         Json::array({{{"id", "model-choice"},
                       {"name", "Model"},
                       {"type", "select"},
                       {"category", "model"},
                       {"currentValue", "a"},
                       {"options", Json::array({{{"group", "g1"},
                                                 {"name", "G1"},
                                                 {"options", Json::array({{{"value", "a"}, {"name", "A"}}})}},
                                                {{"group", "g2"},
                                                 {"name", "G2"},
                                                 {"options", Json::array({{{"value", "a"}, {"name", "A2"}},
                                                                          {{"value", "b"}, {"name", "B"}}})}}})}}})}};
    Json switched = grouped;
    // The answer to a switch repeats the configuration but not the session's id, so it is the
    // session's answer without that field and with "b" as the current value.
    switched.erase("sessionId");
    switched["configOptions"][0]["currentValue"] = "b";
    // The groups are flattened and a repeated value is listed once under its first name: of A, A2
    // and B, the names A and B remain.
    const std::vector<SessionModel> ab = {model("a", "A"), model("b", "B")};
    ThreadConfig wants_b;
    wants_b.model = "b";
    ThreadConfig wants_x;
    wants_x.model = "x";
    // A configuration whose one option is not for models. It must empty the list of models, while
    // the current model's id is kept.
    Json no_selector = {{"sessionUpdate", "config_option_update"},
                        {"configOptions", Json::array({{{"id", "mode"},
                                                        {"name", "Mode"},
                                                        {"type", "select"},
                                                        {"currentValue", "ask"},
                                                        {"options", Json::array()}}})}};

    // Like the handshake's table, but with the methods counted from the third request on, since
    // the first two are the same in all cases.
    struct Case {
        const char* name;
        Json script;
        ThreadConfig config;
        std::vector<std::string> methods;  // after initialize and session/new
        std::vector<ThreadEvent> events;
    };
    // The queued prompt depends on the configured model. If that is confirmed, or current already,
    // the prompt is sent; if it is not listed, is rejected or is answered without the
    // configuration, an error is reported and the prompt is dropped with a Cancelled turn. For a
    // model that is not listed, no switch is requested at all.
    const Case cases[] = {
        {"configured model selected through the config option before the queued prompt",
         {{"session/new", {{"result", grouped}}}, {"session/set_config_option", {{"result", switched}}}},
         wants_b,
         {"session/set_config_option", "session/prompt"},
         {ThreadEvent::Started{}, ThreadEvent::SessionModels{ab, "a"}, ThreadEvent::SessionModels{ab, "b"},
          turn(StopReason::EndTurn)}},
        {"configured model the agent does not list",
         {{"session/new", {{"result", listed}}}},
         wants_x,
         {},
         {ThreadEvent::Started{}, ThreadEvent::SessionModels{both, "m2"},
          ThreadEvent::Error{"invalid: Model is not in the agent's available list"}, turn(StopReason::Cancelled)}},
        {"a selection the agent rejects drops the queued prompt",
         {{"session/new", {{"result", grouped}}},
          {"session/set_config_option", {{"error", {{"code", -32602}, {"message", "unknown model"}}}}}},
         wants_b,
         {"session/set_config_option"},
         {ThreadEvent::Started{}, ThreadEvent::SessionModels{ab, "a"},
          ThreadEvent::Error{"Model selection failed: unknown model"}, turn(StopReason::Cancelled)}},
        {"an answer without the configuration state is a rejection",
         {{"session/new", {{"result", grouped}}},
          {"session/set_config_option", {{"result", {{"configOptions", Json::array()}}}}}},
         wants_b,
         {"session/set_config_option"},
         {ThreadEvent::Started{}, ThreadEvent::SessionModels{ab, "a"},
          ThreadEvent::Error{"Model selection failed: agent omitted the required configuration state"},
          turn(StopReason::Cancelled)}},
        {"the configured model already current sends at once; an update without a selector withdraws the list",
         {{"session/new", {{"result", listed}}},
          {"prompts", Json::array({{{"steps", Json::array({update(no_selector)})}}})}},
         [] {
             ThreadConfig config;
             config.model = "m2";
             return config;
         }(),
         {"session/prompt"},
         {ThreadEvent::Started{}, ThreadEvent::SessionModels{both, "m2"}, ThreadEvent::SessionModels{{}, "m2"},
          turn(StopReason::EndTurn)}},
    };
    for (const auto& c : cases) {
        Running agent(c.script, c.config);
        agent.adapter->prompt("queued", {}, false);
        // Compares events before lines: by the time the last expected event is in, the adapter has
        // decided whether to send the prompt.
        auto events = agent.events(c.events.size());
        EXPECT_EQ(events, c.events) << c.name;
        auto lines = agent.folder.wait_for_received(2 + c.methods.size());
        if (lines.size() < 2 + c.methods.size()) {
            ADD_FAILURE() << c.name << ": the agent received " << lines.size() << " requests";
            continue;
        }
        std::vector<std::string> methods;
        // Starts at 2 to pass over initialize and session/new.
        for (std::size_t i = 2; i < lines.size(); ++i) methods.push_back(Json::parse(lines[i]).value("method", ""));
        EXPECT_EQ(methods, c.methods) << c.name;
        if (!c.methods.empty() && c.methods.front() == "session/set_config_option")
            EXPECT_EQ(
                lines[2],
                R"({"id":3,"jsonrpc":"2.0","method":"session/set_config_option","params":{"configId":"model-choice","sessionId":"s-new","value":"b"}})");
    }
}

// Goes through the core instead of the bare adapter, to check that the engine is started as a
// thread and that its turns are stored as usage.
TEST(AcpAdapter, CoreStartsAcpThreadsAndWritesOneUsageRowPerTurn) {
    testing::TempDir data;
    testing::ScopedEnvironment environment;
    // Makes the core launch the scripted agent for this engine. It has to be set before the thread
    // starts.
    environment.set("QV_ENGINE_BINARY_CURSOR_AGENT", testing::kAcpFixture);
    environment.set("SHELL", "/bin/sh");
    auto core = Core::open((data / "store").string());
    auto log = std::make_shared<EventLog>();
    core->subscribe(log);
    auto workspace = core->open_workspace(data.path().string());
    // The first turn reports 1200 and the second nothing. The second must still get a row, with 0,
    // rather than none or another 1200.
    AcpFixtureFolder folder(Json{
        {"prompts",
         Json::array(
             {{{"steps", Json::array({update({{"sessionUpdate", "usage_update"}, {"used", 1200}, {"size", 9000}})})}},
              Json::object()})}});
    ThreadConfig config;
    config.workspace_id = workspace.id;
    config.engine = Engine::named(Engine::Kind::CursorAgent);
    config.cwd = folder.cwd();
    config.persist_key = "lane-7";
    auto thread = core->start_thread(config);
    for (int i = 1; i <= 2; ++i) {
        thread->prompt("go", {});
        // Waits for one more completed turn on each pass, so the second prompt is given only after
        // the first turn is over and its usage is settled.
        ASSERT_TRUE(log->wait_until([&](const std::vector<CoreEvent>& all) {
            return std::count_if(all.begin(), all.end(), [](const CoreEvent& event) {
                       auto thread = event.get_if<CoreEvent::Thread>();
                       return thread && thread->event.is<ThreadEvent::TurnCompleted>();
                   }) >= i;
        }));
    }
    auto rows = core->history()->usage(0);
    ASSERT_EQ(rows.size(), 2u);
    std::vector<std::uint64_t> inputs = {rows[0].input_tokens, rows[1].input_tokens};
    // Sorted because the test makes no assumption about the order in which the history returns its
    // rows.
    std::sort(inputs.begin(), inputs.end());
    EXPECT_EQ(inputs, (std::vector<std::uint64_t>{0, 1200}));
    EXPECT_EQ(rows[0].engine, "cursor-agent");
    EXPECT_EQ(thread->resume_id(), "s-new");
    core->close_thread(thread->id());
}

}  // namespace
}  // namespace kelvaran
