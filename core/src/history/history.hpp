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
// bounded.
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
    };

    // Creates `data_dir` and opens or creates kelvaran.sqlite in it, with the
    // schema, migrations and search table in place. Throws CoreError::Io.
    static std::shared_ptr<History> open(const std::string& data_dir, Options options = {});

    History(const History&) = delete;
    History& operator=(const History&) = delete;
    // Stops indexing ahead, then writes every pending run, so text still streaming when the
    // store goes is kept.
    ~History();

    // Guards no data: held around every routing sink's persisting of one event and
    // around every transcript read and delete, so they never interleave. A search holds
    // it only while it writes the selected keys' pending runs.
    std::mutex persist_lock;

    // Appends one event row and trims the key after every 512th row. Failures are dropped.
    void write_row(const std::string& persist_key, const std::string& json);

    // Gathers streamed text into the key's run; runs are written at MAX_RUN_BYTES,
    // when the other kind arrives, or when the next character would not fit.
    void add_delta(const std::string& persist_key, DeltaKind kind, std::string_view text);
    // Writes the key's pending run, if any.
    void flush(const std::string& persist_key);
    // Writes every pending run.
    void flush_all();

    // Inserts one usage row as given (the caller stamps `ts`). Failures are dropped.
    void insert_usage(const UsageRow& row);

    // The key's newest kept_events events, oldest first; unreadable rows are left out.
    std::vector<ThreadEvent> thread_history(const std::string& persist_key);
    // Drops the key's pending run and has its rows deleted on the deleting thread; until they
    // are gone, a read, write or search of the key first finishes deleting them. Never fails.
    void delete_thread_history(const std::string& persist_key);
    // Waits until the rows of every history deleted so far are gone from the store.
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
    // The segments of the FTS5 search index, each of which a search reads; 0 without FTS5.
    std::int64_t index_segments();
    // Stored rows the search index has read since the open.
    std::uint64_t index_rows_read();
    // Stored rows searches have read for themselves, not yet indexed ahead, since the open.
    std::uint64_t index_rows_scanned();

private:
    History(std::string path, sqlite::Connection conn, sqlite::Connection search_conn,
            sqlite::Connection checkpoint_conn, bool fts, std::int64_t data_version, Options options);

    // Writes a run as one MessageDelta or ThoughtDelta row, then keeps its buffer for the next
    // run; the caller holds the pending lock. Failures are dropped.
    void write_run(const std::string& persist_key, DeltaRun run);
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
    // Deletes some of a deleted key's rows; whether none are left. The caller holds the connection lock.
    bool delete_part(const std::string& persist_key);
    // Deletes what is left of the key's rows, if it was deleted, a part at a time.
    void finish_deleting(const std::string& persist_key);
    // The deleting thread's work: every deleted key, a part at a time.
    void delete_deleted_keys();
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
    // Keys deleted whose rows are not all gone yet; under the connection lock.
    std::set<std::string> deleted_keys_;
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

    std::atomic<bool> stop_indexing_ = false;
    std::mutex indexed_lock_;
    std::condition_variable indexed_changed_;
    bool indexed_ = false;
    // Last, so they start once everything they use is in place.
    std::thread deleter_;
    std::thread indexer_;
};

}  // namespace kelvaran
