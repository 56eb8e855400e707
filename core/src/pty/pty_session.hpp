// A program running on a pseudo-terminal of its own, its output streamed to the pane's sink
// by one "pty-reader" thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "binding/shared_object.hpp"
#include "process/file_descriptor.hpp"
#include "pty/pty_output_sink.hpp"
#include "pty/pty_stats.hpp"

namespace kelvaran {

// What a session starts.
struct PtyLaunch {
    std::string program;
    std::vector<std::string> arguments;
    std::string folder;
    // Set after the terminal's own entries; a later entry replaces an earlier one.
    std::vector<std::pair<std::string, std::string>> environment;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
};

// What the session shares with its reader thread.
struct PtyCounters {
    std::atomic<bool> alive{true};
    std::atomic<std::uint64_t> bytes_out{0};
    std::atomic<std::uint64_t> callbacks{0};
};

// Signals the child until the reader thread has seen it end; after that its process id may
// belong to another process and is never signalled.
class ChildSignaller : public std::enable_shared_from_this<ChildSignaller> {
public:
    explicit ChildSignaller(pid_t pid) : pid_(pid) {}
    // SIGHUP now, and SIGKILL to the child's process group once `grace` passed without its
    // end, on a thread of its own. Only the first call starts that countdown.
    void hang_up(std::chrono::milliseconds grace);
    void forget();

private:
    void kill_after(std::chrono::milliseconds grace);

    std::mutex mutex_;
    std::condition_variable ended_;
    pid_t pid_;
    bool escalating_ = false;
};

class PtySession : public binding::SharedObject {
public:
    // Opens a terminal of the launch's size, starts the program on it and the reader thread
    // that feeds `sink`. CoreError::Io when the terminal, the program or a descriptor cannot
    // be had; the sink is then released without having been called.
    static std::shared_ptr<PtySession> spawn_internal(const PtyLaunch& launch, std::shared_ptr<PtyOutputSink> sink);

    // How long a program may take to end after its hang-up before it is killed.
    static constexpr std::chrono::milliseconds kill_grace{2000};

    PtySession(std::string id, process::FileDescriptor master, process::FileDescriptor writer,
               process::FileDescriptor wake, std::shared_ptr<ChildSignaller> killer,
               std::shared_ptr<PtyCounters> counters);

    const std::string& id() const { return id_; }
    bool is_alive() const;
    // All of `data` to the program's input, waiting while the program does not read;
    // CoreError::Io on failure, and once the session was killed, also for a write that waits.
    void write(std::span<const std::uint8_t> data);
    // CoreError::Io on failure.
    void resize(std::uint16_t cols, std::uint16_t rows);
    // SIGHUP to the child, SIGKILL to its process group if it still runs after `kill_grace`;
    // ends every write. Does not wait. Never fails.
    void kill();
    PtyStats stats() const;

private:
    std::string id_;
    std::shared_ptr<PtyCounters> counters_;
    std::mutex master_mutex_;
    process::FileDescriptor master_;
    std::mutex writer_mutex_;
    process::FileDescriptor writer_;
    // Readable once the session is killed: wakes a write that waits for room.
    process::FileDescriptor wake_;
    std::atomic<bool> killed_{false};
    std::shared_ptr<ChildSignaller> killer_;
};

}  // namespace kelvaran
