// The event store under load: writes message events across many sessions, replays
// one long thread, and times message search beside the same FTS5 query run
// through the bare SQLite C interface on the same file.
//
// Usage: bench_store [events (default 1000000)] [long-thread events (default 100000)] [searches (default 20)]
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "history/history.hpp"

using namespace kelvaran;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSessions = 100;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string message_text(long i) {
    return "message " + std::to_string(i) + " about topic" + std::to_string(i % 1000) + " with a few more words";
}

// Stores one event the way the routing sink does: user messages as rows, answers as
// flushed runs, alternating within each session.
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

// The same work through the bare C interface: index the sessions' messages, run the phrase query.
class BareSearch {
public:
    explicit BareSearch(const std::string& file) {
        check(sqlite3_open(file.c_str(), &db_), db_);
        check(sqlite3_exec(db_, "CREATE VIRTUAL TABLE temp.bare USING fts5(text)", nullptr, nullptr, nullptr), db_);
    }
    ~BareSearch() { sqlite3_close(db_); }

    void build_index() {
        check(sqlite3_exec(db_, "DELETE FROM temp.bare", nullptr, nullptr, nullptr), db_);
        check(sqlite3_exec(
                  db_,
                  "INSERT INTO temp.bare(rowid, text) SELECT rowid, "
                  "COALESCE(json_extract(json, '$.UserMessage.text'), json_extract(json, '$.MessageDelta.text')) "
                  "FROM thread_events WHERE persist_key LIKE 'session-%' ORDER BY persist_key, seq",
                  nullptr, nullptr, nullptr),
              db_);
    }

    long query(const std::string& pattern) {
        sqlite3_stmt* stmt = nullptr;
        check(sqlite3_prepare_v2(db_,
                                 "SELECT rowid, text, highlight(bare, 0, '[', ']') FROM temp.bare WHERE bare MATCH ?1",
                                 -1, &stmt, nullptr),
              db_);
        sqlite3_bind_text(stmt, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
        long rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
        sqlite3_finalize(stmt);
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    long events = argc > 1 ? std::atol(argv[1]) : 1000000;
    long long_thread = argc > 2 ? std::atol(argv[2]) : 100000;
    int searches = argc > 3 ? std::atoi(argv[3]) : 20;

    std::string folder = (std::filesystem::temp_directory_path() / "kelvaran-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    auto history = History::open(folder);
    std::printf("store: %s/kelvaran.sqlite (FTS5: %s)\n", folder.c_str(), history->fts() ? "yes" : "no");

    auto start = Clock::now();
    for (long i = 0; i < events; ++i)
        store_event(*history, "session-" + std::to_string(i % kSessions), i, i / kSessions);
    double write_seconds = seconds_since(start);
    std::printf("write: %ld message events in %.1f s = %.0f events/s (%.3f ms each)\n", events, write_seconds,
                static_cast<double>(events) / write_seconds, write_seconds * 1000 / static_cast<double>(events));

    for (long i = 0; i < long_thread; ++i) store_event(*history, "long-thread", i, i);
    start = Clock::now();
    auto replayed = history->thread_history("long-thread");
    std::printf("replay: thread of %ld written events, %zu kept and replayed in %.1f ms\n", long_thread,
                replayed.size(), seconds_since(start) * 1000);

    std::vector<SearchSession> sessions;
    for (int s = 0; s < kSessions; ++s)
        sessions.push_back(SearchSession{"session-" + std::to_string(s), "Session", "claude", std::nullopt});
    std::vector<double> ours;
    std::size_t found = 0;
    for (int i = 0; i < searches; ++i) {
        start = Clock::now();
        found += history->search_messages("topic" + std::to_string((i * 37) % 1000), sessions, std::nullopt).size();
        ours.push_back(seconds_since(start) * 1000);
    }

    BareSearch bare(folder + "/kelvaran.sqlite");
    std::vector<double> bare_full;
    std::vector<double> bare_match;
    long bare_rows = 0;
    for (int i = 0; i < searches; ++i) {
        std::string pattern = "\"topic" + std::to_string((i * 37) % 1000) + "\"";
        start = Clock::now();
        bare.build_index();
        auto indexed = Clock::now();
        bare_rows += bare.query(pattern);
        bare_full.push_back(seconds_since(start) * 1000);
        bare_match.push_back(seconds_since(indexed) * 1000);
    }

    std::printf("search over %d sessions (%zu results, %ld bare matches), %d queries, ms:\n", kSessions, found,
                bare_rows, searches);
    std::printf("  History::search_messages      median %9.1f  p99 %9.1f\n", percentile(ours, 0.5),
                percentile(ours, 0.99));
    std::printf("  bare C API, index + query     median %9.1f  p99 %9.1f  ratio %.2f\n", percentile(bare_full, 0.5),
                percentile(bare_full, 0.99), percentile(ours, 0.5) / percentile(bare_full, 0.5));
    std::printf("  bare C API, query alone       median %9.1f  p99 %9.1f  ratio %.2f\n", percentile(bare_match, 0.5),
                percentile(bare_match, 0.99), percentile(ours, 0.5) / percentile(bare_match, 0.5));

    history.reset();
    std::filesystem::remove_all(folder);
}
