// The event store under load. Fills 1,000,000 stored messages in 100 sessions in one
// transaction (the routing sink's one commit per event is timed on a sample instead), each
// a second newer than the one before, replays the events a key keeps, and times message
// search beside a bare FTS5 phrase query for the newest 20 with highlight() on the same
// messages, checking that both answer the same messages. Then a chat streams
// through a routing sink while searches run, and the longest gap between two
// deliveries is printed beside the same stream without a search; the same during a
// search that compacts the index (most sessions deleted, a long chat trimmed ten
// times) and during a read of a long chat's history. The store is then opened again:
// the longest gap of a chat streaming while the messages are indexed ahead, the first
// search made while they are, and the first search after an idle start beside a later
// one. Then the WAL's size after a steady burst of 10,000 commits beside SQLite's own
// checkpointing. Last, 60 of 100 interleaved histories (200,000 messages) deleted back to
// back, as closing a workspace does: the WAL's largest size and a streaming chat's longest
// gap, beside the same deletions on a plain connection with SQLite's own checkpointing.
// Six keystrokes of a query typed while the messages are indexed ahead after a new start, each
// searched as soon as typed (as the core meets them without the application's pause): when the
// last is answered beside the end of indexing (goal: within a second after it), and the WAL's
// largest size meanwhile. The machine's load is printed at the start and the end; the bench
// exits 1 when a figure misses its goal.
//
// Usage: bench_store [messages (default 1000000)] [searches (default 20)] [typed: only the fill and the keystrokes]
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../core/tests/support/streaming_chat.hpp"
#include "history/history.hpp"

using namespace kelvaran;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSessions = 100;
constexpr long kWriteSample = 20000;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
double ms_since(Clock::time_point start) { return seconds_since(start) * 1000; }

std::string message_text(long i) {
    return "message " + std::to_string(i) + " about topic" + std::to_string(i % 1000) + " with a few more words";
}

// User messages and answers alternate, as a chat stores them.
std::string message_json(long i, long turn) {
    return turn % 2 == 0 ? ThreadEvent(ThreadEvent::UserMessage{message_text(i)}).to_json()
                         : ThreadEvent(ThreadEvent::MessageDelta{message_text(i)}).to_json();
}

// One event stored the way the routing sink stores it: user messages as rows, answers as
// flushed runs, each its own commit.
void store_event(History& history, const std::string& key, long i, long turn) {
    std::lock_guard persist(history.persist_lock);
    if (turn % 2 == 0) {
        history.write_row(key, ThreadEvent(ThreadEvent::UserMessage{message_text(i)}).to_json());
    } else {
        history.add_delta(key, DeltaKind::Message, message_text(i));
        history.flush(key);
    }
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

void check(int code, sqlite3* db) {
    if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

class Database {
public:
    // Waits as the store's own connections do: the store's checkpointer may hold the WAL for a moment.
    explicit Database(const std::string& file) {
        check(sqlite3_open(file.c_str(), &db_), db_);
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Database() { sqlite3_close(db_); }
    void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_); }
    sqlite3* get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// The time of the first filled message; each next one is a second newer, so every way of
// ordering them newest first agrees.
constexpr long kFirstFilledTime = 1600000000;

// Rows straight into the store's table in one transaction: the data a long-used store holds.
void fill(const std::string& file, long messages, long long_thread) {
    Database db(file);
    db.exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db.get(), "INSERT INTO thread_events(persist_key, seq, json, ts) VALUES (?1, ?2, ?3, ?4)",
                             -1, &insert, nullptr),
          db.get());
    long time = kFirstFilledTime;
    const auto row = [&](const std::string& key, long seq, const std::string& json) {
        sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, seq);
        sqlite3_bind_text(insert, 3, json.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, time++);
        check(sqlite3_step(insert), db.get());
        sqlite3_reset(insert);
    };
    for (long i = 0; i < messages; ++i)
        row("session-" + std::to_string(i % kSessions), i / kSessions, message_json(i, i / kSessions));
    for (long i = 0; i < long_thread; ++i) row("long-thread", i, message_json(i, i));
    sqlite3_finalize(insert);
    db.exec("COMMIT");
}

// The same messages in a bare FTS5 table on its own connection, and the phrase query for
// the newest 20 with highlight(), as a hand-written search would run it.
class BareSearch {
public:
    explicit BareSearch(const std::string& file) : db_(file) {
        db_.exec("CREATE VIRTUAL TABLE temp.bare USING fts5(text)");
        db_.exec("INSERT INTO temp.bare(rowid, text) SELECT rowid, "
                 "COALESCE(json_extract(json, '$.UserMessage.text'), json_extract(json, '$.MessageDelta.text')) "
                 "FROM thread_events WHERE persist_key LIKE 'session-%'");
        check(sqlite3_prepare_v2(db_.get(),
                                 "SELECT rowid, highlight(bare, 0, '[', ']') FROM temp.bare WHERE bare MATCH ?1 "
                                 "ORDER BY rowid DESC LIMIT 20",
                                 -1, &query_, nullptr),
              db_.get());
    }
    ~BareSearch() { sqlite3_finalize(query_); }

    long query(const std::string& pattern) {
        sqlite3_bind_text(query_, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
        long rows = 0;
        while (sqlite3_step(query_) == SQLITE_ROW) ++rows;
        sqlite3_reset(query_);
        return rows;
    }

    // The texts the query above answers, newest first, read apart from the timed runs.
    std::vector<std::string> texts(const std::string& pattern) {
        sqlite3_stmt* select = nullptr;
        check(sqlite3_prepare_v2(db_.get(),
                                 "SELECT text FROM temp.bare WHERE bare MATCH ?1 ORDER BY rowid DESC LIMIT 20", -1,
                                 &select, nullptr),
              db_.get());
        sqlite3_bind_text(select, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
        std::vector<std::string> found;
        while (sqlite3_step(select) == SQLITE_ROW)
            found.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
        sqlite3_finalize(select);
        return found;
    }

private:
    Database db_;
    sqlite3_stmt* query_ = nullptr;
};

// The snippets of a search's results: the whole message, as the filled ones are short.
std::vector<std::string> snippets(const std::vector<MessageSearchResult>& results) {
    std::vector<std::string> found;
    for (const auto& result : results) found.push_back(result.snippet);
    return found;
}

// The machine's load averages over 1, 5 and 15 minutes.
std::string load() {
    double averages[3] = {0, 0, 0};
    if (getloadavg(averages, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", averages[0], averages[1], averages[2]);
    return text;
}

// Figures that missed their goal; the bench fails when there is one.
std::vector<std::string> misses;

void goal(bool met, const std::string& figure) {
    if (!met) misses.push_back(figure);
}

// A chat's longest gap beside some work is near the gap without it: within a frame, or
// twice the gap without when the machine alone makes it longer.
bool near_gap(double during, double without) { return during <= std::max(16.0, 2 * without); }

// A chat streaming answers through a routing sink on its own thread while `during` runs:
// a delta every 100 µs, a tool call every 100 events. Returns the longest delivery gap.
template <class Work>
double longest_gap_while(const std::shared_ptr<History>& history, const std::string& key, Work during) {
    testing::StreamingChat chat(history, key, std::chrono::microseconds(100));
    during();
    return chat.sink().longest_pause().count();
}

constexpr long kBurstCommits = 10000;

// The store's WAL file size now, 0 when there is none.
long long wal_bytes(const std::string& file) {
    struct stat info{};
    return ::stat((file + "-wal").c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

struct WalBurst {
    long long largest = 0;
    long long end = 0;
};

// A steady burst: kBurstCommits commits 0.5 ms apart, the largest WAL seen and the WAL after it.
template <class Commit>
WalBurst burst_of_commits(const std::string& file, Commit commit) {
    WalBurst burst;
    for (long i = 0; i < kBurstCommits; ++i) {
        commit(i);
        burst.largest = std::max(burst.largest, wal_bytes(file));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    burst.end = wal_bytes(file);
    return burst;
}

// The same burst on a plain connection with SQLite's own automatic checkpoints.
WalBurst burst_with_sqlite_defaults(const std::string& folder) {
    const std::string file = folder + "/plain.sqlite";
    Database db(file);
    db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
            "CREATE TABLE thread_events (persist_key TEXT NOT NULL, seq INTEGER NOT NULL, json TEXT NOT NULL, "
            "ts INTEGER, PRIMARY KEY (persist_key, seq))");
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(
              db.get(), "INSERT INTO thread_events (persist_key, seq, json, ts) VALUES ('burst', ?1, ?2, unixepoch())",
              -1, &insert, nullptr),
          db.get());
    WalBurst burst = burst_of_commits(file, [&](long i) {
        const std::string json = message_json(i, i);
        sqlite3_bind_int64(insert, 1, i);
        sqlite3_bind_text(insert, 2, json.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(insert), db.get());
        sqlite3_reset(insert);
    });
    sqlite3_finalize(insert);
    return burst;
}

double megabytes(long long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

constexpr long kDeletionMessages = 200000;
constexpr int kDeletedHistories = 60;

struct Deletions {
    long long largest_wal = 0;
    double gap = 0;
    double gap_alone = 0;
    double seconds = 0;
    long long plain_largest_wal = 0;
    double plain_seconds = 0;
};

// The store's WAL sampled on a thread of its own while `work` runs: its largest size. The thread
// sleeps between two samples: spinning, it took one of the two processors the chat and the store
// share, and the chat's gaps measured that.
template <class Work>
long long largest_wal_while(const std::string& file, Work work) {
    std::atomic<bool> working = true;
    long long largest = 0;
    std::thread watch([&] {
        while (working) {
            largest = std::max(largest, wal_bytes(file));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    work();
    working = false;
    watch.join();
    return std::max(largest, wal_bytes(file));
}

// Two copies of kDeletionMessages messages in kSessions interleaved sessions: one store deletes
// kDeletedHistories of them while a chat streams, a plain connection deletes them from the other.
Deletions deletions_beside_sqlite_defaults(const std::string& parent) {
    Deletions result;
    const std::string ours = parent + "/deletions";
    const std::string plain = parent + "/deletions-plain";
    for (const auto& folder : {ours, plain}) {
        History::open(folder).reset();
        fill(folder + "/kelvaran.sqlite", kDeletionMessages, 0);
    }
    {
        auto history = History::open(ours);
        history->wait_until_indexed();
        result.gap_alone = longest_gap_while(history, "streaming-alone",
                                             [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); });
        result.gap = longest_gap_while(history, "streaming-beside-deletions", [&] {
            const auto start = Clock::now();
            result.largest_wal = largest_wal_while(ours + "/kelvaran.sqlite", [&] {
                for (int s = 0; s < kDeletedHistories; ++s)
                    history->delete_thread_history("session-" + std::to_string(s));
                history->wait_until_deleted();
            });
            result.seconds = seconds_since(start);
        });
    }
    Database db(plain + "/kelvaran.sqlite");
    db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
    const auto start = Clock::now();
    result.plain_largest_wal = largest_wal_while(plain + "/kelvaran.sqlite", [&] {
        for (int s = 0; s < kDeletedHistories; ++s)
            db.exec(("DELETE FROM thread_events WHERE persist_key = 'session-" + std::to_string(s) + "'").c_str());
    });
    result.plain_seconds = seconds_since(start);
    return result;
}

// Six keystrokes searched back to back on a store opened anew, while it indexes ahead.
void typed_while_indexing(const std::string& folder, const std::vector<SearchSession>& sessions) {
    const std::vector<std::string> typed = {"t", "to", "top", "topi", "topic", "topic7"};
    std::vector<double> answered_ms;
    Clock::time_point indexed_at;
    const auto start = Clock::now();
    const long long largest_wal = largest_wal_while(folder + "/kelvaran.sqlite", [&] {
        auto history = History::open(folder);
        std::thread indexing([&] {
            history->wait_until_indexed();
            indexed_at = Clock::now();
        });
        for (const auto& query : typed) {
            history->search_messages(query, sessions, std::nullopt);
            answered_ms.push_back(ms_since(start));
        }
        indexing.join();
    });
    const double indexed_ms = std::chrono::duration<double, std::milli>(indexed_at - start).count();
    std::printf("six keystrokes typed while indexing ahead (indexing ended at %.1f ms), each answered at ms:",
                indexed_ms);
    for (double at : answered_ms) std::printf(" %.1f", at);
    std::printf("; the last %.1f ms after indexing's end (goal at most 1000); largest WAL %.1f MB\n",
                answered_ms.back() - indexed_ms, static_cast<double>(largest_wal) / (1024.0 * 1024.0));
    goal(answered_ms.back() - indexed_ms <= 1000, "the last keystroke's answer after indexing's end");
}

}  // namespace

int main(int argc, char** argv) {
    const long messages = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int searches = argc > 2 ? std::atoi(argv[2]) : 20;

    std::string folder = (std::filesystem::temp_directory_path() / "kelvaran-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    const std::string file = folder + "/kelvaran.sqlite";
    auto history = History::open(folder);
    std::printf("store: %s (FTS5: %s), load averages %s\n", file.c_str(), history->fts() ? "yes" : "no",
                load().c_str());

    auto start = Clock::now();
    for (long i = 0; i < kWriteSample; ++i) store_event(*history, "written", i, i);
    const double write_seconds = seconds_since(start);
    std::printf("write, one commit per event: %ld events in %.1f s = %.0f events/s (%.3f ms each)\n", kWriteSample,
                write_seconds, kWriteSample / write_seconds, write_seconds * 1000 / kWriteSample);

    start = Clock::now();
    fill(file, messages, History::kept_events);
    std::printf("fill: %ld messages in %d sessions and %lld in one thread, one transaction: %.1f s\n", messages,
                kSessions, static_cast<long long>(History::kept_events), seconds_since(start));

    start = Clock::now();
    const auto replayed = history->thread_history("long-thread");
    std::printf("replay: the %zu events a key keeps in %.1f ms\n", replayed.size(), ms_since(start));

    std::vector<SearchSession> sessions;
    for (int s = 0; s < kSessions; ++s)
        sessions.push_back(SearchSession{"session-" + std::to_string(s), "Session", "claude", std::nullopt});
    const auto pattern = [](int i) { return "topic" + std::to_string((i * 37) % 1000); };
    if (argc > 3 && std::string(argv[3]) == "typed") {
        history.reset();
        typed_while_indexing(folder, sessions);
        std::filesystem::remove_all(folder);
        for (const auto& miss : misses) std::printf("MISSED: %s\n", miss.c_str());
        return misses.empty() ? 0 : 1;
    }

    std::vector<double> ours;
    std::size_t found = 0;
    double first_ms = 0;
    const double gap_searching = longest_gap_while(history, "streaming", [&] {
        start = Clock::now();
        found += history->search_messages(pattern(searches), sessions, std::nullopt).size();
        first_ms = ms_since(start);
        for (int i = 0; i < searches; ++i) {
            start = Clock::now();
            found += history->search_messages(pattern(i), sessions, std::nullopt).size();
            ours.push_back(ms_since(start));
        }
    });
    const double gap_idle = longest_gap_while(history, "streaming-alone", [&] {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(static_cast<long>(first_ms + 20 * percentile(ours, 0.5))));
    });

    start = Clock::now();
    BareSearch bare(file);
    const double bare_index_ms = ms_since(start);
    std::vector<double> bare_ms;
    long bare_rows = 0;
    for (int i = 0; i < searches; ++i) {
        start = Clock::now();
        bare_rows += bare.query("\"" + pattern(i) + "\"");
        bare_ms.push_back(ms_since(start));
    }

    int differing = 0;
    for (int i = 0; i < searches; ++i)
        if (snippets(history->search_messages(pattern(i), sessions, std::nullopt)) !=
            bare.texts("\"" + pattern(i) + "\""))
            ++differing;
    goal(differing == 0, "the search and the bare query answer different messages");

    const double median = percentile(ours, 0.5);
    const double ratio = median / percentile(bare_ms, 0.5);
    std::printf("search over %d sessions, %d queries (%zu results, %ld bare, %d answering other messages), ms:\n",
                kSessions, searches, found, bare_rows, differing);
    std::printf("  first search, indexing every message  %9.1f   (bare FTS5 index built in %.1f)\n", first_ms,
                bare_index_ms);
    std::printf("  History::search_messages  median %9.3f  p99 %9.3f\n", median, percentile(ours, 0.99));
    std::printf("  bare FTS5, newest 20      median %9.3f  p99 %9.3f\n", percentile(bare_ms, 0.5),
                percentile(bare_ms, 0.99));
    std::printf("  the search/bare ratio: %.2f (goal at most 1.5x)\n", ratio);
    goal(ratio <= 1.5, "the search/bare ratio");
    std::printf("longest delivery gap of a streaming chat: %.2f ms during the searches, %.2f ms without "
                "(goal < 16 ms)\n",
                gap_searching, gap_idle);

    double read_ms = 0;
    std::size_t read_events = 0;
    const double gap_reading = longest_gap_while(history, "streaming-beside-a-read", [&] {
        start = Clock::now();
        read_events = history->thread_history("long-thread").size();
        read_ms = ms_since(start);
    });
    std::printf("longest delivery gap during a %zu-event history read (%.1f ms): %.2f ms\n", read_events, read_ms,
                gap_reading);

    // New starts: the kept index is gone with the old store object.
    history.reset();
    double gap_indexing = 0;
    double gap_beside_indexing = 0;
    double indexing_ms = 0;
    {
        auto indexing = History::open(folder);
        gap_indexing = longest_gap_while(indexing, "streaming-beside-indexing", [&] {
            start = Clock::now();
            indexing->wait_until_indexed();
            indexing_ms = ms_since(start);
        });
        gap_beside_indexing = longest_gap_while(indexing, "streaming-alone", [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(std::min(indexing_ms, 3000.0))));
        });
    }
    std::printf("the chat gap during indexing ahead after a new start (%.1f ms): %.2f ms, %.2f ms without\n",
                indexing_ms, gap_indexing, gap_beside_indexing);
    goal(near_gap(gap_indexing, gap_beside_indexing), "the chat gap during indexing ahead");

    double first_while_indexing_ms = 0;
    {
        auto indexing = History::open(folder);
        start = Clock::now();
        const auto first = indexing->search_messages(pattern(searches + 3), sessions, std::nullopt);
        first_while_indexing_ms = ms_since(start);
        const std::uint64_t indexed_then = indexing->index_rows_read();
        indexing->wait_until_indexed();
        const std::uint64_t indexed = indexing->index_rows_read();
        const bool same = first == indexing->search_messages(pattern(searches + 3), sessions, std::nullopt);
        std::printf("the first search made while indexing ahead: %.1f ms, with %llu of %llu rows indexed (indexing "
                    "them all takes %.1f ms; goal at most half of that), %s\n",
                    first_while_indexing_ms, static_cast<unsigned long long>(indexed_then),
                    static_cast<unsigned long long>(indexed), indexing_ms,
                    same ? "answering as after it" : "ANSWERING OTHERWISE than after it");
        goal(same, "the first search made while indexing ahead answers otherwise than after it");
        goal(first_while_indexing_ms <= indexing_ms / 2, "the first search made while indexing ahead");
    }

    typed_while_indexing(folder, sessions);

    start = Clock::now();
    history = History::open(folder);
    const double open_ms = ms_since(start);
    // Idle until the messages are indexed ahead (the thread that does it starts at the open).
    start = Clock::now();
    history->wait_until_indexed();
    const double idle_ms = ms_since(start);
    const std::int64_t segments = history->index_segments();
    start = Clock::now();
    found = history->search_messages(pattern(searches + 1), sessions, std::nullopt).size();
    const double first_after_start_ms = ms_since(start);
    start = Clock::now();
    found += history->search_messages(pattern(searches + 2), sessions, std::nullopt).size();
    const double later_ms = ms_since(start);
    std::printf("after a new start (open %.1f ms, idle until indexed %.1f ms, %lld index segments): first search "
                "%.1f ms, a later one %.1f ms\n",
                open_ms, idle_ms, static_cast<long long>(segments), first_after_start_ms, later_ms);

    // Most sessions closed and a long chat trimmed ten times: the next search compacts the index.
    std::vector<SearchSession> kept_sessions(sessions.begin(), sessions.begin() + kSessions / 10);
    kept_sessions.push_back(SearchSession{"long-thread", "Long", "claude", std::nullopt});
    history->search_messages(pattern(0), kept_sessions, std::nullopt);
    for (long i = 0; i < 10 * 512; ++i) store_event(*history, "long-thread", i, i);
    for (int s = kSessions / 10; s < kSessions; ++s) history->delete_thread_history("session-" + std::to_string(s));
    history->wait_until_deleted();
    double compacting_ms = 0;
    const double gap_compacting = longest_gap_while(history, "streaming-beside-compaction", [&] {
        start = Clock::now();
        history->search_messages(pattern(1), kept_sessions, std::nullopt);
        compacting_ms = ms_since(start);
    });
    std::printf("longest delivery gap during a compacting search (%.1f ms): %.2f ms\n", compacting_ms, gap_compacting);

    const std::string burst_folder = folder + "/burst";
    std::filesystem::create_directories(burst_folder);
    WalBurst ours_burst;
    {
        auto burst_store = History::open(burst_folder);
        ours_burst = burst_of_commits(burst_folder + "/kelvaran.sqlite",
                                      [&](long i) { burst_store->write_row("burst", message_json(i, i)); });
    }
    const WalBurst plain_burst = burst_with_sqlite_defaults(burst_folder);
    std::printf("WAL after %ld commits 0.5 ms apart: %.1f MB (largest %.1f MB); SQLite's own checkpoints: %.1f MB "
                "(largest %.1f MB)\n",
                kBurstCommits, megabytes(ours_burst.end), megabytes(ours_burst.largest), megabytes(plain_burst.end),
                megabytes(plain_burst.largest));

    history.reset();
    const Deletions deletions = deletions_beside_sqlite_defaults(folder);
    std::printf("deleting %d of %d interleaved histories (%ld messages): largest WAL %.1f MB (goal at most %.1f), "
                "longest delivery gap %.2f ms (%.2f ms without), %.1f s; SQLite's own checkpoints: largest WAL "
                "%.1f MB, %.1f s\n",
                kDeletedHistories, kSessions, kDeletionMessages, megabytes(deletions.largest_wal),
                megabytes(3 * WalCheckpointer::wal_limit_bytes), deletions.gap, deletions.gap_alone, deletions.seconds,
                megabytes(deletions.plain_largest_wal), deletions.plain_seconds);
    goal(deletions.largest_wal <= static_cast<long long>(3 * WalCheckpointer::wal_limit_bytes),
         "the WAL's largest size during the deletions");
    goal(near_gap(deletions.gap, deletions.gap_alone), "the chat gap during the deletions");
    std::filesystem::remove_all(folder);

    std::printf("load averages at the end: %s\n", load().c_str());
    for (const auto& miss : misses) std::printf("MISSED: %s\n", miss.c_str());
    return misses.empty() ? 0 : 1;
}
