/*
 * Moves lines between the adapters and an engine's pipes and looks after the child process behind
 * them. LineReader gathers raw reads in one buffer and cuts lines from it, dropping the content of
 * those over the limit. Writes are recorded first, then sent in full with SIGPIPE held back, so a
 * closed pipe shows up as an error and not as a signal.
 */
#include "adapters/engine_pipes.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "adapters/recording.hpp"
#include "error/core_error.hpp"

namespace kelvaran {
namespace {

constexpr std::size_t kReadChunk = 65536;

// Blocks SIGPIPE on the calling thread while it lives; a SIGPIPE raised meanwhile by a
// write of this thread is consumed, so only the write's EPIPE remains.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE pending from before is not this object's to consume, so the destructor leaves
        // it.
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlock() {
        if (!was_pending_) {
            timespec none{};
            // The zero timeout takes a pending signal or returns at once. This must come before
            // the mask is restored, or the signal would be delivered then.
            while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {}
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
    bool was_pending_ = false;
};

}  // namespace

// Drops the consumed bytes and shifts the offsets with them: start 10 and scanned 30 become 0 and
// 20. A read error ends the input just as end of file does.
bool LineReader::fill() {
    if (ended_) return false;
    if (start_ > 0) {
        buffer_.erase(0, start_);
        scanned_ -= start_;
        start_ = 0;
    }
    std::size_t used = buffer_.size();
    buffer_.resize(used + kReadChunk);
    ssize_t got;
    do { got = ::read(fd_, buffer_.data() + used, kReadChunk); } while (got < 0 && errno == EINTR);
    buffer_.resize(used + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got <= 0) ended_ = true;
    return got > 0;
}

LineReader::Result LineReader::next(std::string& line) {
    for (;;) {
        const char* base = buffer_.data();
        // The search resumes at `scanned_`, so a long line arriving in pieces is not searched
        // again from its start.
        const void* feed = std::memchr(base + scanned_, '\n', buffer_.size() - scanned_);
        if (feed != nullptr) {
            std::size_t end = static_cast<const char*>(feed) - base;
            // The limit includes the line feed and any '\r': with a limit of 10, nine characters
            // and '\n' pass, ten do not. A limit of 0 means none.
            bool too_long = skipping_ || (max_line_ > 0 && end + 1 - start_ > max_line_);
            std::size_t line_end = end;
            if (line_end > start_ && buffer_[line_end - 1] == '\r') --line_end;
            if (!too_long) line.assign(buffer_, start_, line_end - start_);
            start_ = scanned_ = end + 1;
            skipping_ = false;
            return too_long ? Result::Oversized : Result::Line;
        }
        if (max_line_ > 0 && buffer_.size() - start_ > max_line_) skipping_ = true;
        // Of a line that is too long only that fact is kept.
        if (skipping_) start_ = buffer_.size();
        scanned_ = buffer_.size();
        if (!fill()) {
            if (skipping_) {
                skipping_ = false;
                return Result::Oversized;
            }
            // Leftover bytes without a line feed still count as a last line.
            if (start_ == buffer_.size()) return Result::End;
            line.assign(buffer_, start_);
            start_ = scanned_ = buffer_.size();
            return Result::Line;
        }
    }
}

void write_all(int fd, std::string_view bytes) {
    SigpipeBlock block;
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Empty means still running; -1 stands for no child, a failed wait or an end without an exit code.
std::optional<std::int32_t> exit_code_if_ended(process::ChildProcess* child) {
    if (child == nullptr) return -1;
    try {
        auto status = child->try_wait();
        if (!status) return std::nullopt;
        return status->code().value_or(-1);
    } catch (const process::WaitError&) { return -1; }
}

void write_recorded_line(int fd, const std::shared_ptr<Recording>& recording, std::string text) {
    try {
        // Recorded before writing, so a failed recording keeps the line from the engine.
        recording::line(recording, "out", text);
    } catch (const RecordingError& error) { throw CoreError::io(error.what()); }
    text += '\n';
    try {
        write_all(fd, text);
    } catch (const std::system_error& error) { throw CoreError::io(error.code().message()); }
}

void kill_held_child(std::mutex& mutex, std::unique_ptr<process::ChildProcess>& held) {
    std::unique_ptr<process::ChildProcess> child;
    {
        std::lock_guard lock(mutex);
        // Taken out under the lock but killed outside it, so other holders don't wait; a second
        // call finds nothing to kill.
        child.swap(held);
    }
    if (child) child->kill();
}

}  // namespace kelvaran
