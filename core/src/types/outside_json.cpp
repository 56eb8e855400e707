#include "types/outside_json.hpp"

#include <string>
#include <utility>
#include <vector>

namespace kelvaran {

bool within_json_depth(const nlohmann::json& value, std::size_t limit) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (!current->is_structured()) continue;
        if (depth + 1 > limit) return false;
        for (const auto& child : *current) pending.emplace_back(&child, depth + 1);
    }
    return true;
}

nlohmann::json parse_outside_json(std::string_view text) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || within_json_depth(value)) return value;
    return nlohmann::json(nlohmann::json::value_t::discarded);
}

nlohmann::json parse_outside_json_or_throw(std::string_view text) {
    nlohmann::json value = nlohmann::json::parse(text);
    if (within_json_depth(value)) return value;
    throw nlohmann::json::parse_error::create(
        101, 0, "arrays and objects nested deeper than " + std::to_string(kMaxOutsideJsonDepth) + " levels", nullptr);
}

}  // namespace kelvaran
