#include "history/delta_row.hpp"

#include <string_view>

#include "events/thread_event.hpp"
#include "types/utf8.hpp"

namespace kelvaran {
namespace {

// A JSON string of valid UTF-8, escaped as the document's writer escapes it: quotes,
// backslashes and control characters, with every other byte kept.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text, kept, i - kept);
        kept = i + 1;
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
        }
    }
    out.append(text, kept);
    out += '"';
}

}  // namespace

void write_delta_row(const DeltaRun& run, std::string& row) {
    row.clear();
    if (!utf8::is_valid(run.text)) {
        // Invalid bytes take the document writer's replacement; no stream sends them.
        row = run.kind == DeltaKind::Message ? ThreadEvent(ThreadEvent::MessageDelta{run.text}).to_json()
                                             : ThreadEvent(ThreadEvent::ThoughtDelta{run.text}).to_json();
        return;
    }
    row += run.kind == DeltaKind::Message ? R"({"MessageDelta":{"text":)" : R"({"ThoughtDelta":{"text":)";
    append_json_string(row, run.text);
    row += "}}";
}

}  // namespace kelvaran
