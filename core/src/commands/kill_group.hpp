// Stopping a command together with everything it started.
#pragma once

#include <cstdint>

namespace kelvaran::commands {

// SIGKILL to every process of the group, through /bin/kill (and directly when that
// cannot run or fails). Every failure is ignored; group ids 0 and 1 are refused.
void kill_group(std::uint32_t pgid);

}  // namespace kelvaran::commands
