// Makes what the store commits durable away from the event path, and keeps the WAL small.
//
// The writing connection commits without waiting for the disk: its WAL is written, not
// synced. A committed event therefore survives the death of the process (the WAL is in the
// file system), and delivering an event never waits for a sync of its own.
//
// This thread, on a connection of its own, checkpoints the WAL `delay` after a commit
// (syncing the WAL, then the database file), so the commits of one delay share one sync.
// A system crash or power loss loses the commits not yet checkpointed: normally those of
// the last `delay` and of a checkpoint under way, but every commit since a reader's
// snapshot while a long read (a search, a history read) holds the checkpoint back.
//
// A checkpoint lets the writer start the WAL again from its beginning at its next commit only
// when it copied every frame, that is when no commit came while it ran (and no reader still
// needs the old frames). So once the WAL passes `wal_limit_bytes` (by many small commits or one
// large one), the thread checkpoints again and again, holding no lock, until one runs between
// two commits; each copies only what came since the one before, and no commit waits for any of
// them. A pass held back by a commit under way waits for that commit to end (taking the writer's
// lock and letting it go at once) and goes on; one held back by a long reader stops until the
// next delay. A writer of bulk changes waits in wait_for_room() meanwhile, so the WAL grows by the
// chats' own commits only. Should those leave no such moment until the WAL is twice its limit,
// the last frames are checkpointed under the writer's lock, where no commit can come between
// (commits then wait for that copy and its syncs): no size or pace of commits lets the WAL grow
// on. Rewinding, the writer syncs the WAL's new header, the one sync on the event path. The WAL
// file is written over when rewound; the first commit after a rewind cuts a file longer than
// `wal_limit_bytes` back to it (a truncation, no sync), so it shrinks after a large commit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "history/sqlite.hpp"
#include "history/writer_lock.hpp"

namespace kelvaran {

class WalCheckpointer {
public:
    static constexpr std::chrono::milliseconds delay{100};
    static constexpr std::size_t wal_limit_bytes = 4 * 1024 * 1024;

    // Called on the checkpointer's thread after each checkpoint, holding nothing, with whether it
    // copied every frame of the WAL: a test waits here for a checkpoint.
    using CheckpointHook = std::function<void(bool complete)>;

    // Takes over the WAL hook of `writer`, so it never checkpoints on its own: every
    // checkpoint runs here. `writer_lock` serialises every use of `writer`; it must outlive
    // this, and `writer` must be closed before this goes. `own` is the thread's connection
    // to the same file.
    WalCheckpointer(sqlite3* writer, WriterLock& writer_lock, sqlite::Connection own,
                    CheckpointHook after_checkpoint = {});
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;
    // Stops the thread after one last checkpoint of what is still due.
    ~WalCheckpointer();

    // Waits until the WAL is shorter than `wal_limit_bytes`, or a checkpoint copied all of it
    // since its last commit (the next commit rewinds it, unless a reader still needs the old
    // frames), or waits are released. The caller holds neither the writer's lock nor a read on
    // the store.
    void wait_for_room();
    // Ends every wait for room, and every later one at once: the store is going.
    void release_waiters();
    // The WAL's length in frames (pages) at the writer's last commit; read under the writer's lock.
    int wal_frames() const { return wal_frames_; }

private:
    void committed(int wal_frames);
    void run();
    // Whether every frame of the WAL is in the database file (and so synced).
    bool checkpoint();

    WriterLock& writer_lock_;
    sqlite::Connection conn_;
    const CheckpointHook after_checkpoint_;
    int limit_frames_;
    // The WAL's length at the writer's last commit; changes only under the writer's lock.
    std::atomic<int> wal_frames_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable room_;
    // Checkpoints that copied the whole WAL so far.
    std::uint64_t completed_ = 0;
    // Commits so far, and whether the last checkpoint copied the WAL as every one of them left it.
    std::uint64_t commits_ = 0;
    bool copied_all_ = true;
    bool waiters_released_ = false;
    bool due_ = false;
    // The WAL passed its limit: checkpointed without waiting for `delay`.
    bool urgent_ = false;
    // A reader kept the last checkpoint from completing: tried again after `delay` only.
    bool held_back_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kelvaran
