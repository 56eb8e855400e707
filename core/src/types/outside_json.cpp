/*
 * Keeps deeply nested JSON away from code that recurses over it. Text passes a bracket count, then
 * the nlohmann parser, and the built value is walked once more with an explicit stack. The two
 * parse functions share these steps and differ in how they refuse: one returns a discarded value,
 * the other throws. A separate path pulls values from the text with JsonReader and builds no more
 * than two levels of objects.
 */
#include "types/outside_json.hpp"

#include <string>
#include <utility>
#include <vector>

#include "types/json_reader.hpp"

namespace kelvaran {

bool within_json_depth(const nlohmann::json& value, std::size_t limit) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        // The number kept with a value counts the containers around it. For `[[1]]` and limit 1,
        // the outer array gives 0 + 1, which passes, and the inner one 1 + 1, which is refused.
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (!current->is_structured()) continue;
        if (depth + 1 > limit) return false;
        for (const auto& child : *current) pending.emplace_back(&child, depth + 1);
    }
    return true;
}

namespace {

// A scalar value; an array or object is stepped over, without recursion, and gives none.
std::optional<nlohmann::json> scalar(JsonReader& reader) {
    const char next = reader.peek_value();
    switch (next) {
        case '{':
        case '[': reader.skip_value(); return std::nullopt;
        case '"': reader.advance(); return nlohmann::json(reader.read_string_body());
        case 't':
            reader.advance();
            reader.read_literal_rest("rue");
            return nlohmann::json(true);
        case 'f':
            reader.advance();
            reader.read_literal_rest("alse");
            return nlohmann::json(false);
        case 'n':
            reader.advance();
            reader.read_literal_rest("ull");
            return nlohmann::json(nullptr);
        default: break;
    }
    // read_number expects the sign to be consumed already, so a minus is read here and passed on
    // as a flag.
    const bool positive = next != '-';
    if (!positive) {
        reader.advance();
    } else if (next < '0' || next > '9') {
        reader.fail_at_next("expected value");
    }
    const JsonReader::Number number = reader.read_number(positive);
    switch (number.kind) {
        case JsonReader::Number::Kind::Unsigned: return nlohmann::json(number.unsigned_value);
        case JsonReader::Number::Kind::Signed: return nlohmann::json(number.signed_value);
        case JsonReader::Number::Kind::Float: break;
    }
    return nlohmann::json(number.float_value);
}

// The scalar members of the object whose "{" is next, with those of the objects in it down to
// `levels` more; the last of repeated members counts, as in the document.
nlohmann::json object_members(JsonReader& reader, int levels) {
    reader.advance();
    nlohmann::json members = nlohmann::json::object();
    bool first = true;
    while (reader.next_key(first)) {
        reader.advance();
        const std::string key = reader.read_string_body();
        reader.read_colon();
        // With no levels left, an object falls through to scalar, which steps over it; this bounds
        // the recursion whatever the text holds.
        if (levels > 0 && reader.peek_value() == '{') {
            members[key] = object_members(reader, levels - 1);
        } else if (std::optional<nlohmann::json> value = scalar(reader)) {
            members[key] = std::move(*value);
        } else {
            // A later repeat that is stepped over must also remove the earlier value:
            // `{"a":1,"a":[2]}` ends without "a".
            members.erase(key);
        }
    }
    reader.end_object();
    return members;
}

}  // namespace

bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (in_string) {
            // The byte after a backslash is jumped over, so an escaped quotation mark does not end
            // the string.
            if (c == '\\')
                ++at;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // The text is not yet known to be JSON, so bracket kinds are not matched, and a
            // closing bracket at depth 0 is ignored rather than wrapping the unsigned counter.
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::optional<nlohmann::json> shallow_members(std::string_view text) {
    try {
        JsonReader reader(text);
        if (reader.peek_value() != '{') return std::nullopt;
        nlohmann::json members = object_members(reader, 1);
        // Anything but white space after the object throws here, and the whole text then counts as
        // no object.
        reader.finish();
        return members;
    } catch (const JsonReadError&) { return std::nullopt; }
}

nlohmann::json parse_outside_json(std::string_view text) {
    if (nests_deeper_than(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
    // The false turns off parser exceptions; malformed text comes back as a discarded value.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || within_json_depth(value)) return value;
    return nlohmann::json(nlohmann::json::value_t::discarded);
}

nlohmann::json parse_outside_json_or_throw(std::string_view text) {
    if (!nests_deeper_than(text)) {
        nlohmann::json value = nlohmann::json::parse(text);
        if (within_json_depth(value)) return value;
    }
    // Sharing the parser's own exception type lets one handler catch both malformed and too deeply
    // nested text.
    throw nlohmann::json::parse_error::create(
        101, 0, "arrays and objects nested deeper than " + std::to_string(kMaxOutsideJsonDepth) + " levels", nullptr);
}

}  // namespace kelvaran
