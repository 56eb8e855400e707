// The store of one Core: thread events, usage rows and routine runs in
// kelvaran.sqlite, the pending streamed-text runs, and message search.
//
// Locks, always taken in this order when more than one is held: the search lock,
// persist_lock, the pending lock, the connection lock. The connection is opened
// without SQLite's own mutex; the connection lock serialises every use of it.
// Message search reads through a second connection of its own, under the search
// lock, and transcripts are read on reading connections of their own, so neither
// holds up the writing of events for longer than it takes to open a snapshot.
// Right after the open, a thread indexes the stored messages for search, a part at a
// time, then merges the index a few pages at a time; it never takes the connection lock.
// A search made meanwhile reads what is not indexed yet for itself, so it never waits for
// all of it.
// Deleted histories are deleted on a thread of their own, a part at a time, each its own
// commit of a bounded number of pages, and every chat that waits for the writing connection
// commits before the next part: no chat waits for more than one part's I/O, and the WAL stays
// bounded. The keys being deleted are kept in the file (deleting_histories), recorded with the
// next part, so a deletion the process did not finish goes on at the next open.
//
// A write that fails is counted; the first failure after writes worked, and the first write that
// works after failures, are reported to the application. A read that fails has a thread of its
// own check the file (PRAGMA quick_check), and a damaged file is reported once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "error/core_error.hpp"
#include "events/core_event.hpp"
#include "events/thread_event.hpp"
#include "history/delta_run.hpp"
#include "history/message_index.hpp"
#include "history/records.hpp"
#include "history/sqlite.hpp"
#include "history/wal_checkpointer.hpp"
#include "history/writer_lock.hpp"
#include "types/records.hpp"

namespace kelvaran {

class History {
public:
    // Events kept per persist key, and read back at most.
    static constexpr std::int64_t kept_events = 20000;

    struct Options {
        // Called on the indexing thread after each part it indexed ahead, holding nothing, with
        // the rows the index has read so far: a test holds indexing ahead here.
        std::function<void(std::uint64_t rows_read)> after_index_part;
        // Called on the checkpointer's thread after each checkpoint, holding nothing, with whether
        // it copied the whole WAL.
        WalCheckpointer::CheckpointHook after_checkpoint;
    };

    // Creates `data_dir` and opens or creates kelvaran.sqlite in it, with the schema, migrations
    // and search table in place, and resumes the deletions a process left unfinished. Throws
    // CoreError::Io: a file that cannot be written is refused ("cannot write <path>: <reason>"),
    // and a damaged one says so ("<path> is damaged: <reason>").
    static std::shared_ptr<History> open(const std::string& data_dir, Options options = {});

    // The text of open()'s failure for a damaged file ends after this, the path before it.
    static constexpr std::string_view damaged_marker = " is damaged: ";

    History(const History&) = delete;
    History& operator=(const History&) = delete;
    // Stops indexing ahead and the integrity check, leaves the deletions not done to the next
    // open, then writes every pending run, so text still streaming when the store goes is kept.
    ~History();

    // Where the store's reports go (failing and working writes, a damaged file); nothing
    // while unset. Called holding no lock of the store's but its own.
    void report_to(std::function<void(const CoreEvent&)> reporter);
    // Reports again what still holds: writes failing, the file damaged (for a new sink).
    void report_state();
    // Writes that failed since the open.
    std::uint64_t failed_writes();
    // Has the file checked (on a thread of its own) after a read of it failed; a damaged file is
    // reported once.
    void note_read_failure();

    // Guards no data: held around every routing sink's persisting of one event and
    // around every transcript read and delete, so they never interleave. A search holds
    // it only while it writes the selected keys' pending runs.
    std::mutex persist_lock;

    // Appends one event row and trims the key after every 512th row. A failure is counted and
    // reported, never thrown: writes on the event path never fail their caller.
    void write_row(const std::string& persist_key, const std::string& json);

    // Gathers streamed text into the key's run; runs are written at MAX_RUN_BYTES,
    // when the other kind arrives, or when the next character would not fit.
    void add_delta(const std::string& persist_key, DeltaKind kind, std::string_view text);
    // Writes the key's pending run, if any.
    void flush(const std::string& persist_key);
    // Writes every pending run.
    void flush_all();

    // Inserts one usage row as given (the caller stamps `ts`). A failure is counted and reported.
    void insert_usage(const UsageRow& row);

    // The key's newest kept_events events, oldest first; rows that are not events are left out.
    // A failed read throws CoreError::Io (never a shorter history) and has the file checked.
    std::vector<ThreadEvent> thread_history(const std::string& persist_key);
    // Drops the key's pending run and has its rows deleted on the deleting thread; until they
    // are gone, a read, write or search of the key first finishes deleting them. Never fails.
    void delete_thread_history(const std::string& persist_key);
    // Waits until the rows of every history deleted so far are gone from the store, or a
    // deletion failed (it is tried again once a write works).
    void wait_until_deleted();
    std::vector<UsageRow> usage(std::int64_t since_ts);
    void record_routine_run(const RoutineRun& run);
    void update_routine_run(const RoutineRun& run);
    std::vector<RoutineRun> routine_runs(const std::optional<std::string>& routine_id, std::uint32_t limit);

    // The newest messages (at most 20) of the given sessions that contain `query`.
    std::vector<MessageSearchResult> search_messages(const std::string& query,
                                                     const std::vector<SearchSession>& sessions,
                                                     const std::optional<std::string>& agent_id);

    // Whether message_search is the FTS5 table (else the plain LIKE table).
    bool fts() const { return fts_; }

    // Waits until the messages stored before the open are indexed for search and the index
    // merged, or indexing them ahead stopped (the store going, or a row the index could not read).
    void wait_until_indexed();
    // Waits until a checkpoint copied every commit so far into the database file (and rewound the
    // WAL, a commit other connections see), or the store goes.
    void wait_until_checkpointed();
    // The segments of the FTS5 search index, each of which a search reads; 0 without FTS5.
    std::int64_t index_segments();
    // Stored rows the search index has read since the open.
    std::uint64_t index_rows_read();
    // Stored rows searches have read for themselves, not yet indexed ahead, since the open.
    std::uint64_t index_rows_scanned();

private:
    History(std::string path, sqlite::Connection conn, sqlite::Connection search_conn,
            sqlite::Connection checkpoint_conn, sqlite::Connection hold_conn, bool fts, std::int64_t data_version,
            Options options);

    // Writes a run as one MessageDelta or ThoughtDelta row, then keeps its buffer for the next
    // run; the caller holds the pending lock. A failure is counted and reported.
    void write_run(const std::string& persist_key, DeltaRun run);
    // Notes a write's outcome; the caller holds the connection lock, so outcomes are noted in the
    // order of the writes.
    void write_worked();
    void write_failed(const CoreError& error);
    // The integrity check's work, on its own connection.
    void check_integrity();
    // Removes the key's run and writes it; the caller holds the pending lock.
    void write_pending(const std::string& persist_key);
    // Brings the index up to what the store holds now and opens the search connection's
    // read transaction on that state; the caller holds the search lock.
    void begin_index_snapshot();
    // Opens the search connection's read transaction on the store as it is now.
    void begin_search_read();
    // The indexing thread's work: every stored row, a part at a time under the search lock,
    // from the start again after each reset of the index but the one of `generation`.
    void index_stored_keys(std::optional<std::uint64_t> generation);
    // The indexing thread's last work: merges the search index a few pages at a time.
    void merge_index();
    // Deletes some of a deleted key's rows, recording every key not recorded yet as being deleted
    // in the same commit; whether nothing is left to do now (none left, or the write failed). The
    // caller holds the connection lock.
    bool delete_part(const std::string& persist_key);
    // Records the keys being deleted that are not recorded yet; the caller holds the connection
    // lock and has a transaction open.
    void record_deleted_keys();
    // Deletes what is left of the key's rows, if it was deleted, a part at a time.
    void finish_deleting(const std::string& persist_key);
    // The deleting thread's work: every deleted key, a part at a time.
    void delete_deleted_keys();
    // The key's transcript, read on a reading connection of its own in one snapshot.
    std::vector<ThreadEvent> read_history(const std::string& persist_key);
    // A reading connection of its own for one transcript read, and its return.
    sqlite::Connection take_reader();
    void return_reader(sqlite::Connection reader);

    const Options options_;
    // Before the checkpointer, which takes it to rewind the WAL until it goes.
    WriterLock conn_lock_;
    // Before the connections, so it goes after them: after every write, and its connection
    // closing last checkpoints the whole WAL.
    std::unique_ptr<WalCheckpointer> checkpointer_;
    const std::string path_;
    sqlite::Connection conn_;
    // Kept prepared, under the connection lock, as every search reads it; after the connection, so
    // it goes first.
    sqlite::Statement data_version_query_;
    std::mutex readers_lock_;
    std::vector<sqlite::Connection> readers_;
    std::mutex pending_lock_;
    std::map<std::string, DeltaRun> pending_;
    // Under the pending lock: the buffers of the last run written and of its row, reused: freeing a
    // run's worth of memory per run had the allocator give it back to the system and fault it in again.
    std::string spare_run_text_;
    std::string row_json_;
    bool fts_;
    // Keys trimmed or deleted, and keys written, since the last search; under the connection lock.
    std::set<std::string> changed_keys_;
    std::set<std::string> written_keys_;
    // Keys deleted whose rows are not all gone yet, and those of them not recorded in
    // deleting_histories yet; under the connection lock.
    std::set<std::string> deleted_keys_;
    std::set<std::string> unrecorded_keys_;
    // A deletion part failed: the deleting thread waits for a write to work again.
    bool deletion_failed_ = false;
    // The rows the next deletion part takes, kept to about a bounded number of pages written;
    // under the connection lock.
    std::int64_t rows_per_part_ = 1;
    // Whether deleted_keys_ has any, read without the lock.
    std::atomic<bool> deleting_ = false;
    std::condition_variable_any deletions_changed_;
    bool stop_deleting_ = false;

    std::mutex search_lock_;
    MessageIndex index_;
    // The store's data version when the index was last brought up to date: another
    // connection's write changes it, and then nothing indexed is trusted.
    std::int64_t data_version_;

    // What is reported, under its own lock, taken after the connection lock.
    std::mutex health_lock_;
    std::function<void(const CoreEvent&)> reporter_;
    std::optional<std::string> write_failure_;
    std::uint64_t failed_writes_ = 0;
    std::uint64_t failed_since_worked_ = 0;
    // What the integrity check found, reported once.
    std::optional<CoreEvent::StoreDamaged> damage_;
    // The integrity check: whether one runs, its connection while it does (interrupted when the
    // store goes), and its thread.
    bool checking_ = false;
    bool stop_checking_ = false;
    sqlite3* checking_db_ = nullptr;
    std::thread checker_;

    std::atomic<bool> stop_indexing_ = false;
    std::mutex indexed_lock_;
    std::condition_variable indexed_changed_;
    bool indexed_ = false;
    // Last, so they start once everything they use is in place.
    std::thread deleter_;
    std::thread indexer_;
};

}  // namespace kelvaran
