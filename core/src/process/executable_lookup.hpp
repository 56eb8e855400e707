// Resolving an executable name against a PATH text, relative to a working folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvaran::process {

// An absolute `name` is tested as it is; one with a "/" is resolved against `cwd`;
// any other is tried in each entry of `path` (":"-separated, in order, empty entries
// skipped). The first regular file (links followed) this process may execute wins.
std::optional<std::string> find_executable(std::string_view name, std::string_view path, std::string_view cwd);

// The process's working directory, absent when it cannot be read.
std::optional<std::string> current_directory();

}  // namespace kelvaran::process
