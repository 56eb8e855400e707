// Reads one pipe to its end on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "process/file_descriptor.hpp"

namespace kelvaran::process {

class PipeReader {
public:
    using Clock = std::chrono::steady_clock;

    explicit PipeReader(FileDescriptor pipe);
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    // Stops reading and joins the thread.
    ~PipeReader();

    // Waits for end of file, or until `deadline` when one is given (a descendant may hold
    // the pipe open long after the child ended); returns what was read. A read error ends
    // the reading and keeps what came before it.
    std::string finish(std::optional<Clock::time_point> deadline);

    // The bytes read since the last take, and whether the pipe has ended (nothing more
    // will come after these bytes).
    struct Chunk {
        std::string bytes;
        bool ended = false;
    };
    // Waits up to `wait` for bytes or the end, then takes what there is (possibly nothing).
    Chunk take(Clock::duration wait);

private:
    void read_all();

    FileDescriptor pipe_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool stop_ = false;
    std::string bytes_;
    std::thread thread_;
};

}  // namespace kelvaran::process
