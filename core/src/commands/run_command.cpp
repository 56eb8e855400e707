/*
 * Runs a shell command as the leader of its own process group and gathers its output while polling
 * for its exit. The shell's exit or the deadline ends the loop, not the end of the pipe, because a
 * background process can keep the pipe open long after the shell is gone. Whatever is still in the
 * pipe is then collected within fixed limits, and the text is decoded, stripped and clipped once
 * at the end.
 */
#include "commands/run_command.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "commands/kill_group.hpp"
#include "engines/discovery.hpp"
#include "engines/strip_ansi.hpp"
#include "error/core_error.hpp"
#include "process/child_process.hpp"
#include "process/pipe_reader.hpp"
#include "types/output_clip.hpp"
#include "types/utf8.hpp"

namespace kelvaran::commands {
namespace {

using Clock = process::PipeReader::Clock;
using namespace std::chrono_literals;

// Cutting to half the limit means the costly erase runs once per 128 KiB or so, not at each chunk.
// With 262144 bytes held, 1000 more make 263144; the first 132072 go and 131072 stay.
constexpr std::size_t kBufferLimit = 256 * 1024;
constexpr std::size_t kBufferKept = 128 * 1024;
constexpr auto kOutputWait = 50ms;
constexpr auto kExitPoll = 40ms;
constexpr auto kLateOutputGap = 200ms;
// Output that a leftover process writes after the shell ended is taken for this long and
// up to this many bytes at most; then its group is killed, so a writer cannot hold the call.
constexpr auto kLateOutputTime = 2s;
constexpr std::size_t kLateOutputBytes = 1024 * 1024;

std::string command_shell() { return ::access("/bin/zsh", X_OK) == 0 ? "/bin/zsh" : "/bin/sh"; }

// The command's bytes so far; a chatty command keeps only its latest output.
class OutputBuffer {
public:
    void append(const std::string& bytes) {
        bytes_ += bytes;
        if (bytes_.size() > kBufferLimit) bytes_.erase(0, bytes_.size() - kBufferKept);
    }
    // Decoding waits for the whole buffer, so a character split between two chunks still comes out
    // intact.
    std::string text() const { return clip_output(strip_ansi(utf8::decode_lossy(bytes_))).value_or(""); }

private:
    std::string bytes_;
};

// Returns when the pipe ends or stays silent for one gap; only reaching the time or byte limit
// kills the group. The byte limit is tested between chunks, so the last chunk may go past it.
void collect_late_output(process::PipeReader& reader, OutputBuffer& output, std::uint32_t group) {
    auto until = Clock::now() + kLateOutputTime;
    std::size_t taken = 0;
    for (;;) {
        auto now = Clock::now();
        if (now >= until || taken >= kLateOutputBytes) {
            kill_group(group);
            return;
        }
        // The wait never runs past the time limit: 1.9 s in, it is 100 ms instead of 200.
        auto chunk = reader.take(std::min<Clock::duration>(kLateOutputGap, until - now));
        if (chunk.bytes.empty() && !chunk.ended) return;
        taken += chunk.bytes.size();
        output.append(chunk.bytes);
        if (chunk.ended) return;
    }
}

}  // namespace

CommandResult run_command(const std::string& cwd, const std::string& command, std::uint32_t timeout_secs) {
    process::ProcessSpec spec;
    spec.program = command_shell();
    // The first line sends the shell's stderr into the stdout pipe, which keeps both streams in
    // the order written. The Null stderr below covers only what login startup writes before that
    // line runs.
    spec.arguments = {"-lc", "exec 2>&1\n" + command};
    spec.environment.set("PATH", engine_search_path());
    spec.environment.set("NO_COLOR", "1");
    spec.environment.set("TERM", "dumb");
    spec.environment.set("CI", "1");
    spec.environment.remove("FORCE_COLOR");
    spec.working_directory = cwd;
    spec.stdin_stream = process::Stream::Null;
    spec.stdout_stream = process::Stream::Pipe;
    spec.stderr_stream = process::Stream::Null;
    spec.own_process_group = true;

    std::optional<process::ChildProcess> child;
    try {
        child.emplace(process::ChildProcess::spawn(spec));
    } catch (const process::SpawnError& error) {
        throw CoreError::io("could not start " + spec.program + " in " + cwd + ": " + error.code().message());
    }
    // As leader of its own group, the shell has a pid that is also the group id kill_group needs.
    const auto group = static_cast<std::uint32_t>(child->pid());
    process::PipeReader reader(child->take_stdout());
    const auto deadline = Clock::now() + std::chrono::seconds(std::max<std::uint32_t>(timeout_secs, 1));

    OutputBuffer output;
    CommandResult result;
    try {
        bool reader_ended = false;
        for (;;) {
            // A command may close its output and keep running; the sleep then paces the exit
            // checks.
            if (reader_ended) {
                std::this_thread::sleep_for(kExitPoll);
            } else {
                auto chunk = reader.take(kOutputWait);
                output.append(chunk.bytes);
                reader_ended = chunk.ended;
            }
            // Checked before the deadline, so a command that finished during the last wait reports
            // its code and not a timeout.
            if (auto status = child->try_wait()) {
                result.code = status->code();
                break;
            }
            if (Clock::now() >= deadline) {
                // The kill comes first, as waiting on a shell that is still running could block
                // well past the limit.
                kill_group(group);
                try {
                    child->wait();
                } catch (const process::WaitError&) {
                    // The group is gone either way; the output below is still reported.
                }
                result.timed_out = true;
                break;
            }
        }
    } catch (const process::WaitError& error) {
        kill_group(group);
        try {
            child->wait();
        } catch (const process::WaitError&) {
            // Nothing more can be learnt about this child.
        }
        throw CoreError::io("wait failed: " + error.code().message());
    }
    // Needed after a normal exit too: the loop stops at the exit, and the shell's last bytes may
    // still be unread.
    collect_late_output(reader, output, group);
    result.output = output.text();
    return result;
}

}  // namespace kelvaran::commands
