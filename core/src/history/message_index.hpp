// The user and assistant messages of searched persist keys, kept in the search
// connection's table message_search between searches. Each search adds only the
// rows stored since the key's last catch-up, and reads only keys written since;
// a key that was trimmed or deleted is forgotten and read again from its first row.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/sqlite.hpp"

namespace kelvaran {

// Makes the connection's message_search table: true for FTS5, false for the plain LIKE table.
// Also defines kept_row(rowid, rows) on the connection: whether `rowid` is among `rows`, bound
// with bind_kept_rows(), so a query computes what it selects only for the rows a search keeps.
bool create_message_search_table(sqlite3* db);
// Binds sorted rowids, which must outlive the statement's run, for kept_row().
void bind_kept_rows(sqlite::Statement& statement, int index, const std::vector<std::int64_t>& rows);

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

    // Indexes the key's rows stored since its last catch-up (none unless it was written
    // since) and returns the key's id. Throws CoreError::Io (store failures, unreadable
    // events); the caller then resets.
    std::uint32_t catch_up(const std::string& key);
    // Indexes at most `rows` more of the key's rows, so indexing ahead of a search holds
    // the search up for a short while only; whether the key is caught up. Throws as catch_up.
    bool catch_up_part(const std::string& key, std::int64_t rows);
    // Stored rows read into the index since it was made.
    std::uint64_t rows_read() const { return rows_read_; }

    // The live message at `rowid`, or nullptr.
    const Entry* entry(std::int64_t rowid) const;

    // A statement on the search connection, prepared once per table and reset for its next run.
    sqlite::Statement& prepared(const std::string& sql);

private:
    struct KeyState {
        std::uint32_t id = kNoKey;
        // Whether every row stored under the key so far is indexed.
        bool current = false;
        std::optional<std::int64_t> last_seq;
        std::vector<std::int64_t> rowids;
        // The assistant message still open at the key's newest row, and the row that holds
        // it so far (replaced when more deltas arrive).
        std::string open_text;
        std::optional<std::int64_t> open_time;
        std::int64_t open_order = 0;
        std::optional<std::int64_t> open_rowid;
        std::size_t open_rowid_bytes = 0;
    };

    void close_open(KeyState& state);
    void refresh_open(KeyState& state);
    void drop_open_row(KeyState& state);
    std::optional<std::int64_t> insert(KeyState& state, const std::string& text, std::optional<std::int64_t> time,
                                       std::int64_t order);

    sqlite::Connection conn_;
    bool fts_;
    // Dropped with the table by reset().
    std::map<std::string, std::unique_ptr<sqlite::Statement>> statements_;
    bool broken_ = false;
    std::map<std::string, KeyState> keys_;
    std::vector<Entry> entries_;
    std::size_t dead_ = 0;
    std::uint32_t next_key_id_ = 0;
    std::uint64_t rows_read_ = 0;
};

}  // namespace kelvaran
