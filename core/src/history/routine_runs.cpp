/*
 * Writes routine runs to the SQLite table routine_runs and reads them back, newest first. An
 * outcome travels as a word, turned from and into its enumerator by one shared table. Both writes
 * check the token count before they take conn_lock_, and each method holds that lock for as long
 * as it uses its statement. A run has to be inserted before it can be updated.
 */
#include <array>
#include <limits>
#include <string_view>

#include "error/core_error.hpp"
#include "history/history.hpp"

namespace kelvaran {
namespace {

// In enumerator order: Running has the value 1 and so gives "running". Rows hold these words, so
// after a word is changed, rows stored with the old one make outcome_of throw.
constexpr std::array<std::string_view, 6> kOutcomeWords = {"scheduled", "running", "completed",
                                                           "failed",    "skipped", "caught_up"};

std::string_view outcome_word(RoutineRunOutcome outcome) { return kOutcomeWords[static_cast<std::size_t>(outcome)]; }

// The match is exact, case included; one unknown word in a row makes the whole listing throw.
RoutineRunOutcome outcome_of(const std::string& word) {
    for (std::size_t i = 0; i < kOutcomeWords.size(); ++i)
        if (kOutcomeWords[i] == word) return static_cast<RoutineRunOutcome>(i);
    throw CoreError::io("Invalid routine run outcome `" + word + "`");
}

// SQLite integers are signed 64-bit.
std::int64_t stored_tokens(const RoutineRun& run) {
    if (run.tokens > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw CoreError::io("Routine token count exceeds SQLite integer range");
    return static_cast<std::int64_t>(run.tokens);
}

// Columns are taken by position, in the order that the SELECT in routine_runs lists them, so the
// two must change together.
RoutineRun read_run(const sqlite::Statement& row) {
    RoutineRun run;
    run.id = row.text(0);
    run.routine_id = row.text(1);
    run.scheduled_at = row.integer(2);
    run.started_at = row.optional_integer(3);
    run.finished_at = row.optional_integer(4);
    run.lane_id = row.optional_text(5);
    run.outcome = outcome_of(row.text(6));
    run.error = row.optional_text(7);
    // Checked while still 64 bits wide, because the cast below would wrap: 4294967296 would become
    // 0.
    std::int64_t turns = row.integer(8);
    if (turns < 0 || turns > std::numeric_limits<std::uint32_t>::max())
        throw CoreError::io("Routine run turn count out of range: " + std::to_string(turns));
    run.turn_count = static_cast<std::uint32_t>(turns);
    run.tokens = static_cast<std::uint64_t>(row.integer(9));
    run.caught_up = row.integer(10) != 0;
    return run;
}

}  // namespace

void History::record_routine_run(const RoutineRun& run) {
    std::int64_t tokens = stored_tokens(run);
    std::lock_guard lock(conn_lock_);
    // No columns are named, so the values must follow the column order of the table itself.
    sqlite::Statement insert(conn_.get(), "INSERT INTO routine_runs VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)");
    insert.bind(1, run.id);
    insert.bind(2, run.routine_id);
    insert.bind(3, run.scheduled_at);
    insert.bind_optional(4, run.started_at);
    insert.bind_optional(5, run.finished_at);
    insert.bind_optional(6, run.lane_id);
    insert.bind(7, outcome_word(run.outcome));
    insert.bind_optional(8, run.error);
    insert.bind(9, static_cast<std::int64_t>(run.turn_count));
    insert.bind(10, tokens);
    insert.bind(11, std::int64_t{run.caught_up ? 1 : 0});
    insert.run();
}

void History::update_routine_run(const RoutineRun& run) {
    std::int64_t tokens = stored_tokens(run);
    std::lock_guard lock(conn_lock_);
    // scheduled_at and caught_up stay as inserted, so a caught-up run keeps its origin.
    sqlite::Statement update(conn_.get(),
                             "UPDATE routine_runs SET started_at=?3, finished_at=?4, lane_id=?5, outcome=?6, "
                             "error=?7, turn_count=?8, tokens=?9 WHERE id=?1 AND routine_id=?2");
    update.bind(1, run.id);
    update.bind(2, run.routine_id);
    update.bind_optional(3, run.started_at);
    update.bind_optional(4, run.finished_at);
    update.bind_optional(5, run.lane_id);
    update.bind(6, outcome_word(run.outcome));
    update.bind_optional(7, run.error);
    update.bind(8, static_cast<std::int64_t>(run.turn_count));
    update.bind(9, tokens);
    update.run();
    // SQLite counts a matched row even when its values stay the same, so zero means that no row
    // has this id together with this routine_id. The lock is still held, which keeps the count
    // that of this update.
    if (sqlite3_changes(conn_.get()) == 0) throw CoreError::not_found("routine run " + run.id);
}

// Without a routine_id the runs of all routines are listed. A run scheduled at 100 and started at
// 250 comes before one scheduled at 200 and not yet started; equal times put the higher rowid
// first.
std::vector<RoutineRun> History::routine_runs(const std::optional<std::string>& routine_id, std::uint32_t limit) {
    std::lock_guard lock(conn_lock_);
    sqlite::Statement select(conn_.get(),
                             "SELECT id,routine_id,scheduled_at,started_at,finished_at,lane_id,outcome,error,"
                             "turn_count,tokens,caught_up FROM routine_runs WHERE (?1 IS NULL OR routine_id=?1) "
                             "ORDER BY COALESCE(started_at,scheduled_at) DESC, rowid DESC LIMIT ?2");
    select.bind_optional(1, routine_id);
    select.bind(2, static_cast<std::int64_t>(limit));
    std::vector<RoutineRun> runs;
    while (select.step()) runs.push_back(read_run(select));
    return runs;
}

}  // namespace kelvaran
