// The user and assistant messages of searched persist keys, kept in the search
// connection's table message_search between searches. Each search adds only the
// rows stored since the key's last catch-up, and reads only keys written since;
// a key that was trimmed or deleted is forgotten and read again from its first row.
//
// The keys stored when the index is made are indexed ahead, all together, reading the
// table front to back in the order its rows were stored (a key's rows are spread over the
// whole table, so reading them key by key would visit each page once per key). A search
// made before that ends reads the rows not reached yet straight from the store for itself,
// into the small table message_scan, rather than waiting for all of them to be indexed.
// What a scan put there is kept for the next search whose query narrows it (a query typed
// letter by letter), so that one reads only the rows stored since and drops what indexing
// ahead has reached meanwhile, instead of reading every row not indexed yet again.
// A search that finds the index reset (another program wrote to the store) reads the keys it
// selects the same way, when they hold a good part of the table: the index's rowids then follow
// the order the messages were stored in, and reading matches newest rowid first ends after about
// as many as the search answers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "history/sqlite.hpp"

namespace kelvaran {

// Whether a search wants a row, by its rowid.
using RowTest = std::function<bool(std::int64_t rowid)>;

// Makes the connection's message_search table: true for FTS5, false for the plain LIKE table.
// Also defines wanted(rowid, test) on the connection: what `test`, bound with bind_row_test(),
// answers for `rowid`, so a query computes what it selects only for the rows a search wants.
bool create_message_search_table(sqlite3* db);
// Binds a test, which must outlive the statement's run, for wanted().
void bind_row_test(sqlite::Statement& statement, int index, const RowTest& test);

class MessageIndex {
public:
    // One row of message_search; its rowid is its place in the entry list plus one.
    struct Entry {
        std::uint32_t key = kNoKey;
        // The seq of the row that starts the message: messages of one key never overlap.
        std::int64_t order = 0;
        std::optional<std::int64_t> timestamp;
    };
    static constexpr std::uint32_t kNoKey = UINT32_MAX;

    // The messages of one table by rowid, with the newest time among each and those before
    // it: a search that reads matches newest rowid first knows when no row left can rank.
    class Entries {
    public:
        void push(const Entry& entry);
        void clear();
        std::size_t size() const { return entries_.size(); }
        // The live message at `rowid`, or nullptr.
        const Entry* at(std::int64_t rowid) const;
        void forget(std::int64_t rowid);
        // The newest time among rows 1 to `rowid`, forgotten ones included; nothing when none is dated.
        std::optional<std::int64_t> newest_up_to(std::int64_t rowid) const;

    private:
        std::vector<Entry> entries_;
        std::vector<std::int64_t> newest_;
    };

    MessageIndex(sqlite::Connection conn, bool fts) : conn_(std::move(conn)), fts_(fts) {}

    sqlite3* db() const { return conn_.get(); }
    bool fts() const { return fts_; }

    // Forgets every message. Throws CoreError::Io; until a later reset succeeds,
    // usable() is false.
    void reset();
    bool usable() const { return !broken_; }
    // After a failure nothing indexed is trusted: ends the search connection's transaction and
    // forgets every message, so the next catch-up reads every key again. Never fails.
    void discard();
    // Forgets the key's messages; its next catch-up reads it from the start.
    void forget(const std::string& key);
    // Notes that rows were stored under the key: its next catch-up looks for them.
    void written(const std::string& key);
    // Resets when forgotten rows outnumber the live ones by far.
    void compact();
    // Counts the resets: indexing ahead starts again after one.
    std::uint64_t generation() const { return generation_; }

    // A key a search reads: its id, and whether it waits for indexing ahead.
    struct Selected {
        std::uint32_t id = kNoKey;
        bool ahead = false;
    };
    // Unless the key waits for indexing ahead, indexes its rows stored since its last catch-up
    // (none unless it was written since). Throws CoreError::Io (store failures, unreadable
    // events); the caller then resets.
    Selected select(const std::string& key);
    // Stored rows read into the index since it was made.
    std::uint64_t rows_read() const { return rows_read_; }

    // Indexes `keys` ahead from the table's first row; keys already known are left as they are.
    void start_ahead(const std::vector<std::string>& keys);
    // Whether no key is known: after a reset, until a search or indexing ahead reads some.
    bool knows_no_key() const { return keys_.empty(); }
    // Indexes `keys`, none of them known, front to back in stored order when they hold a good part
    // of the table, so their messages stand in the index in the order they were stored and a search,
    // which reads matches newest rowid first, stops after about as many as it answers; else
    // leaves them to be caught up one by one. Throws as select.
    void index_in_stored_order(const std::vector<std::string>& keys);
    // Indexes ahead the next `rows` rows of the table; whether its end was reached. Then the
    // keys indexed ahead are caught up as any other, which finds a row that came out of order.
    // Throws as select.
    bool index_ahead_part(std::int64_t rows);
    // Merges the FTS5 index's segments, writing about `pages` pages (a common word's whole list of
    // messages at least); whether any merging is left. A query reads every segment, and indexing
    // ahead a part per commit leaves many. Throws CoreError::Io.
    bool merge_step(int pages);
    // The segments of the FTS5 index; 0 for the plain table.
    std::int64_t segments();
    // What lets a message into message_scan: `may_match` may let through any message, but no
    // message the query would find; it must let through every message that the filter of any
    // `run` found inside this one lets through (as a query's longest ASCII run does).
    struct ScanFilter {
        std::string run;
        std::function<bool(std::string_view)> may_match;
    };
    // Puts the messages of `keys`, which wait for indexing ahead, that are not in the index
    // yet into message_scan, as far as the filter lets them through, without indexing them.
    // What the last scan put there is kept when it covers these keys under a run found inside
    // `filter.run`: then only rows stored since are read. Throws as select.
    void scan_unindexed(const std::vector<std::string>& keys, const ScanFilter& filter);
    // Stored rows read by scans since the index was made.
    std::uint64_t rows_scanned() const { return rows_scanned_; }

    // The messages of message_search, and of message_scan since the last scan_unindexed().
    const Entries& indexed() const { return entries_; }
    const Entries& scanned() const { return scanned_; }

    // A statement on the search connection, prepared once per table and reset for its next run.
    sqlite::Statement& prepared(const std::string& sql);

    // The assistant message that a key's rows so far leave open: the deltas since its last
    // other event, timed by the first of them.
    struct OpenMessage {
        std::string text;
        std::optional<std::int64_t> time;
        std::int64_t order = 0;
    };

private:
    struct KeyState {
        std::uint32_t id = kNoKey;
        // Whether every row stored under the key so far is indexed.
        bool current = false;
        // Whether the key is being indexed ahead.
        bool ahead = false;
        std::optional<std::int64_t> last_seq;
        std::vector<std::int64_t> rowids;
        // The message still open at the key's newest row, and the row that holds it so far
        // (replaced when more deltas arrive).
        OpenMessage open;
        std::optional<std::int64_t> open_rowid;
        std::size_t open_rowid_bytes = 0;
    };

    // The key's state, made with a new id when the key is not known.
    KeyState& state_of(const std::string& key);
    // Indexes at most `rows` more of the key's rows (every one when negative); whether the key is
    // caught up. Throws as select.
    bool catch_up_state(const std::string& key, KeyState& state, std::int64_t rows);
    // Indexes the key's next row.
    void take(KeyState& state, std::int64_t seq, const std::string& json, std::optional<std::int64_t> time);
    void close_open(KeyState& state);
    void refresh_open(KeyState& state);
    void drop_open_row(KeyState& state);

    // A key's part of message_scan: where its scan reached, the message open there, and its rows.
    struct Scan {
        std::uint32_t id = kNoKey;
        std::optional<std::int64_t> last_seq;
        OpenMessage open;
        bool out_of_order = false;
        std::vector<std::int64_t> rowids;
        // The row that holds the open message so far, replaced when the key's next rows come.
        std::optional<std::int64_t> open_rowid;
    };
    // Forgets every scanned message; the next scan reads from where indexing ahead is.
    void drop_scans();
    void forget_scan(const std::string& key);
    // Forgets the scanned messages of `key` that indexing ahead has put into the index since.
    void forget_indexed_scans(const std::string& key, Scan& scan);
    void add_scanned(Scan& scan, const ScanFilter& filter, const std::string& text, std::optional<std::int64_t> time,
                     std::int64_t order);
    void take_scanned(Scan& scan, const ScanFilter& filter, std::int64_t seq, const std::string& json,
                      std::optional<std::int64_t> time);
    std::optional<std::int64_t> insert(KeyState& state, const std::string& text, std::optional<std::int64_t> time,
                                       std::int64_t order);

    sqlite::Connection conn_;
    bool fts_;
    // Dropped with the table by reset().
    std::map<std::string, std::unique_ptr<sqlite::Statement>> statements_;
    bool broken_ = false;
    // Hashed: a search looks up every selected key.
    std::unordered_map<std::string, KeyState> keys_;
    Entries entries_;
    std::size_t dead_ = 0;
    std::uint32_t next_key_id_ = 0;
    std::uint64_t rows_read_ = 0;
    std::uint64_t generation_ = 0;
    // The rowid of the last row indexed ahead.
    std::int64_t ahead_rowid_ = 0;
    // False again after a rollback, which may have taken the table's making back with it.
    bool scan_table_made_ = false;
    Entries scanned_;
    // The keys message_scan holds, and the run its messages were let through under.
    std::map<std::string, Scan, std::less<>> scans_;
    std::string scan_run_;
    std::uint64_t rows_scanned_ = 0;
};

}  // namespace kelvaran
