#include "adapters/claude_stream_delta.hpp"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "types/outside_json.hpp"

namespace kelvaran {
namespace claude {
namespace {

using Json = nlohmann::json;

// Where a value lies, as far as the scan cares.
enum class Place { Other, Root, Event, Delta };

// Members of one object; a member whose last value is no string is absent.
struct Strings {
    std::optional<std::string> type;
    std::optional<std::string> text;
    std::optional<std::string> thinking;
};

class DeltaHandler {
public:
    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(Json::number_integer_t) { return scalar(); }
    bool number_unsigned(Json::number_unsigned_t) { return scalar(); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(); }
    bool binary(Json::binary_t&) { return scalar(); }

    bool string(Json::string_t& value) {
        if (std::optional<std::string>* slot = string_slot()) {
            *slot = std::move(value);
            // A line of another type is decoded from its document.
            if (slot == &root_.type && *root_.type != "stream_event") return false;
        }
        return scalar();
    }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }

    bool key(Json::string_t& name) {
        key_ = std::move(name);
        member_place_ = places_[depth_ - 1];
        in_member_ = true;
        // A repeated member replaces the earlier one whole, and so a value that is no string.
        if (std::optional<std::string>* slot = string_slot()) slot->reset();
        if (member_place_ == Place::Root && key_ == "event") {
            event_seen_ = false;
            delta_ = {};
            delta_seen_ = false;
        } else if (member_place_ == Place::Event && key_ == "delta") {
            delta_ = {};
            delta_seen_ = false;
        }
        return true;
    }

    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    StreamDeltaScan result() {
        StreamDeltaScan scan;
        scan.stream_event = root_.type == "stream_event";
        if (!scan.stream_event || !event_seen_ || !delta_seen_ || !delta_.type) return scan;
        scan.delta = delta_event(*delta_.type, std::move(delta_.text), std::move(delta_.thinking));
        return scan;
    }

private:
    // The slot a string value of the current member goes into, if the scan keeps it.
    std::optional<std::string>* string_slot() {
        if (!in_member_) return nullptr;
        if (member_place_ == Place::Root) return key_ == "type" ? &root_.type : nullptr;
        if (member_place_ != Place::Delta) return nullptr;
        if (key_ == "type") return &delta_.type;
        if (key_ == "text") return &delta_.text;
        if (key_ == "thinking") return &delta_.thinking;
        return nullptr;
    }

    bool scalar() {
        in_member_ = false;
        return true;
    }

    bool open(bool object) {
        if (depth_ == kMaxOutsideJsonDepth) return false;
        Place place = Place::Other;
        if (depth_ == 0)
            place = object ? Place::Root : Place::Other;
        else if (object && in_member_ && member_place_ == Place::Root && key_ == "event")
            place = Place::Event;
        else if (object && in_member_ && member_place_ == Place::Event && key_ == "delta")
            place = Place::Delta;
        if (place == Place::Event) event_seen_ = true;
        if (place == Place::Delta) delta_seen_ = true;
        places_[depth_++] = place;
        in_member_ = false;
        return true;
    }

    bool close() {
        --depth_;
        in_member_ = false;
        return true;
    }

    // The places of the open objects and arrays, outermost first.
    std::array<Place, kMaxOutsideJsonDepth> places_{};
    std::size_t depth_ = 0;
    // Whether the value now read is a member of an object (rather than an array's element).
    bool in_member_ = false;
    Place member_place_ = Place::Other;
    std::string key_;
    Strings root_;
    Strings delta_;
    bool event_seen_ = false;
    bool delta_seen_ = false;
};

}  // namespace

std::optional<ThreadEvent> delta_event(std::string_view type, std::optional<std::string> text,
                                       std::optional<std::string> thinking) {
    if (type == "text_delta" && text) return ThreadEvent(ThreadEvent::MessageDelta{std::move(*text)});
    if (type == "thinking_delta" && thinking) return ThreadEvent(ThreadEvent::ThoughtDelta{std::move(*thinking)});
    return std::nullopt;
}

StreamDeltaScan scan_stream_delta(std::string_view line) {
    DeltaHandler handler;
    if (!Json::sax_parse(line, &handler)) return {};
    return handler.result();
}

}  // namespace claude
}  // namespace kelvaran
