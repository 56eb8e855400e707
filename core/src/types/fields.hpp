// Field lists of plain records: one declaration drives comparison, the
// serialised layout and any other field-by-field walk, in declaration order.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

#define KELVARAN_FIELDS(...) \
    static constexpr std::string_view field_list = #__VA_ARGS__; \
    auto tie() { return std::tie(__VA_ARGS__); } \
    auto tie() const { return std::tie(__VA_ARGS__); }

namespace kelvaran {

template <class T>
concept Record = requires(T& value) { value.tie(); };

template <Record T>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(std::declval<T&>().tie())>;

// The fields' names in declaration order, as written in KELVARAN_FIELDS.
template <Record T>
constexpr std::array<std::string_view, field_count<T>> field_names() {
    std::array<std::string_view, field_count<T>> names{};
    std::string_view rest = T::field_list;
    for (auto& name : names) {
        std::size_t comma = rest.find(',');
        name = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    }
    return names;
}

// Names an enum or tagged type for read failures ("Invalid <name> enum value: ").
template <class T>
struct TypeName;

}  // namespace kelvaran
