/*
 * Checks how ThreadEvent values turn into JSON text and back. Four tables drive the tests: exact
 * text in both directions, round trips of extreme values, looser spellings the reader must also
 * take, and broken input with the error text it must give. A last test pins the position that ends
 * an error text. The tests share no mutable state, and the failure checks go through two helpers:
 * one turns a thrown JsonReadError into its text, the other cuts the position off that text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "events/thread_event.hpp"

using namespace kelvaran;

namespace {

// Shared by the write test and the accepted-forms test, whose JSON texts spell out these same
// values, so a change here has to be made in both tables.
ToolCall sample_call() {
    // The values go by position: id, kind, title, detail, status, diffs, command, output. "make
    // test" stands twice because detail and command are separate fields, and the empty output is
    // what the writer shows as null.
    return ToolCall{"t1", ToolCallKind::Execute, "Run tests", "make test", ToolCallStatus::InProgress,
                    {},   "make test",           std::nullopt};
}

// The failure text of a read, or "" when it succeeded.
std::string read_failure(const std::string& text) {
    // Only JsonReadError becomes text. Another exception type leaves the helper and fails the
    // calling test instead of passing for a read error.
    try {
        ThreadEvent::from_json(text);
    } catch (const JsonReadError& error) { return error.what(); }
    return "";
}

std::string description_of(const std::string& failure) { return failure.substr(0, failure.find(" at line ")); }

}  // namespace

// Pins the exact text, including key order, the absence of spaces and null for an empty optional.
// A change that alters the writer and reader alike would survive a plain round trip but fails
// here.
TEST(ThreadEventJson, WritesTheDocumentedShapes) {
    // Has a diff but no detail, command or output, so the three nulls and a filled diffs list
    // appear in one text.
    ToolCall edit{"t2",
                  ToolCallKind::Edit,
                  "a.txt",
                  std::nullopt,
                  ToolCallStatus::Completed,
                  {FileDiff{"a.txt", "x\n", "y\n"}},
                  std::nullopt,
                  std::nullopt};
    ToolCall remove{"t3", ToolCallKind::Delete, "rm a.txt",  std::nullopt, ToolCallStatus::Pending,
                    {},   "rm a.txt",           std::nullopt};
    const std::vector<std::pair<ThreadEvent, std::string>> cases = {
        {ThreadEvent::Started{}, R"("Started")"},
        {ThreadEvent::SessionModels{{SessionModel{"m1", "Model", std::vector<std::string>{"low"}, std::nullopt}}, "m1"},
         R"({"SessionModels":{"available":[{"id":"m1","name":"Model","supported_efforts":["low"],"default_effort":null}],"current":"m1"}})"},
        {ThreadEvent::UserMessage{"abc"}, R"({"UserMessage":{"text":"abc"}})"},
        {ThreadEvent::MessageDelta{"abc"}, R"({"MessageDelta":{"text":"abc"}})"},
        {ThreadEvent::ThoughtDelta{"abc"}, R"({"ThoughtDelta":{"text":"abc"}})"},
        {ThreadEvent::ToolCallStarted{sample_call()},
         R"({"ToolCallStarted":{"call":{"id":"t1","kind":"Execute","title":"Run tests","detail":"make test","status":"InProgress","diffs":[],"command":"make test","output":null}}})"},
        {ThreadEvent::ToolCallUpdated{edit},
         R"({"ToolCallUpdated":{"call":{"id":"t2","kind":"Edit","title":"a.txt","detail":null,"status":"Completed","diffs":[{"path":"a.txt","old_text":"x\n","new_text":"y\n"}],"command":null,"output":null}}})"},
        {ThreadEvent::ApprovalRequested{ApprovalRequest{"th1:r7", "th1", remove, std::nullopt}},
         R"({"ApprovalRequested":{"request":{"id":"th1:r7","thread_id":"th1","tool_call":{"id":"t3","kind":"Delete","title":"rm a.txt","detail":null,"status":"Pending","diffs":[],"command":"rm a.txt","output":null},"reason":null}}})"},
        {ThreadEvent::PlanUpdated{{"Read the code", "Fix the test"}},
         R"({"PlanUpdated":{"entries":["Read the code","Fix the test"]}})"},
        {ThreadEvent::TurnCompleted{StopReason::EndTurn, Usage{1200, 85}},
         R"({"TurnCompleted":{"stop_reason":"EndTurn","usage":{"input_tokens":1200,"output_tokens":85}}})"},
        {ThreadEvent::Exited{-1, "abc"}, R"({"Exited":{"exit_code":-1,"stderr_tail":"abc"}})"},
        {ThreadEvent::Error{"abc"}, R"({"Error":{"message":"abc"}})"},
        {ThreadEvent::UserMessage{"q\"b\\n\nt\t\x07\x1b\x7f/\u00e9"},
         "{\"UserMessage\":{\"text\":\"q\\\"b\\\\n\\nt\\t\\u0007\\u001b\x7f/\u00e9\"}}"},
    };
    for (const auto& [event, text] : cases) {
        EXPECT_EQ(event.to_json(), text);
        EXPECT_EQ(ThreadEvent::from_json(text), event) << text;
    }
}

// Compares values and not text, so it shows that nothing is lost between writer and reader, such
// as the difference between an empty string and an absent one.
TEST(ThreadEventJson, ReadsBackExtremeValues) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // The largest u64, 18446744073709551615, has to stay an integer throughout, since a double
    // would round it to 2^64. The string with a zero byte is built with its length of 3, because
    // the constructor without a length would stop after "a".
    const std::vector<ThreadEvent> events = {
        ThreadEvent::Exited{std::numeric_limits<std::int32_t>::min(), ""},
        ThreadEvent::Exited{std::numeric_limits<std::int32_t>::max(), "\xF0\x9F\x98\x80"},
        ThreadEvent::TurnCompleted{StopReason::Cancelled, Usage{0, max}},
        ThreadEvent::SessionModels{{}, std::nullopt},
        ThreadEvent::SessionModels{{SessionModel{"", "", std::vector<std::string>{}, ""}}, ""},
        ThreadEvent::PlanUpdated{{}},
        ThreadEvent::UserMessage{std::string("a\0b", 3)},
        ThreadEvent::ToolCallStarted{ToolCall{
            "", ToolCallKind::Other, "", "", ToolCallStatus::Failed, {FileDiff{"p", std::nullopt, ""}}, "", ""}},
    };
    for (const auto& event : events) EXPECT_EQ(ThreadEvent::from_json(event.to_json()), event) << event.to_json();
}

// These spellings differ from what the writer produces, so they are tested in the reading
// direction alone.
TEST(ThreadEventJson, ReadsEveryAcceptedForm) {
    const std::vector<std::pair<std::string, ThreadEvent>> cases = {
        {R"({"Started":null})", ThreadEvent::Started{}},
        {" \"Started\"\n", ThreadEvent::Started{}},
        {R"({"UserMessage":["abc"]})", ThreadEvent::UserMessage{"abc"}},
        {R"({"UserMessage":{"text":"\u00e9\ud83d\ude00\/"}})", ThreadEvent::UserMessage{"\u00e9\U0001F600/"}},
        {R"({"TurnCompleted":{"stop_reason":{"MaxTokens":null},"usage":[3,4]}})",
         ThreadEvent::TurnCompleted{StopReason::MaxTokens, Usage{3, 4}}},
        {R"({"TurnCompleted":{"usage":{"output_tokens":4,"input_tokens":3},"stop_reason":"MaxTokens"}})",
         ThreadEvent::TurnCompleted{StopReason::MaxTokens, Usage{3, 4}}},
        {R"({"ToolCallStarted":{"extra":{"a":[1,2,{"b":null}]},"call":{"id":"t1","kind":"Execute","title":"Run tests",)"
         R"("detail":"make test","x":-1.5e3,"status":"InProgress","diffs":[],"command":"make test"}}})",
         ThreadEvent::ToolCallStarted{sample_call()}},
        {"{\n  \"Exited\" : {\n    \"exit_code\" : -2147483648 ,\n    \"stderr_tail\" : \"\"\n  }\n}\n",
         ThreadEvent::Exited{std::numeric_limits<std::int32_t>::min(), ""}},
        {R"({"SessionModels":{"available":[["m","M",null,null]]}})",
         ThreadEvent::SessionModels{{SessionModel{"m", "M", std::nullopt, std::nullopt}}, std::nullopt}},
    };
    for (const auto& [text, event] : cases) {
        // Comes first so that a rejected text is reported with its reason. The check does not stop
        // the test, and the read below would then throw out of the loop, so later rows would not
        // run.
        EXPECT_EQ(read_failure(text), "") << text;
        EXPECT_EQ(ThreadEvent::from_json(text), event) << text;
    }
}

TEST(ThreadEventJson, FailsWithTheReadersTexts) {
    // The names are compared as part of an exact text, so their order here matters, and a new
    // variant has to be added at the same place as in the reader's list.
    const std::string all_variants =
        "`Started`, `SessionModels`, `UserMessage`, `MessageDelta`, `ThoughtDelta`, `ToolCallStarted`, "
        "`ToolCallUpdated`, `ApprovalRequested`, `PlanUpdated`, `TurnCompleted`, `Exited`, `Error`";
    // Similar inputs fail differently. An array that is too short gives "invalid length", one that
    // is too long "trailing characters". An integer out of range, such as 4294967295 for an i32,
    // is an invalid value, but 18446744073709551616, one above the u64 maximum, is read as
    // floating point and so has the wrong type. The last three rows show that the value of an
    // unknown key is still parsed strictly while it is skipped.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "EOF while parsing a value"},
        {"   ", "EOF while parsing a value"},
        {"5", "expected value"},
        {"[]", "expected value"},
        {"{}", "expected value"},
        {R"("Foo")", "unknown variant `Foo`, expected one of " + all_variants},
        {R"({"Foo":null})", "unknown variant `Foo`, expected one of " + all_variants},
        {R"("UserMessage")", "invalid type: unit variant, expected struct variant"},
        {R"({"Started":{}})", "invalid type: map, expected unit"},
        {R"({"UserMessage":{"text":"a","text":"b"}})", "duplicate field `text`"},
        {R"({"UserMessage":{}})", "missing field `text`"},
        {R"({"UserMessage":[]})", "invalid length 0, expected struct variant ThreadEvent::UserMessage with 1 element"},
        {R"({"TurnCompleted":["EndTurn"]})",
         "invalid length 1, expected struct variant ThreadEvent::TurnCompleted with 2 elements"},
        {R"({"UserMessage":["a","b"]})", "trailing characters"},
        {R"({"UserMessage":{"text":"a"},"x":1})", "expected value"},
        {R"({"UserMessage":{"text":"a"}}x)", "trailing characters"},
        {R"({"UserMessage":null})", "invalid type: null, expected struct variant ThreadEvent::UserMessage"},
        {R"({"Error":{"message":5}})", "invalid type: integer `5`, expected a string"},
        {R"({"Error":{"message":null}})", "invalid type: null, expected a string"},
        {R"({"PlanUpdated":{"entries":"a"}})", "invalid type: string \"a\", expected a sequence"},
        {R"({"TurnCompleted":{"stop_reason":"Stopped","usage":[1,2]}})",
         "unknown variant `Stopped`, expected one of `EndTurn`, `MaxTokens`, `Refusal`, `Cancelled`, `Error`"},
        {R"({"TurnCompleted":{"stop_reason":5,"usage":[1,2]}})", "expected value"},
        {R"({"TurnCompleted":{"stop_reason":"EndTurn","usage":[-1,2]}})", "invalid value: integer `-1`, expected u64"},
        {R"({"TurnCompleted":{"stop_reason":"EndTurn","usage":[1.5,2]}})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"TurnCompleted":{"stop_reason":"EndTurn","usage":[18446744073709551616,2]}})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"({"TurnCompleted":{"stop_reason":"EndTurn","usage":{"input_tokens":1}}})", "missing field `output_tokens`"},
        {R"({"TurnCompleted":{"stop_reason":"EndTurn","usage":"x"}})",
         "invalid type: string \"x\", expected struct Usage"},
        {R"({"Exited":{"exit_code":4294967295,"stderr_tail":""}})",
         "invalid value: integer `4294967295`, expected i32"},
        {R"({"Exited":{"exit_code":true,"stderr_tail":""}})", "invalid type: boolean `true`, expected i32"},
        {R"({"ToolCallStarted":{"call":{"id":"t","kind":"Read","title":"","status":"Pending"}}})",
         "missing field `diffs`"},
        {R"({"ToolCallStarted":{"call":{"id":"t","kind":"Write","title":"","status":"Pending","diffs":[]}}})",
         "unknown variant `Write`, expected one of `Read`, `Edit`, `Delete`, `Execute`, `Search`, `Fetch`, "
         "`Think`, `Other`"},
        {R"({"ToolCallStarted":{"call":[1]}})", "invalid type: integer `1`, expected a string"},
        {R"({"ToolCallStarted":{"call":["t"]}})", "invalid length 1, expected struct ToolCall with 8 elements"},
        {R"({"UserMessage":{"text":"a",}})", "trailing comma"},
        {R"({"PlanUpdated":{"entries":["a",]}})", "trailing comma"},
        {R"({"UserMessage":{text:"a"}})", "key must be a string"},
        {R"({"UserMessage":{"text" "a"}})", "expected `:`"},
        {R"({"UserMessage":{"text":"a")", "EOF while parsing an object"},
        {R"({"PlanUpdated":{"entries":["a")", "EOF while parsing a list"},
        {R"({"UserMessage":{"text":"a)", "EOF while parsing a string"},
        {R"({"UserMessage":)", "EOF while parsing a value"},
        {R"({"UserMessage":{"text":"\q"}})", "invalid escape"},
        {R"({"UserMessage":{"text":"\ud800"}})", "unexpected end of hex escape"},
        {R"({"UserMessage":{"text":"\udc00"}})", "lone leading surrogate in hex escape"},
        {"{\"UserMessage\":{\"text\":\"a\x01\"}}", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"{\"UserMessage\":{\"text\":\"\xff\"}}", "invalid unicode code point"},
        {R"({"UserMessage":{"x":[1,]},"text":"a"}})", "trailing comma"},
        {R"({"UserMessage":{"x":tru,"text":"a"}})", "expected ident"},
        {R"({"UserMessage":{"x":01,"text":"a"}})", "invalid number"},
    };
    for (const auto& [text, description] : cases) {
        // Text that is wrongly accepted gives "" here, so both checks below fail for it.
        std::string failure = read_failure(text);
        EXPECT_EQ(description_of(failure), description) << text;
        EXPECT_NE(failure.find(" at line "), std::string::npos) << failure;
    }
}

TEST(ThreadEventJson, FailuresNameLineAndColumn) {
    EXPECT_EQ(read_failure(R"({"UserMessage":{"text":5}})"),
              "invalid type: integer `5`, expected a string at line 1 column 24");
    EXPECT_EQ(read_failure("{\n  \"UserMessage\": {\"text\": \"a\",\n  }}"), "trailing comma at line 3 column 3");
    EXPECT_EQ(read_failure("\"Started\" x"), "trailing characters at line 1 column 11");
}
