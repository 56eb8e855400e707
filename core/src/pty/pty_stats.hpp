// Counters of one terminal session.
#pragma once

#include <cstdint>

#include "types/fields.hpp"

namespace kelvaran {

struct PtyStats {
    std::uint64_t bytes_out = 0;
    std::uint64_t callbacks = 0;
    KELVARAN_FIELDS(bytes_out, callbacks)
    bool operator==(const PtyStats&) const = default;
};

}  // namespace kelvaran
