#include "history/wal_checkpointer.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "error/core_error.hpp"

namespace kelvaran {
namespace {

// Each WAL frame is one page behind a 24-byte header.
constexpr int kFrameHeaderBytes = 24;

int page_size(sqlite3* db) {
    sqlite::Statement size(db, "PRAGMA page_size");
    return size.step() ? static_cast<int>(size.integer(0)) : 4096;
}

// Whether the store's WAL file has nothing in it, not even a header: as a store that goes leaves
// it, or none at all.
bool wal_is_empty(sqlite3* db) {
    const char* file = sqlite3_db_filename(db, "main");
    struct stat info{};
    return file != nullptr && (::stat((std::string(file) + "-wal").c_str(), &info) != 0 || info.st_size == 0);
}

}  // namespace

WalCheckpointer::WalCheckpointer(sqlite3* writer, WriterLock& writer_lock, sqlite::Connection own,
                                 sqlite::Connection hold, CheckpointHook after_checkpoint)
    : writer_lock_(writer_lock), writer_(writer), conn_(std::move(own)), hold_(std::move(hold)),
      after_checkpoint_(std::move(after_checkpoint)) {
    // A connection checkpoints only a WAL it has opened, which its first read does.
    sqlite::exec(conn_.get(), "SELECT COUNT(*) FROM sqlite_master");
    limit_frames_ = std::max(1, static_cast<int>(wal_limit_bytes) / (page_size(conn_.get()) + kFrameHeaderBytes));
    // A chat's commit never cuts the WAL back: only a rewind made here does, for its own commit.
    sqlite::exec(writer, "PRAGMA journal_size_limit=-1");
    sqlite3_wal_hook(
        writer,
        [](void* self, sqlite3*, const char*, int frames) {
            static_cast<WalCheckpointer*>(self)->committed(frames);
            return SQLITE_OK;
        },
        this);
    // Started here, while no other thread has the writer yet.
    if (wal_is_empty(writer)) rewind();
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

void WalCheckpointer::wait_until_copied() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stopping_ || waiters_released_ || copied_all_; });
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
    // A rewind's frame changes nothing: it waits for the next commit's checkpoint.
    if (rewinding_) return;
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

void WalCheckpointer::forget_writer() {
    std::lock_guard writer(writer_lock_);
    writer_ = nullptr;
}

std::uint64_t WalCheckpointer::commits() {
    std::lock_guard lock(mutex_);
    return commits_;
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
        const Pass pass = checkpoint();
        if (after_checkpoint_) after_checkpoint_(pass == Pass::complete);
        lock.lock();
        // A reader still on older frames (a search) holds some back: tried again later.
        held_back_ = pass == Pass::held_back;
        if (held_back_) due_ = true;
        if (!held_back_) ++completed_;
        // A commit that came while it ran may have left frames it did not copy.
        copied_all_ = pass == Pass::complete && commits == commits_;
        room_.notify_all();
        if (stopping) return;
    }
}

void WalCheckpointer::hold_frames() {
    try {
        sqlite::begin_read(hold_.get());
    } catch (const CoreError&) {
        // Without the hold, a commit that comes as the pass ends may rewind the WAL itself.
        release_frames();
    }
}

void WalCheckpointer::release_frames() {
    if (!sqlite3_get_autocommit(hold_.get())) sqlite3_exec(hold_.get(), "COMMIT", nullptr, nullptr, nullptr);
}

void WalCheckpointer::rewind() {
    if (writer_ == nullptr) return;
    rewinding_ = true;
    try {
        // Its commit cuts a longer WAL file back to the limit.
        sqlite::exec(writer_, ("PRAGMA journal_size_limit=" + std::to_string(wal_limit_bytes)).c_str());
        sqlite::exec(writer_, "BEGIN IMMEDIATE");
        std::int64_t version = 0;
        {
            sqlite::Statement read(writer_, "PRAGMA user_version");
            if (read.step()) version = read.integer(0);
        }
        // Written even when unchanged: the write that rewinds the WAL.
        sqlite::exec(writer_, ("PRAGMA user_version=" + std::to_string(version)).c_str());
        sqlite::exec(writer_, "COMMIT");
    } catch (const CoreError&) {
        // Not rewound: the next commit rewinds it, and says what fails if a write does.
        if (!sqlite3_get_autocommit(writer_)) sqlite3_exec(writer_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_exec(writer_, "PRAGMA journal_size_limit=-1", nullptr, nullptr, nullptr);
    rewinding_ = false;
}

WalCheckpointer::Pass WalCheckpointer::checkpoint() {
    for (int held_at = -1;;) {
        std::uint64_t before = 0;
        {
            // A read begun between two commits holds every frame there is: none that comes
            // while the pass copies them finds the WAL wholly copied, to rewind it itself.
            std::lock_guard writer(writer_lock_);
            before = commits();
            hold_frames();
        }
        int frames = -1;
        int written = -1;
        int code = sqlite3_wal_checkpoint_v2(conn_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &written);
        // Also waits for a commit under way, which holds the pass back for a moment: it still
        // reads from the frame it started at, or is changing the WAL's header.
        std::lock_guard writer(writer_lock_);
        release_frames();
        if (code != SQLITE_OK && code != SQLITE_BUSY) return Pass::held_back;
        const bool overtaken = commits() != before;
        if (!overtaken && code == SQLITE_OK && written == frames) {
            rewind();
            return Pass::complete;
        }
        if (wal_frames_ >= 2 * limit_frames_) {
            // Commits left no moment between two of them: the rest while none can come between.
            // It waits for no reader: one that needs old frames (a long search) makes it busy,
            // and it is tried again after the next delay.
            sqlite3_busy_timeout(conn_.get(), 0);
            code = sqlite3_wal_checkpoint_v2(conn_.get(), nullptr, SQLITE_CHECKPOINT_RESTART, &frames, &written);
            sqlite3_busy_timeout(conn_.get(), 5000);
            if (code != SQLITE_OK || written != frames) return Pass::held_back;
            rewind();
            return Pass::complete;
        }
        if (overtaken) {
            // A short WAL is left to the checkpoint those commits asked for; a long one is
            // checkpointed again until a pass runs between two commits.
            if (wal_frames_ < limit_frames_) return Pass::overtaken;
            continue;
        }
        // A reader on older frames (a long search) holds the rest back, and is waited for later.
        if (written == held_at) return Pass::held_back;
        held_at = written;
    }
}

}  // namespace kelvaran
