// Enums whose variants carry payloads: a std::variant of one record per variant,
// in declaration order, so a variant's wire tag is its index plus one.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "types/fields.hpp"

namespace kelvaran {

template <class... Variants>
struct Tagged {
    using Value = std::variant<Variants...>;
    Value value;

    Tagged() = default;
    template <class V>
        requires(std::is_constructible_v<Value, V &&> && !std::is_base_of_v<Tagged, std::remove_cvref_t<V>>)
    Tagged(V&& variant) : value(std::forward<V>(variant)) {}

    template <class V>
    bool is() const {
        return std::holds_alternative<V>(value);
    }
    template <class V>
    const V* get_if() const {
        return std::get_if<V>(&value);
    }
    template <class V>
    V* get_if() {
        return std::get_if<V>(&value);
    }

    bool operator==(const Tagged&) const = default;
};

template <class T>
concept TaggedUnion = requires(T& tagged) {
    tagged.value.index();
    typename T::Value;
};

}  // namespace kelvaran
