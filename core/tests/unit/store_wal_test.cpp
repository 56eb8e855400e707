// The store's WAL while the store stays open: cut back once it grew past its limit, and started
// again from its beginning without a chat's commit waiting for the sync or the cut that takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "../support/patience.hpp"
#include "../support/wal_file.hpp"
#include "../support/wal_watch.hpp"
#include "history/history.hpp"
#include "store_fixture.hpp"

using namespace kelvaran;
using kelvaran::testing::CheckpointsSeen;
using kelvaran::testing::RawDb;
using kelvaran::testing::StoreDir;
using kelvaran::testing::wal_bytes;

namespace {

std::string user_row(const std::string& text) { return ThreadEvent(ThreadEvent::UserMessage{text}).to_json(); }

// Rows of 3,000 characters in one key, each its own commit, as a chat writes them, until they
// come to `bytes`.
long write_rows(History& history, const std::string& key, std::uintmax_t bytes) {
    const std::string json = user_row(std::string(3000, 'w'));
    long rows = 0;
    for (std::uintmax_t written = 0; written < bytes; written += json.size(), ++rows) history.write_row(key, json);
    return rows;
}

}  // namespace

// However the WAL grew past its limit (a long read holding the checkpoint back, one large
// message, commits coming faster than checkpoints), its file is cut back to the limit once a
// checkpoint copies it, with the store still open and no further write to prompt it; every row
// written is kept.
TEST(StoreWal, AWalGrownPastItsLimitIsCutBackWhileTheStoreStaysOpen) {
    constexpr std::uintmax_t kGrown = 12 * 1024 * 1024;
    struct Case {
        const char* name;
        // Grows the WAL; the rows it wrote.
        std::function<long(History&, RawDb&)> grow;
    };
    const Case cases[] = {
        {"a reader held the checkpoint back",
         [](History& history, RawDb& reader) {
             reader.exec("BEGIN");
             reader.value("SELECT COUNT(*) FROM thread_events");
             const long rows = write_rows(history, "held", kGrown);
             reader.exec("COMMIT");
             return rows;
         }},
        {"one large message",
         [](History& history, RawDb&) {
             history.write_row("pasted", user_row(std::string(kGrown, 'p')));
             return 1L;
         }},
        {"commits faster than checkpoints",
         [](History& history, RawDb&) { return write_rows(history, "fast", kGrown); }},
    };
    for (const auto& grown : cases) {
        SCOPED_TRACE(grown.name);
        StoreDir dir;
        const std::string file = dir.store_file();
        History::open(dir.data_dir()).reset();
        testing::WalWatch watch;
        RawDb reader(file);
        CheckpointsSeen checkpoints;
        History::Options options;
        options.after_checkpoint = [&](bool complete) { checkpoints.ran(complete); };
        auto history = History::open(dir.data_dir(), options);
        const long rows = grown.grow(*history, reader);
        EXPECT_GT(watch.largest_wal(), WalCheckpointer::wal_limit_bytes + WalCheckpointer::wal_limit_bytes / 2);

        EXPECT_TRUE(checkpoints.wait_until([&] { return wal_bytes(file) <= WalCheckpointer::wal_limit_bytes; }))
            << "the WAL stayed at " << wal_bytes(file) << " bytes, after growing to " << watch.largest_wal();
        history.reset();
        EXPECT_EQ(reader.value("SELECT COUNT(*) FROM thread_events"), std::to_string(rows));
    }
}

// Once a checkpoint copied every frame, the next write starts the WAL again from its beginning,
// writing and syncing its new header and cutting a longer file back; when the store opens, the
// first write starts the WAL. The checkpointer makes those writes itself: a chat's commits that
// come next sync nothing and cut nothing.
TEST(StoreWal, AChatsCommitNeitherSyncsNorCutsTheWal) {
    struct Case {
        const char* name;
        // What comes before the chat's commits; whether it wrote, and the commits then wait for a
        // checkpoint that copies it all.
        std::function<bool(History&)> before;
    };
    const Case cases[] = {
        {"the store opened again", [](History&) { return false; }},
        {"a few commits", [](History& history) { return write_rows(history, "earlier", 30'000) > 0; }},
        {"commits past the WAL's limit",
         [](History& history) { return write_rows(history, "earlier", 3 * WalCheckpointer::wal_limit_bytes) > 0; }},
    };
    for (const auto& before : cases) {
        SCOPED_TRACE(before.name);
        StoreDir dir;
        // A store that goes removes its WAL: the next open finds none.
        History::open(dir.data_dir()).reset();
        testing::WalWatch watch;
        CheckpointsSeen checkpoints;
        History::Options options;
        options.after_checkpoint = [&](bool complete) { checkpoints.ran(complete); };
        auto history = History::open(dir.data_dir(), options);
        const int complete = checkpoints.complete();
        const bool wrote = before.before(*history);
        if (wrote) EXPECT_TRUE(checkpoints.wait_for_complete(complete + 1)) << "the commits were never checkpointed";

        std::thread chat([&] {
            const std::string json = user_row("an answer");
            for (int i = 0; i < 20; ++i) history->write_row("chat", json);
        });
        const std::thread::id chat_id = chat.get_id();
        chat.join();
        const auto chats = watch.by(chat_id);
        EXPECT_EQ(chats.syncs, 0) << "a chat's commit synced the WAL";
        EXPECT_EQ(chats.truncations, 0) << "a chat's commit cut the WAL back";
        EXPECT_GT(watch.by_others(chat_id).syncs, 0) << "no sync of the WAL was seen at all";
    }
}
