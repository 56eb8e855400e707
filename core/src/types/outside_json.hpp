// JSON from outside the core (engine output lines, what engines' own commands print) is bounded
// in nesting right after it is parsed. Parsing and destroying a value are iterative, but copying
// one and writing it out recurse once per level: a line of a few hundred kilobytes nested tens of
// thousands deep overflows the stack of the thread that copies it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelvaran {

// Far deeper than any message an engine sends.
inline constexpr std::size_t kMaxOutsideJsonDepth = 64;

// Whether arrays and objects nest at most `limit` deep (a lone scalar is 0, `[]` is 1); walks
// the value without recursion.
bool within_json_depth(const nlohmann::json& value, std::size_t limit = kMaxOutsideJsonDepth);

// Whether arrays and objects in the text nest deeper than `limit`, found by counting brackets
// outside strings, before any parse: a text refused for its depth is never built.
bool nests_deeper_than(std::string_view text, std::size_t limit = kMaxOutsideJsonDepth);

// What a reading bounded in depth still finds in a text nested too deep for its document: the
// scalar members of the root object and of the objects directly in it; everything deeper is
// stepped over without being built, so what is answered stays shallow. None when the text is
// no JSON object.
std::optional<nlohmann::json> shallow_members(std::string_view text);

// The text parsed, or a discarded value when it is no JSON or nests deeper than the limit.
nlohmann::json parse_outside_json(std::string_view text);

// The text parsed; throws nlohmann::json::parse_error when it is no JSON or nests deeper than
// the limit.
nlohmann::json parse_outside_json_or_throw(std::string_view text);

}  // namespace kelvaran
