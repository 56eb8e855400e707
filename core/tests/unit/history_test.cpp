/*
 * Covers the SQLite history store: thread events as JSON rows numbered per key, streamed text
 * gathered into runs, usage rows and routine runs. Tests act through History and often look at the
 * same file through a second raw connection, which tells what has been committed from what the
 * store still holds in memory. Streamed text stays pending until a run is full, its kind changes,
 * it is flushed or the store closes, though thread_history returns pending text as well. The WAL
 * tests watch the log's size and which thread syncs or cuts it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "../support/patience.hpp"
#include "../support/wal_watch.hpp"
#include "error/core_error.hpp"
#include "history/delta_row.hpp"
#include "history/history.hpp"
#include "store_fixture.hpp"
#include "types/utf8.hpp"

using namespace kelvaran;
using kelvaran::testing::RawDb;
using kelvaran::testing::StoreDir;

namespace {

// Eight events of different kinds with awkward values: quotes, a line feed, non-ASCII text, empty
// optionals and a token count beyond a signed 64-bit integer. The replay test counts on eight, so
// an event added here changes its numbers.
std::vector<ThreadEvent> stored_variants() {
    ToolCall call{"t1",
                  ToolCallKind::Edit,
                  "a.txt",
                  std::nullopt,
                  ToolCallStatus::Failed,
                  {FileDiff{"a.txt", std::nullopt, "new\n"}},
                  std::nullopt,
                  "boom"};
    return {ThreadEvent::UserMessage{"héllo \"there\"\n"},
            ThreadEvent::MessageDelta{"answer"},
            ThreadEvent::ThoughtDelta{"thinking"},
            ThreadEvent::ToolCallStarted{call},
            ThreadEvent::ToolCallUpdated{call},
            ThreadEvent::PlanUpdated{{"one", "two"}},
            ThreadEvent::TurnCompleted{StopReason::MaxTokens, Usage{0, std::numeric_limits<std::uint64_t>::max()}},
            ThreadEvent::Error{"bad"}};
}

// Adds rows seq 0 .. count-1 to a key in one transaction, as a long transcript would have left them.
void prefill(RawDb& db, const std::string& key, int count) {
    db.exec("BEGIN");
    // Goes around the store and so around its trimming. A count of 511 gives seq 0 to 510, and the
    // store's next row gets 511. The text repeats the number, "m300" for seq 300, so a replayed
    // event shows which row it was. The count must be at least 1, since the recursion starts with
    // row 0 in any case.
    db.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(count) +
            ") INSERT INTO thread_events (persist_key, seq, json, ts) "
            "SELECT '" +
            key + "', i, json_object('UserMessage', json_object('text', 'm' || i)), 1 FROM n");
    db.exec("COMMIT");
}

// Gives "count min max": "20000 480 20479" is 20,000 rows from seq 480 to 20479, which has no gaps
// because 20479 - 480 + 1 = 20,000.
std::string count_and_bounds(RawDb& db, const std::string& key) {
    auto row = db.rows("SELECT COUNT(*), MIN(seq), MAX(seq) FROM thread_events WHERE persist_key = '" + key + "'")[0];
    return row[0] + " " + row[1] + " " + row[2];
}

// Other kinds of event are skipped. The tag is two bytes long, which the run tests subtract from
// the size.
std::vector<std::string> texts(const std::vector<ThreadEvent>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) {
        if (const auto* m = event.get_if<ThreadEvent::MessageDelta>()) out.push_back("M:" + m->text);
        if (const auto* t = event.get_if<ThreadEvent::ThoughtDelta>()) out.push_back("T:" + t->text);
        if (const auto* u = event.get_if<ThreadEvent::UserMessage>()) out.push_back("U:" + u->text);
    }
    return out;
}

}  // namespace

TEST(HistoryOpen, CreatesTheFileInWalModeWithItsTables) {
    StoreDir dir;
    // Neither folder exists yet, so opening must create both.
    std::string nested = (dir.path() / "a" / "b").string();
    auto history = History::open(nested);
    EXPECT_TRUE(history->fts());
    RawDb db((dir.path() / "a" / "b" / "kelvaran.sqlite").string());
    EXPECT_EQ(db.value("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::vector<std::string>>{
                  {"deleting_histories"}, {"routine_runs"}, {"thread_events"}, {"usage"}}));
    // SQLite's automatic indexes for primary keys have names starting with sqlite_, and are left
    // out here.
    EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
              (std::vector<std::vector<std::string>>{{"routine_runs_routine"}, {"usage_ts"}}));
    EXPECT_EQ(db.value("SELECT group_concat(name, ',') FROM pragma_table_info('thread_events')"),
              "persist_key,seq,json,ts");

    // Transcripts are the owner's alone.
    using std::filesystem::perms;
    auto mode = [](const std::filesystem::path& path) {
        // The mask keeps the read, write and execute bits and drops set-id and sticky bits, which
        // a parent folder can pass on.
        return std::filesystem::status(path).permissions() & perms::all;
    };
    EXPECT_EQ(mode(nested), perms::owner_all);
    // Written while the store stays open, so that the WAL and shared-memory files are there to be
    // checked.
    history->write_row("k", ThreadEvent(ThreadEvent::UserMessage{"private"}).to_json());
    for (const char* file : {"kelvaran.sqlite", "kelvaran.sqlite-wal", "kelvaran.sqlite-shm"})
        EXPECT_EQ(mode(std::filesystem::path(nested) / file), perms::owner_read | perms::owner_write) << file;
}

TEST(HistoryOpen, FailsWithTheSystemOrStoreText) {
    StoreDir dir;
    std::filesystem::create_directories(dir.path());
    { std::ofstream(dir.path() / "file") << "x"; }
    try {
        // A folder cannot be made below a regular file, so the system's own text comes back before
        // SQLite is involved.
        History::open((dir.path() / "file" / "data").string());
        FAIL() << "opened below a file";
    } catch (const CoreError& error) {
        EXPECT_EQ(error.kind, CoreError::Kind::Io);
        EXPECT_EQ(error.text, "Not a directory");
    }

    std::filesystem::create_directories(dir.path() / "notdb");
    { std::ofstream(dir.path() / "notdb" / "kelvaran.sqlite") << std::string(4096, 'x'); }
    // A block of "x" has no SQLite header. This error names the file, while the one above carries
    // the system text alone.
    try {
        History::open((dir.path() / "notdb").string());
        FAIL() << "opened a file that is no database";
    } catch (const CoreError& error) {
        EXPECT_EQ(error.kind, CoreError::Kind::Io);
        EXPECT_EQ(error.text,
                  (dir.path() / "notdb" / "kelvaran.sqlite").string() + " is damaged: file is not a database");
    }
}

TEST(HistoryOpen, WithoutFts5UsesThePlainSearchTable) {
    StoreDir dir;
    auto history = kelvaran::testing::open_without_fts5(dir.data_dir());
    EXPECT_FALSE(history->fts());
    // Storing and replaying must work the same without full-text search.
    history->write_row("k", ThreadEvent(ThreadEvent::UserMessage{"hi"}).to_json());
    EXPECT_EQ(history->thread_history("k").size(), 1u);
}

// Each older layout the store has had, reopened: columns are added once, old rows keep their values.
TEST(HistoryOpen, MigratesOlderFiles) {
    // Both strings are pasted into SQL and have to match: each extra column needs its value, with
    // the leading comma.
    struct OldSchema {
        const char* name;
        const char* usage_columns;
        const char* usage_values;
    };
    const std::vector<OldSchema> schemas = {
        {"before tool counts", "", ""},
        {"before tool failures", ", tool_calls INTEGER NOT NULL DEFAULT 0", ", 4"},
    };
    for (const auto& schema : schemas) {
        SCOPED_TRACE(schema.name);
        StoreDir dir;
        {
            // The inner scope closes this connection before the store opens the file.
            RawDb db(dir.store_file());
            db.exec("CREATE TABLE thread_events (persist_key TEXT NOT NULL, seq INTEGER NOT NULL, json TEXT NOT NULL, "
                    "PRIMARY KEY (persist_key, seq))");
            db.exec(
                std::string("CREATE TABLE usage (ts INTEGER NOT NULL, persist_key TEXT, engine TEXT NOT NULL, "
                            "workspace TEXT NOT NULL, input_tokens INTEGER NOT NULL, output_tokens INTEGER NOT NULL, "
                            "seconds INTEGER NOT NULL") +
                schema.usage_columns + ")");
            db.exec("INSERT INTO thread_events VALUES ('k', 0, '{\"UserMessage\":{\"text\":\"old\"}}')");
            db.exec(std::string("INSERT INTO usage VALUES (100, 'k', 'claude', '/w', 1, 2, 3") + schema.usage_values +
                    ")");
        }
        // The second open finds the columns already there; SQLite would refuse to add one twice.
        for (int open = 0; open < 2; ++open) {
            auto history = History::open(dir.data_dir());
            EXPECT_EQ(texts(history->thread_history("k")), std::vector<std::string>{"U:old"});
            auto usage = history->usage(0);
            ASSERT_EQ(usage.size(), 1u);
            // The older layout had no tool count and gets 0, while the newer one keeps its stored
            // 4.
            EXPECT_EQ(usage[0].tool_calls, std::string(schema.usage_values).empty() ? 0u : 4u);
            EXPECT_EQ(usage[0].tool_failures, 0u);
        }
        RawDb db(dir.store_file());
        // Added columns stand at the end, in the same order for both layouts.
        EXPECT_EQ(db.value("SELECT group_concat(name, ',') FROM pragma_table_info('usage')"),
                  "ts,persist_key,engine,workspace,input_tokens,output_tokens,seconds,tool_calls,tool_failures");
        EXPECT_EQ(db.value("SELECT group_concat(name, ',') FROM pragma_table_info('thread_events')"),
                  "persist_key,seq,json,ts");
        // quote() turns a null into the text NULL, so it cannot be taken for an empty string. Old
        // rows get no invented time.
        EXPECT_EQ(db.value("SELECT quote(ts) FROM thread_events"), "NULL");
    }
}

// A commit waits for no disk sync; the checkpointer moves it into the database file
// shortly after, with no later write to prompt it.
TEST(HistoryOpen, CommittedRowsReachTheDatabaseFileOnTheirOwn) {
    StoreDir dir;
    auto history = History::open(dir.data_dir());
    history->write_row("k", ThreadEvent(ThreadEvent::UserMessage{"kept"}).to_json());

    // A copy of the database file alone, without its WAL, holds the row once it is checkpointed.
    const std::string copy = (dir.path() / "copy.sqlite").string();
    // Past the deadline the loop gives up and the check after it fails, so a checkpoint that never
    // comes cannot hang the test.
    const auto deadline = std::chrono::steady_clock::now() + kelvaran::testing::kPatience;
    std::string rows;
    while (rows != "1" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // copy_file fails when its target exists, and side files left from opening the previous
        // copy do not belong to the new one.
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(copy + suffix);
        std::filesystem::copy_file(dir.store_file(), copy);
        try {
            rows = RawDb(copy).value("SELECT COUNT(*) FROM thread_events");
        } catch (const std::runtime_error&) {
            // Copied while a checkpoint wrote it: copied again.
        }
    }
    EXPECT_EQ(rows, "1");
}

TEST(HistoryEvents, ReplayAfterReopenEqualsWhatWasStored) {
    StoreDir dir;
    auto events = stored_variants();
    {
        auto history = History::open(dir.data_dir());
        for (const auto& event : events) history->write_row("lane-1", event.to_json());
        history->write_row("lane-2", ThreadEvent(ThreadEvent::Error{"other"}).to_json());
    }
    auto history = History::open(dir.data_dir());
    EXPECT_EQ(history->thread_history("lane-1"), events);
    EXPECT_TRUE(history->thread_history("unknown").empty());
    RawDb db(dir.store_file());
    EXPECT_EQ(count_and_bounds(db, "lane-1"), "8 0 7");
    // Eight rows of lane-1 and one of lane-2, stamped in seconds by the store within the last
    // minute.
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM thread_events WHERE ts BETWEEN unixepoch() - 60 AND unixepoch()"), "9");
}

TEST(HistoryEvents, DeleteDropsRowsAndPendingTextAndRestartsAtZero) {
    StoreDir dir;
    auto history = History::open(dir.data_dir());
    history->write_row("k", ThreadEvent(ThreadEvent::UserMessage{"a"}).to_json());
    history->insert_usage(UsageRow{5, "k", "codex", "/w", 1, 1, 1, 0, 0});
    // Still in memory when the delete comes. Had it survived, thread_history would return it, or
    // it would take a seq and spoil the "1 0 0" below.
    history->add_delta("k", DeltaKind::Message, "pending");
    history->delete_thread_history("k");
    EXPECT_TRUE(history->thread_history("k").empty());
    history->write_row("k", ThreadEvent(ThreadEvent::UserMessage{"b"}).to_json());
    RawDb db(dir.store_file());
    EXPECT_EQ(count_and_bounds(db, "k"), "1 0 0");
    // Usage outlives the transcript it was recorded for.
    EXPECT_EQ(history->usage(0).size(), 1u);
}

TEST(HistoryEvents, UnreadableRowsAreLeftOut) {
    StoreDir dir;
    auto history = History::open(dir.data_dir());
    RawDb db(dir.store_file());
    // Seq 1 is not JSON, seq 2 holds valid JSON but as a blob, and seq 3 is a number. Just the two
    // text rows that parse come back, and the bad ones do not fail the call.
    db.exec(
        "INSERT INTO thread_events VALUES ('k', 0, '{\"UserMessage\":{\"text\":\"a\"}}', 1), ('k', 1, 'not json', 1), "
        "('k', 2, CAST('{\"UserMessage\":{\"text\":\"b\"}}' AS BLOB), 1), ('k', 3, 42, 1), "
        "('k', 4, '{\"UserMessage\":{\"text\":\"c\"}}', 1)");
    EXPECT_EQ(texts(history->thread_history("k")), (std::vector<std::string>{"U:a", "U:c"}));
}

TEST(HistoryEvents, TrimsAfterEvery512thRowToTheNewest20000) {
    struct Case {
        int prefilled;
        std::string after_write;
    };
    // A trim happens when seq + 1 is a multiple of 512: 20,480 is 40 times 512, and 20,480 rows
    // less 480 leave 20,000. The next point is 20,992, which drops up to seq 991. In between a key
    // may hold up to 511 rows too many, as the 20,479 rows of the second case show.
    const std::vector<Case> cases = {
        {511, "512 0 511"},  // seq 511 trims, but nothing lies 20,000 back
        {20478, "20479 0 20478"},  // seq 20,478 is no trim point
        {20479, "20000 480 20479"},  // seq 20,479 trims seq 0 to 479
        {20991, "20000 992 20991"},  // the next trim point
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefilled);
        StoreDir dir;
        auto history = History::open(dir.data_dir());
        RawDb db(dir.store_file());
        // Filled before the store first touches the key, and the write below must carry on from
        // the table's highest seq.
        prefill(db, "k", c.prefilled);
        history->write_row("k", ThreadEvent(ThreadEvent::UserMessage{"last"}).to_json());
        EXPECT_EQ(count_and_bounds(db, "k"), c.after_write);
    }
}

TEST(HistoryEvents, ReplaysTheNewest20000OldestFirst) {
    StoreDir dir;
    auto history = History::open(dir.data_dir());
    RawDb db(dir.store_file());
    // Direct inserts trigger no trim, so all 20,300 rows remain and the reading itself must limit
    // them. It drops the oldest 300 and returns m300 to m20299.
    prefill(db, "k", 20300);
    auto events = history->thread_history("k");
    ASSERT_EQ(events.size(), 20000u);
    EXPECT_EQ(texts({events.front()}), std::vector<std::string>{"U:m300"});
    EXPECT_EQ(texts({events.back()}), std::vector<std::string>{"U:m20299"});
}

TEST(HistoryDeltaRuns, GatherStreamedTextIntoRunsOfAtMost65536Bytes) {
    const std::string a65535(65535, 'a');
    struct Delta {
        DeltaKind kind;
        std::string text;
    };
    // The two lists differ by what is still pending after the last delta.
    struct Case {
        const char* name;
        std::vector<Delta> deltas;
        std::vector<std::size_t> written;  // bytes of each row written before the flush
        std::vector<std::string> all;  // every row after the flush, by kind and first bytes
    };
    // 70,000 bytes leave 4,464 after the first full run. 65,535 bytes plus "é" would cut that
    // character in two, so the run ends one byte short and "é" moves on with "z", 3 bytes. The
    // emoji after 65,534 bytes moves on whole in the same way. An exactly full run is written at
    // once and leaves no empty row behind. A change of kind writes the thought, even when the
    // message is empty, and an empty message leaves no row.
    const std::vector<Case> cases = {
        {"70,000 bytes at once", {{DeltaKind::Message, std::string(70000, 'x')}}, {65536}, {"M65536", "M4464"}},
        {"two-byte character at the cut",
         {{DeltaKind::Message, a65535}, {DeltaKind::Message, "\xC3\xA9z"}},
         {65535},
         {"M65535", "M3"}},
        {"four-byte character across the cut in one delta",
         {{DeltaKind::Message, std::string(65534, 'a') + "\xF0\x9F\x98\x80"}},
         {65534},
         {"M65534", "M4"}},
        {"exactly full", {{DeltaKind::Message, std::string(65536, 'a')}}, {65536}, {"M65536"}},
        {"thought then message",
         {{DeltaKind::Thought, "t"}, {DeltaKind::Message, "m1"}, {DeltaKind::Message, "m2"}},
         {1},
         {"T1", "M4"}},
        {"empty message after thought", {{DeltaKind::Thought, "t"}, {DeltaKind::Message, ""}}, {1}, {"T1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreDir dir;
        auto history = History::open(dir.data_dir());
        for (const auto& delta : c.deltas) history->add_delta("k", delta.kind, delta.text);
        RawDb db(dir.store_file());
        std::vector<std::size_t> written;
        // Read through the raw connection before thread_history is called, because that call
        // brings in the pending text too.
        for (const auto& row : db.rows("SELECT json FROM thread_events ORDER BY seq"))
            written.push_back(texts({ThreadEvent::from_json(row[0])})[0].size() - 2);
        EXPECT_EQ(written, c.written);
        std::vector<std::string> all;
        for (const auto& text : texts(history->thread_history("k"))) {
            // Checked for each run on its own, which shows that no character was split between two
            // rows.
            EXPECT_TRUE(utf8::is_valid(text));
            all.push_back(text.substr(0, 1) + std::to_string(text.size() - 2));
        }
        EXPECT_EQ(all, c.all);
    }
}

TEST(HistoryDeltaRuns, EachRunHoldsOnlyItsOwnTextThoughRunsShareOneBuffer) {
    StoreDir dir;
    auto history = History::open(dir.data_dir());
    history->add_delta("a", DeltaKind::Message, "first answer");
    history->flush("a");
    // The change of kind inside one key passes the buffer on as well, so the message must not
    // begin with "x".
    history->add_delta("b", DeltaKind::Thought, "x");
    history->add_delta("b", DeltaKind::Message, "after a thought");
    history->flush("b");
    // A run that kept an earlier one's text could never be written whole: stop here then.
    ASSERT_EQ(texts(history->thread_history("b")), (std::vector<std::string>{"T:x", "M:after a thought"}));
    // The most a run can hold: a single byte left from an earlier run would make it split, and the
    // rows below would differ.
    const std::string full(65536, 'f');
    history->add_delta("a", DeltaKind::Message, full);
    history->add_delta("a", DeltaKind::Message, "tail");
    history->flush("a");
    EXPECT_EQ(texts(history->thread_history("a")), (std::vector<std::string>{"M:first answer", "M:" + full, "M:tail"}));
}

TEST(HistoryDeltaRuns, RowsReadAsTheEventsDocumentWritesThem) {
    // Covers escapes, control characters, a combining accent and invalid UTF-8. The NUL sample
    // gives its length, 12, since a C string would end at the NUL.
    const std::vector<std::string> samples = {
        "",
        "plain words",
        "quote \" and backslash \\ and slash /",
        "\b\f\n\r\t and \x01\x1f\x7f",
        std::string("nul \0 inside", 12),
        "h\xC3\xA9llo \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD e\xCC\x81",
        "invalid \xC3 and \xFF"
        " bytes",
    };
    // Shared by the calls below and filled beforehand, so a writer that appended instead of
    // replacing would be caught on the first sample.
    std::string row = "stale bytes of an earlier row";
    for (const auto& text : samples) {
        SCOPED_TRACE(text);
        write_delta_row(DeltaRun{DeltaKind::Message, text}, row);
        // The delta writer builds its row apart from the general serializer, yet both must agree
        // byte for byte, or a stored row would depend on the path it took.
        EXPECT_EQ(row, ThreadEvent(ThreadEvent::MessageDelta{text}).to_json());
        write_delta_row(DeltaRun{DeltaKind::Thought, text}, row);
        EXPECT_EQ(row, ThreadEvent(ThreadEvent::ThoughtDelta{text}).to_json());
    }
}

TEST(HistoryDeltaRuns, PendingTextIsWrittenOnFlushAndWhenTheStoreCloses) {
    StoreDir dir;
    {
        auto history = History::open(dir.data_dir());
        history->add_delta("closed", DeltaKind::Message, "end of a closed thread");
        history->flush("closed");
        RawDb db(dir.store_file());
        // Another connection sees the row, so the flush has committed it and not merely moved it
        // within the store.
        EXPECT_EQ(db.value("SELECT COUNT(*) FROM thread_events WHERE persist_key = 'closed'"), "1");
        history->add_delta("streaming", DeltaKind::Message, "the end of an answer ");
        history->add_delta("streaming", DeltaKind::Message, "that was streaming at quit");
        // Neither of these keys is flushed: leaving the scope destroys the store, which has to
        // write both runs.
        history->add_delta("thinking", DeltaKind::Thought, "a thought");
    }
    auto history = History::open(dir.data_dir());
    EXPECT_EQ(texts(history->thread_history("streaming")),
              std::vector<std::string>{"M:the end of an answer that was streaming at quit"});
    EXPECT_EQ(texts(history->thread_history("thinking")), std::vector<std::string>{"T:a thought"});
    // Closing the store must not write a run again that was already flushed.
    EXPECT_EQ(texts(history->thread_history("closed")), std::vector<std::string>{"M:end of a closed thread"});
}

TEST(HistoryEvents, ConcurrentWritersAndReadersKeepEveryKeyInOrder) {
    StoreDir dir;
    auto history = History::open(dir.data_dir());
    constexpr int kWriters = 4;
    constexpr int kEvents = 60;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            std::string key = "k" + std::to_string(w);
            for (int i = 0; i < kEvents; ++i) {
                // Held across the delta, the flush and the row, so that the three form one step
                // for the other writers.
                std::lock_guard persist(history->persist_lock);
                history->add_delta(key, DeltaKind::Message, "d" + std::to_string(i));
                if (i % 3 == 0) {
                    // Flushed first so that the streamed text gets a lower seq than the message
                    // that follows it.
                    history->flush(key);
                    history->write_row(key, ThreadEvent(ThreadEvent::UserMessage{std::to_string(i)}).to_json());
                }
            }
        });
    }
    // Joins the text without marking where runs end, since a reader may catch a run at various
    // lengths.
    auto joined = [](const std::vector<ThreadEvent>& events) {
        std::string text;
        for (const auto& event : events) {
            if (const auto* m = event.get_if<ThreadEvent::MessageDelta>()) text += m->text;
            if (const auto* u = event.get_if<ThreadEvent::UserMessage>()) text += "|" + u->text + "|";
        }
        return text;
    };
    std::vector<std::string> read_while_writing;
    threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) read_while_writing.push_back(joined(history->thread_history("k0")));
    });
    for (auto& thread : threads) thread.join();
    // Begins "d0|0|d1d2d3|3|". The last flush is at 57, so d58 and d59 are still pending when the
    // final reads come and must be included.
    std::string expected;
    for (int i = 0; i < kEvents; ++i) {
        expected += "d" + std::to_string(i);
        if (i % 3 == 0) expected += "|" + std::to_string(i) + "|";
    }
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(joined(history->thread_history("k" + std::to_string(w))), expected);
    // Each read saw the store as it was at one moment between two persisted events.
    for (const auto& read : read_while_writing) EXPECT_TRUE(expected.starts_with(read)) << read;
}

// Commits that keep coming faster than the WAL is synced do not let it grow on: once past its
// limit, it is rewound and written over again and again while they go on, and none of them
// syncs the WAL's new header or cuts the file back: the checkpointer does.
TEST(HistoryOpen, TheWalIsRewoundWhileCommitsKeepComing) {
    StoreDir dir;
    // Created before the store opens, so that the work done while opening is counted too.
    kelvaran::testing::WalWatch watch;
    auto history = History::open(dir.data_dir());
    const std::string wal = dir.store_file() + "-wal";
    auto wal_bytes = [&] {
        std::error_code missing;
        const auto bytes = std::filesystem::file_size(wal, missing);
        // With an error code, file_size gives the largest value for a missing file, which would
        // ruin the maximum below.
        return missing ? 0 : bytes;
    };
    // The WAL header's checkpoint sequence number, which each rewind counts up.
    auto rewinds = [&] {
        // The number is stored big-endian in bytes 12 to 15: 00 00 01 02 reads as 258. A missing
        // file leaves the zeros.
        std::ifstream in(wal, std::ios::binary);
        unsigned char header[16] = {};
        in.read(reinterpret_cast<char*>(header), sizeof header);
        return std::uint32_t{header[12]} << 24 | std::uint32_t{header[13]} << 16 | std::uint32_t{header[14]} << 8 |
               header[15];
    };
    const std::string text(3000, 'w');
    const std::string json = ThreadEvent(ThreadEvent::UserMessage{text}).to_json();
    // Rows of 24 times the limit, and as much again in index pages and frame headers.
    const long commits = static_cast<long>(24 * WalCheckpointer::wal_limit_bytes / text.size());
    // Opening the store started the WAL on this thread.
    const auto opening = watch.by(std::this_thread::get_id());
    // Commit number 0, made first so that the WAL has a header to read; the loop therefore starts
    // at 1.
    history->write_row("burst-0", json);
    const std::uint32_t first = rewinds();
    std::uintmax_t largest = 0;
    for (long i = 1; i < commits; ++i) {
        // Four keys share the rows, because a key that passes 20,000 would be trimmed and the
        // final count would fall short.
        history->write_row("burst-" + std::to_string(i % 4), json);
        largest = std::max(largest, wal_bytes());
    }
    EXPECT_GE(rewinds() - first, 2u) << "a WAL of " << largest << " bytes";
    // Counted for this thread, so syncs and cuts made by the checkpointer on its own thread do not
    // show here.
    const auto writer = watch.by(std::this_thread::get_id());
    EXPECT_EQ(writer.syncs, opening.syncs) << "a commit synced the WAL";
    EXPECT_EQ(writer.truncations, opening.truncations) << "a commit cut the WAL back";
    EXPECT_EQ(RawDb(dir.store_file()).value("SELECT COUNT(*) FROM thread_events"), std::to_string(commits));
}

// Files pasted into a chat make long messages, each many pages: a deleted history of them goes
// a page budget per commit, not a number of rows, so the WAL stays near its limit.
TEST(HistoryOpen, DeletingLongMessagesKeepsTheWalNearItsLimit) {
    StoreDir dir;
    // Opened and closed at once, which creates the tables for the raw connection to fill.
    History::open(dir.data_dir()).reset();
    {
        // 80 messages of 256 KiB; the last connection to go checkpoints them and removes the WAL.
        RawDb db(dir.store_file());
        // 131,072 zero bytes become 262,144 hex digits, each "0" then turned into "x". The number
        // in front keeps the messages distinct. Together they come to about 20 MiB.
        db.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 80) "
                "INSERT INTO thread_events (persist_key, seq, json, ts) SELECT 'pasted', i, json_object('UserMessage', "
                "json_object('text', i || replace(hex(zeroblob(131072)), '0', 'x'))), 1 FROM n");
    }
    // Starts after the filling, whose large transaction would otherwise set the maximum.
    kelvaran::testing::WalWatch watch;
    auto history = History::open(dir.data_dir());
    // Lets indexing finish first, so that its writes do not mix with those of the deletion.
    history->wait_until_indexed();
    history->delete_thread_history("pasted");
    // The delete call may return while rows remain, so both checks below have to wait for this.
    history->wait_until_deleted();
    // Half the limit again is allowed, since commits go on while a checkpoint is under way.
    EXPECT_LE(watch.largest_wal(), WalCheckpointer::wal_limit_bytes + WalCheckpointer::wal_limit_bytes / 2);
    EXPECT_EQ(RawDb(dir.store_file()).value("SELECT COUNT(*) FROM thread_events"), "0");
}

TEST(HistoryUsage, ReturnsRowsSinceATimeOldestFirst) {
    StoreDir dir;
    auto history = History::open(dir.data_dir());
    // Inserted out of order in time, so the sorted result cannot come from the order of insertion.
    history->insert_usage(UsageRow{300, "k", "claude", "/w", 10, 20, 3, 2, 1});
    history->insert_usage(UsageRow{100, std::nullopt, "codex", "/v", 1, 2, 0, 0, 0});
    // The largest unsigned value exceeds SQLite's signed 64-bit integer, yet must come back
    // unchanged.
    history->insert_usage(UsageRow{200, "k", "claude", "/w", std::numeric_limits<std::uint64_t>::max(), 0, 0, 0, 0});
    RawDb db(dir.store_file());
    // An INTEGER column keeps text that is no number as text, and SQLite sorts text after numbers.
    // This row thus passes a "since" comparison and has to be left out when it is read.
    db.exec("INSERT INTO usage VALUES ('later', NULL, 'x', '/w', 1, 1, 1, 0, 0)");
    auto rows = history->usage(150);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (UsageRow{200, "k", "claude", "/w", std::numeric_limits<std::uint64_t>::max(), 0, 0, 0, 0}));
    EXPECT_EQ(rows[1], (UsageRow{300, "k", "claude", "/w", 10, 20, 3, 2, 1}));
    EXPECT_EQ(history->usage(0).size(), 3u);
    // The text row would compare as later than even this time.
    EXPECT_TRUE(history->usage(std::numeric_limits<std::int64_t>::max()).empty());
}

TEST(HistoryRoutineRuns, RecordUpdateAndList) {
    StoreDir dir;
    auto history = History::open(dir.data_dir());
    RoutineRun caught{
        "r1",         "daily", 1000, std::nullopt, std::nullopt, std::nullopt, RoutineRunOutcome::CaughtUp,
        std::nullopt, 0,       0,    true};
    RoutineRun started{"r2",         "daily", 900, 1100, std::nullopt, "lane", RoutineRunOutcome::Running,
                       std::nullopt, 1,       5,   false};
    RoutineRun other{
        "r3",         "weekly", 1000, std::nullopt, std::nullopt, std::nullopt, RoutineRunOutcome::Scheduled,
        std::nullopt, 0,        0,    false};
    for (const auto& run : {caught, started, other}) history->record_routine_run(run);

    auto ids = [](const std::vector<RoutineRun>& runs) {
        std::string out;
        for (const auto& run : runs) out += run.id + " ";
        return out;
    };
    // Newest first by start time, or by scheduled time for a run that has not started: r2 was due
    // at 900 but started at 1100, ahead of the two at 1000. Of those, r3, recorded last, comes
    // before r1.
    EXPECT_EQ(ids(history->routine_runs(std::nullopt, 10)), "r2 r3 r1 ");
    EXPECT_EQ(ids(history->routine_runs(std::string("daily"), 10)), "r2 r1 ");
    EXPECT_EQ(ids(history->routine_runs(std::nullopt, 1)), "r2 ");
    EXPECT_TRUE(history->routine_runs(std::nullopt, 0).empty());

    RoutineRun finished = caught;
    // The update leaves the scheduled time and the caught-up mark alone, so these two new values
    // must not be stored; the expected run puts the old ones back.
    finished.scheduled_at = 5;
    finished.caught_up = false;
    finished.started_at = 1200;
    finished.finished_at = 1300;
    finished.outcome = RoutineRunOutcome::Completed;
    finished.turn_count = 3;
    finished.tokens = 42;
    finished.lane_id = "lane-x";
    history->update_routine_run(finished);
    // With its start at 1200 the run now comes before r2, so a limit of 1 returns it.
    auto stored = history->routine_runs(std::string("daily"), 1);
    ASSERT_EQ(stored.size(), 1u);
    RoutineRun expected = finished;
    expected.scheduled_at = 1000;
    expected.caught_up = true;
    EXPECT_EQ(stored[0], expected);

    try {
        // An update must match a stored id; it does not insert the run.
        RoutineRun unknown = other;
        unknown.id = "nope";
        history->update_routine_run(unknown);
        FAIL();
    } catch (const CoreError& error) { EXPECT_EQ(error, CoreError::not_found("routine run nope")); }
    try {
        history->record_routine_run(caught);
        FAIL();
    } catch (const CoreError& error) { EXPECT_EQ(error, CoreError::io("UNIQUE constraint failed: routine_runs.id")); }
    RoutineRun huge = other;
    huge.id = "huge";
    // 2 to the power of 63 is one more than SQLite's largest integer. Usage rows accept such
    // counts, but routine runs refuse them.
    huge.tokens = std::uint64_t{1} << 63;
    // No run with this id is stored, so the update shows that the range is checked before a
    // missing run is reported.
    for (auto operation : {&History::record_routine_run, &History::update_routine_run}) {
        try {
            ((*history).*operation)(huge);
            FAIL();
        } catch (const CoreError& error) {
            EXPECT_EQ(error, CoreError::io("Routine token count exceeds SQLite integer range"));
        }
    }
    // The refused calls left no row behind.
    EXPECT_EQ(history->routine_runs(std::nullopt, 10).size(), 3u);
}

TEST(HistoryRoutineRuns, OneUnmappableRowFailsTheList) {
    StoreDir dir;
    auto history = History::open(dir.data_dir());
    RawDb db(dir.store_file());
    // The turn count is 4,294,967,296, one more than 32 bits can hold. Unlike unreadable events
    // and usage rows, which are skipped, such a row makes the whole list fail.
    db.exec("INSERT INTO routine_runs VALUES ('r', 'x', 1, NULL, NULL, NULL, 'running', NULL, 4294967296, 0, 0)");
    EXPECT_THROW(history->routine_runs(std::nullopt, 10), CoreError);
}
