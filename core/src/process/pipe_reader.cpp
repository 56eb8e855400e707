/*
 * Drains a pipe on a background thread into a shared buffer, so the writer is not held up while
 * the owner is busy. The buffer and the `done_` and `stop_` flags are guarded by one mutex, and
 * the condition variable announces new bytes and the end.
 */
#include "process/pipe_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kelvaran::process {
namespace {

// How long a read waits before it looks whether it was asked to stop.
constexpr int kStopCheckMilliseconds = 50;
constexpr std::size_t kBlockSize = 8192;

}  // namespace

// `thread_` is the last member declared, so the thread starts once everything it uses is
// constructed.
PipeReader::PipeReader(FileDescriptor pipe) : pipe_(std::move(pipe)), thread_([this] { read_all(); }) {}

PipeReader::~PipeReader() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
}

void PipeReader::read_all() {
    char block[kBlockSize];
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_) break;
        }
        // Polling with a timeout keeps the thread out of a read that might never return, so
        // `stop_` is seen within about 50 ms even on a silent pipe.
        pollfd ready{pipe_.get(), POLLIN, 0};
        int polled = ::poll(&ready, 1, kStopCheckMilliseconds);
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) break;
        if (polled == 0) continue;
        ssize_t count = ::read(pipe_.get(), block, sizeof block);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        std::lock_guard lock(mutex_);
        bytes_.append(block, static_cast<std::size_t>(count));
        changed_.notify_all();
    }
    pipe_.reset();
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
}

std::string PipeReader::finish(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    if (deadline) {
        changed_.wait_until(lock, *deadline, [this] { return done_; });
    } else {
        changed_.wait(lock, [this] { return done_; });
    }
    // After a missed deadline this ends the thread, and the join makes sure no append follows the
    // move below. The join also means `finish` can run only once.
    stop_ = true;
    lock.unlock();
    thread_.join();
    lock.lock();
    return std::move(bytes_);
}

PipeReader::Chunk PipeReader::take(Clock::duration wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [this] { return done_ || !bytes_.empty(); });
    Chunk chunk{std::move(bytes_), done_};
    // A moved-from string has no guaranteed content, so it is emptied before the reader appends
    // again.
    bytes_.clear();
    return chunk;
}

}  // namespace kelvaran::process
