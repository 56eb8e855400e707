// Makes what the store commits durable away from the event path. The writing connection
// commits without waiting for the disk: its WAL is written, not synced, so a crash of the
// process loses nothing committed, and delivering an event never waits for the disk.
// This thread, on a connection of its own, checkpoints the WAL `delay` after a commit
// (syncing the WAL, then the database file), so the commits of one delay share one sync
// and a system crash or power loss loses at most the commits not yet checkpointed: those
// of the last `delay` and of a checkpoint under way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "history/sqlite.hpp"

namespace kelvaran {

class WalCheckpointer {
public:
    static constexpr std::chrono::milliseconds delay{100};

    // Takes over the WAL hook of `writer`, so it never checkpoints on its own: every
    // checkpoint runs here. `writer` must be closed before this goes; `own` is the
    // thread's connection to the same file.
    WalCheckpointer(sqlite3* writer, sqlite::Connection own);
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;
    // Stops the thread after one last checkpoint of what is still due.
    ~WalCheckpointer();

private:
    void committed();
    void run();
    // Whether every frame of the WAL is in the database file (and so synced).
    bool checkpoint();

    sqlite::Connection conn_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool due_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kelvaran
