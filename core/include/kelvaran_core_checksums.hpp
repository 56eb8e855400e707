// Interface checksums, derived at compile time from kelvaran_core_operations.def.
// Both the core library and the application include this header, so a library
// built from a different definition is caught by the application's binding check.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kelvaran::interface {

// FNV-1a over "symbol|declaration", folded to 16 bits.
constexpr std::uint16_t checksum_of(std::string_view symbol, std::string_view declaration) {
    std::uint32_t hash = 2166136261u;
    auto mix = [&hash](std::string_view text) {
        for (char c : text) {
            hash ^= static_cast<std::uint8_t>(c);
            hash *= 16777619u;
        }
    };
    mix(symbol);
    mix("|");
    mix(declaration);
    return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xffffu));
}

struct Operation {
    std::string_view symbol;  // completes kelvaran_core_fn_<symbol> and kelvaran_core_checksum_<symbol>
    std::string_view declaration;
    std::uint16_t checksum;
};

inline constexpr std::array operations = {
#define KELVARAN_OPERATION(symbol, declaration) Operation{#symbol, declaration, checksum_of(#symbol, declaration)},
#include "kelvaran_core_operations.def"
#undef KELVARAN_OPERATION
};

static_assert(operations.size() == 54, "the interface has 54 operations");

}  // namespace kelvaran::interface
