// Rows the store keeps besides thread events: usage per turn and routine runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "types/enums.hpp"
#include "types/fields.hpp"

namespace kelvaran {

// The position of an outcome is its index into kOutcomeWords in routine_runs.cpp, so reordering or
// inserting one here without the same change there stores the wrong word.
enum class RoutineRunOutcome { Scheduled, Running, Completed, Failed, Skipped, CaughtUp };
KELVARAN_PLAIN_ENUM(RoutineRunOutcome, 6)

struct UsageRow {
    std::int64_t ts = 0;
    std::optional<std::string> persist_key;
    std::string engine;
    std::string workspace;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t seconds = 0;
    std::uint64_t tool_calls = 0;
    std::uint64_t tool_failures = 0;
    KELVARAN_FIELDS(ts, persist_key, engine, workspace, input_tokens, output_tokens, seconds, tool_calls, tool_failures)
    bool operator==(const UsageRow&) const = default;
};

struct RoutineRun {
    std::string id;
    std::string routine_id;
    // Stands in for started_at when runs are listed, so a run that has not started is sorted by
    // this time.
    std::int64_t scheduled_at = 0;
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> finished_at;
    std::optional<std::string> lane_id;
    RoutineRunOutcome outcome = RoutineRunOutcome::Scheduled;
    std::optional<std::string> error;
    std::uint32_t turn_count = 0;
    // Writing a run throws when this exceeds the signed 64-bit maximum.
    std::uint64_t tokens = 0;
    // Written on insert only; update_routine_run leaves the stored value alone whatever is set
    // here.
    bool caught_up = false;
    KELVARAN_FIELDS(id, routine_id, scheduled_at, started_at, finished_at, lane_id, outcome, error, turn_count, tokens,
                    caught_up)
    bool operator==(const RoutineRun&) const = default;
};

}  // namespace kelvaran
