// One shell command line in a folder, with a time limit and merged, clipped output.
#pragma once

#include <cstdint>
#include <string>

#include "types/records.hpp"

namespace kelvaran::commands {

// Runs `command` with "/bin/zsh -lc" ("/bin/sh" where zsh is missing) in its own process
// group and waits up to `timeout_secs` seconds (0 counts as 1); past that the whole group
// is killed. Throws CoreError::Io when the shell cannot start or its state cannot be read.
CommandResult run_command(const std::string& cwd, const std::string& command, std::uint32_t timeout_secs);

}  // namespace kelvaran::commands
