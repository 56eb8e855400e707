#include "history/history.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "error/core_error.hpp"
#include "history/delta_row.hpp"
#include "types/utf8.hpp"

namespace kelvaran {
namespace {

constexpr const char* kSchema = R"sql(
PRAGMA journal_mode=WAL;
-- Commits wait for no disk sync (a crashed process still leaves them in the file); the
-- checkpointer syncs them shortly after, away from the event path.
PRAGMA synchronous=NORMAL;
CREATE TABLE IF NOT EXISTS thread_events (
  persist_key TEXT NOT NULL,
  seq INTEGER NOT NULL,
  json TEXT NOT NULL,
  PRIMARY KEY (persist_key, seq)
);
CREATE TABLE IF NOT EXISTS usage (
  ts INTEGER NOT NULL,
  persist_key TEXT,
  engine TEXT NOT NULL,
  workspace TEXT NOT NULL,
  input_tokens INTEGER NOT NULL,
  output_tokens INTEGER NOT NULL,
  seconds INTEGER NOT NULL,
  tool_calls INTEGER NOT NULL DEFAULT 0,
  tool_failures INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS usage_ts ON usage(ts);
CREATE TABLE IF NOT EXISTS routine_runs (
  id TEXT PRIMARY KEY NOT NULL,
  routine_id TEXT NOT NULL,
  scheduled_at INTEGER NOT NULL,
  started_at INTEGER,
  finished_at INTEGER,
  lane_id TEXT,
  outcome TEXT NOT NULL CHECK(outcome IN ('scheduled','running','completed','failed','skipped','caught_up')),
  error TEXT,
  turn_count INTEGER NOT NULL CHECK(turn_count >= 0),
  tokens INTEGER NOT NULL CHECK(tokens >= 0),
  caught_up INTEGER NOT NULL CHECK(caught_up IN (0,1))
);
CREATE INDEX IF NOT EXISTS routine_runs_routine ON routine_runs(routine_id, started_at DESC);
-- The keys whose histories are being deleted: a deletion the process did not finish goes on at
-- the next open.
CREATE TABLE IF NOT EXISTS deleting_histories (
  persist_key TEXT PRIMARY KEY NOT NULL
);
)sql";

std::vector<std::string> column_names(sqlite3* db, const char* table) {
    sqlite::Statement info(db, std::string("PRAGMA table_info(") + table + ")");
    std::vector<std::string> names;
    while (info.step()) names.push_back(info.text(1));
    return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

void migrate(sqlite3* db) {
    auto usage_columns = column_names(db, "usage");
    for (const char* column : {"tool_calls", "tool_failures"}) {
        if (!contains(usage_columns, column))
            sqlite::exec(
                db, (std::string("ALTER TABLE usage ADD COLUMN ") + column + " INTEGER NOT NULL DEFAULT 0").c_str());
    }
    if (!contains(column_names(db, "thread_events"), "ts"))
        sqlite::exec(db, "ALTER TABLE thread_events ADD COLUMN ts INTEGER");
}

sqlite::Connection open_connection(const std::string& path) {
    sqlite3* raw = nullptr;
    int code =
        sqlite3_open_v2(path.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite::Connection conn(raw);
    if (code != SQLITE_OK) throw CoreError::io(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(code));
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 5000);
    return conn;
}

// Whether the connection's last failure says the file is damaged: a page that is not what it should
// be, or one a damaged page points past the end of the file.
bool damaged(sqlite3* db) {
    const int code = sqlite3_extended_errcode(db);
    return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB || code == SQLITE_IOERR_SHORT_READ;
}

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::int64_t data_version(sqlite::Statement& version) {
    version.reset();
    version.step();
    const std::int64_t found = version.integer(0);
    version.reset();
    return found;
}

std::int64_t data_version(sqlite3* db) {
    sqlite::Statement version(db, "PRAGMA data_version");
    return data_version(version);
}

// Rows the indexing thread reads per hold of the search lock: a search that comes waits
// for no more than these.
constexpr std::int64_t kRowsIndexedAhead = 500;
// Pages of the search index merged per hold of the search lock, after indexing ahead.
constexpr int kPagesMergedAtOnce = 16;
// Pages a deletion part writes, about: a chat that comes while one commits waits for this much
// I/O. The rows it takes vary widely: rows of chats that ran side by side are spread over the
// table, each on a page of its own, and a long message fills many pages.
constexpr int kPagesDeletedAtOnce = 32;
constexpr std::int64_t kMostRowsDeletedAtOnce = 256;

// The rows of the next deletion part, from the pages the last part of `rows` rows wrote: at most
// twice as many, so a part that comes on rows of more pages overshoots by one part only.
std::int64_t next_part_rows(std::int64_t rows, int pages_written) {
    const std::int64_t fitting = rows * kPagesDeletedAtOnce / std::max(pages_written, 1);
    return std::clamp<std::int64_t>(std::min(fitting, 2 * rows), 1, kMostRowsDeletedAtOnce);
}

// The stored keys, each found through the primary key rather than by reading every row.
std::vector<std::string> stored_keys(sqlite3* db) {
    sqlite::Statement keys(db, "WITH RECURSIVE k(key) AS (SELECT MIN(persist_key) FROM thread_events UNION ALL "
                               "SELECT (SELECT MIN(persist_key) FROM thread_events WHERE persist_key > k.key) FROM k "
                               "WHERE k.key IS NOT NULL) SELECT key FROM k WHERE key IS NOT NULL");
    std::vector<std::string> found;
    while (keys.step()) found.push_back(keys.text(0));
    return found;
}

}  // namespace

History::History(std::string path, sqlite::Connection conn, sqlite::Connection search_conn,
                 sqlite::Connection checkpoint_conn, sqlite::Connection hold_conn, bool fts, std::int64_t data_version,
                 Options options)
    : options_(std::move(options)), path_(std::move(path)), conn_(std::move(conn)),
      data_version_query_(conn_.get(), "PRAGMA data_version"), fts_(fts), index_(std::move(search_conn), fts),
      data_version_(data_version) {
    checkpointer_ = std::make_unique<WalCheckpointer>(conn_.get(), conn_lock_, std::move(checkpoint_conn),
                                                      std::move(hold_conn), options_.after_checkpoint);
    try {
        // The checkpointer's thread writes on the connection too.
        std::lock_guard lock(conn_lock_);
        sqlite::Statement unfinished(conn_.get(), "SELECT persist_key FROM deleting_histories");
        while (unfinished.step()) deleted_keys_.insert(unfinished.text(0));
    } catch (const CoreError&) { note_read_failure(); }
    deleting_ = !deleted_keys_.empty();
    deleter_ = std::thread([this] { delete_deleted_keys(); });
    // The keys are known to the index before any search can come, so none reads them all for itself.
    std::optional<std::uint64_t> generation;
    try {
        index_.start_ahead(stored_keys(index_.db()));
        generation = index_.generation();
    } catch (const CoreError&) {
        // The indexing thread tries again.
    }
    indexer_ = std::thread([this, generation] { index_stored_keys(generation); });
}

std::shared_ptr<History> History::open(const std::string& data_dir, Options options) {
    std::error_code error;
    bool existed = std::filesystem::is_directory(data_dir, error);
    std::filesystem::create_directories(data_dir, error);
    // The store holds transcripts: a data folder made here is the owner's alone.
    if (!error && !existed) std::filesystem::permissions(data_dir, std::filesystem::perms::owner_all, error);
    if (error) throw CoreError::io(error.message());

    // An absolute path can never be taken for a "file:" URI.
    std::filesystem::path folder = std::filesystem::absolute(data_dir, error);
    if (error) throw CoreError::io(error.message());
    std::string path = (folder / "kelvaran.sqlite").string();
    // A new store file is the owner's alone, and SQLite gives its WAL and shared-memory files
    // the same mode. Any other failure here is left for SQLite to report with its own text.
    int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int open_error = created >= 0 ? 0 : errno;
    if (created >= 0) ::close(created);
    sqlite::Connection conn = open_connection(path);
    // SQLite opens a file it cannot write read-only, and every write would then fail unseen.
    if (sqlite3_db_readonly(conn.get(), "main") == 1)
        throw CoreError::io("cannot write " + path + ": " + (open_error ? system_text(open_error) : "read-only"));
    bool fts = false;
    try {
        sqlite::exec(conn.get(), kSchema);
        migrate(conn.get());
        fts = create_message_search_table(conn.get());
    } catch (const CoreError& error) {
        if (damaged(conn.get())) throw CoreError::io(path + std::string(damaged_marker) + error.text);
        throw;
    }
    sqlite::Connection search_conn = open_connection(path);
    if (create_message_search_table(search_conn.get()) != fts) throw CoreError::io("no FTS5 on the search connection");
    std::int64_t version = data_version(conn.get());
    sqlite::Connection checkpoint_conn = open_connection(path);
    sqlite::Connection hold_conn = open_connection(path);
    return std::shared_ptr<History>(new History(path, std::move(conn), std::move(search_conn),
                                                std::move(checkpoint_conn), std::move(hold_conn), fts, version,
                                                std::move(options)));
}

History::~History() {
    // No thread waits for a checkpoint that may never come.
    checkpointer_->release_waiters();
    stop_indexing_ = true;
    indexer_.join();
    {
        std::lock_guard lock(conn_lock_);
        stop_deleting_ = true;
    }
    deletions_changed_.notify_all();
    deleter_.join();
    {
        std::lock_guard health(health_lock_);
        stop_checking_ = true;
        if (checking_db_) sqlite3_interrupt(checking_db_);
    }
    if (checker_.joinable()) checker_.join();
    flush_all();
    // The connection closes before the checkpointer goes.
    checkpointer_->forget_writer();
}

void History::report_to(std::function<void(const CoreEvent&)> reporter) {
    std::lock_guard health(health_lock_);
    reporter_ = std::move(reporter);
}

void History::report_state() {
    std::lock_guard health(health_lock_);
    if (!reporter_) return;
    if (write_failure_) reporter_(CoreEvent::StoreWriteFailed{*write_failure_});
    if (damage_) reporter_(*damage_);
}

std::uint64_t History::failed_writes() {
    std::lock_guard health(health_lock_);
    return failed_writes_;
}

void History::write_worked() {
    // Read without the health lock: it changes only under the connection lock, which the caller holds.
    if (!write_failure_) return;
    std::lock_guard health(health_lock_);
    write_failure_.reset();
    const std::uint64_t lost = std::exchange(failed_since_worked_, 0);
    if (std::exchange(deletion_failed_, false)) deletions_changed_.notify_all();
    if (reporter_) reporter_(CoreEvent::StoreWritesResumed{lost});
}

void History::write_failed(const CoreError& error) {
    std::string reason = error.text;
    // SQLite's "disk I/O error" says nothing of what the system refused.
    const int system_error = sqlite3_system_errno(conn_.get());
    if ((sqlite3_extended_errcode(conn_.get()) & 0xff) == SQLITE_IOERR && system_error != 0)
        reason += " (" + system_text(system_error) + ")";
    std::lock_guard health(health_lock_);
    ++failed_writes_;
    ++failed_since_worked_;
    if (write_failure_) return;
    write_failure_ = reason;
    if (reporter_) reporter_(CoreEvent::StoreWriteFailed{reason});
}

void History::note_read_failure() {
    std::lock_guard health(health_lock_);
    if (damage_ || checking_ || stop_checking_) return;
    checking_ = true;
    // The last check has ended, or is ending: it cleared checking_ as its last step.
    if (checker_.joinable()) checker_.join();
    checker_ = std::thread([this] { check_integrity(); });
}

void History::check_integrity() {
    std::optional<std::string> found;
    try {
        sqlite::Connection db = open_connection(path_);
        {
            std::lock_guard health(health_lock_);
            checking_db_ = stop_checking_ ? nullptr : db.get();
        }
        if (checking_db_) {
            try {
                // Its first finding says enough; the whole list of a badly damaged file is long.
                sqlite::Statement check(db.get(), "PRAGMA quick_check(1)");
                if (check.step() && check.text(0) != "ok") found = check.text(0);
            } catch (const CoreError& error) {
                if (sqlite3_errcode(db.get()) != SQLITE_INTERRUPT) found = error.text;
            }
        }
        std::lock_guard health(health_lock_);
        checking_db_ = nullptr;
    } catch (const CoreError& error) { found = error.text; }
    std::lock_guard health(health_lock_);
    checking_ = false;
    if (!found || stop_checking_ || damage_) return;
    damage_ = CoreEvent::StoreDamaged{path_, *found};
    if (reporter_) reporter_(*damage_);
}

void History::write_row(const std::string& persist_key, const std::string& json) {
    std::unique_lock lock(conn_lock_);
    if (deleting_ && deleted_keys_.count(persist_key)) {
        // A deleted key written again starts from seq 0, once its old rows are gone.
        lock.unlock();
        finish_deleting(persist_key);
        lock.lock();
    }
    sqlite3* db = conn_.get();
    written_keys_.insert(persist_key);
    try {
        sqlite::Statement insert(db, "INSERT INTO thread_events (persist_key, seq, json, ts) "
                                     "VALUES (?1, COALESCE((SELECT MAX(seq) + 1 FROM thread_events WHERE persist_key = "
                                     "?1), 0), ?2, unixepoch())");
        insert.bind(1, persist_key);
        // Not copied: a run's row is up to MAX_RUN_BYTES, and `json` outlives the statement.
        insert.bind_borrowed(2, json);
        insert.run();

        sqlite::Statement newest(db, "SELECT MAX(seq) FROM thread_events WHERE persist_key = ?1");
        newest.bind(1, persist_key);
        // Trimming after every 512th row keeps the extra delete rare.
        if (newest.step() && (newest.integer(0) & 511) == 511) {
            sqlite::Statement trim(db, "DELETE FROM thread_events WHERE persist_key = ?1 "
                                       "AND seq <= (SELECT MAX(seq) FROM thread_events WHERE persist_key = ?1) - ?2");
            trim.bind(1, persist_key);
            trim.bind(2, kept_events);
            trim.run();
            if (sqlite3_changes(db) > 0) changed_keys_.insert(persist_key);
        }
    } catch (const CoreError& error) {
        // Said to the application, never thrown: writes on the event path never fail their caller.
        write_failed(error);
        return;
    }
    write_worked();
}

void History::write_run(const std::string& persist_key, DeltaRun run) {
    write_delta_row(run, row_json_);
    write_row(persist_key, row_json_);
    spare_run_text_ = std::move(run.text);
    spare_run_text_.clear();
}

void History::write_pending(const std::string& persist_key) {
    auto node = pending_.extract(persist_key);
    if (node) write_run(node.key(), std::move(node.mapped()));
}

void History::add_delta(const std::string& persist_key, DeltaKind kind, std::string_view text) {
    std::lock_guard lock(pending_lock_);
    auto found = pending_.find(persist_key);
    if (found != pending_.end() && found->second.kind != kind) write_pending(persist_key);
    while (!text.empty()) {
        auto [place, created] = pending_.try_emplace(persist_key, DeltaRun{kind, {}});
        DeltaRun& run = place->second;
        if (created) run.text = std::move(spare_run_text_);
        std::size_t room = MAX_RUN_BYTES - run.text.size();
        std::size_t take = utf8::prefix_on_boundary(text, room);
        // Bytes that start no character must not stall an empty run.
        if (take == 0 && run.text.empty()) take = room;
        if (take == 0) {
            write_pending(persist_key);
            continue;
        }
        run.text.append(text.substr(0, take));
        text.remove_prefix(take);
        if (run.text.size() == MAX_RUN_BYTES) write_pending(persist_key);
    }
}

void History::flush(const std::string& persist_key) {
    std::lock_guard lock(pending_lock_);
    write_pending(persist_key);
}

void History::flush_all() {
    std::lock_guard lock(pending_lock_);
    while (!pending_.empty()) {
        auto node = pending_.extract(pending_.begin());
        write_run(node.key(), std::move(node.mapped()));
    }
}

std::vector<ThreadEvent> History::thread_history(const std::string& persist_key) {
    finish_deleting(persist_key);
    try {
        return read_history(persist_key);
    } catch (const CoreError&) {
        note_read_failure();
        throw;
    }
}

std::vector<ThreadEvent> History::read_history(const std::string& persist_key) {
    sqlite::Connection reader = take_reader();
    std::vector<ThreadEvent> events;
    {
        sqlite::Statement select(reader.get(),
                                 "SELECT json FROM (SELECT seq, json FROM thread_events WHERE persist_key = ?1 "
                                 "ORDER BY seq DESC LIMIT ?2) ORDER BY seq");
        select.bind(1, persist_key);
        select.bind(2, kept_events);
        {
            // The snapshot holds exactly what was persisted when it was taken, as if the whole
            // read ran under the persist lock; reading it holds up no chat.
            std::lock_guard persist(persist_lock);
            flush(persist_key);
            sqlite::begin_read(reader.get());
        }
        // A failed step fails the read: the rest of the transcript may be there, beyond a damaged
        // page, and a shorter one would pass for all of it.
        while (select.step()) {
            // A row that is not text or does not parse is left out.
            try {
                events.push_back(ThreadEvent::from_json(select.text(0)));
            } catch (const CoreError&) {
            } catch (const JsonReadError&) {}
        }
    }
    // A connection whose read could not end is not used again.
    if (sqlite3_exec(reader.get(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return_reader(std::move(reader));
    return events;
}

sqlite::Connection History::take_reader() {
    {
        std::lock_guard lock(readers_lock_);
        if (!readers_.empty()) {
            sqlite::Connection reader = std::move(readers_.back());
            readers_.pop_back();
            return reader;
        }
    }
    return open_connection(path_);
}

void History::return_reader(sqlite::Connection reader) {
    std::lock_guard lock(readers_lock_);
    readers_.push_back(std::move(reader));
}

void History::delete_thread_history(const std::string& persist_key) {
    std::lock_guard persist(persist_lock);
    {
        std::lock_guard pending(pending_lock_);
        pending_.erase(persist_key);
    }
    {
        std::lock_guard lock(conn_lock_);
        deleted_keys_.insert(persist_key);
        unrecorded_keys_.insert(persist_key);
        deleting_ = true;
    }
    deletions_changed_.notify_all();
}

void History::record_deleted_keys() {
    if (unrecorded_keys_.empty()) return;
    sqlite::Statement record(conn_.get(), "INSERT OR IGNORE INTO deleting_histories (persist_key) VALUES (?1)");
    for (const auto& key : unrecorded_keys_) {
        record.reset();
        record.bind(1, key);
        record.run();
    }
}

bool History::delete_part(const std::string& persist_key) {
    if (!deleted_keys_.count(persist_key)) return true;
    sqlite3* db = conn_.get();
    try {
        changed_keys_.insert(persist_key);
        const int frames_before = checkpointer_->wal_frames();
        sqlite::exec(db, "BEGIN");
        bool more = false;
        try {
            // Every key deleted so far is recorded with this part, so a process killed now leaves
            // none of them to stay in the file for good.
            record_deleted_keys();
            sqlite::Statement remove(db, "DELETE FROM thread_events WHERE rowid IN (SELECT rowid FROM "
                                         "thread_events WHERE persist_key = ?1 LIMIT ?2)");
            remove.bind(1, persist_key);
            remove.bind(2, rows_per_part_);
            remove.run();
            more = sqlite3_changes(db) == rows_per_part_;
            if (!more) {
                sqlite::Statement done(db, "DELETE FROM deleting_histories WHERE persist_key = ?1");
                done.bind(1, persist_key);
                done.run();
            }
            sqlite::exec(db, "COMMIT");
        } catch (const CoreError&) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        unrecorded_keys_.clear();
        const int frames = checkpointer_->wal_frames();
        // A rewound WAL holds this part's frames alone.
        rows_per_part_ = next_part_rows(rows_per_part_, frames >= frames_before ? frames - frames_before : frames);
        write_worked();
        if (more) return false;
    } catch (const CoreError& error) {
        // Deleting a transcript never fails its caller: the key is tried again once a write works.
        write_failed(error);
        deletion_failed_ = true;
        deletions_changed_.notify_all();
        return true;
    }
    deleted_keys_.erase(persist_key);
    deleting_ = !deleted_keys_.empty();
    deletions_changed_.notify_all();
    return true;
}

void History::finish_deleting(const std::string& persist_key) {
    for (;;) {
        {
            std::lock_guard lock(conn_lock_);
            if (delete_part(persist_key)) return;
        }
        checkpointer_->wait_for_room();
    }
}

void History::delete_deleted_keys() {
    std::unique_lock lock(conn_lock_);
    for (;;) {
        deletions_changed_.wait(lock,
                                [this] { return stop_deleting_ || (!deleted_keys_.empty() && !deletion_failed_); });
        if (stop_deleting_) {
            // What is left goes at the next open: a store that goes deletes nothing more, as
            // deleting the rest in one go would grow the WAL by all of it and hold up the quit.
            if (!unrecorded_keys_.empty() && !deletion_failed_) {
                try {
                    sqlite::exec(conn_.get(), "BEGIN");
                    record_deleted_keys();
                    sqlite::exec(conn_.get(), "COMMIT");
                    unrecorded_keys_.clear();
                } catch (const CoreError& error) {
                    sqlite3_exec(conn_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
                    write_failed(error);
                }
            }
            return;
        }
        const bool key_done = delete_part(*deleted_keys_.begin());
        // Between two parts every chat that came meanwhile commits first, and the checkpointer
        // keeps up.
        lock.unlock();
        if (!key_done) checkpointer_->wait_for_room();
        conn_lock_.lock_after_others();
        lock = std::unique_lock(conn_lock_, std::adopt_lock);
    }
}

void History::wait_until_deleted() {
    std::unique_lock lock(conn_lock_);
    deletions_changed_.wait(lock, [this] { return deleted_keys_.empty() || deletion_failed_; });
}

void History::begin_search_read() {
    // As sqlite::begin_read, on statements kept between searches, as every search comes here.
    index_.prepared("BEGIN").run();
    sqlite::Statement& first_read = index_.prepared("SELECT 1 FROM sqlite_master LIMIT 1");
    while (first_read.step()) {}
}

void History::begin_index_snapshot() {
    std::int64_t version = 0;
    std::set<std::string> changed;
    std::set<std::string> written;
    {
        // Under the connection lock no write of this store is half done, so the keys it
        // trimmed, deleted or wrote are exactly those changed in the snapshot taken here.
        std::lock_guard lock(conn_lock_);
        version = data_version(data_version_query_);
        changed.swap(changed_keys_);
        written.swap(written_keys_);
        begin_search_read();
    }
    // Dropping and making the index table again can take long: only searches wait for it.
    if (version != data_version_ || !index_.usable()) {
        index_.reset();
        data_version_ = version;
    } else {
        for (const auto& key : changed) index_.forget(key);
        for (const auto& key : written) index_.written(key);
        index_.compact();
    }
}

void History::index_stored_keys(std::optional<std::uint64_t> generation) {
    // At normal priority: at a lower one, the thread is left without a processor for long on a
    // busy machine, and its read holds the checkpoint back and a search waits for its part.
    // It gives way to every other thread, and to the checkpointer, between two parts instead,
    // holding nothing.
    while (!stop_indexing_) {
        bool done = false;
        std::uint64_t rows_read = 0;
        {
            std::lock_guard search(search_lock_);
            try {
                // Without the connection lock, so no chat ever waits for this thread: what changed
                // since the last search stays noted, and the next search forgets or reads again
                // what this part indexed of it.
                if (!index_.usable()) index_.reset();
                begin_search_read();
                // A reset forgot what was indexed: indexing ahead starts again.
                if (generation != index_.generation()) {
                    index_.start_ahead(stored_keys(index_.db()));
                    generation = index_.generation();
                }
                done = index_.index_ahead_part(kRowsIndexedAhead);
                sqlite::exec(index_.db(), "COMMIT");
                rows_read = index_.rows_read();
            } catch (...) {
                // The search reads what could not be indexed and reports it; a store that could
                // not be read is checked.
                index_.discard();
                note_read_failure();
                break;
            }
        }
        if (done) break;
        if (options_.after_index_part) options_.after_index_part(rows_read);
        // A read here holds the checkpoint back: none while the WAL is due for one.
        checkpointer_->wait_for_room();
        std::this_thread::yield();
    }
    merge_index();
    {
        std::lock_guard lock(indexed_lock_);
        indexed_ = true;
    }
    indexed_changed_.notify_all();
}

void History::merge_index() {
    // A step at a time under the search lock, so a search waits for one step at most; the steps
    // write only the search connection's own table, and no chat waits for them.
    for (bool more = true; more && !stop_indexing_;) {
        {
            std::lock_guard search(search_lock_);
            try {
                more = index_.merge_step(kPagesMergedAtOnce);
            } catch (const CoreError&) {
                // A search reads an index of many segments as well.
                return;
            }
        }
        std::this_thread::yield();
    }
}

void History::wait_until_checkpointed() { checkpointer_->wait_until_copied(); }

std::int64_t History::index_segments() {
    std::lock_guard search(search_lock_);
    return index_.segments();
}

void History::wait_until_indexed() {
    std::unique_lock lock(indexed_lock_);
    indexed_changed_.wait(lock, [this] { return indexed_; });
}

std::uint64_t History::index_rows_read() {
    std::lock_guard search(search_lock_);
    return index_.rows_read();
}

std::uint64_t History::index_rows_scanned() {
    std::lock_guard search(search_lock_);
    return index_.rows_scanned();
}

}  // namespace kelvaran
