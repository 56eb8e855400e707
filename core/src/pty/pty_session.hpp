// A program running on a pseudo-terminal of its own, its output streamed to the pane's sink
// by one "pty-reader" thread.
#pragma once

#include <sys/types.h>

#include <atomic>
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

// Sends SIGHUP to the child until the reader thread has seen it end; after that its
// process id may belong to another process and is never signalled.
class ChildSignaller {
public:
    explicit ChildSignaller(pid_t pid) : pid_(pid) {}
    void hang_up();
    void forget();

private:
    std::mutex mutex_;
    pid_t pid_;
};

class PtySession : public binding::SharedObject {
public:
    // Opens a terminal of the launch's size, starts the program on it and the reader thread
    // that feeds `sink`. CoreError::Io when the terminal, the program or a descriptor cannot
    // be had; the sink is then released without having been called.
    static std::shared_ptr<PtySession> spawn_internal(const PtyLaunch& launch, std::shared_ptr<PtyOutputSink> sink);

    PtySession(std::string id, process::FileDescriptor master, process::FileDescriptor writer,
               std::shared_ptr<ChildSignaller> killer, std::shared_ptr<PtyCounters> counters);

    const std::string& id() const { return id_; }
    bool is_alive() const;
    // All of `data` to the program's input; CoreError::Io on failure.
    void write(std::span<const std::uint8_t> data);
    // CoreError::Io on failure.
    void resize(std::uint16_t cols, std::uint16_t rows);
    // SIGHUP to the child; does not wait. Never fails.
    void kill();
    PtyStats stats() const;

private:
    std::string id_;
    std::shared_ptr<PtyCounters> counters_;
    std::mutex master_mutex_;
    process::FileDescriptor master_;
    std::mutex writer_mutex_;
    process::FileDescriptor writer_;
    std::shared_ptr<ChildSignaller> killer_;
};

}  // namespace kelvaran
