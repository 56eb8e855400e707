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
constexpr const char* kKeptRowsType = "kelvaran_kept_rows";

void kept_row(sqlite3_context* context, int, sqlite3_value** arguments) {
    const auto* rows =
        static_cast<const std::vector<std::int64_t>*>(sqlite3_value_pointer(arguments[1], kKeptRowsType));
    sqlite3_result_int(context,
                       rows && std::binary_search(rows->begin(), rows->end(), sqlite3_value_int64(arguments[0])));
}

ThreadEvent parse(const std::string& json) {
    try {
        return ThreadEvent::from_json(json);
    } catch (const JsonReadError& error) { throw CoreError::io(error.what()); }
}

}  // namespace

bool create_message_search_table(sqlite3* db) {
    if (sqlite3_create_function_v2(db, "kept_row", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, kept_row, nullptr,
                                   nullptr, nullptr) != SQLITE_OK)
        throw CoreError::io(sqlite3_errmsg(db));
    if (sqlite3_exec(db, "CREATE VIRTUAL TABLE temp.message_search USING fts5(text)", nullptr, nullptr, nullptr) ==
        SQLITE_OK)
        return true;
    std::string failure = sqlite3_errmsg(db);
    if (failure.find("no such module: fts5") == std::string::npos) throw CoreError::io(failure);
    sqlite::exec(db, "CREATE TEMP TABLE message_search(text TEXT)");
    return false;
}

void bind_kept_rows(sqlite::Statement& statement, int index, const std::vector<std::int64_t>& rows) {
    statement.bind_pointer(index, &rows, kKeptRowsType);
}

void MessageIndex::reset() {
    broken_ = true;
    statements_.clear();
    keys_.clear();
    entries_.clear();
    dead_ = 0;
    // Dropping the table is quick at any size, where deleting its rows is not.
    sqlite::exec(db(), "DROP TABLE IF EXISTS temp.message_search");
    sqlite::exec(db(), fts_ ? "CREATE VIRTUAL TABLE temp.message_search USING fts5(text)"
                            : "CREATE TEMP TABLE message_search(text TEXT)");
    broken_ = false;
}

void MessageIndex::discard() {
    if (!sqlite3_get_autocommit(db())) sqlite3_exec(db(), "ROLLBACK", nullptr, nullptr, nullptr);
    try {
        reset();
    } catch (const CoreError&) {
        // The index stays unusable; the next search resets it first.
    }
}

void MessageIndex::forget(const std::string& key) {
    auto found = keys_.find(key);
    if (found == keys_.end()) return;
    for (std::int64_t rowid : found->second.rowids) entries_[static_cast<std::size_t>(rowid - 1)].key = kNoKey;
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

const MessageIndex::Entry* MessageIndex::entry(std::int64_t rowid) const {
    if (rowid < 1 || static_cast<std::size_t>(rowid) > entries_.size()) return nullptr;
    const Entry& found = entries_[static_cast<std::size_t>(rowid - 1)];
    return found.key == kNoKey ? nullptr : &found;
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

std::uint32_t MessageIndex::catch_up(const std::string& key) {
    // A negative limit reads every row.
    catch_up_part(key, -1);
    return keys_.at(key).id;
}

bool MessageIndex::catch_up_part(const std::string& key, std::int64_t limit) {
    auto [found, fresh] = keys_.try_emplace(key);
    KeyState& state = found->second;
    if (fresh) state.id = next_key_id_++;
    if (state.current) return true;

    sqlite::Statement& rows =
        prepared("SELECT seq, json, ts FROM thread_events WHERE persist_key = ?1 AND seq > ?2 ORDER BY seq LIMIT ?3");
    rows.bind(1, key);
    rows.bind(2, state.last_seq.value_or(INT64_MIN));
    rows.bind(3, limit);
    std::int64_t read = 0;
    while (rows.step()) {
        ++read;
        ++rows_read_;
        std::int64_t seq = rows.integer(0);
        ThreadEvent event = parse(rows.text(1));
        std::optional<std::int64_t> time = rows.optional_integer(2);
        state.last_seq = seq;
        // An assistant message is the deltas between two other events, timed by its first delta.
        if (const auto* delta = event.get_if<ThreadEvent::MessageDelta>()) {
            if (state.open_text.empty()) {
                state.open_time = time;
                state.open_order = seq;
            }
            state.open_text += delta->text;
            continue;
        }
        close_open(state);
        if (const auto* user = event.get_if<ThreadEvent::UserMessage>()) insert(state, user->text, time, seq);
    }
    // Cut short, the key goes on from its last row next time, its open message with it.
    if (limit >= 0 && read == limit) return false;
    refresh_open(state);
    state.current = true;
    return true;
}

void MessageIndex::close_open(KeyState& state) {
    // A row that already holds the whole message stays; the message is complete now.
    if (!state.open_rowid || state.open_rowid_bytes != state.open_text.size()) {
        drop_open_row(state);
        insert(state, state.open_text, state.open_time, state.open_order);
    }
    state.open_rowid.reset();
    state.open_text.clear();
}

void MessageIndex::refresh_open(KeyState& state) {
    if (state.open_rowid && state.open_rowid_bytes == state.open_text.size()) return;
    drop_open_row(state);
    state.open_rowid = insert(state, state.open_text, state.open_time, state.open_order);
    state.open_rowid_bytes = state.open_text.size();
}

void MessageIndex::drop_open_row(KeyState& state) {
    if (!state.open_rowid) return;
    sqlite::Statement& remove = prepared("DELETE FROM temp.message_search WHERE rowid = ?1");
    remove.bind(1, *state.open_rowid);
    remove.run();
    entries_[static_cast<std::size_t>(*state.open_rowid - 1)].key = kNoKey;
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
    entries_.push_back(Entry{state.id, order, time});
    state.rowids.push_back(rowid);
    return rowid;
}

}  // namespace kelvaran
