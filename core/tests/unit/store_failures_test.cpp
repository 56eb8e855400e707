// The store under failure: a file it cannot write or that is damaged is refused at open with
// the reason; writes that fail are said, and every write not said to have failed is in the file
// afterwards; a damaged page fails its chat's read and the file is said damaged once; no wait
// outlives a checkpoint that already ran, nor the store; a deletion cut short goes on at the
// next open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/event_log.hpp"
#include "../support/patience.hpp"
#include "../support/scratch_mount.hpp"
#include "../support/spawned_helper.hpp"
#include "../support/wal_file.hpp"
#include "core/core.hpp"
#include "error/core_error.hpp"
#include "history/history.hpp"
#include "store_fixture.hpp"
#include "test_paths.h"

using namespace kelvaran;
using kelvaran::testing::CheckpointsSeen;
using kelvaran::testing::EventLog;
using kelvaran::testing::kPatience;
using kelvaran::testing::RawDb;
using kelvaran::testing::ScratchMount;
using kelvaran::testing::spawn_helper;
using kelvaran::testing::SpawnedHelper;
using kelvaran::testing::StoreDir;
using kelvaran::testing::wal_bytes;

namespace {

std::string user_row(const std::string& text) { return ThreadEvent(ThreadEvent::UserMessage{text}).to_json(); }

// `count` user messages of about 100 bytes under each of `keys` keys named `prefix` and a number,
// interleaved as chats that ran side by side leave them, written by another connection.
void fill(RawDb& db, const std::string& prefix, int keys, int count) {
    db.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(keys * count - 1) + ") INSERT INTO thread_events SELECT '" + prefix + "' || (i % " +
            std::to_string(keys) + "), i / " + std::to_string(keys) +
            ", json_object('UserMessage', json_object('text', 'message ' || i || ' ' || hex(zeroblob(40)))), "
            "1000 + i FROM n");
}

// A store's file made with its schema by the store itself, then closed.
void make_store(const std::string& data_dir) { History::open(data_dir); }

std::size_t count_of(const std::vector<CoreEvent>& events, const std::function<bool(const CoreEvent&)>& kind) {
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), kind));
}

// Whether the store's last report says its writes fail.
bool writes_failing(const std::vector<CoreEvent>& events) {
    for (auto event = events.rbegin(); event != events.rend(); ++event) {
        if (event->is<CoreEvent::StoreWriteFailed>()) return true;
        if (event->is<CoreEvent::StoreWritesResumed>()) return false;
    }
    return false;
}

bool is_write_failure(const CoreEvent& event) { return event.is<CoreEvent::StoreWriteFailed>(); }
bool is_resumption(const CoreEvent& event) { return event.is<CoreEvent::StoreWritesResumed>(); }
bool is_damage(const CoreEvent& event) { return event.is<CoreEvent::StoreDamaged>(); }

// Waits for `future` within the test's patience.
template <class T>
bool ready(std::future<T>& future) {
    return future.wait_for(kPatience) == std::future_status::ready;
}

// Holds the indexing thread after its first part until released.
class IndexHold {
public:
    void reached() {
        std::unique_lock lock(mutex_);
        if (std::exchange(first_, false)) {
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        }
    }
    bool wait_until_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [this] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool first_ = true;
    bool held_ = false;
    bool released_ = false;
};

}  // namespace

// A store file the process cannot write would take every event and keep none; a damaged one
// would fail every read. Both are refused at open, saying which file and why.
TEST(StoreOpen, RefusesAFileItCannotWriteAndNamesADamagedOne) {
    struct Case {
        const char* name;
        // Spoils the closed store in `data_dir`; the folder to open it from.
        std::function<std::filesystem::path(const std::filesystem::path& data_dir)> spoil;
        // The text after the store file's path.
        std::string after_path;
    };
    std::optional<ScratchMount> read_only;
    std::optional<ScratchMount> ext4;
    auto overwrite = [](const std::filesystem::path& file, long at, std::size_t bytes) {
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(at);
        out << std::string(bytes, '\xff');
    };
    const Case cases[] = {
        {"a file it cannot write",
         [&](const std::filesystem::path& data_dir) {
             // Root writes whatever the mode says: a read-only mount refuses root too.
             if (!ScratchMount::possible()) {
                 std::filesystem::permissions(data_dir / "kelvaran.sqlite", std::filesystem::perms::owner_read);
                 return data_dir;
             }
             read_only.emplace(ScratchMount::read_only(data_dir));
             return read_only->path();
         },
         ScratchMount::possible() ? ": Read-only file system" : ": Permission denied"},
        {"a file made immutable (as root with chattr +i), in a folder it can write",
         [&](const std::filesystem::path& data_dir) {
             if (!ScratchMount::possible()) {
                 std::filesystem::permissions(data_dir / "kelvaran.sqlite", std::filesystem::perms::owner_read);
                 return data_dir;
             }
             ext4.emplace(ScratchMount::ext4(16 << 20));
             const std::filesystem::path folder = ext4->path() / "data";
             std::filesystem::copy(data_dir, folder);
             ScratchMount::set_immutable(folder / "kelvaran.sqlite", true);
             return folder;
         },
         ScratchMount::possible() ? ": Operation not permitted" : ": Permission denied"},
        {"a damaged header",
         [&](const std::filesystem::path& data_dir) {
             overwrite(data_dir / "kelvaran.sqlite", 0, 16);
             return data_dir;
         },
         " is damaged: file is not a database"},
        {"a damaged first page",
         [&](const std::filesystem::path& data_dir) {
             overwrite(data_dir / "kelvaran.sqlite", 100, 3996);
             return data_dir;
         },
         " is damaged: database disk image is malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreDir dir;
        make_store(dir.data_dir());
        const std::filesystem::path folder = c.spoil(dir.data_dir());
        const std::string file = (folder / "kelvaran.sqlite").string();
        try {
            History::open(folder.string());
            ADD_FAILURE() << "opened";
        } catch (const CoreError& error) {
            EXPECT_EQ(error.kind, CoreError::Kind::Io);
            const std::string expected =
                c.after_path.rfind(" is damaged", 0) == 0 ? file + c.after_path : "cannot write " + file + c.after_path;
            EXPECT_EQ(error.text, expected);
        }
        read_only.reset();
        if (ext4) ScratchMount::set_immutable(folder / "kelvaran.sqlite", false);
        ext4.reset();
    }
}

// A full file system, or a store file made unwritable while it is open: the first write that
// fails is said, and the first that works again; every event not written while writes were
// said to fail is in the file afterwards, in order.
TEST(StoreWrites, FailuresAreSaidAndEveryWriteNotSaidToFailIsKept) {
    if (!ScratchMount::possible()) GTEST_SKIP() << "needs root to mount a file system it can fill";
    struct Case {
        const char* name;
        std::function<ScratchMount()> mount;
        // Makes the open store unwritable, and writable again.
        std::function<void(const std::filesystem::path& folder)> spoil;
        std::function<void(const std::filesystem::path& folder)> mend;
    };
    auto fill_up = [](const std::filesystem::path& folder) {
        struct statvfs space{};
        ASSERT_EQ(statvfs(folder.c_str(), &space), 0);
        const off_t free_bytes = static_cast<off_t>(space.f_bavail) * static_cast<off_t>(space.f_frsize);
        const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // A few pages are left: the first writes still fit.
        EXPECT_EQ(posix_fallocate(fd, 0, free_bytes - 48 * 1024), 0);
        ::close(fd);
    };
    auto immutable = [](bool set) {
        return [set](const std::filesystem::path& folder) {
            for (const char* file : {"kelvaran.sqlite", "kelvaran.sqlite-wal"})
                ScratchMount::set_immutable(folder / "data" / file, set);
        };
    };
    const Case cases[] = {
        {"a full file system", [] { return ScratchMount::tmpfs(8 << 20); }, fill_up,
         [](const std::filesystem::path& folder) { std::filesystem::remove(folder / "filler"); }},
        {"the store made immutable while open", [] { return ScratchMount::ext4(32 << 20); }, immutable(true),
         immutable(false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchMount mount = c.mount();
        const std::string data_dir = (mount.path() / "data").string();
        auto log = std::make_shared<EventLog>();
        std::vector<ThreadEvent> kept;
        std::size_t not_kept = 0;
        {
            auto core = Core::open(data_dir);
            core->subscribe(log);
            auto history = core->history();
            long next = 0;
            // Events as a chat stores them: rows of their own, and streamed text written as a run.
            auto write_next = [&] {
                const long i = next++;
                const std::string text = "event " + std::to_string(i) + " " + std::string(2000, 'x');
                ThreadEvent event = i % 2 == 0 ? ThreadEvent(ThreadEvent::UserMessage{text})
                                               : ThreadEvent(ThreadEvent::MessageDelta{text});
                {
                    std::lock_guard persist(history->persist_lock);
                    if (i % 2 == 0) {
                        history->write_row("k", event.to_json());
                    } else {
                        history->add_delta("k", DeltaKind::Message, text);
                        history->flush("k");
                    }
                }
                if (writes_failing(log->events()))
                    ++not_kept;
                else
                    kept.push_back(event);
            };
            for (int i = 0; i < 10; ++i) write_next();
            c.spoil(mount.path());
            for (int i = 0; i < 2000 && !writes_failing(log->events()); ++i) write_next();
            ASSERT_TRUE(writes_failing(log->events())) << "no write was said to fail";
            for (int i = 0; i < 5; ++i) write_next();
            history->insert_usage(UsageRow{5, "k", "codex", "/w", 1, 1, 1, 0, 0});
            c.mend(mount.path());
            for (int i = 0; i < 10; ++i) write_next();
            EXPECT_FALSE(writes_failing(log->events())) << "writes were not said to work again";
            // Every lost write is counted: the events said to fail and the usage row.
            EXPECT_EQ(history->failed_writes(), not_kept + 1);
        }
        const auto events = log->events();
        EXPECT_EQ(count_of(events, is_write_failure), 1u);
        ASSERT_EQ(count_of(events, is_resumption), 1u);
        const auto resumed = std::find_if(events.begin(), events.end(), is_resumption);
        EXPECT_EQ(resumed->get_if<CoreEvent::StoreWritesResumed>()->failed_writes, not_kept + 1);
        EXPECT_GE(kept.size(), 20u);
        EXPECT_EQ(History::open(data_dir)->thread_history("k"), kept);
    }
}

// A damaged page in the range of one chat's rows: reading that chat fails with the store's
// reason, never as a shorter or empty transcript that a user could take for all of it and
// delete; the file is checked and said damaged once; the other chat still reads whole.
TEST(StoreReads, ADamagedPageFailsItsChatsReadAndTheFileIsSaidDamagedOnce) {
    StoreDir dir;
    make_store(dir.data_dir());
    long damaged_page = 0;
    {
        RawDb db(dir.store_file());
        fill(db, "a", 1, 2000);
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        damaged_page = std::stol(db.value("PRAGMA page_count")) / 2;
        fill(db, "b", 1, 2000);
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    {
        std::fstream file(dir.store_file(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp((damaged_page - 1) * 4096);
        file << std::string(4096, '\xff');
    }

    auto core = Core::open(dir.data_dir());
    auto log = std::make_shared<EventLog>();
    core->subscribe(log);
    for (int read = 0; read < 2; ++read) {
        try {
            const auto events = core->history()->thread_history("a0");
            ADD_FAILURE() << "read " << events.size() << " of 2000 events as if that were all";
        } catch (const CoreError& error) {
            EXPECT_EQ(error.kind, CoreError::Kind::Io);
            EXPECT_FALSE(error.text.empty());
        }
        ASSERT_TRUE(log->wait_until([](const auto& events) { return count_of(events, is_damage) > 0; }))
            << "the file was never said damaged";
    }
    EXPECT_EQ(core->history()->thread_history("b0").size(), 2000u);
    const auto events = log->events();
    ASSERT_EQ(count_of(events, is_damage), 1u);
    const auto* damage = std::find_if(events.begin(), events.end(), is_damage)->get_if<CoreEvent::StoreDamaged>();
    EXPECT_EQ(damage->path, dir.store_file());
    EXPECT_FALSE(damage->message.empty());

    // A sink subscribed later is told too.
    auto later = std::make_shared<EventLog>();
    core->subscribe(later);
    EXPECT_EQ(count_of(later->events(), is_damage), 1u);
}

// Indexing ahead waits for room in the WAL between its parts. A checkpoint that copied the whole
// WAL before it waited leaves no commit to come: it goes on all the same. And a checkpoint held
// back for good (a reader on old frames) never keeps the store from going.
TEST(StoreWaits, IndexingAheadEndsAfterACompletedCheckpointAndWhenTheStoreGoes) {
    for (const bool store_goes : {false, true}) {
        SCOPED_TRACE(store_goes ? "the store goes while a reader holds the checkpoint back"
                                : "a checkpoint completed before the wait");
        StoreDir dir;
        make_store(dir.data_dir());
        RawDb db(dir.store_file());
        fill(db, "k", 1, 2000);
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        IndexHold hold;
        CheckpointsSeen checkpoints;
        History::Options options;
        options.after_index_part = [&](std::uint64_t) { hold.reached(); };
        options.after_checkpoint = [&](bool complete) { checkpoints.ran(complete); };
        auto history = History::open(dir.data_dir(), options);
        ASSERT_TRUE(hold.wait_until_held());

        if (store_goes) {
            db.exec("BEGIN");
            db.value("SELECT COUNT(*) FROM thread_events");
        }
        const int before = checkpoints.complete();
        // One commit longer than the WAL's limit.
        history->write_row("big", user_row(std::string(WalCheckpointer::wal_limit_bytes + (1 << 20), 'b')));
        if (!store_goes) ASSERT_TRUE(checkpoints.wait_for_complete(before + 1));
        hold.release();

        if (!store_goes) {
            auto indexed = std::async(std::launch::async, [&] { history->wait_until_indexed(); });
            EXPECT_TRUE(ready(indexed)) << "indexing ahead waits for a commit that never comes";
            if (indexed.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                history->write_row("k", user_row("a commit at last"));
            continue;
        }
        auto gone = std::async(std::launch::async, [&] { history.reset(); });
        EXPECT_TRUE(ready(gone)) << "the store waits for a checkpoint a reader holds back";
        db.exec("COMMIT");
    }
}

// Closing a workspace deletes its chats' histories; a process killed meanwhile leaves them half
// deleted. The next open finishes every one of them, and keeps every other history.
TEST(StoreDeletion, ADeletionKilledMidwayFinishesAtTheNextOpen) {
    constexpr int kChats = 100;
    constexpr int kRowsEach = 2000;
    StoreDir dir;
    make_store(dir.data_dir());
    RawDb db(dir.store_file());
    fill(db, "chat-", kChats, kRowsEach);
    fill(db, "kept-", 1, 10);
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");

    const SpawnedHelper deleter =
        spawn_helper("test_helper_store_deleter", {dir.data_dir(), "chat-", std::to_string(kChats)});
    ASSERT_NE(deleter.out, -1);
    std::string said;
    char buffer[64];
    for (ssize_t got; said.find('\n') == std::string::npos && (got = read(deleter.out, buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    kill(deleter.pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(deleter.pid, &status, 0), deleter.pid);
    close(deleter.out);
    ASSERT_EQ(said, "deleting\n");
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const long left = std::stol(db.value("SELECT COUNT(*) FROM thread_events WHERE persist_key LIKE 'chat-%'"));
    ASSERT_GT(left, 0) << "the deletion ended before the kill: nothing was cut short";
    ASSERT_LT(left, kChats * kRowsEach);

    auto history = History::open(dir.data_dir());
    history->wait_until_deleted();
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM thread_events WHERE persist_key LIKE 'chat-%'"), "0");
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM thread_events WHERE persist_key = 'kept-0'"), "10");
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM deleting_histories"), "0");
}

// A store that goes right after big deletions (quitting just after closing a workspace) deletes
// nothing more in one go: the WAL stays near its bound, and the next open finishes the rest.
TEST(StoreDeletion, AStoreThatGoesRightAfterBigDeletionsLeavesTheRestToTheNextOpen) {
    constexpr int kChats = 100;
    constexpr int kRowsEach = 2000;
    StoreDir dir;
    make_store(dir.data_dir());
    {
        RawDb db(dir.store_file());
        fill(db, "chat-", kChats, kRowsEach);
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    auto history = History::open(dir.data_dir());
    for (int i = 0; i < kChats; ++i) history->delete_thread_history("chat-" + std::to_string(i));

    std::atomic<bool> going = true;
    std::uintmax_t largest_wal = 0;
    std::thread watch([&] {
        while (going) {
            largest_wal = std::max(largest_wal, wal_bytes(dir.store_file()));
            std::this_thread::yield();
        }
    });
    history.reset();
    going = false;
    watch.join();
    EXPECT_LE(largest_wal, 3 * WalCheckpointer::wal_limit_bytes);

    history = History::open(dir.data_dir());
    history->wait_until_deleted();
    RawDb db(dir.store_file());
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM thread_events"), "0");
}
