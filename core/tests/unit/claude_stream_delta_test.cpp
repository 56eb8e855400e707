/*
 * Holds a quick scan of one streamed line to the result that parsing the whole line as JSON gives.
 * The scan answers with two values: whether it takes the line as a stream event, and the text or
 * thinking delta found in it, if any. A line it does not take is left to the full parse. The first
 * test checks the scan against written expectations, the second against parse_outside_json on
 * lines at the edge of the grammar, and the third runs the complete decoder, where the outcome
 * must not depend on which of the two readers handled the line.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "adapters/claude_stream_delta.hpp"
#include "adapters/claude_stream_json.hpp"
#include "types/outside_json.hpp"

namespace kelvaran {
namespace {

using claude::scan_stream_delta;

// Gives balanced brackets, so the value is valid JSON whose innermost array is empty: nested(2) is
// [[]]. A depth of 0 gives an empty string, which is not a JSON value.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each row pairs a line with both answers of the scan. The two must be told apart: true without a
// delta means the line was understood and has nothing to show, while false means the scan makes no
// claim about it.
TEST(ClaudeStreamDelta, ReadsWhatTheDocumentWouldGive) {
    struct Case {
        const char* name;
        std::string line;
        bool stream_event;
        // Empty in every row where stream_event is false, and also in rows where the event is
        // taken but holds no usable text.
        std::optional<ThreadEvent> delta;
    };
    // Repeated members follow the rule that the last one wins and replaces the earlier value
    // whole, so a second delta without a text does not inherit the first one's text. The depth
    // rows count the line's object and the event as two levels: nested(62) reaches 64 and is
    // taken, nested(63) reaches 65 and is not. In the escapes row the raw string keeps the
    // backslashes for the scan to decode, and the surrogates d83d and de00 combine to U+1F600.
    const Case cases[] = {
        {"an answer delta",
         R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}}})",
         true, ThreadEvent::MessageDelta{"Hel"}},
        {"members in any order",
         R"({"event":{"delta":{"text":"a","type":"text_delta"},"index":3},"session_id":"s","type":"stream_event"})",
         true, ThreadEvent::MessageDelta{"a"}},
        {"a thinking delta", R"({"type":"stream_event","event":{"delta":{"type":"thinking_delta","thinking":"hmm"}}})",
         true, ThreadEvent::ThoughtDelta{"hmm"}},
        {"escapes",
         R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"caf\u00e9\n\"q\" \ud83d\ude00"}}})",
         true, ThreadEvent::MessageDelta{"caf\u00e9\n\"q\" \U0001F600"}},
        {"another kind of delta",
         R"({"type":"stream_event","event":{"delta":{"type":"input_json_delta","partial_json":"{"}}})", true,
         std::nullopt},
        {"an event without a delta", R"({"type":"stream_event","event":{"type":"message_stop"}})", true, std::nullopt},
        {"the last of repeated texts",
         R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"a","text":"b"}}})", true,
         ThreadEvent::MessageDelta{"b"}},
        {"a repeated delta replaces the first whole",
         R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"a"},"delta":{"type":"text_delta"}}})",
         true, std::nullopt},
        {"a repeated event replaces the first whole",
         R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"a"}},"event":{"index":1}})", true,
         std::nullopt},
        {"a delta that becomes no object",
         R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"a"},"delta":1}})", true, std::nullopt},
        {"a text that is no string", R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":5}}})",
         true, std::nullopt},
        {"a text that becomes null",
         R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"a","text":null}}})", true,
         std::nullopt},
        {"a type that is an array holding the word",
         R"({"type":"stream_event","event":{"delta":{"type":["text_delta"],"text":"a"}}})", true, std::nullopt},
        {"a delta inside an array", R"({"type":"stream_event","event":[{"delta":{"type":"text_delta","text":"a"}}]})",
         true, std::nullopt},
        {"a delta one level too deep",
         R"({"type":"stream_event","event":{"inner":{"delta":{"type":"text_delta","text":"a"}}}})", true, std::nullopt},
        {"a text at the top", R"({"type":"stream_event","delta":{"type":"text_delta","text":"a"}})", true,
         std::nullopt},
        {"nesting as deep as allowed",
         R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"a"},"x":)" + nested(62) + "}}", true,
         ThreadEvent::MessageDelta{"a"}},
        {"nesting deeper than allowed",
         R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"a"},"x":)" + nested(63) + "}}", false,
         std::nullopt},
        {"another type", R"({"type":"assistant","message":{"content":[]}})", false, std::nullopt},
        {"a type that is no string", R"({"type":1,"event":{"delta":{"type":"text_delta","text":"a"}}})", false,
         std::nullopt},
        {"no type", R"({"event":{"delta":{"type":"text_delta","text":"a"}}})", false, std::nullopt},
        {"an array", R"([{"type":"stream_event"}])", false, std::nullopt},
        {"cut short", R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"a"}})", false,
         std::nullopt},
        {"text after the value", R"({"type":"stream_event","event":{}} x)", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto scan = scan_stream_delta(c.line);
        EXPECT_EQ(scan.stream_event, c.stream_event) << c.name;
        EXPECT_EQ(scan.delta, c.delta) << c.name;
    }
}

// Lines at the edges of the JSON grammar, where the quick read's reader and the document's parser
// could part: a line the parser refuses is never read as a delta, and a line the quick read takes
// gives what the document gives.
TEST(ClaudeStreamDelta, TakesNoLineTheDocumentRefuses) {
    // Puts the text inside the delta's string unescaped, so a row can supply broken escapes or raw
    // bytes, and puts extra after the event as the value of x. With extra "01" the line ends in
    // "x":01}, so the fault comes after a complete, valid delta and the scan must still read to
    // the end before it takes the line.
    const auto line = [](const std::string& text, const std::string& extra = "") {
        return R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":")" + text + R"("}}, "x":)" +
               (extra.empty() ? "0" : extra) + "}";
    };
    struct Case {
        const char* name;
        std::string line;
        // What parse_outside_json must do with the line. False does not promise that the scan
        // takes it, only that the document is valid.
        bool refused;
    };
    // The literals with \x01 and \x7f are split before the b because a hex escape in C++ takes as
    // many hex digits as follow, and b is one. In the invalid UTF-8 row, C3 opens a two-byte
    // sequence that the bracket after it cannot continue. Numbers differ by direction: 1e400
    // overflows a double and is refused, whereas 1e-400 merely rounds to zero and an integer
    // beyond 64 bits is kept as a floating-point value.
    const Case cases[] = {
        {"a lone high surrogate", line(R"(\ud83d)"), true},
        {"a lone low surrogate", line(R"(\ude00)"), true},
        {"a high surrogate before a letter", line(R"(\ud83dx)"), true},
        {"a short escape", line(R"(\u12)"), true},
        {"an unknown escape", line(R"(\x41)"), true},
        {"a raw control character",
         line("a\x01"
              "b"),
         true},
        {"a raw delete character",
         line("a\x7f"
              "b"),
         false},
        {"an escaped nul", line(R"(a\u0000b)"), false},
        {"invalid UTF-8", line("a\xC3(b"), true},
        {"a leading zero", line("a", "01"), true},
        {"a bare minus", line("a", "-"), true},
        {"a fraction without digits", line("a", "1."), true},
        {"an exponent without digits", line("a", "1e"), true},
        {"a plus sign", line("a", "+1"), true},
        {"a number too large", line("a", "1e400"), true},
        {"a number too small to tell from zero", line("a", "1e-400"), false},
        {"an integer beyond 64 bits", line("a", "123456789012345678901234567890"), false},
        {"a negative zero", line("a", "-0.0E+1"), false},
        {"a misspelt literal", line("a", "nul"), true},
        {"a literal run on", line("a", "truex"), true},
        {"a trailing comma", line("a", "[1,]"), true},
        {"a form feed as white space", line("a", "\f0"), true},
        {"white space everywhere",
         " \t{ \"type\" :\r\n\"stream_event\" , \"event\":{\"delta\":{\"type\":"
         "\"text_delta\",\"text\":\"a\"} } } \n",
         false},
        {"a byte order mark", "\xEF\xBB\xBF" + line("a"), false},
        {"nothing", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json document = parse_outside_json(c.line);
        // Checks the table itself against the parser first, so a wrong expectation shows up here
        // and not as a difference between the readers.
        EXPECT_EQ(document.is_discarded(), c.refused);
        const auto scan = scan_stream_delta(c.line);
        if (c.refused) {
            EXPECT_FALSE(scan.stream_event);
            continue;
        }
        if (!scan.stream_event) continue;  // left to the document
        // The document is const, so operator[] cannot add a missing key and requires that it
        // exists. A row that the scan takes must therefore contain event.delta with a string text.
        const nlohmann::json& delta = document["event"]["delta"];
        EXPECT_EQ(scan.delta, ThreadEvent(ThreadEvent::MessageDelta{delta["text"].get<std::string>()}));
    }
}

// Whatever the quick read leaves to the document decodes as before.
TEST(ClaudeStreamDelta, TheDecoderGivesTheSameEventsEitherWay) {
    struct Case {
        const char* name;
        std::string line;
        std::vector<ThreadEvent> events;
    };
    // The repeated type starts as assistant and ends as stream_event, so a reader that settled on
    // the first one would lose the delta. The nested(63) row is 65 levels deep: the scan declines
    // it, and the decoder reports the skipped line instead of showing its text.
    const Case cases[] = {
        {"a delta",
         R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"Hel"}}})",
         {ThreadEvent::MessageDelta{"Hel"}}},
        {"a type repeated after another one",
         R"({"type":"assistant","event":{"delta":{"type":"text_delta","text":"a"}},"type":"stream_event"})",
         {ThreadEvent::MessageDelta{"a"}}},
        {"nesting deeper than allowed, which is said",
         R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"a"},"x":)" + nested(63) + "}}",
         {ThreadEvent::Error{"The engine sent a line nested deeper than 64 levels; it was skipped"}}},
        {"no JSON", "Hel", {}},
    };
    for (const auto& c : cases) {
        // A new decoder for each row keeps approvals and the session id of one line from reaching
        // the next.
        claude::StreamDecoder decoder{"T", std::make_shared<claude::PendingApprovals>(),
                                      std::make_shared<claude::SessionId>()};
        EXPECT_EQ(decoder.decode(c.line).events, c.events) << c.name;
    }
}

}  // namespace
}  // namespace kelvaran
