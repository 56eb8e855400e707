/*
 * Feeds the decoder lines as the engine would write them and checks the thread events, the replies
 * owed to the engine and the state kept between lines. That state is a map of pending approvals
 * and a session id, both held through shared pointers, so a test can read or change what the
 * decoder works on. The later tests cover the opposite direction: the JSON messages sent to the
 * engine, the arguments it is launched with and its MCP configuration. Expected JSON is compared
 * as exact text, which works because object keys are written in sorted order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/claude_stream_json.hpp"
#include "error/core_error.hpp"

namespace kelvaran {
namespace {

using Json = nlohmann::json;
using claude::StreamDecoder;

// A decoder together with the state it shares. The member order matters: members are initialised
// in the order they are declared, so both pointers must exist before the decoder is built from
// them.
struct Decoding {
    std::shared_ptr<claude::PendingApprovals> approvals = std::make_shared<claude::PendingApprovals>();
    std::shared_ptr<claude::SessionId> session = std::make_shared<claude::SessionId>();
    StreamDecoder decoder{"T", approvals, session};

    // Runs the lines in order through the same decoder and joins their events, so state from one
    // line affects the next. Replies are dropped here; a test that checks them calls
    // decoder.decode itself.
    std::vector<ThreadEvent> events(const std::vector<std::string>& lines) {
        std::vector<ThreadEvent> all;
        for (const auto& line : lines) {
            auto out = decoder.decode(line);
            all.insert(all.end(), out.events.begin(), out.events.end());
        }
        return all;
    }
};

// The status comes before the detail here, unlike in ToolCall, so that everything after it can be
// left out by the many expectations that need only the first four values.
ToolCall call(std::string id, ToolCallKind kind, std::string title, ToolCallStatus status,
              std::optional<std::string> detail = std::nullopt, std::vector<FileDiff> diffs = {},
              std::optional<std::string> command = std::nullopt, std::optional<std::string> output = std::nullopt) {
    return ToolCall{
        std::move(id),    kind, std::move(title), std::move(detail), status, std::move(diffs), std::move(command),
        std::move(output)};
}

// Json::array fixes the content as a list. Bare braces are read by their contents in
// nlohmann::json, and a list of pairs that each begin with a string becomes an object. The default
// id tu1 is the one the expected calls carry.
std::string tool_use(const std::string& name, const Json& input, const std::string& id = "tu1") {
    return Json{
        {"type", "assistant"},
        {"message", {{"content", Json::array({{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}}})}}}}
        .dump();
}

// One conversation: all lines go to a single decoder, and events is everything they produce
// together, in order. A line that yields nothing can only be seen by the absence of its event.
struct StreamCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<ThreadEvent> events;
};

// Covers the ordinary message types. Text reaches the chat through stream deltas alone, so the
// assistant message that repeats it in full adds no event; without that rule each answer would
// appear twice.
TEST(ClaudeDecoder, MapsEngineMessagesToThreadEvents) {
    // A negative or fractional token count gives the same usage as no count. A flagged failure
    // yields an Error event before TurnCompleted, taking its text from result first and otherwise
    // from the non-empty strings in errors: "first", "", 7, "second" becomes two lines. Turn and
    // budget limits keep MaxTokens and show no Error even when flagged, and an aborted
    // terminal_reason gives Cancelled, also without an Error. In tool results, text parts are
    // joined by a newline, the image is passed over, and blank content leaves the output unset.
    const StreamCase cases[] = {
        {"text and thinking deltas; the assistant text block is not repeated",
         {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"hmm"}}})",
          R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"Hel"}}})",
          R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":""}}})",
          R"({"type":"stream_event","event":{"delta":{"type":"input_json_delta","partial_json":"{"}}})",
          R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hel"}]}})"},
         {ThreadEvent::ThoughtDelta{"hmm"}, ThreadEvent::MessageDelta{"Hel"}, ThreadEvent::MessageDelta{""}}},
        {"two tool uses in block order, text ignored",
         {R"({"type":"assistant","message":{"content":[{"type":"text","text":"x"},)"
          R"({"type":"tool_use","id":"a","name":"Read","input":{"file_path":"/f"}},)"
          R"({"type":"tool_use","id":"b","name":"Frobnicate"}]}})"},
         {ThreadEvent::ToolCallStarted{call("a", ToolCallKind::Read, "/f", ToolCallStatus::InProgress)},
          ThreadEvent::ToolCallStarted{call("b", ToolCallKind::Other, "Frobnicate", ToolCallStatus::InProgress)}}},
        {"tool results: failed with joined text, completed with blank content",
         {R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"a","is_error":true,)"
          R"("content":[{"type":"text","text":"one"},{"type":"image"},{"type":"text","text":"two"}]},)"
          R"({"type":"tool_result","tool_use_id":"b","content":"  \n"},{"type":"text","text":"no"}]}})"},
         {ThreadEvent::ToolCallUpdated{
              call("a", ToolCallKind::Other, "", ToolCallStatus::Failed, {}, {}, {}, "one\ntwo")},
          ThreadEvent::ToolCallUpdated{call("b", ToolCallKind::Other, "", ToolCallStatus::Completed)}}},
        {"results: stop reasons and usage",
         {R"({"type":"result","subtype":"success","usage":{"input_tokens":12,"output_tokens":34,"cache_read_input_tokens":9}})",
          R"({"type":"result","subtype":"error_max_turns"})",
          R"({"type":"result","subtype":"error_max_budget_usd","usage":{"input_tokens":-1,"output_tokens":2.5}})",
          R"({"type":"result","subtype":"error_during_execution"})", R"({"type":"result"})"},
         {ThreadEvent::TurnCompleted{StopReason::EndTurn, {12, 34}},
          ThreadEvent::TurnCompleted{StopReason::MaxTokens, {}}, ThreadEvent::TurnCompleted{StopReason::MaxTokens, {}},
          ThreadEvent::TurnCompleted{StopReason::Error, {}}, ThreadEvent::TurnCompleted{StopReason::Error, {}}}},
        {"a result flagged as an error fails the turn with its text, whatever its subtype",
         {R"({"type":"assistant","message":{"id":"m1","model":"<synthetic>","role":"assistant","type":"message",)"
          R"("content":[{"type":"text","text":"Not logged in · Please run /login"}]},"session_id":"s1"})",
          R"({"type":"result","subtype":"success","is_error":true,"duration_ms":41,"num_turns":1,)"
          R"("result":"Not logged in · Please run /login","session_id":"s1","total_cost_usd":0,)"
          R"("usage":{"input_tokens":0,"output_tokens":0}})",
          R"({"type":"result","subtype":"success","is_error":false,"result":"fine"})"},
         {ThreadEvent::Error{"Not logged in · Please run /login"}, ThreadEvent::TurnCompleted{StopReason::Error, {}},
          ThreadEvent::TurnCompleted{StopReason::EndTurn, {}}}},
        {"the limits flagged as errors keep their own reason and show no failure",
         {R"({"type":"result","subtype":"error_max_turns","is_error":true,"result":""})",
          R"({"type":"result","subtype":"error_max_budget_usd","is_error":true,"result":"Budget reached"})"},
         {ThreadEvent::TurnCompleted{StopReason::MaxTokens, {}},
          ThreadEvent::TurnCompleted{StopReason::MaxTokens, {}}}},
        {"a failure without result text shows its errors, a line each",
         {R"({"type":"result","subtype":"error_during_execution","is_error":true,"errors":["first","",7,"second"]})",
          R"({"type":"result","subtype":"error_during_execution","is_error":true,"result":"said","errors":["not shown"]})",
          R"({"type":"result","subtype":"error_during_execution","is_error":true,"errors":"not a list"})"},
         {ThreadEvent::Error{"first\nsecond"}, ThreadEvent::TurnCompleted{StopReason::Error, {}},
          ThreadEvent::Error{"said"}, ThreadEvent::TurnCompleted{StopReason::Error, {}},
          ThreadEvent::TurnCompleted{StopReason::Error, {}}}},
        {"a turn the user stopped is cancelled, while streaming or while a tool ran; other failures are not",
         {R"({"type":"result","subtype":"error_during_execution","is_error":true,"num_turns":1,)"
          R"("terminal_reason":"aborted_streaming","usage":{"input_tokens":3,"output_tokens":5}})",
          R"({"type":"result","subtype":"error_during_execution","is_error":true,"terminal_reason":"aborted_tools",)"
          R"("errors":["Request was aborted"]})",
          R"({"type":"result","subtype":"error_during_execution","is_error":true,"terminal_reason":"tool_error"})"},
         {ThreadEvent::TurnCompleted{StopReason::Cancelled, {3, 5}},
          ThreadEvent::TurnCompleted{StopReason::Cancelled, {}}, ThreadEvent::TurnCompleted{StopReason::Error, {}}}},
        {"one Started for two init messages",
         {R"({"type":"system","subtype":"init","session_id":"s1"})", R"({"type":"system","subtype":"hook"})",
          R"({"type":"system","subtype":"init","session_id":"s2"})"},
         {ThreadEvent::Started{}}},
        {"what is dropped",
         {"not json", "[1,2]", "\"text\"", R"({"type":7})", R"({"no":"type"})",
          R"({"type":"control_response","response":{}})", R"({"type":"assistant","message":{"content":[]}})",
          R"({"type":"user","message":{"content":"plain"}})",
          R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":5}}})"},
         {}},
    };
    for (const auto& c : cases) {
        // The decoder must be new for each case, since it remembers that Started was already sent
        // and would hold it back in a later case.
        Decoding decoding;
        EXPECT_EQ(decoding.events(c.lines), c.events) << c.name;
    }
}

// An init message without a session_id leaves the known value alone, so a resumed id survives it;
// one that carries an id overwrites the value each time. This is independent of the Started event,
// which only the first init produces.
TEST(ClaudeDecoder, InitMessagesRefreshTheSessionId) {
    Decoding decoding;
    decoding.session->value = "resumed";
    decoding.events({R"({"type":"system","subtype":"init"})"});
    EXPECT_EQ(decoding.session->value, "resumed");
    decoding.events({R"({"type":"system","subtype":"init","session_id":"s1"})",
                     R"({"type":"system","subtype":"init","session_id":"s2"})"});
    EXPECT_EQ(decoding.session->value, "s2");
}

// Checks how a tool's name and input become the kind, title, detail, diffs and command shown for
// the call. Inputs of the wrong shape are included because a missing or mistyped member must fall
// back and not fail the line.
TEST(ClaudeDecoder, ToolCallsFollowTheToolName) {
    struct Case {
        std::string name;
        Json input;
        ToolCall expected;
    };
    // One character more than the preview keeps, so the expected diff is the first 200000
    // characters followed by the truncation note.
    const std::string big(200001, 'n');
    const Case cases[] = {
        {"Bash",
         {{"command", "ls -la"}, {"description", "List  files"}},
         call("tu1", ToolCallKind::Execute, "ls -la", ToolCallStatus::InProgress, "List files", {}, "ls -la")},
        {"Bash", {{"command", 5}}, call("tu1", ToolCallKind::Execute, "Bash", ToolCallStatus::InProgress)},
        {"Edit",
         {{"file_path", "/a.c"}, {"old_string", "x"}, {"new_string", "y"}},
         call("tu1", ToolCallKind::Edit, "/a.c", ToolCallStatus::InProgress, {}, {{"/a.c", "x", "y"}})},
        {"Edit",
         {{"new_string", big}},
         call("tu1", ToolCallKind::Edit, "Edit", ToolCallStatus::InProgress, {},
              {{"", std::nullopt, big.substr(0, 200000) + "\n[Diff preview truncated after 200000 characters]"}})},
        {"Write",
         {{"file_path", "/n.txt"}, {"content", "hi"}},
         call("tu1", ToolCallKind::Edit, "/n.txt", ToolCallStatus::InProgress, {}, {{"/n.txt", std::nullopt, "hi"}})},
        {"Write", Json::array(),
         call("tu1", ToolCallKind::Edit, "Write", ToolCallStatus::InProgress, {}, {{"", std::nullopt, ""}})},
        {"MultiEdit",
         {{"edits", Json::array({{{"old_string", "a"}, {"new_string", "b"}}, {{"new_string", 1}}})}},
         call("tu1", ToolCallKind::Edit, "", ToolCallStatus::InProgress, {}, {{"", "a", "b"}, {"", std::nullopt, ""}})},
        {"MultiEdit",
         {{"file_path", "/m"}, {"edits", "no"}},
         call("tu1", ToolCallKind::Edit, "/m", ToolCallStatus::InProgress)},
        {"NotebookEdit",
         {{"notebook_path", "/n.ipynb"}},
         call("tu1", ToolCallKind::Edit, "/n.ipynb", ToolCallStatus::InProgress)},
        {"Grep",
         {{"pattern", "TODO"}, {"path", "/src/core/"}},
         call("tu1", ToolCallKind::Search, "TODO", ToolCallStatus::InProgress, "TODO in core")},
        {"Grep", {{"pattern", "TODO"}}, call("tu1", ToolCallKind::Search, "TODO", ToolCallStatus::InProgress, "TODO")},
        {"Grep", {{"path", "/src"}}, call("tu1", ToolCallKind::Search, "/src", ToolCallStatus::InProgress)},
        {"Glob",
         {{"pattern", "*.c"}, {"path", "/a/.."}},
         call("tu1", ToolCallKind::Search, "*.c", ToolCallStatus::InProgress, "*.c")},
        {"Glob",
         {{"pattern", "*.c"}, {"path", "."}},
         call("tu1", ToolCallKind::Search, "*.c", ToolCallStatus::InProgress, "*.c")},
        {"LS", {{"path", "/tmp"}}, call("tu1", ToolCallKind::Search, "/tmp", ToolCallStatus::InProgress)},
        {"LS", Json(nullptr), call("tu1", ToolCallKind::Search, "LS", ToolCallStatus::InProgress)},
        {"WebFetch",
         {{"url", "https://example.org/a/b?q=1#frag"}},
         call("tu1", ToolCallKind::Fetch, "https://example.org/a/b?q=1#frag", ToolCallStatus::InProgress,
              "example.org/a/b")},
        {"WebSearch",
         {{"query", "c++  ranges"}},
         call("tu1", ToolCallKind::Fetch, "WebSearch", ToolCallStatus::InProgress, "c++ ranges")},
        {"TodoWrite",
         {{"todos", Json::array({{{"content", "x"}}})}},
         call("tu1", ToolCallKind::Other, "TodoWrite", ToolCallStatus::InProgress, "1 items")},
        {"Task",
         {{"prompt", "Find the bug"}},
         call("tu1", ToolCallKind::Other, "Task", ToolCallStatus::InProgress, "Find the bug")},
        {"Agent",
         {{"description", "d"}, {"prompt", "p"}},
         call("tu1", ToolCallKind::Other, "Agent", ToolCallStatus::InProgress, "d")},
        {"Skill", {{"skill", "pdf"}}, call("tu1", ToolCallKind::Other, "Skill", ToolCallStatus::InProgress, "pdf")},
        {"ToolSearch",
         {{"query", "q"}},
         call("tu1", ToolCallKind::Other, "ToolSearch", ToolCallStatus::InProgress, "q")},
        {"mcp__ormiva__post",
         {{"zeta", "last"}, {"text", "hello"}},
         call("tu1", ToolCallKind::Other, "mcp__ormiva__post", ToolCallStatus::InProgress, "hello")},
        {"read", {{"file_path", "/f"}}, call("tu1", ToolCallKind::Other, "read", ToolCallStatus::InProgress)},
    };
    for (const auto& c : cases) {
        Decoding decoding;
        // Comparing the whole vector also proves that the line gave exactly one event. The input
        // is cut to 80 characters in the failure message because one case holds over 200000.
        EXPECT_EQ(decoding.events({tool_use(c.name, c.input)}),
                  std::vector<ThreadEvent>{ThreadEvent::ToolCallStarted{c.expected}})
            << c.name << " " << c.input.dump().substr(0, 80);
    }
}

// Arrays nested `depth` deep.
std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The stream delta tests expect this same sentence, so a change to the wording or the limit has to
// be made in both places.
const ThreadEvent kSkipped = ThreadEvent::Error{"The engine sent a line nested deeper than 64 levels; it was skipped"};

// A line nested deeper than the limit is never copied (copying its tool input would recurse once
// per level, and the 120,000 levels measured would overflow the reading thread's stack), yet it is
// said in the chat; what it ended ends as failed and what it asked for is refused, so neither the
// chat nor the engine waits for ever. A depth-bounded reading still finds the type and id.
TEST(ClaudeDecoder, LinesNestedTooDeeplyAreSaidAndAnswered) {
    struct Case {
        const char* name;
        std::string line;
        std::vector<ThreadEvent> events;
        std::vector<std::string> replies;
    };
    // The line, its message, the content, the tool use and its input are five levels.
    const auto tool_use_nested = [](std::size_t depth) {
        // The depth must be at least 6. At 5 the member would have no value, and below that the
        // unsigned subtraction wraps round to a huge count. For 64 it asks for 59 arrays inside
        // the five outer levels.
        return R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"tu1","name":"Bash","input":{"a":)" +
               arrays(depth - 5) + "}}]}}";
    };
    // The title is the tool name because the nested input has no command member.
    ToolCall bash = call("tu1", ToolCallKind::Execute, "Bash", ToolCallStatus::InProgress);
    // A permission request is answered with a deny and any other control request with an error,
    // each echoing its request_id. If the id itself is nested it cannot be read, so no reply is
    // expected. The turn's end keeps its counts, 3 and 4, but ends as Error although its subtype
    // says success. Brackets inside a string are not nesting: the escaped quote and escaped
    // backslash before them must not be taken for the string's end. Depth is reported even where
    // the line is not valid JSON.
    const Case cases[] = {
        {"a tool use at the limit", tool_use_nested(64), {ThreadEvent::ToolCallStarted{bash}}, {}},
        {"a tool use one level past it", tool_use_nested(65), {kSkipped}, {}},
        {"a tool use 120,000 deep", tool_use_nested(120000), {kSkipped}, {}},
        {"a delta",
         R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"a"},"x":)" + arrays(120000) + "}}",
         {kSkipped},
         {}},
        {"a permission request",
         R"({"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","tool_name":"Bash",)"
         R"("input":{"command":"rm x","x":)" +
             arrays(120000) + "}}}",
         {kSkipped},
         {R"({"response":{"request_id":"r1","response":{"behavior":"deny","message":)"
          R"("Ormiva refused this request: it nests deeper than 64 levels"},"subtype":"success"},"type":"control_response"})"}},
        {"another control request",
         R"({"type":"control_request","request_id":"h1","request":{"subtype":"hook_callback","input":)" +
             arrays(120000) + "}}",
         {kSkipped},
         {R"({"response":{"error":"unsupported by Ormiva host","request_id":"h1","subtype":"error"},"type":"control_response"})"}},
        {"a request whose id is nested",
         R"({"type":"control_request","request_id":)" + arrays(120000) + "}",
         {kSkipped},
         {}},
        {"the turn's end",
         R"({"type":"result","subtype":"success","usage":{"input_tokens":3,"output_tokens":4},"x":)" + arrays(120000) +
             "}",
         {kSkipped, ThreadEvent::TurnCompleted{StopReason::Error, Usage{3, 4}}},
         {}},
        {"brackets inside a string, after an escaped quote",
         R"({"type":"result","subtype":"success","x":"\"\\)" + std::string(120000, '[') + R"("})",
         {ThreadEvent::TurnCompleted{StopReason::EndTurn, Usage{0, 0}}},
         {}},
        {"no object", arrays(120000), {kSkipped}, {}},
        {"no JSON", "{" + arrays(120000), {kSkipped}, {}},
    };
    for (const auto& c : cases) {
        Decoding decoding;
        // Calls the decoder directly because the replies matter here as much as the events.
        StreamDecoder::Output out = decoding.decoder.decode(c.line);
        EXPECT_EQ(out.events, c.events) << c.name;
        std::vector<std::string> replies;
        for (const auto& reply : out.replies) replies.push_back(reply.dump());
        EXPECT_EQ(replies, c.replies) << c.name;
        // A request that was refused must not stay behind as pending, since no user will be asked
        // about it.
        EXPECT_EQ(decoding.approvals->map.size(), 0u) << c.name;
        // The decoder goes on with the next line.
        EXPECT_EQ(decoding.events({tool_use("Bash", {{"command", "ls"}})}).size(), 1u) << c.name;
    }
}

// A can_use_tool request produces no immediate reply. It is stored under its request_id until the
// user decides, and reported to the chat with the thread id given to the decoder.
TEST(ClaudeDecoder, PermissionRequestsAreStoredAndReported) {
    Decoding decoding;
    auto request = [](const std::string& id, const Json& extra) {
        Json body = {{"subtype", "can_use_tool"}, {"tool_name", "Bash"}, {"input", {{"command", "rm x"}}}};
        // Members of extra are added to the body and would replace one of the same name, so each
        // call states only what differs from a plain Bash request.
        body.update(extra);
        return Json{{"type", "control_request"}, {"request_id", id}, {"request", body}}.dump();
    };
    auto out = decoding.decoder.decode(
        request("r1", {{"description", "Deletes x"}, {"permission_suggestions", Json::array({1})}}));
    EXPECT_TRUE(out.replies.empty());
    // Without a tool_use_id the call takes the request's own id, r1. The status is Pending, not
    // InProgress, as the tool has not been allowed to run.
    ToolCall pending = call("r1", ToolCallKind::Execute, "rm x", ToolCallStatus::Pending, {}, {}, "rm x");
    ASSERT_EQ(out.events.size(), 1u);
    ThreadEvent expected = ThreadEvent::ApprovalRequested{ApprovalRequest{"r1", "T", pending, "Deletes x"}};
    EXPECT_EQ(out.events[0], expected);
    auto stored = decoding.approvals->map.find("r1");
    // Stops the test if nothing was stored, because the next lines follow the pointer.
    ASSERT_NE(stored, nullptr);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma inside them would split the macro's arguments.
    EXPECT_EQ(stored->input, (Json{{"command", "rm x"}}));
    EXPECT_EQ(stored->suggestions, Json::array({1}));

    // The same id again replaces the stored request and is reported again; a tool_use_id names the call.
    out = decoding.decoder.decode(request("r1", {{"tool_use_id", "tu9"}}));
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0].get_if<ThreadEvent::ApprovalRequested>()->request.tool_call.id, "tu9");
    // The second request carried no suggestions, so null here shows that the entry was replaced
    // whole and not merged with the first.
    EXPECT_EQ(decoding.approvals->map.find("r1")->suggestions, Json(nullptr));
    EXPECT_EQ(decoding.approvals->map.size(), 1u);
}

// At most 64 requests may wait at once. One beyond that is both reported in the chat and denied to
// the engine, which would otherwise keep waiting for an answer.
TEST(ClaudeDecoder, A65thPendingRequestIsDenied) {
    Decoding decoding;
    auto request = [](int i) {
        return Json{{"type", "control_request"},
                    {"request_id", "r" + std::to_string(i)},
                    {"request", {{"subtype", "can_use_tool"}, {"tool_name", "Read"}}}}
            .dump();
    };
    // Fills the map with r0 to r63, so r64 below is the 65th. Each id must differ, because a
    // repeated one replaces its entry and does not raise the count.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(decoding.decoder.decode(request(i)).events.size(), 1u);
    auto refused = decoding.decoder.decode(request(64));
    EXPECT_EQ(refused.events,
              std::vector<ThreadEvent>{ThreadEvent::Error{"Too many pending approvals; new request denied."}});
    ASSERT_EQ(refused.replies.size(), 1u);
    EXPECT_EQ(
        wire_text(refused.replies[0]),
        R"({"response":{"request_id":"r64","response":{"behavior":"deny","message":"Too many pending approvals"},)"
        R"("subtype":"success"},"type":"control_response"})");
    // Removing any one entry brings the count to 63, and the request just denied is then accepted
    // under the same id. A denial therefore does not bar an id from being used again.
    decoding.approvals->map.remove("r3");
    EXPECT_TRUE(decoding.decoder.decode(request(64)).events[0].is<ThreadEvent::ApprovalRequested>());
}

// A control request of a kind the host does not handle gets an error reply and no chat event, so
// the engine is not left waiting and the user sees nothing.
TEST(ClaudeDecoder, OtherControlRequestsAreRefused) {
    Decoding decoding;
    auto out = decoding.decoder.decode(
        R"({"type":"control_request","request_id":"h1","request":{"subtype":"hook_callback"}})");
    EXPECT_TRUE(out.events.empty());
    ASSERT_EQ(out.replies.size(), 1u);
    EXPECT_EQ(
        wire_text(out.replies[0]),
        R"({"response":{"error":"unsupported by Ormiva host","request_id":"h1","subtype":"error"},"type":"control_response"})");
    // Even a request with neither id nor body is answered, with an empty request_id.
    out = decoding.decoder.decode(R"({"type":"control_request"})");
    // Uses at(0) so that a missing reply raises an exception, which fails the test, where plain
    // indexing into an empty vector would be undefined.
    EXPECT_EQ(
        wire_text(out.replies.at(0)),
        R"({"response":{"error":"unsupported by Ormiva host","request_id":"","subtype":"error"},"type":"control_response"})");
}

// Pins the exact text of outgoing messages: no spaces between tokens, keys in sorted order.
TEST(ClaudeMessages, AreCompactWithSortedKeys) {
    // The two approvals differ only in their suggestions, so any difference between their results
    // comes from that member.
    claude::PendingApproval with_suggestions{Json{{"command", "ls"}}, Json::array({{{"type", "addRules"}}})};
    claude::PendingApproval without{Json{{"command", "ls"}}, Json(nullptr)};
    struct Case {
        Json message;
        std::string text;
    };
    // An allow returns the stored input as updatedInput. Suggestions are passed back as
    // updatedPermissions only for AllowForSession, and only if the request had some; with null the
    // message equals that of AllowOnce. A deny carries a message and no input. The last row shows
    // that wire_text replaces an invalid byte with U+FFFD, written EF BF BD, where a default
    // dump() in nlohmann::json would throw.
    const Case cases[] = {
        {claude::user_message("hi \"you\"\n@/a b"),
         R"({"message":{"content":[{"text":"hi \"you\"\n@/a b","type":"text"}],"role":"user"},"type":"user"})"},
        {claude::control_request({{"subtype", "initialize"}}, "qv-init"),
         R"({"request":{"subtype":"initialize"},"request_id":"qv-init","type":"control_request"})"},
        {claude::decision_behaviour(ApprovalDecision::AllowOnce, with_suggestions),
         R"({"behavior":"allow","updatedInput":{"command":"ls"}})"},
        {claude::decision_behaviour(ApprovalDecision::AllowForSession, with_suggestions),
         R"({"behavior":"allow","updatedInput":{"command":"ls"},"updatedPermissions":[{"type":"addRules"}]})"},
        {claude::decision_behaviour(ApprovalDecision::AllowForSession, without),
         R"({"behavior":"allow","updatedInput":{"command":"ls"}})"},
        {claude::decision_behaviour(ApprovalDecision::Deny, without),
         R"({"behavior":"deny","message":"Denied by user in Ormiva"})"},
        {Json("bad \xFF byte"), "\"bad \xEF\xBF\xBD byte\""},
    };
    for (const auto& c : cases) EXPECT_EQ(wire_text(c.message), c.text);
    // Each attachment gets a line of its own after the prompt, marked with @. A space in a path is
    // left as it is, neither quoted nor escaped.
    EXPECT_EQ(claude::prompt_text("look", {"/a.png", "b c.txt"}), "look\n@/a.png\n@b c.txt");
}

// Compares complete argument lists, so the order and the absence of unset options are checked
// along with the values.
TEST(ClaudeLaunch, ArgumentsFollowTheConfiguration) {
    // The list ends with --permission-mode on purpose: the first element passed to with() is that
    // option's value.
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
    auto with = [&](std::vector<std::string> tail) {
        auto all = base;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    ThreadConfig plain;
    // With nothing configured, the only additions are the default mode and the new session id.
    EXPECT_EQ(claude::launch_arguments(plain, "S", std::nullopt), with({"default", "--session-id", "S"}));

    // A resume_id takes the place of the session id: --resume r-1 appears and "S" is not used at
    // all. The system prompt starts with a dash and is still passed through as a value.
    ThreadConfig full;
    full.approval_mode = ApprovalMode::FullAccess;
    full.model = "opus";
    full.system_prompt = "- be brief";
    full.effort = "high";
    full.resume_id = "r-1";
    EXPECT_EQ(claude::launch_arguments(full, "S", "/run/x/mcp.json"),
              with({"bypassPermissions", "--model", "opus", "--append-system-prompt", "- be brief", "--effort", "high",
                    "--resume", "r-1", "--mcp-config", "/run/x/mcp.json"}));

    // The index is cast to ApprovalMode, so this array must follow the order of the enumerators;
    // inserting or moving one changes which name each is checked against. EXPECT_STREQ compares
    // the characters, while EXPECT_EQ on C strings would compare addresses.
    const char* modes[] = {"default", "acceptEdits", "auto", "bypassPermissions"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(claude::permission_mode(static_cast<ApprovalMode>(i)), modes[i]);

    // A model that looks like an option makes launch_arguments throw a CoreError, so no argument
    // list is returned that contains it.
    ThreadConfig option_like;
    option_like.model = "--dangerously-skip-permissions";
    EXPECT_THROW(claude::launch_arguments(option_like, "S", std::nullopt), CoreError);
}

// The first endpoint takes the bare server name and later ones add their position in the list. A
// token in the query moves into a Bearer header and leaves the url without a query.
TEST(ClaudeLaunch, McpConfigurationNamesEachEndpoint) {
    const std::string token(64, 'c');
    std::vector<std::string> endpoints = {"http://127.0.0.1:7000/mcp?token=" + token};
    // Starts at 1 so that the number in each url equals the suffix its server name gets. Going up
    // to 10 gives a two-digit suffix, which the ordering checks below need.
    for (int i = 1; i <= 10; ++i) endpoints.push_back("http://example.org/mcp" + std::to_string(i));
    std::string text = claude::mcp_config_text(endpoints);
    // Stops at the key ending in -10 because keys sort as text: it comes directly after -1 and
    // before -2. Within an entry the same rule puts headers before type and url.
    EXPECT_TRUE(text.starts_with(R"({"mcpServers":{"ormiva":{"headers":{"Authorization":"Bearer )" + token +
                                 R"("},"type":"http","url":"http://127.0.0.1:7000/mcp"},"ormiva-1":{"type":"http",)"
                                 R"("url":"http://example.org/mcp1"},"ormiva-10":)"))
        << text;
    EXPECT_LT(text.find("\"ormiva-10\""), text.find("\"ormiva-2\""));
    // Without a token the headers member is left out entirely, not written as an empty object.
    EXPECT_EQ(claude::mcp_config_text({"http://x/mcp"}),
              R"({"mcpServers":{"ormiva":{"type":"http","url":"http://x/mcp"}}})");
}

}  // namespace
}  // namespace kelvaran
