// Runs a child to its end with both output streams captured, optionally under a time limit.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "process/child_process.hpp"

namespace kelvaran::process {

struct CapturedRun {
    ExitStatus status;
    std::string stdout_bytes;
    std::string stderr_bytes;
    bool timed_out = false;
};

// Starts `spec` (its standard output and error become pipes) and reads both on their own
// threads. With a time limit the child is polled every 40 ms without blocking, and once the
// limit has passed it is killed (with its process group when it leads one) and reaped;
// output that still comes after the child's end is read for at most one more second.
// Throws SpawnError when the child cannot start and WaitError when its state cannot be
// read (the child is killed first).
CapturedRun run_captured(ProcessSpec spec, std::optional<std::chrono::milliseconds> time_limit);

}  // namespace kelvaran::process
