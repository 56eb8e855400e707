// A chat streams through its routing sink while the store does long work for someone else: a
// search, a history read or indexing ahead held at one of its statements never stops the chat;
// while many histories are deleted, the chat's longest pause between two deliveries stays near
// the pauses of the same chat streaming without it and of a chat beside it that stores nothing.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "../support/patience.hpp"
#include "../support/statement_hold.hpp"
#include "../support/streaming_chat.hpp"
#include "../support/wal_file.hpp"
#include "store_fixture.hpp"

namespace kelvaran {
namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = testing::PauseSink::Milliseconds;

using testing::StreamingChat;
using testing::wal_bytes;

std::string user_json(const std::string& text) { return ThreadEvent(ThreadEvent::UserMessage{text}).to_json(); }

// A message of ordinary length, about 90 characters.
std::string ordinary_text(const std::string& word) {
    return word + " is what this message is about, written as people write to an engine, no more";
}

// `rows` user messages under each of `keys` keys named `prefix` and a number, written by
// another connection.
void fill(testing::RawDb& db, const std::string& prefix, int keys, int rows, const std::string& text) {
    db.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(keys * rows - 1) + ") INSERT INTO thread_events SELECT '" + prefix + "' || (i % " +
            std::to_string(keys) + "), i / " + std::to_string(keys) + ", replace('" + user_json("X") + "', 'X', '" +
            text + " ' || i), 1000 + i FROM n");
}

std::vector<SearchSession> sessions(const std::string& prefix, int from, int to) {
    std::vector<SearchSession> found;
    for (int i = from; i < to; ++i)
        found.push_back(SearchSession{prefix + std::to_string(i), "t", "claude", std::nullopt});
    return found;
}

struct LongWork {
    const char* name;
    // Fills the store and returns the work a chat must not wait for.
    std::function<std::function<void()>(History& history, testing::RawDb& db)> prepare;
};

struct Pauses {
    Milliseconds during;
    Milliseconds took;
    // The same chat streaming as many events without the work.
    Milliseconds alone;
    // A chat that stores nothing, streaming beside the work.
    Milliseconds unstored;
};

Pauses measure(const LongWork& work_case) {
    testing::StoreDir dir;
    testing::RawDb db(dir.store_file());
    auto history = History::open(dir.data_dir());
    const auto work = work_case.prepare(*history, db);
    history->wait_until_deleted();
    history->wait_until_indexed();
    // What the preparing wrote is checkpointed and the WAL cut back before the chat starts,
    // so the pauses measured are the work's.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");

    Pauses pauses;
    std::size_t delivered = 0;
    {
        StreamingChat chat(history, "streaming");
        StreamingChat unstored(history, std::nullopt);
        EXPECT_TRUE(chat.started() && unstored.started()) << "the chats never streamed";
        const auto start = Clock::now();
        work();
        pauses.took = Clock::now() - start;
        pauses.during = chat.sink().longest_pause();
        pauses.unstored = unstored.sink().longest_pause();
        delivered = chat.sink().delivered_in_window();
    }
    StreamingChat chat(history, "streaming-alone");
    EXPECT_TRUE(chat.started()) << "the chat never streamed";
    EXPECT_TRUE(chat.sink().wait_in_window_for(std::max<std::size_t>(delivered, 1000)));
    pauses.alone = chat.sink().longest_pause();
    return pauses;
}

// A loaded machine can leave any thread without a processor for a while, one that holds a
// lock included, or slow a checkpoint while a chat goes on committing; a store that holds chats
// up, or lets its WAL grow, does so on every attempt. `bound` checks what else the work must
// keep to after each attempt, and says how it missed.
void expect_smooth(const LongWork& work, const std::function<std::string()>& bound = [] { return std::string(); }) {
    std::string attempts;
    bool smooth = false;
    for (int attempt = 0; attempt < 3 && !smooth; ++attempt) {
        const Pauses pauses = measure(work);
        const std::string missed = bound();
        smooth = pauses.during < 4 * std::max(pauses.alone, pauses.unstored) && missed.empty();
        attempts += "\n  longest pause " + std::to_string(pauses.during.count()) + " ms while the work took " +
                    std::to_string(pauses.took.count()) + " ms; " + std::to_string(pauses.alone.count()) +
                    " ms without it, " + std::to_string(pauses.unstored.count()) + " ms for a chat not stored" + missed;
    }
    EXPECT_TRUE(smooth) << attempts;
}

// A long work of the store held at one of its statements, with whatever it holds there: a chat
// beside it goes on storing and delivering its events until the work is let go. Held, not timed:
// a work that kept a lock a chat needs stops the chat every time, on a busy machine or an idle one.
struct HeldWork {
    const char* name;
    // Fills the store and returns the work a chat must not wait for.
    std::function<std::function<void()>(History& history, testing::RawDb& db)> prepare;
    // The statement the work is held at.
    testing::StatementHold::Match held_at;
};

void expect_chat_goes_on(const HeldWork& work_case) {
    SCOPED_TRACE(work_case.name);
    testing::StatementHold hold;
    testing::StoreDir dir;
    testing::RawDb db(dir.store_file());
    auto history = History::open(dir.data_dir());
    const auto work = work_case.prepare(*history, db);
    history->wait_until_deleted();
    history->wait_until_indexed();

    StreamingChat chat(history, "streaming");
    ASSERT_TRUE(chat.started()) << "the chat never streamed";
    hold.arm(work_case.held_at);
    std::thread worker(work);
    const bool held = hold.wait_until_held();
    // A thousand events: ten rows of their own and ten runs of streamed text stored.
    const bool went_on = held && chat.sink().wait_in_window_for(chat.sink().delivered_in_window() + 1000);
    hold.release();
    worker.join();
    EXPECT_TRUE(held) << "the work never reached the statement it is held at";
    EXPECT_TRUE(went_on) << "the chat waited for the work";
}

bool starts_with(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

TEST(StoreDelivery, NoSearchOrHistoryReadHoldsUpAnotherChat) {
    const HeldWork cases[] = {
        {"a search that compacts the index (most sessions closed, a long chat trimmed ten times), held at its "
         "first change of the index",
         [](History& history, testing::RawDb& db) -> std::function<void()> {
             fill(db, "session-", 100, 1000, ordinary_text("hay"));
             fill(db, "long-", 1, History::kept_events, ordinary_text("long"));
             auto all = sessions("session-", 0, 100);
             all.push_back(SearchSession{"long-0", "long", "claude", std::nullopt});
             EXPECT_TRUE(history.search_messages("needle", all, std::nullopt).empty());
             for (int i = 0; i < 10 * 512; ++i) history.write_row("long-0", user_json("more"));
             for (int i = 2; i < 100; ++i) history.delete_thread_history("session-" + std::to_string(i));
             return [&history] {
                 EXPECT_EQ(history.search_messages("no more 0", sessions("session-", 0, 2), std::nullopt).size(), 1u);
             };
         },
         [](std::string_view sql) { return sql.find("message_search") != std::string_view::npos; }},
        {"a history read of the 20,000 events a chat keeps, held at its read",
         [](History& history, testing::RawDb& db) -> std::function<void()> {
             fill(db, "long-", 1, History::kept_events, std::string(100, 'x'));
             return
                 [&history] { EXPECT_EQ(history.thread_history("long-0").size(), std::size_t(History::kept_events)); };
         },
         [](std::string_view sql) {
             return starts_with(sql, "SELECT json FROM (SELECT seq, json FROM thread_events");
         }},
    };
    for (const auto& c : cases) expect_chat_goes_on(c);
}

// Indexing ahead reads every message stored before the open. A chat's write held inside the
// writer, holding all a chat's commit holds, keeps none of it from ending; and it runs at the
// chats' own priority, since a thread of lowered priority is left without a processor on a busy
// machine, with whatever waits for it.
TEST(StoreDelivery, IndexingAheadNeedsNothingAChatHolds) {
    testing::StatementHold hold;
    testing::StoreDir dir;
    testing::RawDb db(dir.store_file());
    { History::open(dir.data_dir()); }
    fill(db, "stored-", 100, 100, ordinary_text("stored"));
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");

    std::mutex mutex;
    std::condition_variable changed;
    bool chat_held = false;
    std::optional<int> indexing_priority;
    History::Options options;
    // After its first part, indexing ahead waits until a chat's write is held.
    options.after_index_part = [&](std::uint64_t) {
        std::unique_lock lock(mutex);
        if (!indexing_priority) indexing_priority = getpriority(PRIO_PROCESS, 0);
        changed.notify_all();
        changed.wait(lock, [&] { return chat_held; });
    };
    auto history = History::open(dir.data_dir(), options);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, testing::kPatience, [&] { return indexing_priority.has_value(); }));
    }
    hold.arm([](std::string_view sql) {
        return starts_with(sql, "INSERT INTO thread_events") && sql.find("'held'") != std::string_view::npos;
    });
    std::thread chat([&] { history->write_row("held", user_json("held inside the writer")); });
    const bool held = hold.wait_until_held();
    {
        std::lock_guard lock(mutex);
        chat_held = true;
    }
    changed.notify_all();
    auto indexed = std::async(std::launch::async, [&] { history->wait_until_indexed(); });
    const bool ended = held && indexed.wait_for(testing::kPatience) == std::future_status::ready;
    hold.release();
    chat.join();
    EXPECT_TRUE(held) << "the chat's write never reached the writer";
    EXPECT_TRUE(ended) << "indexing ahead waited for the chat's write";
    EXPECT_EQ(history->index_rows_read(), 100u * 100u);
    EXPECT_EQ(indexing_priority, getpriority(PRIO_PROCESS, 0)) << "indexing ahead runs at a lowered priority";
}

// Closing a workspace deletes its chats' histories back to back. Chats that ran side by side
// left their rows interleaved, so each deletion changes most pages of the table.
TEST(StoreDelivery, DeletingManyInterleavedHistoriesKeepsTheWalSmallAndHoldsUpNoChat) {
    constexpr int kChats = 100;
    constexpr int kDeleted = 60;
    constexpr int kRowsEach = 2000;
    std::uintmax_t largest_wal = 0;
    const LongWork deletions{"60 of 100 interleaved histories of 2,000 messages deleted",
                             [&largest_wal](History& history, testing::RawDb& db) -> std::function<void()> {
                                 fill(db, "chat-", kChats, kRowsEach, ordinary_text("words"));
                                 const std::string store_file = sqlite3_db_filename(db.get(), "main");
                                 return [&history, &db, &largest_wal, store_file] {
                                     std::atomic<bool> deleting = true;
                                     std::thread watch([&] {
                                         while (deleting) {
                                             largest_wal = std::max(largest_wal, wal_bytes(store_file));
                                             std::this_thread::yield();
                                         }
                                     });
                                     for (int i = 0; i < kDeleted; ++i)
                                         history.delete_thread_history("chat-" + std::to_string(i));
                                     history.wait_until_deleted();
                                     deleting = false;
                                     watch.join();
                                     largest_wal = std::max(largest_wal, wal_bytes(store_file));
                                     EXPECT_EQ(
                                         db.value("SELECT COUNT(*) FROM thread_events WHERE persist_key LIKE 'chat-%'"),
                                         std::to_string((kChats - kDeleted) * kRowsEach));
                                     EXPECT_TRUE(history.thread_history("chat-0").empty());
                                     EXPECT_EQ(history.thread_history("chat-99").size(), std::size_t(kRowsEach));
                                 };
                             }};
    expect_smooth(deletions, [&] {
        // Each deletion alone would add about 8 MiB.
        const std::uintmax_t largest = std::exchange(largest_wal, 0);
        if (largest <= 3 * WalCheckpointer::wal_limit_bytes) return std::string();
        return "; the WAL reached " + std::to_string(largest) + " bytes";
    });
}

}  // namespace
}  // namespace kelvaran
