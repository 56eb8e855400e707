#include "history/message_index.hpp"

#include <algorithm>

#include "error/core_error.hpp"
#include "events/thread_event.hpp"
#include "history/searchable_text.hpp"
#include "types/utf8.hpp"

namespace kelvaran {
namespace {

// Forgotten rows stay in the table until they are this many and outnumber the live ones.
constexpr std::size_t kDeadRowsBeforeCompaction = 10000;
constexpr const char* kRowTestType = "kelvaran_row_test";
constexpr std::int64_t kUndated = INT64_MIN;

void wanted(sqlite3_context* context, int, sqlite3_value** arguments) {
    const auto* test = static_cast<const RowTest*>(sqlite3_value_pointer(arguments[1], kRowTestType));
    sqlite3_result_int(context, test && (*test)(sqlite3_value_int64(arguments[0])));
}

// A key's rows from a seq on, in its own order, and every row from a rowid on, in stored order.
constexpr const char* kRowsAfter =
    "SELECT seq, json, ts FROM thread_events WHERE persist_key = ?1 AND seq > ?2 ORDER BY seq LIMIT ?3";
constexpr const char* kRowsInStoredOrder =
    "SELECT rowid, persist_key, seq, json, ts FROM thread_events WHERE rowid > ?1 ORDER BY rowid LIMIT ?2";

constexpr const char* kLastRowid = "SELECT MAX(rowid) FROM thread_events";
// The rows a key spans, found through the primary key: about the rows it holds.
constexpr const char* kSeqSpan = "SELECT (SELECT MAX(seq) FROM thread_events WHERE persist_key = ?1) - "
                                 "(SELECT MIN(seq) FROM thread_events WHERE persist_key = ?1) + 1";
// Keys that hold at least one in this many of the table's rows are read in stored order: reading
// them key by key would visit each page once per key.
constexpr std::int64_t kStoredOrderShare = 4;

ThreadEvent parse(const std::string& json) {
    try {
        return ThreadEvent::from_json(json);
    } catch (const JsonReadError& error) { throw CoreError::io(error.what()); }
}

// Takes a key's next row into its open message: an assistant message is the deltas between
// two other events, timed by its first delta. Any other event first has `close` end the open
// message; a user message then goes to `user`.
template <class Close, class User>
void take_row(MessageIndex::OpenMessage& open, std::int64_t seq, const ThreadEvent& event,
              std::optional<std::int64_t> time, Close close, User user) {
    if (const auto* delta = event.get_if<ThreadEvent::MessageDelta>()) {
        if (open.text.empty()) {
            open.time = time;
            open.order = seq;
        }
        open.text += delta->text;
        return;
    }
    close();
    if (const auto* message = event.get_if<ThreadEvent::UserMessage>()) user(message->text);
}

}  // namespace

bool create_message_search_table(sqlite3* db) {
    if (sqlite3_create_function_v2(db, "wanted", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, wanted, nullptr, nullptr,
                                   nullptr) != SQLITE_OK)
        throw CoreError::io(sqlite3_errmsg(db));
    if (sqlite3_exec(db, "CREATE VIRTUAL TABLE temp.message_search USING fts5(text)", nullptr, nullptr, nullptr) ==
        SQLITE_OK)
        return true;
    std::string failure = sqlite3_errmsg(db);
    if (failure.find("no such module: fts5") == std::string::npos) throw CoreError::io(failure);
    sqlite::exec(db, "CREATE TEMP TABLE message_search(text TEXT)");
    return false;
}

void bind_row_test(sqlite::Statement& statement, int index, const RowTest& test) {
    statement.bind_pointer(index, &test, kRowTestType);
}

void MessageIndex::Entries::push(const Entry& entry) {
    const std::int64_t time = entry.timestamp.value_or(kUndated);
    newest_.push_back(newest_.empty() ? time : std::max(newest_.back(), time));
    entries_.push_back(entry);
}

void MessageIndex::Entries::clear() {
    entries_.clear();
    newest_.clear();
}

const MessageIndex::Entry* MessageIndex::Entries::at(std::int64_t rowid) const {
    if (rowid < 1 || static_cast<std::size_t>(rowid) > entries_.size()) return nullptr;
    const Entry& found = entries_[static_cast<std::size_t>(rowid - 1)];
    return found.key == kNoKey ? nullptr : &found;
}

void MessageIndex::Entries::forget(std::int64_t rowid) { entries_[static_cast<std::size_t>(rowid - 1)].key = kNoKey; }

std::optional<std::int64_t> MessageIndex::Entries::newest_up_to(std::int64_t rowid) const {
    if (rowid < 1) return std::nullopt;
    const std::int64_t newest = newest_[std::min(static_cast<std::size_t>(rowid), newest_.size()) - 1];
    if (newest == kUndated) return std::nullopt;
    return newest;
}

void MessageIndex::reset() {
    broken_ = true;
    statements_.clear();
    ++generation_;
    keys_.clear();
    entries_.clear();
    drop_scans();
    dead_ = 0;
    // Dropping the table is quick at any size, where deleting its rows is not.
    sqlite::exec(db(), "DROP TABLE IF EXISTS temp.message_search");
    sqlite::exec(db(), fts_ ? "CREATE VIRTUAL TABLE temp.message_search USING fts5(text)"
                            : "CREATE TEMP TABLE message_search(text TEXT)");
    broken_ = false;
}

void MessageIndex::discard() {
    if (!sqlite3_get_autocommit(db())) sqlite3_exec(db(), "ROLLBACK", nullptr, nullptr, nullptr);
    // The rollback may have taken back the scan table's making: the next scan makes it again.
    scan_table_made_ = false;
    drop_scans();
    try {
        reset();
    } catch (const CoreError&) {
        // The index stays unusable; the next search resets it first.
    }
}

void MessageIndex::forget(const std::string& key) {
    forget_scan(key);
    auto found = keys_.find(key);
    if (found == keys_.end()) return;
    for (std::int64_t rowid : found->second.rowids) entries_.forget(rowid);
    dead_ += found->second.rowids.size();
    keys_.erase(found);
}

void MessageIndex::written(const std::string& key) {
    auto found = keys_.find(key);
    if (found != keys_.end()) found->second.current = false;
}

void MessageIndex::compact() {
    if (dead_ >= kDeadRowsBeforeCompaction && dead_ > entries_.size() - dead_) reset();
}

sqlite::Statement& MessageIndex::prepared(const std::string& sql) {
    auto [found, fresh] = statements_.try_emplace(sql);
    if (fresh) {
        try {
            found->second = std::make_unique<sqlite::Statement>(db(), sql);
        } catch (...) {
            statements_.erase(found);
            throw;
        }
    }
    found->second->reset();
    return *found->second;
}

MessageIndex::KeyState& MessageIndex::state_of(const std::string& key) {
    auto [found, fresh] = keys_.try_emplace(key);
    if (fresh) found->second.id = next_key_id_++;
    return found->second;
}

MessageIndex::Selected MessageIndex::select(const std::string& key) {
    KeyState& state = state_of(key);
    if (state.ahead) return Selected{state.id, true};
    // A negative limit reads every row.
    catch_up_state(key, state, -1);
    return Selected{state.id, false};
}

bool MessageIndex::catch_up_state(const std::string& key, KeyState& state, std::int64_t limit) {
    if (state.current) return true;

    sqlite::Statement& rows = prepared(kRowsAfter);
    rows.bind(1, key);
    rows.bind(2, state.last_seq.value_or(INT64_MIN));
    rows.bind(3, limit);
    std::int64_t read = 0;
    while (rows.step()) {
        ++read;
        take(state, rows.integer(0), rows.text(1), rows.optional_integer(2));
    }
    // Cut short, the key goes on from its last row next time, its open message with it.
    if (limit >= 0 && read == limit) return false;
    refresh_open(state);
    state.current = true;
    return true;
}

void MessageIndex::take(KeyState& state, std::int64_t seq, const std::string& json, std::optional<std::int64_t> time) {
    ++rows_read_;
    ThreadEvent event = parse(json);
    state.last_seq = seq;
    take_row(
        state.open, seq, event, time, [&] { close_open(state); },
        [&](const std::string& text) { insert(state, text, time, seq); });
}

void MessageIndex::start_ahead(const std::vector<std::string>& keys) {
    ahead_rowid_ = 0;
    for (const auto& key : keys) {
        auto [found, fresh] = keys_.try_emplace(key);
        if (!fresh) continue;
        found->second.id = next_key_id_++;
        found->second.ahead = true;
    }
}

void MessageIndex::index_in_stored_order(const std::vector<std::string>& keys) {
    std::int64_t held = 0;
    sqlite::Statement& span = prepared(kSeqSpan);
    for (const auto& key : keys) {
        span.bind(1, key);
        if (span.step()) held += span.optional_integer(0).value_or(0);
        span.reset();
    }
    sqlite::Statement& last = prepared(kLastRowid);
    const std::int64_t rows = last.step() ? last.optional_integer(0).value_or(0) : 0;
    last.reset();
    if (held * kStoredOrderShare < rows) return;
    start_ahead(keys);
    // A negative limit reads every row.
    index_ahead_part(-1);
    // A query looks its term up in every segment of the FTS5 index, and one built in one go holds many.
    if (fts_) prepared("INSERT INTO temp.message_search(message_search) VALUES('optimize')").run();
}

bool MessageIndex::index_ahead_part(std::int64_t limit) {
    sqlite::Statement& rows = prepared(kRowsInStoredOrder);
    rows.bind(1, ahead_rowid_);
    rows.bind(2, limit);
    std::int64_t read = 0;
    while (rows.step()) {
        ++read;
        ahead_rowid_ = rows.integer(0);
        auto found = keys_.find(rows.text(1));
        if (found == keys_.end() || !found->second.ahead) continue;
        KeyState& state = found->second;
        const std::int64_t seq = rows.integer(2);
        // A key's rows follow one another in stored order; one out of place (written so by another
        // program) has the key read again from its first row.
        if (state.last_seq && seq <= *state.last_seq) {
            forget(std::string(found->first));
            continue;
        }
        take(state, seq, rows.text(3), rows.optional_integer(4));
    }
    if (read == limit) {
        // At the table's last row the rest comes by catch-up: once that row goes, its rowid is
        // used again, below where this part read.
        sqlite::Statement& last = prepared(kLastRowid);
        const bool at_end = last.step() && last.optional_integer(0).value_or(0) <= ahead_rowid_;
        last.reset();
        if (!at_end) return false;
    }
    for (auto& [key, state] : keys_) state.ahead = false;
    // Every key is in the index now: nothing scanned is read again.
    if (!scans_.empty()) {
        drop_scans();
        prepared("DELETE FROM temp.message_scan").run();
    }
    return true;
}

bool MessageIndex::merge_step(int pages) {
    if (!fts_) return false;
    const int before = sqlite3_total_changes(db());
    // A negative count merges every segment into one, as few as two at a time.
    sqlite::Statement& merge = prepared("INSERT INTO temp.message_search(message_search, rank) VALUES('merge', ?1)");
    merge.bind(1, std::int64_t{-pages});
    merge.run();
    // A merge with nothing left to do changes fewer than two rows.
    return sqlite3_total_changes(db()) - before >= 2;
}

std::int64_t MessageIndex::segments() {
    if (!fts_) return 0;
    // Each segment's leaves are listed in the table's idx shadow table.
    sqlite::Statement& count = prepared("SELECT COUNT(DISTINCT segid) FROM temp.message_search_idx");
    const std::int64_t found = count.step() ? count.integer(0) : 0;
    count.reset();
    return found;
}

void MessageIndex::drop_scans() {
    scans_.clear();
    scanned_.clear();
    scan_run_.clear();
}

void MessageIndex::forget_scan(const std::string& key) {
    auto found = scans_.find(key);
    if (found == scans_.end()) return;
    for (std::int64_t rowid : found->second.rowids) scanned_.forget(rowid);
    scans_.erase(found);
}

void MessageIndex::forget_indexed_scans(const std::string& key, Scan& scan) {
    const KeyState& state = keys_.at(key);
    if (!state.last_seq) return;
    // Overtaken: the key's scanned messages are indexed, or open in the index; it goes on from there.
    if (!scan.last_seq || *scan.last_seq < *state.last_seq) {
        for (std::int64_t rowid : scan.rowids) scanned_.forget(rowid);
        scan = Scan{state.id, state.last_seq, state.open, false, {}, {}};
        return;
    }
    // Indexing ahead has put in every message begun at or before its last row but the open one.
    const bool open = !state.open.text.empty();
    std::erase_if(scan.rowids, [&](std::int64_t rowid) {
        const Entry* entry = scanned_.at(rowid);
        if (entry == nullptr || rowid == scan.open_rowid || entry->order > *state.last_seq ||
            (open && entry->order == state.open.order))
            return false;
        scanned_.forget(rowid);
        return true;
    });
}

void MessageIndex::add_scanned(Scan& scan, const ScanFilter& filter, const std::string& text,
                               std::optional<std::int64_t> time, std::int64_t order) {
    if (!filter.may_match(text)) return;
    std::string indexed = searchable_text(text);
    if (utf8::trim_white_space(indexed).empty()) return;
    sqlite::Statement& add = prepared("INSERT INTO temp.message_scan(rowid, text) VALUES (?1, ?2)");
    add.bind(1, static_cast<std::int64_t>(scanned_.size() + 1));
    add.bind(2, indexed);
    add.run();
    scanned_.push(Entry{scan.id, order, time});
    scan.rowids.push_back(static_cast<std::int64_t>(scanned_.size()));
}

void MessageIndex::take_scanned(Scan& scan, const ScanFilter& filter, std::int64_t seq, const std::string& json,
                                std::optional<std::int64_t> time) {
    ++rows_scanned_;
    scan.last_seq = seq;
    take_row(
        scan.open, seq, parse(json), time,
        [&] {
            add_scanned(scan, filter, scan.open.text, scan.open.time, scan.open.order);
            scan.open.text.clear();
        },
        [&](const std::string& text) { add_scanned(scan, filter, text, time, seq); });
}

void MessageIndex::scan_unindexed(const std::vector<std::string>& keys, const ScanFilter& filter) {
    if (!scan_table_made_) {
        sqlite::exec(db(), fts_ ? "CREATE VIRTUAL TABLE IF NOT EXISTS temp.message_scan USING fts5(text)"
                                : "CREATE TEMP TABLE IF NOT EXISTS message_scan(text TEXT)");
        scan_table_made_ = true;
    }
    const bool kept = !scans_.empty() && filter.run.find(scan_run_) != std::string::npos &&
                      std::all_of(keys.begin(), keys.end(), [&](const std::string& key) { return scans_.count(key); });
    if (kept) {
        for (auto& [key, scan] : scans_) forget_indexed_scans(key, scan);
    } else {
        drop_scans();
        scan_run_ = filter.run;
        prepared("DELETE FROM temp.message_scan").run();
        // Each key goes on from where indexing ahead left it, on a copy of its open message.
        for (const auto& key : keys) {
            const KeyState& state = keys_.at(key);
            scans_.try_emplace(key, Scan{state.id, state.last_seq, state.open, false, {}, {}});
        }
        sqlite::Statement& rows = prepared(kRowsInStoredOrder);
        rows.bind(1, ahead_rowid_);
        rows.bind(2, std::int64_t{-1});
        while (rows.step()) {
            auto found = scans_.find(rows.text(1));
            if (found == scans_.end() || found->second.out_of_order) continue;
            Scan& scan = found->second;
            const std::int64_t seq = rows.integer(2);
            if (scan.last_seq && seq <= *scan.last_seq) {
                scan.out_of_order = true;
                continue;
            }
            take_scanned(scan, filter, seq, rows.text(3), rows.optional_integer(4));
        }
    }
    // What the table's order missed, read in the key's own order: normally nothing, and for a
    // kept scan the rows stored since.
    for (const auto& key : keys) {
        Scan& scan = scans_.at(key);
        if (scan.out_of_order) {
            for (std::int64_t rowid : scan.rowids) scanned_.forget(rowid);
            const KeyState& state = keys_.at(key);
            scan = Scan{state.id, state.last_seq, state.open, false, {}, {}};
        }
        sqlite::Statement& rest = prepared(kRowsAfter);
        rest.bind(1, key);
        rest.bind(2, scan.last_seq.value_or(INT64_MIN));
        rest.bind(3, std::int64_t{-1});
        bool more = false;
        while (rest.step()) {
            // The open message's row so far gives way to the message with its next rows.
            if (!more && scan.open_rowid) {
                scanned_.forget(*scan.open_rowid);
                std::erase(scan.rowids, *scan.open_rowid);
                scan.open_rowid.reset();
            }
            more = true;
            take_scanned(scan, filter, rest.integer(0), rest.text(1), rest.optional_integer(2));
        }
        if (scan.open_rowid) continue;
        const std::size_t before = scan.rowids.size();
        add_scanned(scan, filter, scan.open.text, scan.open.time, scan.open.order);
        if (scan.rowids.size() > before) scan.open_rowid = scan.rowids.back();
    }
}

void MessageIndex::close_open(KeyState& state) {
    // A row that already holds the whole message stays; the message is complete now.
    if (!state.open_rowid || state.open_rowid_bytes != state.open.text.size()) {
        drop_open_row(state);
        insert(state, state.open.text, state.open.time, state.open.order);
    }
    state.open_rowid.reset();
    state.open.text.clear();
}

void MessageIndex::refresh_open(KeyState& state) {
    if (state.open_rowid && state.open_rowid_bytes == state.open.text.size()) return;
    drop_open_row(state);
    state.open_rowid = insert(state, state.open.text, state.open.time, state.open.order);
    state.open_rowid_bytes = state.open.text.size();
}

void MessageIndex::drop_open_row(KeyState& state) {
    if (!state.open_rowid) return;
    sqlite::Statement& remove = prepared("DELETE FROM temp.message_search WHERE rowid = ?1");
    remove.bind(1, *state.open_rowid);
    remove.run();
    entries_.forget(*state.open_rowid);
    ++dead_;
    state.rowids.pop_back();
    state.open_rowid.reset();
}

std::optional<std::int64_t> MessageIndex::insert(KeyState& state, const std::string& text,
                                                 std::optional<std::int64_t> time, std::int64_t order) {
    std::string indexed = searchable_text(text);
    if (utf8::trim_white_space(indexed).empty()) return std::nullopt;
    auto rowid = static_cast<std::int64_t>(entries_.size() + 1);
    sqlite::Statement& add = prepared("INSERT INTO temp.message_search(rowid, text) VALUES (?1, ?2)");
    add.bind(1, rowid);
    add.bind(2, indexed);
    add.run();
    entries_.push(Entry{state.id, order, time});
    state.rowids.push_back(rowid);
    return rowid;
}

}  // namespace kelvaran
