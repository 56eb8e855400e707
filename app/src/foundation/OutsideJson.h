#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// JSON from outside (request bodies, connector and upstream answers, engine blocks, files a user
// can edit) is bounded in nesting right after it is parsed. Parsing and destroying a value are
// iterative, but copying one and writing it out recurse once per level: a body of a few hundred
// kilobytes nested tens of thousands deep overflows the stack of whatever thread copies it.
namespace OutsideJson {

// Far deeper than any document the application reads or writes.
constexpr int maximumDepth = 64;

// Whether arrays and objects nest at most `limit` deep (a lone scalar is 0, `[]` is 1); walks
// the value without recursion.
template <class Json>
bool withinDepth(const Json& value, int limit = maximumDepth) {
    std::vector<std::pair<const Json*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (!current->is_structured()) continue;
        if (depth + 1 > limit) return false;
        for (const Json& child : *current) pending.emplace_back(&child, depth + 1);
    }
    return true;
}

// Whether arrays and objects in the text nest deeper than `limit`, found by counting brackets
// outside strings before any parse: a text refused for its depth is never built, and the scan
// costs a small part of a parse.
inline bool nestsDeeper(std::string_view text, int limit = maximumDepth) {
    int depth = 0;
    bool inString = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (inString) {
            if (c == '\\')
                ++at;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// The text parsed by the library's own parser, then refused when it nests deeper than the limit:
// with `allowExceptions` as a parse error, else as a discarded value, as the parser refuses text
// that is no JSON.
template <class Json = nlohmann::json, class Input>
Json parse(const Input& input, bool allowExceptions = true) {
    Json value = Json::parse(input, nullptr, allowExceptions);
    if (value.is_discarded() || withinDepth(value)) return value;
    if (allowExceptions)
        throw Json::parse_error::create(
            101, 0, "arrays and objects nested deeper than " + std::to_string(maximumDepth) + " levels", nullptr);
    return Json(Json::value_t::discarded);
}

}  // namespace OutsideJson
