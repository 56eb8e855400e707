// Short read-only runs of an engine's command-line tool under the probes' time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvaran {

// Every probe, and every login shell the probes start, ends within this limit.
inline constexpr std::chrono::seconds kProbeTimeLimit{8};

// A probe that could not decide; the text says why and is shown to the user.
struct ProbeFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ProbeOutput {
    std::string stdout_text;  // decoded with replacement, escape sequences removed
    std::string stderr_text;
    std::optional<std::int32_t> code;  // absent when a signal ended the probe

    // The first non-blank line of standard output then standard error, or "no output".
    std::string first_line() const;
};

// Runs `binary` with `args` (no input, colour off, PATH set to `path`).
// Throws ProbeFailure when it cannot start, its state cannot be read, or it outlives the limit.
ProbeOutput run_probe(const std::string& binary, const std::vector<std::string>& args, const std::string& path);

}  // namespace kelvaran
