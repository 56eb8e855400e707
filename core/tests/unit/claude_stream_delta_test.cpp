#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "adapters/claude_stream_delta.hpp"
#include "adapters/claude_stream_json.hpp"

namespace kelvaran {
namespace {

using claude::scan_stream_delta;

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ClaudeStreamDelta, ReadsWhatTheDocumentWouldGive) {
    struct Case {
        const char* name;
        std::string line;
        bool stream_event;
        std::optional<ThreadEvent> delta;
    };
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

// Whatever the quick read leaves to the document decodes as before.
TEST(ClaudeStreamDelta, TheDecoderGivesTheSameEventsEitherWay) {
    struct Case {
        const char* name;
        std::string line;
        std::vector<ThreadEvent> events;
    };
    const Case cases[] = {
        {"a delta",
         R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"Hel"}}})",
         {ThreadEvent::MessageDelta{"Hel"}}},
        {"a type repeated after another one",
         R"({"type":"assistant","event":{"delta":{"type":"text_delta","text":"a"}},"type":"stream_event"})",
         {ThreadEvent::MessageDelta{"a"}}},
        {"nesting deeper than allowed",
         R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"a"},"x":)" + nested(63) + "}}",
         {}},
        {"no JSON", "Hel", {}},
    };
    for (const auto& c : cases) {
        claude::StreamDecoder decoder{"T", std::make_shared<claude::PendingApprovals>(),
                                      std::make_shared<claude::SessionId>()};
        EXPECT_EQ(decoder.decode(c.line).events, c.events) << c.name;
    }
}

}  // namespace
}  // namespace kelvaran
