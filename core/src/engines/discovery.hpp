// Finding the engines on the user's login-shell PATH, and asking one for its version.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engines/engine_info.hpp"
#include "types/engine.hpp"

namespace kelvaran {

// The user's login shell: $SHELL when set to UTF-8 text, else /bin/zsh, else /bin/sh.
std::string login_shell();

// The PATH the user's login shell ($SHELL, else /bin/zsh, else /bin/sh) prints, the last line
// of its output (what its profile prints comes first); absent when the shell cannot start,
// fails, prints nothing or outlives the probes' time limit.
std::optional<std::string> login_shell_path();

// The search path of discovery and probes: the login shell's PATH, else this process's
// PATH, else empty. Computed afresh on every call.
std::string engine_search_path();

// The engine executable for `name`: the "QV_ENGINE_BINARY_<NAME>" override (unchecked),
// else `name` looked up on `path`.
std::optional<std::string> find_binary(const std::string& name, const std::string& path);

// find_binary for an engine's executable name; throws ProbeFailure
// "<name> is not on the login-shell PATH" when nothing is found.
std::string binary_for(const Engine& engine, const std::string& path);

// The engines of the table that are installed, in table order; none is started.
std::vector<EngineInfo> detect_engines();
// The same on a search path the caller already has, so one operation runs the login shell once.
std::vector<EngineInfo> detect_engines(const std::string& path);

// The first line the engine prints for --version, within the probes' time limit.
std::optional<std::string> probe_engine_version(const Engine& engine);

}  // namespace kelvaran
