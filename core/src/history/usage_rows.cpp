/*
 * Writes and reads the rows of the usage table, each call holding conn_lock_ from start to end.
 * The two treat errors differently: insert_usage() reports a CoreError and returns, while usage()
 * lets errors from preparing, binding or stepping reach its caller and drops only rows whose
 * columns fail their type check.
 */
#include "error/core_error.hpp"
#include "history/history.hpp"

namespace kelvaran {

void History::insert_usage(const UsageRow& row) {
    std::lock_guard lock(conn_lock_);
    try {
        sqlite::Statement insert(conn_.get(),
                                 "INSERT INTO usage (ts, persist_key, engine, workspace, input_tokens, output_tokens, "
                                 "seconds, tool_calls, tool_failures) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        insert.bind(1, row.ts);
        insert.bind_optional(2, row.persist_key);
        insert.bind(3, row.engine);
        insert.bind(4, row.workspace);
        // SQLite integers are signed: a count of 2^63 is stored as -2^63, and the cast back in
        // usage() gives 2^63 again.
        insert.bind(5, static_cast<std::int64_t>(row.input_tokens));
        insert.bind(6, static_cast<std::int64_t>(row.output_tokens));
        insert.bind(7, static_cast<std::int64_t>(row.seconds));
        insert.bind(8, static_cast<std::int64_t>(row.tool_calls));
        insert.bind(9, static_cast<std::int64_t>(row.tool_failures));
        insert.run();
    } catch (const CoreError& error) {
        // Said to the application, never thrown: usage rows are written on the event path, which
        // never fails its caller.
        write_failed(error);
        return;
    }
    write_worked();
}

std::vector<UsageRow> History::usage(std::int64_t since_ts) {
    std::lock_guard lock(conn_lock_);
    sqlite::Statement select(conn_.get(),
                             "SELECT ts, persist_key, engine, workspace, input_tokens, output_tokens, seconds, "
                             "tool_calls, tool_failures FROM usage WHERE ts >= ?1 ORDER BY ts");
    select.bind(1, since_ts);
    std::vector<UsageRow> rows;
    // Stepping stays outside the try, so a failing query ends the call instead of returning a
    // partial list. A NULL engine, by contrast, makes text(2) throw before push_back, and the loop
    // goes on with the next row.
    while (select.step()) {
        try {
            rows.push_back(
                UsageRow{select.integer(0), select.optional_text(1), select.text(2), select.text(3),
                         static_cast<std::uint64_t>(select.integer(4)), static_cast<std::uint64_t>(select.integer(5)),
                         static_cast<std::uint64_t>(select.integer(6)), static_cast<std::uint64_t>(select.integer(7)),
                         static_cast<std::uint64_t>(select.integer(8))});
        } catch (const CoreError&) {
            // A row that cannot be mapped is left out.
        }
    }
    return rows;
}

}  // namespace kelvaran
