// Read-only sign-in probes: each engine's own status command or its credential file.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engines/engine_info.hpp"
#include "types/engine.hpp"

namespace kelvaran {

// Whether the engine's command-line tool is signed in; never throws, never writes.
// Blocks for the login shell and up to the probes' time limit.
AuthStatus probe_auth(const Engine& engine);

// The member `key` of an object when it is a string that is not blank, trimmed.
std::optional<std::string> non_empty_str(const nlohmann::json& value, const std::string& key);

// A whole file parsed as exactly one JSON value; absent when the file does not exist.
// Throws ProbeFailure "<path> could not be read: …" or "<path> is not valid JSON: …"; a
// parse error says where it failed and never quotes the file.
std::optional<nlohmann::json> read_json_file(const std::string& path);

}  // namespace kelvaran
