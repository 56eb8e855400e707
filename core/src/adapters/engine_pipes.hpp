// Line-wise reading of an engine's output pipes and writing to its input pipe.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "process/child_process.hpp"

namespace kelvaran {
class Recording;
}

namespace kelvaran {

// Reads a pipe 64 KiB at a time (all a full pipe holds, so a fast engine costs few reads) and
// splits it at line feeds. The descriptor stays the caller's.
class LineReader {
public:
    enum class Result { Line, Oversized, End };

    // With `max_line` (bytes, line feed included), longer lines are skipped and reported
    // as Oversized; 0 means no limit.
    explicit LineReader(int fd, std::size_t max_line = 0) : fd_(fd), max_line_(max_line) {}

    // The next line without its line feed (and without a carriage return before it). A last
    // line without a line feed counts as a line. A read error ends the input.
    Result next(std::string& line);

private:
    bool fill();

    int fd_;
    std::size_t max_line_;
    std::string buffer_;
    std::size_t start_ = 0;
    std::size_t scanned_ = 0;
    bool skipping_ = false;
    bool ended_ = false;
};

// Writes all bytes. On a pipe whose reader has gone it fails with EPIPE instead of raising
// SIGPIPE in the application. Throws std::system_error.
void write_all(int fd, std::string_view bytes);

// One protocol line to an engine: recorded as "out" first, then written with its line feed.
// Throws CoreError (Io) when the recording or the write fails; nothing is written then.
void write_recorded_line(int fd, const std::shared_ptr<Recording>& recording, std::string text);

// Takes the child out of `held` under `mutex` and kills it (its whole group when it leads one).
void kill_held_child(std::mutex& mutex, std::unique_ptr<process::ChildProcess>& held);

// Without blocking: absent while the process runs; its exit code once it has ended; -1 when a
// signal ended it, none is held (null) or its state cannot be read. The caller guards `child`.
std::optional<std::int32_t> exit_code_if_ended(process::ChildProcess* child);

// The exit code of an adapter's engine once its output has ended. Polls rather than blocks, so
// that `close` and the release of the adapter are never held up by an engine that closed its
// output but keeps running; -1 once the adapter is gone.
template <class Adapter>
std::int32_t wait_for_exit_code(const std::weak_ptr<Adapter>& adapter) {
    using namespace std::chrono_literals;
    auto pause = 1ms;
    for (;;) {
        auto owner = adapter.lock();
        if (!owner) return -1;
        if (auto code = owner->exit_code_if_ended()) return *code;
        owner.reset();
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::milliseconds>(pause * 2, 50ms);
    }
}

}  // namespace kelvaran
