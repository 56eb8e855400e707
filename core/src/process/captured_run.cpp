/*
 * Spawns the child, attaches a reader to each pipe, waits for the child's end and only then
 * collects the output. The readers come before the wait because a child that fills a pipe nobody
 * empties would block and never end.
 */
#include "process/captured_run.hpp"

#include <thread>

#include "process/pipe_reader.hpp"

namespace kelvaran::process {
namespace {

constexpr std::chrono::milliseconds kPollInterval{40};
constexpr std::chrono::seconds kLateOutputGrace{1};

}  // namespace

CapturedRun run_captured(ProcessSpec spec, std::optional<std::chrono::milliseconds> time_limit) {
    spec.stdout_stream = Stream::Pipe;
    spec.stderr_stream = Stream::Pipe;
    ChildProcess child = ChildProcess::spawn(spec);
    PipeReader out(child.take_stdout());
    PipeReader err(child.take_stderr());

    CapturedRun run;
    std::optional<PipeReader::Clock::time_point> drain_deadline;
    try {
        if (!time_limit) {
            run.status = child.wait();
        } else {
            auto start = PipeReader::Clock::now();
            for (;;) {
                // Asked before the limit is checked, so a child that ended during the last sleep
                // is not marked timed out. With a 100 ms limit the kill comes at the poll near 120
                // ms.
                if (auto status = child.try_wait()) {
                    run.status = *status;
                    break;
                }
                if (PipeReader::Clock::now() - start >= *time_limit) {
                    child.kill();
                    run.status = child.wait();
                    run.timed_out = true;
                    break;
                }
                std::this_thread::sleep_for(kPollInterval);
            }
            // One deadline serves both finish() calls, so the streams share the grace period.
            drain_deadline = PipeReader::Clock::now() + kLateOutputGrace;
        }
    } catch (const WaitError&) {
        child.kill();
        throw;
    }
    run.stdout_bytes = out.finish(drain_deadline);
    run.stderr_bytes = err.finish(drain_deadline);
    return run;
}

}  // namespace kelvaran::process
