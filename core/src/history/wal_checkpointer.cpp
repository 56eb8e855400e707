#include "history/wal_checkpointer.hpp"

namespace kelvaran {

WalCheckpointer::WalCheckpointer(sqlite3* writer, sqlite::Connection own) : conn_(std::move(own)) {
    // A connection checkpoints only a WAL it has opened, which its first read does.
    sqlite::exec(conn_.get(), "SELECT COUNT(*) FROM sqlite_master");
    sqlite3_wal_hook(
        writer,
        [](void* self, sqlite3*, const char*, int) {
            static_cast<WalCheckpointer*>(self)->committed();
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
    thread_.join();
}

void WalCheckpointer::committed() {
    {
        std::lock_guard lock(mutex_);
        if (due_) return;
        due_ = true;
    }
    wake_.notify_all();
}

void WalCheckpointer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return due_ || stopping_; });
        // The commits of the next delay join this checkpoint.
        wake_.wait_for(lock, delay, [this] { return stopping_; });
        const bool stopping = stopping_;
        if (!due_ && stopping) return;
        due_ = false;
        lock.unlock();
        const bool complete = checkpoint();
        lock.lock();
        // A reader still on older frames (a search) holds some back: tried again later.
        if (!complete) due_ = true;
        if (stopping) return;
    }
}

bool WalCheckpointer::checkpoint() {
    int frames = -1;
    int written = -1;
    int code = sqlite3_wal_checkpoint_v2(conn_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &written);
    return code == SQLITE_OK && written == frames;
}

}  // namespace kelvaran
