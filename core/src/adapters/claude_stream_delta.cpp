#include "adapters/claude_stream_delta.hpp"

#include <string>

#include "types/json_reader.hpp"
#include "types/outside_json.hpp"

namespace kelvaran {
namespace claude {
namespace {

// Where a value lies, as far as the scan cares.
enum class Place { Other, Root, Event, Delta };

// Members of one object; a member whose last value is no string is absent.
struct Strings {
    std::optional<std::string> type;
    std::optional<std::string> text;
    std::optional<std::string> thinking;
};

// Walks the line with the strict reader, which accepts no JSON the document's parser refuses;
// whatever it refuses is left to the document.
class DeltaReader {
public:
    explicit DeltaReader(std::string_view line) : reader_(line) {}

    StreamDeltaScan read() {
        value(Place::Root, 0);
        // A line of another type is decoded from its document.
        if (other_type_) return {};
        reader_.finish();
        StreamDeltaScan scan;
        scan.stream_event = root_.type == "stream_event";
        if (!scan.stream_event || !event_seen_ || !delta_seen_ || !delta_.type) return scan;
        scan.delta = delta_event(*delta_.type, std::move(delta_.text), std::move(delta_.thinking));
        return scan;
    }

private:
    // One value at `place`, inside `depth` open objects and arrays.
    void value(Place place, std::size_t depth) {
        const char next = reader_.peek_value();
        if (next == '{' || next == '[') {
            if (depth == kMaxOutsideJsonDepth) reader_.fail("nested too deep");
            reader_.advance();
            if (next == '{')
                members(place, depth + 1);
            else
                elements(depth + 1);
            return;
        }
        reader_.skip_value();
    }

    void elements(std::size_t depth) {
        bool first = true;
        while (reader_.next_element(first)) value(Place::Other, depth);
        reader_.end_sequence();
    }

    void members(Place place, std::size_t depth) {
        bool first = true;
        while (reader_.next_key(first)) {
            reader_.advance();
            const std::string key = reader_.read_string_body();
            reader_.read_colon();
            member(place, key, depth);
            if (other_type_) return;
        }
        reader_.end_object();
    }

    void member(Place place, const std::string& key, std::size_t depth) {
        if (std::optional<std::string>* slot = string_slot(place, key)) {
            // A repeated member replaces the earlier one whole, and so a value that is no string.
            slot->reset();
            if (reader_.peek_value() != '"') {
                value(Place::Other, depth);
                return;
            }
            reader_.advance();
            *slot = reader_.read_string_body();
            other_type_ = slot == &root_.type && *root_.type != "stream_event";
            return;
        }
        const bool event = place == Place::Root && key == "event";
        const bool delta = place == Place::Event && key == "delta";
        if (event) event_seen_ = false;
        if (event || delta) {
            delta_ = {};
            delta_seen_ = false;
        }
        const bool object = (event || delta) && reader_.peek_value() == '{';
        if (object) (event ? event_seen_ : delta_seen_) = true;
        value(!object ? Place::Other : event ? Place::Event : Place::Delta, depth);
    }

    // The slot a string value of the member goes into, if the scan keeps it.
    std::optional<std::string>* string_slot(Place place, const std::string& key) {
        if (place == Place::Root) return key == "type" ? &root_.type : nullptr;
        if (place != Place::Delta) return nullptr;
        if (key == "type") return &delta_.type;
        if (key == "text") return &delta_.text;
        if (key == "thinking") return &delta_.thinking;
        return nullptr;
    }

    JsonReader reader_;
    Strings root_;
    Strings delta_;
    bool event_seen_ = false;
    bool delta_seen_ = false;
    bool other_type_ = false;
};

}  // namespace

std::optional<ThreadEvent> delta_event(std::string_view type, std::optional<std::string> text,
                                       std::optional<std::string> thinking) {
    if (type == "text_delta" && text) return ThreadEvent(ThreadEvent::MessageDelta{std::move(*text)});
    if (type == "thinking_delta" && thinking) return ThreadEvent(ThreadEvent::ThoughtDelta{std::move(*thinking)});
    return std::nullopt;
}

StreamDeltaScan scan_stream_delta(std::string_view line) {
    try {
        return DeltaReader(line).read();
    } catch (const JsonReadError&) { return {}; }
}

}  // namespace claude
}  // namespace kelvaran
