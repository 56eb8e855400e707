#include "history/wal_checkpointer.hpp"

#include <algorithm>

namespace kelvaran {
namespace {

// Each WAL frame is one page behind a 24-byte header.
constexpr int kFrameHeaderBytes = 24;

int page_size(sqlite3* db) {
    sqlite::Statement size(db, "PRAGMA page_size");
    return size.step() ? static_cast<int>(size.integer(0)) : 4096;
}

}  // namespace

WalCheckpointer::WalCheckpointer(sqlite3* writer, WriterLock& writer_lock, sqlite::Connection own,
                                 CheckpointHook after_checkpoint)
    : writer_lock_(writer_lock), conn_(std::move(own)), after_checkpoint_(std::move(after_checkpoint)) {
    // A connection checkpoints only a WAL it has opened, which its first read does.
    sqlite::exec(conn_.get(), "SELECT COUNT(*) FROM sqlite_master");
    limit_frames_ = std::max(1, static_cast<int>(wal_limit_bytes) / (page_size(conn_.get()) + kFrameHeaderBytes));
    // Never cut back at a commit: the WAL file keeps its size and is written over.
    sqlite::exec(writer, "PRAGMA journal_size_limit=-1");
    sqlite3_wal_hook(
        writer,
        [](void* self, sqlite3*, const char*, int frames) {
            static_cast<WalCheckpointer*>(self)->committed(frames);
            return SQLITE_OK;
        },
        this);
    thread_ = std::thread([this] { run(); });
}

WalCheckpointer::~WalCheckpointer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    room_.notify_all();
    thread_.join();
}

void WalCheckpointer::wait_for_room() {
    std::unique_lock lock(mutex_);
    const std::uint64_t before = completed_;
    // A checkpoint that copied everything before the call counts too: no commit may come to
    // prompt another one.
    room_.wait(lock, [&] {
        return stopping_ || waiters_released_ || copied_all_ || completed_ != before || wal_frames_ < limit_frames_;
    });
}

void WalCheckpointer::release_waiters() {
    {
        std::lock_guard lock(mutex_);
        waiters_released_ = true;
    }
    room_.notify_all();
}

void WalCheckpointer::committed(int wal_frames) {
    wal_frames_ = wal_frames;
    {
        std::lock_guard lock(mutex_);
        ++commits_;
        copied_all_ = false;
        const bool urgent = wal_frames >= limit_frames_ && !held_back_;
        if (due_ && (urgent_ || !urgent)) return;
        due_ = true;
        urgent_ = urgent_ || urgent;
    }
    wake_.notify_all();
}

void WalCheckpointer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return due_ || stopping_; });
        // The commits of the next delay join this checkpoint; an oversized WAL goes at once.
        wake_.wait_for(lock, delay, [this] { return stopping_ || urgent_; });
        const bool stopping = stopping_;
        if (!due_ && stopping) return;
        due_ = false;
        urgent_ = false;
        const std::uint64_t commits = commits_;
        lock.unlock();
        const bool complete = checkpoint();
        if (after_checkpoint_) after_checkpoint_(complete);
        lock.lock();
        // A reader still on older frames (a search) holds some back: tried again later.
        held_back_ = !complete;
        if (!complete) due_ = true;
        if (complete) ++completed_;
        // A commit that came while it ran may have left frames it did not copy.
        copied_all_ = complete && commits == commits_;
        room_.notify_all();
        if (stopping) return;
    }
}

bool WalCheckpointer::checkpoint() {
    for (int copied = -1, held_at = -2;;) {
        int frames = -1;
        int written = -1;
        int code = sqlite3_wal_checkpoint_v2(conn_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &written);
        if (code != SQLITE_OK && code != SQLITE_BUSY) return false;
        if (code == SQLITE_OK && written == frames) {
            // A short WAL need not be rewound; a long one is ready to be once a pass finds no
            // commit came after the one before it.
            if (frames < limit_frames_ || frames == copied) return true;
            copied = frames;
        } else {
            // Something holds the pass back. A commit under way does so for a moment: it still
            // reads from the frame it started at, or is changing the WAL's header. A reader on
            // older frames (a long search) holds them for longer, and is waited for later.
            if (written == held_at) return false;
            held_at = written;
            std::lock_guard commit_ended(writer_lock_);
        }
        if (frames < 2 * limit_frames_) continue;

        // Commits left no moment between two of them: the rest while none can come between.
        std::lock_guard writer(writer_lock_);
        // It waits for no reader: one that needs old frames (a long search) makes it busy, and
        // it is tried again after the next delay.
        sqlite3_busy_timeout(conn_.get(), 0);
        code = sqlite3_wal_checkpoint_v2(conn_.get(), nullptr, SQLITE_CHECKPOINT_RESTART, &frames, &written);
        sqlite3_busy_timeout(conn_.get(), 5000);
        return code == SQLITE_OK && written == frames;
    }
}

}  // namespace kelvaran
