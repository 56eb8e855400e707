#include "commands/kill_group.hpp"

#include <signal.h>

#include <climits>
#include <string>
#include <system_error>

#include "process/child_process.hpp"

namespace kelvaran::commands {

void kill_group(std::uint32_t pgid) {
    // 0 would name the core's own group, and "-1" means every process there is.
    if (pgid <= 1 || pgid > INT_MAX) return;
    process::ProcessSpec spec;
    spec.program = "/bin/kill";
    // Without "--", procps reads "-KILL -<n>" as a signal to every process of the user.
    spec.arguments = {"-KILL", "--", "-" + std::to_string(pgid)};
    spec.stdin_stream = process::Stream::Null;
    spec.stdout_stream = process::Stream::Null;
    spec.stderr_stream = process::Stream::Null;
    bool killed = false;
    try {
        killed = process::ChildProcess::spawn(spec).wait().success();
    } catch (const std::system_error&) {
        // Reported as not killed; the direct signal below still ends the group.
    }
    if (!killed) ::killpg(static_cast<pid_t>(pgid), SIGKILL);
}

}  // namespace kelvaran::commands
