// Lenient reading of the engines' JSON messages: a member that is missing or of another type
// counts as absent.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kelvaran {

// The member of an object; none for a missing member or a value that is no object.
inline const nlohmann::json* member_of(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto member = object.find(key);
    return member == object.end() ? nullptr : &*member;
}

// A copy of the member, null when it is missing.
inline nlohmann::json member_copy(const nlohmann::json& object, const char* key) {
    const nlohmann::json* member = member_of(object, key);
    return member ? *member : nlohmann::json(nullptr);
}

// The member when it is a string.
inline const std::string* string_member(const nlohmann::json& object, const char* key) {
    const nlohmann::json* member = member_of(object, key);
    return member && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

}  // namespace kelvaran
