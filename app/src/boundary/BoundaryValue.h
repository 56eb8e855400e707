#pragma once

// The shape shared by every value that crosses the core library's boundary: records
// list their fields once (comparison, hashing and the serialised form walk that list),
// and enums with payloads are a variant of one record per case in declaration order,
// so a case's wire tag is its index plus one.

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#define ORMIVA_FIELDS(...) \
    auto fields() { return std::tie(__VA_ARGS__); } \
    auto fields() const { return std::tie(__VA_ARGS__); }

template <class T>
concept BoundaryRecord = requires(const T& value) { value.fields(); };

template <class... Cases>
struct Tagged {
    using Value = std::variant<Cases...>;
    Value value;

    Tagged() = default;
    template <class Case>
        requires(std::is_constructible_v<Value, Case &&> && !std::is_base_of_v<Tagged, std::remove_cvref_t<Case>>)
    Tagged(Case&& payload) : value(std::forward<Case>(payload)) {}

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }

    bool operator==(const Tagged&) const = default;
};

template <class T>
concept BoundaryTagged = requires(const T& tagged) {
    typename T::Value;
    tagged.value.index();
};

// Number of cases of an enum without payload; a tag beyond it names no case.
template <class E>
struct BoundaryEnumTraits;

template <class E>
concept BoundaryPlainEnum = std::is_enum_v<E> && requires { BoundaryEnumTraits<E>::caseCount; };

// Equal values hash equally: the case position, then every field in order; an
// optional adds whether it is present, a list its length, before their contents.
template <class T>
void hashBoundaryValue(size_t& seed, const T& value) {
    if constexpr (std::is_integral_v<T> || std::is_same_v<T, QString>) {
        seed = qHashMulti(seed, value);
    } else if constexpr (std::is_enum_v<T>) {
        seed = qHashMulti(seed, static_cast<std::int64_t>(value));
    } else if constexpr (requires {
                             value.has_value();
                             *value;
                         }) {
        seed = qHashMulti(seed, value.has_value());
        if (value) hashBoundaryValue(seed, *value);
    } else if constexpr (requires {
                             value.size();
                             value.begin();
                         }) {
        seed = qHashMulti(seed, value.size());
        for (const auto& item : value) hashBoundaryValue(seed, item);
    } else if constexpr (BoundaryTagged<T>) {
        seed = qHashMulti(seed, value.value.index());
        std::visit([&](const auto& payload) { hashBoundaryValue(seed, payload); }, value.value);
    } else {
        static_assert(BoundaryRecord<T>, "not a boundary value");
        std::apply([&](const auto&... field) { (hashBoundaryValue(seed, field), ...); }, value.fields());
    }
}

template <class T>
    requires BoundaryRecord<T> || BoundaryTagged<T>
size_t qHash(const T& value, size_t seed) {
    hashBoundaryValue(seed, value);
    return seed;
}
