// Field lists of plain records: one declaration drives comparison, the
// serialised layout and any other field-by-field walk, in declaration order.
#pragma once

#include <tuple>

#define KELVARAN_FIELDS(...)                                   \
    auto tie() { return std::tie(__VA_ARGS__); }               \
    auto tie() const { return std::tie(__VA_ARGS__); }

namespace kelvaran {

template <class T>
concept Record = requires(T& value) { value.tie(); };

// Names an enum or tagged type for read failures ("Invalid <name> enum value: ").
template <class T>
struct TypeName;

}  // namespace kelvaran
