/*
 * Runs ClaudeStreamJsonAdapter against a scripted engine process and checks both directions of the
 * conversation. A test hands a JSON list of steps to Running, which starts the engine; the test
 * then calls the adapter and compares what the engine received, through folder, with the thread
 * events and diagnostics gathered in log. Because the engine, its exit watcher and the test run
 * concurrently, scripts pause with await_lines and tests wait on the folder or the log before they
 * compare. The later tests cover the life of the process: closing, killing its group, releasing
 * the adapter, failing to spawn and recording the traffic.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/core_error_text.hpp"
#include "../support/engine_fixture.hpp"
#include "../support/event_log.hpp"
#include "../support/running_engine.hpp"
#include "adapters/claude_stream_json_adapter.hpp"
#include "error/core_error.hpp"

namespace kelvaran {
namespace {

using Json = nlohmann::json;
using testing::EngineFixtureFolder;
using testing::error_text;
using testing::EventLog;
using testing::tool;

constexpr const char* kThread = testing::kEngineThread;
// The first line the engine gets after it starts, ahead of any prompt. Expected lines are compared
// byte for byte, so their keys stand in alphabetical order, the way nlohmann::json writes objects
// by default.
const std::string kHandshake =
    R"({"request":{"subtype":"initialize"},"request_id":"qv-init","type":"control_request"})";

// Fixes the program to the Claude fixture, so a test supplies only the steps and, where it
// matters, a config. Tests work through the folder, adapter and log members.
struct Running : testing::RunningEngine<ClaudeStreamJsonAdapter> {
    explicit Running(const Json& steps, ThreadConfig config = {})
        : RunningEngine(steps, std::move(config), testing::kClaudeFixture) {}
};

// The message is serialized here and stored as a string, so the step carries a finished output
// line. Steps that need malformed output write their "out" string by hand instead.
Json out(const Json& message) { return {{"out", message.dump()}}; }
// count is a running total from the start of the process, handshake included: await_lines(1) is
// met by the handshake alone, await_lines(2) by one more line.
Json await_lines(int count) { return {{"await", count}}; }

TEST(ClaudeAdapter, LaunchesWithTheConfiguredArguments) {
    // Ends with "--permission-mode" and no value, so the tail of each case has to begin with the
    // mode.
    const std::vector<std::string> base = {"-p",
                                           "--output-format",
                                           "stream-json",
                                           "--input-format",
                                           "stream-json",
                                           "--verbose",
                                           "--include-partial-messages",
                                           "--permission-prompt-tool",
                                           "stdio",
                                           "--permission-mode"};
    struct Case {
        const char* name;
        ThreadConfig config;
        std::vector<std::string> tail;  // after base; "<uuid>" stands for a fresh session id
        // What resume_id() gives right after the start. A fresh session already has a generated id
        // among its arguments, yet there is nothing to resume, hence nullopt.
        std::optional<std::string> resume_id;
    };
    ThreadConfig supervised;
    ThreadConfig resumed;
    resumed.approval_mode = ApprovalMode::FullAccess;
    resumed.resume_id = "0f0e-session";
    ThreadConfig tuned;
    tuned.approval_mode = ApprovalMode::AcceptEdits;
    tuned.model = "sonnet";
    tuned.system_prompt = "Be brief.\nUse tools.";
    tuned.effort = "high";
    const Case cases[] = {
        {"supervised, fresh session", supervised, {"default", "--session-id", "<uuid>"}, std::nullopt},
        {"resumed with full access", resumed, {"bypassPermissions", "--resume", "0f0e-session"}, "0f0e-session"},
        {"model, prompt and effort before the session",
         tuned,
         {"acceptEdits", "--model", "sonnet", "--append-system-prompt", "Be brief.\nUse tools.", "--effort", "high",
          "--session-id", "<uuid>"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        Running engine(Json::array(), c.config);
        auto arguments = engine.folder.arguments();
        auto expected = base;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        // Fatal on purpose: the loop below indexes both lists by the length of the expected one.
        ASSERT_EQ(arguments.size(), expected.size()) << c.name;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (expected[i] == "<uuid>") {
                // The pattern accepts a random (version 4) UUID: the third group starts with 4 and
                // the fourth with 8, 9, a or b.
                EXPECT_TRUE(std::regex_match(
                    arguments[i], std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
                    << arguments[i];
            } else {
                EXPECT_EQ(arguments[i], expected[i]) << c.name;
            }
        }
        EXPECT_EQ(engine.adapter->resume_id(), c.resume_id) << c.name;
        EXPECT_EQ(engine.folder.wait_for_received(1), std::vector<std::string>{kHandshake}) << c.name;
    }
}

TEST(ClaudeAdapter, McpTokenTravelsInAPrivateFileNotOnTheCommandLine) {
    // 64 equal letters cannot turn up in an argument by chance, so a match in the search below
    // means that the token itself leaked.
    const std::string token(64, 'e');
    ThreadConfig config;
    config.mcp_http_endpoints = {"http://127.0.0.1:41000/mcp?token=" + token, "http://127.0.0.1:41001/other"};
    Running engine(Json::array(), config);
    auto arguments = engine.folder.arguments();
    // Guards the subtraction below: size() is unsigned, and with fewer than two arguments the
    // index would wrap around.
    ASSERT_GE(arguments.size(), 2u);
    ASSERT_EQ(arguments[arguments.size() - 2], "--mcp-config");
    for (const auto& argument : arguments) EXPECT_EQ(argument.find(token), std::string::npos) << argument;

    std::filesystem::path file = arguments.back();
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask keeps only the permission bits. 0600 lets the owner alone read and write the file,
    // and 0700 closes its folder to other users as well.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The token leaves the query string and becomes a Bearer header, so the url ends before the
    // "?". The second endpoint has no token and therefore no headers, and its server name gets the
    // suffix "-1" to keep the two keys apart.
    EXPECT_EQ(
        testing::read_file(file),
        R"({"mcpServers":{"ormiva":{"headers":{"Authorization":"Bearer )" + token +
            R"("},"type":"http","url":"http://127.0.0.1:41000/mcp"},"ormiva-1":{"type":"http","url":"http://127.0.0.1:41001/other"}}})");

    // The file and the folder made for it live as long as the thread is open; close removes both.
    engine.adapter->close();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
}

// The command line takes at most 128 KiB in one argument, and an agent's memory grows past that:
// a longer prompt reaches the engine whole through a private file, a shorter one stays an argument.
TEST(ClaudeAdapter, ASystemPromptTooLongForTheCommandLineTravelsInAPrivateFile) {
    struct Case {
        const char* name;
        std::size_t size;
        bool in_file;
    };
    // The limit is inclusive: a prompt of exactly kArgumentLimit bytes is still an argument, and
    // the next byte moves it to a file.
    const Case cases[] = {
        {"the longest argument", claude::kArgumentLimit, false},
        {"one byte more", claude::kArgumentLimit + 1, true},
        {"an agent with 200 KB of memory", 200 * 1000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadConfig config;
        // The quotes and newlines check that neither route alters special characters. Each added
        // line holds the size so far, so the text does not repeat: the opening is 24 bytes, giving
        // "- learned fact 24", and after those 18 bytes comes "- learned fact 42". The loop may
        // overshoot, so the resize below cuts the prompt to the exact size.
        std::string prompt = "You are \"Ada\".\n<memory>\n";
        while (prompt.size() < c.size) prompt += "- learned fact " + std::to_string(prompt.size()) + "\n";
        prompt.resize(c.size);
        config.system_prompt = prompt;
        Running engine(Json::array(), config);
        // The engine started and was greeted.
        EXPECT_EQ(engine.folder.wait_for_received(1), std::vector<std::string>{kHandshake});
        auto arguments = engine.folder.arguments();
        // find compares whole arguments, so looking for the shorter option does not match the one
        // that ends in "-file".
        auto option = std::find(arguments.begin(), arguments.end(),
                                c.in_file ? "--append-system-prompt-file" : "--append-system-prompt");
        ASSERT_NE(option, arguments.end());
        // The option must be followed by a value, because the lines below dereference option + 1.
        ASSERT_NE(option + 1, arguments.end());
        if (!c.in_file) {
            EXPECT_EQ(*(option + 1), prompt);
            continue;
        }
        std::filesystem::path file = *(option + 1);
        struct stat info{};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(testing::read_file(file), prompt);
        engine.adapter->close();
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

// events is the complete expected sequence in order, with Exited last, so a surplus event fails a
// case just as a missing one does.
struct StreamCase {
    const char* name;
    Json steps;
    std::vector<ThreadEvent> events;
};

TEST(ClaudeAdapter, TurnsEngineOutputIntoThreadEvents) {
    ToolCall edit = tool("e1", ToolCallKind::Edit, "/w/a.txt", ToolCallStatus::InProgress);
    edit.diffs = {{"/w/a.txt", "old", "new"}};
    ToolCall bash = tool("b1", ToolCallKind::Execute, "make", ToolCallStatus::InProgress);
    bash.command = "make";
    // The engine sends this description with two spaces between the words; the expected detail has
    // one.
    bash.detail = "Build it";
    // A tool result names only the id of its call, so the update carries kind Other and an empty
    // title. The id links it to the call that started earlier.
    ToolCall edit_done = tool("e1", ToolCallKind::Other, "", ToolCallStatus::Completed);
    // The result text is "ok\n"; the final newline is dropped.
    edit_done.output = "ok";
    ToolCall bash_failed = tool("b1", ToolCallKind::Other, "", ToolCallStatus::Failed);
    // The result holds two text blocks, which are joined by a newline, and its is_error flag makes
    // the status Failed.
    bash_failed.output = "error 1\nstop";

    // In the first case the assistant message repeats "Hello", which has already streamed as a
    // delta, and adds no event. In the garbage case the bad byte arrives as a replacement
    // character; that literal is split before "b" because b is a hex digit and would be read as
    // part of the escape. When the engine exits with 3, its error lines come back joined by a
    // newline, with the one that holds a credential replaced whole.
    const StreamCase cases[] = {
        {"streamed text and thoughts",
         Json::array(
             {out({{"type", "system"}, {"subtype", "init"}, {"session_id", "s-1"}}),
              out({{"type", "stream_event"},
                   {"event", {{"delta", {{"type", "thinking_delta"}, {"thinking", "Let me"}}}}}}),
              out({{"type", "stream_event"}, {"event", {{"delta", {{"type", "text_delta"}, {"text", "Hello"}}}}}}),
              out({{"type", "stream_event"},
                   {"event", {{"delta", {{"type", "text_delta"}, {"text", " w\u00f6rld"}}}}}}),
              out({{"type", "assistant"},
                   {"message", {{"content", Json::array({{{"type", "text"}, {"text", "Hello"}}})}}}}),
              out({{"type", "result"},
                   {"subtype", "success"},
                   {"usage", {{"input_tokens", 10}, {"output_tokens", 2}}}}),
              {{"exit", 0}}}),
         {ThreadEvent::Started{}, ThreadEvent::ThoughtDelta{"Let me"}, ThreadEvent::MessageDelta{"Hello"},
          ThreadEvent::MessageDelta{" w\u00f6rld"}, ThreadEvent::TurnCompleted{StopReason::EndTurn, {10, 2}},
          ThreadEvent::Exited{0, ""}}},
        {"tool calls with updates and diffs",
         Json::array(
             {out({{"type", "assistant"},
                   {"message",
                    {{"content",
                      Json::array(
                          {{{"type", "tool_use"},
                            {"id", "e1"},
                            {"name", "Edit"},
                            {"input", {{"file_path", "/w/a.txt"}, {"old_string", "old"}, {"new_string", "new"}}}},
                           {{"type", "tool_use"},
                            {"id", "b1"},
                            {"name", "Bash"},
                            {"input", {{"command", "make"}, {"description", "Build  it"}}}}})}}}}),
              out({{"type", "user"},
                   {"message",
                    {{"content", Json::array({{{"type", "tool_result"}, {"tool_use_id", "e1"}, {"content", "ok\n"}},
                                              {{"type", "tool_result"},
                                               {"tool_use_id", "b1"},
                                               {"is_error", true},
                                               {"content", Json::array({{{"type", "text"}, {"text", "error 1"}},
                                                                        {{"type", "text"}, {"text", "stop"}}})}}})}}}}),
              {{"exit", 0}}}),
         {ThreadEvent::ToolCallStarted{edit}, ThreadEvent::ToolCallStarted{bash},
          ThreadEvent::ToolCallUpdated{edit_done}, ThreadEvent::ToolCallUpdated{bash_failed},
          ThreadEvent::Exited{0, ""}}},
        {"garbage is skipped and a bad byte does not end the chat",
         Json::array(
             {{{"out", "this is not json"}},
              {{"out", "[1,2,3]"}},
              {{"out", ""}},
              {{"out_hex",
                "7b2274797065223a2273747265616d5f6576656e74222c226576656e74223a7b2264656c7461223a7b2274797065223a"
                "22746578745f64656c7461222c2274657874223a2261ff62227d7d7d0a"}},
              {{"out_hex", "ff fe 0a"}},
              out({{"type", "stream_event"}, {"event", {{"delta", {{"type", "text_delta"}, {"text", "still here"}}}}}}),
              {{"out",
                "{\"type\":\"stream_event\",\"event\":{\"delta\":{\"type\":\"text_delta\",\"text\":\"no newline\"}}}"}},
              {{"exit", 0}}}),
         {ThreadEvent::MessageDelta{"a\xEF\xBF\xBD"
                                    "b"},
          ThreadEvent::MessageDelta{"still here"}, ThreadEvent::MessageDelta{"no newline"},
          ThreadEvent::Exited{0, ""}}},
        {"an engine that exits mid-turn reports its code and standard-error tail",
         Json::array(
             {out({{"type", "stream_event"}, {"event", {{"delta", {{"type", "text_delta"}, {"text", "Work"}}}}}}),
              {{"err", "rate limited"}},
              {{"err", "Authorization: Bearer sk-live"}},
              {{"exit", 3}}}),
         {ThreadEvent::MessageDelta{"Work"}, ThreadEvent::Exited{3, "rate limited\n[redacted sensitive diagnostic]"}}},
        {"an engine killed by a signal exits with -1",
         Json::array({out({{"type", "system"}, {"subtype", "init"}}), {{"signal", 9}}}),
         {ThreadEvent::Started{}, ThreadEvent::Exited{-1, ""}}},
    };
    for (const auto& c : cases) {
        Running engine(c.steps);
        EXPECT_EQ(engine.events_until_exit(), c.events) << c.name;
    }
}

TEST(ClaudeAdapter, StandardErrorLinesBecomeWarnings) {
    // One line for each treatment: the terminal escape is stripped and the text kept, the
    // 5000-character line is replaced by a note on its size, and the line that mentions a password
    // is replaced entirely.
    Running engine(Json::array({{{"err", "first \x1b[1mbold"}},
                                {{"err", std::string(5000, 'x')}},
                                {{"err", "my password is x"}},
                                {{"exit", 1}}}));
    // The diagnostics are compared as a complete list, so the test waits until the engine has
    // ended before it reads them.
    EXPECT_TRUE(engine.log->wait_for_exit(kThread));
    // Each diagnostic names the engine and the thread, which tells apart the output of several
    // engines.
    const std::string prefix = std::string("[claude ") + kThread + "] ";
    EXPECT_EQ(engine.log->diagnostics(),
              (std::vector<std::string>{prefix + "first bold", prefix + "[oversized diagnostic omitted]",
                                        prefix + "[redacted sensitive diagnostic]"}));
    for (const auto& event : engine.log->events())
        if (auto diagnostic = event.get_if<CoreEvent::Diagnostic>()) EXPECT_EQ(diagnostic->level, DiagLevel::Warn);
}

TEST(ClaudeAdapter, AnswersApprovalsAllowAndDeny) {
    auto request = [](const std::string& id, const Json& body) {
        return out({{"type", "control_request"}, {"request_id", id}, {"request", body}});
    };
    // Each await holds the next request back until the previous one is answered, which fixes the
    // order of the replies: handshake, r1, r2, h1. Only r1 and r2 need a decision from the test;
    // the adapter answers h1 by itself.
    Running engine(
        Json::array({await_lines(1),
                     request("r1", {{"subtype", "can_use_tool"},
                                    {"tool_name", "Bash"},
                                    {"input", {{"command", "rm -rf build"}}},
                                    {"permission_suggestions",
                                     Json::array({{{"type", "addRules"}, {"rules", Json::array({"Bash(rm:*)"})}}})},
                                    {"description", "Cleans the build"}}),
                     await_lines(2),
                     request("r2", {{"subtype", "can_use_tool"},
                                    {"tool_name", "Write"},
                                    {"input", {{"file_path", "/w/x"}, {"content", "c"}}},
                                    {"tool_use_id", "tu-2"}}),
                     await_lines(3),
                     request("h1", {{"subtype", "hook_callback"}}),
                     await_lines(4),
                     {{"exit", 0}}}));
    // Blocks until the request with this id has been reported. An id the adapter does not know is
    // an error in decide, so deciding before the request has arrived would fail.
    auto approval = [&](const std::string& id) {
        return engine.log->wait_for_thread_event(kThread, [&](const ThreadEvent& event) {
            auto requested = event.get_if<ThreadEvent::ApprovalRequested>();
            return requested && requested->request.id == id;
        });
    };
    ASSERT_TRUE(approval("r1"));
    // Allowing for the session sends the engine's own permission_suggestions back as
    // updatedPermissions, next to the unchanged input.
    engine.adapter->decide("r1", ApprovalDecision::AllowForSession);
    ASSERT_TRUE(approval("r2"));
    engine.adapter->decide("r2", ApprovalDecision::Deny);
    // A decision uses the approval up, so a second one for the same id finds nothing, even though
    // the engine is still running.
    EXPECT_EQ(error_text([&] { engine.adapter->decide("r2", ApprovalDecision::AllowOnce); }), "not found: approval r2");

    // The hook callback gets an error reply rather than silence, and the script needs that fourth
    // line before it goes on to exit. The r1 literal uses the delimiter x because its text
    // contains a parenthesis followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(
        engine.folder.wait_for_received(4),
        (std::vector<std::string>{
            kHandshake,
            R"({"response":{"request_id":"r1","response":{"behavior":"allow","updatedInput":{"command":"rm -rf build"},)"
            R"x("updatedPermissions":[{"rules":["Bash(rm:*)"],"type":"addRules"}]},"subtype":"success"},"type":"control_response"})x",
            R"({"response":{"request_id":"r2","response":{"behavior":"deny","message":"Denied by user in Ormiva"},)"
            R"("subtype":"success"},"type":"control_response"})",
            R"({"response":{"error":"unsupported by Ormiva host","request_id":"h1","subtype":"error"},"type":"control_response"})"}));

    // The first request has no tool_use_id, so its tool call takes the request id "r1"; the second
    // brings its own, "tu-2".
    ToolCall rm = tool("r1", ToolCallKind::Execute, "rm -rf build", ToolCallStatus::Pending);
    rm.command = "rm -rf build";
    ToolCall write = tool("tu-2", ToolCallKind::Edit, "/w/x", ToolCallStatus::Pending);
    // A Write request carries only the new content, so the old side of the diff is nullopt, not an
    // empty string.
    write.diffs = {{"/w/x", std::nullopt, "c"}};
    EXPECT_EQ(engine.events_until_exit(),
              (std::vector<ThreadEvent>{ThreadEvent::ApprovalRequested{{"r1", kThread, rm, "Cleans the build"}},
                                        ThreadEvent::ApprovalRequested{{"r2", kThread, write, std::nullopt}},
                                        ThreadEvent::Exited{0, ""}}));
}

// An engine's lines nested past the bound, as deep as measured (120,000 levels): its permission
// request is refused, so it goes on and its turn ends as it says; a turn whose end came nested that
// deep ends as failed. Each skipped line is said in the chat.
TEST(ClaudeAdapter, LinesNestedTooDeeplyAreSaidAndAnswered) {
    // The brackets balance, so the lines built from this are valid JSON of about 240,000 bytes,
    // and depth is the only reason to refuse them.
    const std::string deep = std::string(120000, '[') + std::string(120000, ']');
    // The second await is met only by the refusal of r1, which the adapter sends with no call to
    // decide. Without that reply the script would not get as far as "goes on".
    Running engine(Json::array(
        {await_lines(1),
         {{"out", R"({"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool",)"
                  R"("tool_name":"Bash","input":{"command":"rm x","x":)" +
                      deep + "}}}"}},
         await_lines(2),
         out({{"type", "stream_event"}, {"event", {{"delta", {{"type", "text_delta"}, {"text", "goes on"}}}}}}),
         out({{"type", "result"}, {"subtype", "success"}, {"usage", {{"input_tokens", 1}, {"output_tokens", 2}}}}),
         {{"out",
           R"({"type":"result","subtype":"success","usage":{"input_tokens":3,"output_tokens":4},"x":)" + deep + "}"}},
         {{"exit", 0}}}));
    const ThreadEvent skipped =
        ThreadEvent::Error{"The engine sent a line nested deeper than 64 levels; it was skipped"};
    // The too-deep permission request leaves an Error and no ApprovalRequested. The second result
    // line says "success" but is reported as StopReason::Error; its usage {3, 4} is still picked
    // up from the skipped line.
    EXPECT_EQ(
        engine.events_until_exit(),
        (std::vector<ThreadEvent>{skipped, ThreadEvent::MessageDelta{"goes on"},
                                  ThreadEvent::TurnCompleted{StopReason::EndTurn, {1, 2}}, skipped,
                                  ThreadEvent::TurnCompleted{StopReason::Error, {3, 4}}, ThreadEvent::Exited{0, ""}}));
    // The refusal has to name r1, so the request id is recovered from a line that is otherwise
    // skipped.
    EXPECT_EQ(engine.folder.wait_for_received(2),
              (std::vector<std::string>{
                  kHandshake,
                  R"({"response":{"request_id":"r1","response":{"behavior":"deny","message":"Ormiva refused this )"
                  R"(request: it nests deeper than 64 levels"},"subtype":"success"},"type":"control_response"})"}));
}

TEST(ClaudeAdapter, PromptsInterruptsAndModeChangesAreWrittenAtOnce) {
    Running engine(Json::array());
    // The last argument asks for the prompt to be echoed as a UserMessage. Attachments are added
    // to the text, one "@path" on a line of its own, for images and other files alike.
    engine.adapter->prompt("Fix it", {"/w/a.png", "notes.md"}, true);
    engine.adapter->prompt("Fix it", {}, false);
    engine.adapter->interrupt();
    engine.adapter->set_approval_mode(ApprovalMode::AcceptEdits);
    engine.adapter->set_approval_mode(ApprovalMode::FullAccess);
    // The refusal happens before anything is written, which is why set_model adds no line to the
    // six expected below.
    EXPECT_EQ(error_text([&] { engine.adapter->set_model("opus"); }),
              "invalid: This engine does not advertise live model selection");

    // Six lines: the handshake, two prompts, the interrupt and two mode changes. The list from
    // wait_for_received shows generated ids as "<uuid>", so that lines with random ids can be
    // compared exactly.
    EXPECT_EQ(
        engine.folder.wait_for_received(6),
        (std::vector<std::string>{
            kHandshake,
            R"({"message":{"content":[{"text":"Fix it\n@/w/a.png\n@notes.md","type":"text"}],"role":"user"},"type":"user"})",
            R"({"message":{"content":[{"text":"Fix it","type":"text"}],"role":"user"},"type":"user"})",
            R"({"request":{"subtype":"interrupt"},"request_id":"<uuid>","type":"control_request"})",
            R"({"request":{"mode":"acceptEdits","subtype":"set_permission_mode"},"request_id":"<uuid>","type":"control_request"})",
            R"({"request":{"mode":"bypassPermissions","subtype":"set_permission_mode"},"request_id":"<uuid>","type":"control_request"})"}));
    // Each control request has an id of its own.
    auto raw = engine.folder.received();
    // Uses the raw lines, where the ids are still real. From "request_id" to the end, the
    // interrupt and the first mode change can differ only in that id.
    EXPECT_NE(raw[3].substr(raw[3].find("request_id")), raw[4].substr(raw[4].find("request_id")));
    // Only the echoed prompt is reported.
    EXPECT_EQ(engine.log->thread_events(kThread),
              std::vector<ThreadEvent>{ThreadEvent::UserMessage{"Fix it\n@/w/a.png\n@notes.md"}});
}

TEST(ClaudeAdapter, CloseEndsInputAndLetsAnEngineExitByItself) {
    Running engine(Json::array());
    engine.folder.wait_for_received(1);
    auto started = std::chrono::steady_clock::now();
    // With no steps the engine ends after its input does, but not at once. The lower bound of 1500
    // ms together with exit code 0 shows that close waited for it instead of killing it.
    engine.adapter->close();
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    // The prompt is refused, yet its echo was requested and still reaches the log, so UserMessage
    // "late" is among the events expected below.
    EXPECT_EQ(error_text([&] { engine.adapter->prompt("late", {}, true); }), "invalid: thread closed");
    EXPECT_EQ(error_text([&] { engine.adapter->interrupt(); }), "invalid: thread closed");
    // The exit watcher reports the exit on its own thread, before or after the late echo.
    const std::vector<ThreadEvent> expected{ThreadEvent::UserMessage{"late"}, ThreadEvent::Exited{0, ""}};
    const auto events = engine.events_until_exit();
    // Accepts either order. This overload also compares the lengths, so an additional event fails.
    EXPECT_TRUE(std::is_permutation(events.begin(), events.end(), expected.begin(), expected.end()))
        << ::testing::PrintToString(events);
    // Neither the late prompt nor the interrupt got through to the engine.
    EXPECT_EQ(engine.folder.received(), std::vector<std::string>{kHandshake});
}

TEST(ClaudeAdapter, CloseKillsTheWholeProcessGroup) {
    // Orphans come to this process, so the test can tell how the grandchild ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Case {
        const char* name;
        Json steps;
        std::int32_t exit_code;
    };
    // The exit code tells the two endings apart: 0 for an engine that left by itself when its
    // input closed, -1 for one that was still sleeping and had to be killed. The helper has to die
    // in both cases.
    const Case cases[] = {
        {"engine ends at end of input, its helper lingers", Json::array({{{"grandchild", "helper.pid"}}}), 0},
        {"engine ignores the end of its input", Json::array({{{"grandchild", "helper.pid"}}, {{"sleep", 600}}}), -1},
    };
    for (const auto& c : cases) {
        Running engine(c.steps);
        auto pid_file = engine.folder / "helper.pid";
        auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
        // The engine writes the pid file at a time of its own, so this polls until there is
        // content or the patience runs out. stoi throws on an empty string, so a helper that never
        // started fails the test right there.
        while (testing::read_file(pid_file).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pid_t helper = std::stoi(testing::read_file(pid_file));
        engine.folder.wait_for_received(1);
        engine.adapter->close();
        auto events = engine.events_until_exit();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), (ThreadEvent{ThreadEvent::Exited{c.exit_code, ""}})) << c.name;

        int status = 0;
        // Blocks until the helper has ended and reaps it, which also clears the way for the check
        // that no child remains.
        ASSERT_EQ(::waitpid(helper, &status, 0), helper) << c.name;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.name;
        // Nothing else is left: neither a child nor a zombie of this process.
        EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << c.name;
        EXPECT_EQ(errno, ECHILD) << c.name;
    }
}

TEST(ClaudeAdapter, ReleasingTheAdapterKillsTheEngine) {
    auto log = std::make_shared<EventLog>();
    // The engine would sleep for ten minutes, so an exit within the wait can only come from the
    // adapter being released.
    EngineFixtureFolder folder(Json::array({{{"sleep", 600}}}));
    ThreadConfig config;
    config.cwd = folder.cwd();
    auto adapter =
        ClaudeStreamJsonAdapter::spawn(kThread, config, testing::kClaudeFixture, testing::engine_path(), log);
    folder.arguments();
    // There is no close first: dropping the last reference must end the engine too. The test keeps
    // its own pointer to the log, so the exit can still be read once the adapter is gone.
    adapter.reset();
    ASSERT_TRUE(log->wait_for_exit(kThread));
    EXPECT_EQ(log->thread_events(kThread), (std::vector<ThreadEvent>{ThreadEvent::Exited{-1, ""}}));
}

TEST(ClaudeAdapter, AMissingEngineFailsToSpawn) {
    auto log = std::make_shared<EventLog>();
    testing::TempDir folder;
    ThreadConfig config;
    config.cwd = folder.path().string();
    EXPECT_EQ(error_text([&] {
                  ClaudeStreamJsonAdapter::spawn(kThread, config, (folder / "claude").string(), testing::engine_path(),
                                                 log);
              }),
              "io: spawn claude: No such file or directory");
    // Here the program exists and the working folder does not. The error reads the same as for a
    // missing program, so its text alone does not tell which of the two was absent.
    config.cwd = (folder / "gone").string();
    EXPECT_EQ(error_text([&] {
                  ClaudeStreamJsonAdapter::spawn(kThread, config, testing::kClaudeFixture, testing::engine_path(), log);
              }),
              "io: spawn claude: No such file or directory");
    // A failed spawn is reported by the exception alone; no Exited event follows, since no engine
    // ever ran.
    EXPECT_TRUE(log->events().empty());
}

TEST(ClaudeAdapter, RecordsTheWireWhenAsked) {
    testing::TempDir records;
    testing::ScopedEnvironment environment;
    // Set before the engine is created, because the spawn itself is the first thing to be
    // recorded.
    environment.set("QV_RECORD_DIR", records.path().string());
    // The recording writes the home folder as "~"; a home of the test's own keeps what it expects
    // the same wherever the tree was cloned, inside the real home or not.
    const std::filesystem::path fixtures(testing::kClaudeFixture);
    environment.set("HOME", fixtures.parent_path().parent_path().string());
    {
        // The inner block releases the engine before the recording is read. The script waits for
        // the handshake and the prompt, so both are recorded ahead of the line the engine sends.
        Running engine(
            Json::array({await_lines(2),
                         out({{"type", "system"}, {"subtype", "init"}, {"session_id", "s"}, {"apiKey", "k"}}),
                         {{"exit", 4}}}));
        engine.adapter->prompt("token=abc", {}, false);
        engine.events_until_exit();
    }
    std::vector<Json> lines;
    std::istringstream in(testing::read_file(records / (std::string("claude-") + kThread + ".jsonl")));
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    // Five records in order: the spawn, the handshake and the prompt going out, one line coming
    // in, and the exit.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0]["event"], "spawn");
    // HOME is two levels above the fixture, so its recorded path shrinks to "~/", the name of its
    // folder and its file name.
    EXPECT_EQ(lines[0]["argv"][0], "~/" + (fixtures.parent_path().filename() / fixtures.filename()).string());
    EXPECT_EQ(lines[1]["dir"], "out");
    EXPECT_EQ(lines[1]["line"], kHandshake);
    // Secrets are masked inside free text as well: the prompt "token=abc" keeps its key and loses
    // its value. The exchange itself is not held up by this, as the engine goes on to send its
    // line.
    EXPECT_EQ(lines[2]["line"],
              R"({"message":{"content":[{"text":"token=[REDACTED]","type":"text"}],"role":"user"},"type":"user"})");
    EXPECT_EQ(lines[3]["dir"], "in");
    // Here the key name decides: the value of "apiKey" is masked while the session id stays
    // readable.
    EXPECT_EQ(lines[3]["line"], R"({"apiKey":"[REDACTED]","session_id":"s","subtype":"init","type":"system"})");
    EXPECT_EQ(lines[4], (Json{{"code", 4}, {"event", "exit"}}));
}

}  // namespace
}  // namespace kelvaran
