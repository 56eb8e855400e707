// A store's WAL as a test sees it from outside: its file's size, and the checkpoints the
// store reports, to wait for one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "patience.hpp"

namespace kelvaran::testing {

inline std::uintmax_t wal_bytes(const std::string& store_file) {
    std::error_code missing;
    const auto bytes = std::filesystem::file_size(store_file + "-wal", missing);
    return missing ? 0 : bytes;
}

// The checkpoints the store's checkpointer reports, counting those that copied the whole WAL.
class CheckpointsSeen {
public:
    void ran(bool complete) {
        std::lock_guard lock(mutex_);
        if (complete) ++complete_;
        changed_.notify_all();
    }
    int complete() {
        std::lock_guard lock(mutex_);
        return complete_;
    }
    bool wait_for_complete(int count) {
        return wait_until([&] { return complete_ >= count; });
    }
    // Waits until `done` holds after a checkpoint, or now.
    bool wait_until(const std::function<bool()>& done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, done);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int complete_ = 0;
};

}  // namespace kelvaran::testing
