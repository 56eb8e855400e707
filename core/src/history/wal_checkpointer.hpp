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
// Once a checkpoint copied every frame, the WAL is started again from its beginning (rewound)
// by the next write. That write writes the WAL's new header and syncs it, and cuts a file longer
// than `wal_limit_bytes` back to it. This thread makes that write itself, a tiny one under the
// writer's lock (the same user_version written again), so no commit of a chat waits for the
// sync or the cut. An empty WAL is started the same way when the store opens, on the thread that
// opens it: the first commit into it would write and sync its header too. While a pass copies
// the frames, a read of its own holds them, so no commit that comes as the pass ends finds the
// WAL wholly copied and rewinds it first: a commit that comes is written after the last frame.
//
// A checkpoint copies every frame only when no commit came while it ran (and no reader still
// needs the old frames). So once the WAL passes `wal_limit_bytes` (by many small commits or one
// large one), the thread checkpoints again and again, holding no lock, until one runs between
// two commits; each copies only what came since the one before, and no commit waits for any of
// them. A pass held back by a long reader stops until the next delay. A writer of bulk changes
// waits in wait_for_room() meanwhile, so the WAL grows by the chats' own commits only. Should
// those leave no such moment until the WAL is twice its limit, the last frames are checkpointed
// and the WAL rewound under the writer's lock, where no commit can come between (commits then
// wait for that copy and its syncs): no size or pace of commits lets the WAL grow on.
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
    // checkpoint runs here, and the WAL is rewound here with writes on `writer`. `writer_lock`
    // serialises every use of `writer`; it must outlive this, and forget_writer() must be called
    // before `writer` closes, which must be before this goes. `own` and `hold` are the thread's
    // connections to the same file: it checkpoints on the first and holds the frames a pass
    // copies with a read on the second.
    WalCheckpointer(sqlite3* writer, WriterLock& writer_lock, sqlite::Connection own, sqlite::Connection hold,
                    CheckpointHook after_checkpoint = {});
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;
    // Stops the thread after one last checkpoint of what is still due.
    ~WalCheckpointer();

    // Waits until the WAL is shorter than `wal_limit_bytes`, or a checkpoint copied all of it
    // since its last commit (and rewound it, unless a reader still needed the old frames), or
    // waits are released. The caller holds neither the writer's lock nor a read on
    // the store.
    void wait_for_room();
    // Waits until a checkpoint copied every commit so far (and rewound the WAL), or waits are
    // released. The caller holds neither the writer's lock nor a read on the store.
    void wait_until_copied();
    // Ends every wait for room, and every later one at once: the store is going.
    void release_waiters();
    // The WAL's length in frames (pages) at the writer's last commit; read under the writer's lock.
    int wal_frames() const { return wal_frames_; }
    // The writer is closing: no rewind uses it from now on.
    void forget_writer();

private:
    void committed(int wal_frames);
    void run();
    // How a checkpoint ended: every frame copied (and the WAL then rewound, unless a reader still
    // needed the old frames); all it found copied, but commits came meanwhile and their own
    // checkpoint is due; held back by a reader on older frames.
    enum class Pass { complete, overtaken, held_back };
    Pass checkpoint();
    // The writer's commits so far.
    std::uint64_t commits();
    // Starts the WAL again from its beginning (or starts it at all) with a write on the writer
    // that changes nothing, when every frame is copied: that write syncs the WAL's new header and
    // cuts the file back to `wal_limit_bytes`. Called under the writer's lock.
    void rewind();
    // Begins or ends the read that holds the frames a pass copies; under the writer's lock.
    void hold_frames();
    void release_frames();

    WriterLock& writer_lock_;
    // The writer, until forget_writer(); used under the writer's lock.
    sqlite3* writer_;
    // Whether the writer's commit under way is a rewind, which asks for no checkpoint of its own.
    bool rewinding_ = false;
    sqlite::Connection conn_;
    // After the checkpointing connection, so it closes first and the other closing last
    // checkpoints the whole WAL.
    sqlite::Connection hold_;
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
