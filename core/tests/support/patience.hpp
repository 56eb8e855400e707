// How long a test waits for what it expects. Generous, so that a machine under heavy load
// (many test processes, engines started with node or python) never turns a wait into a
// failure; a test that gets what it waits for never waits this long.
#pragma once

#include <chrono>

namespace kelvaran::testing {

inline constexpr std::chrono::seconds kPatience{120};

}  // namespace kelvaran::testing
