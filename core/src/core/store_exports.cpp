// Exports of the Core's store operations: transcripts, usage rows, routine runs, search.
#include "binding/export_call.hpp"
#include "binding/shared_object.hpp"
#include "core/core.hpp"
#include "error/core_error.hpp"
#include "kelvaran_core.h"

using namespace kelvaran;
using namespace kelvaran::binding;

namespace {

// A store read that fails has the store check its file.
template <class Read>
auto checked_read(History& history, Read&& read) {
    // Runs the read at once and passes its result through. The error is rethrown unchanged after
    // the note, so the caller sees the original failure and not a result of the check.
    try {
        return read();
    } catch (const CoreError& error) {
        // Other kinds of CoreError pass by without a check of the file.
        if (error.kind == CoreError::Kind::Io) history.note_read_failure();
        throw;
    }
}

}  // namespace

extern "C" {

// The key is the one a thread was started with in its config: RoutingSink files transcript rows
// under it, so threads that shared a key share a history.
CoreBuffer kelvaran_core_fn_method_core_thread_history(std::uint64_t self, CoreBuffer persist_key,
                                                       CoreCallStatus* status) {
    OwnedBuffer key_buffer(persist_key);
    return guarded(status, [&] {
        HandleReference<Core> core(self);
        return lower(core->history()->thread_history(lift_text_argument("persist_key", key_buffer)));
    });
}

void kelvaran_core_fn_method_core_delete_thread_history(std::uint64_t self, CoreBuffer persist_key,
                                                        CoreCallStatus* status) {
    OwnedBuffer key_buffer(persist_key);
    guarded(status, [&] {
        HandleReference<Core> core(self);
        core->history()->delete_thread_history(lift_text_argument("persist_key", key_buffer));
    });
}

// since_ts crosses as a plain integer and needs no lifting. The rows RoutingSink inserts are
// stamped in whole Unix seconds.
CoreBuffer kelvaran_core_fn_method_core_usage(std::uint64_t self, std::int64_t since_ts, CoreCallStatus* status) {
    return guarded(status, [&] {
        HandleReference<Core> core(self);
        // Only the read itself is wrapped. Encoding the result with lower happens outside, so
        // trouble there is not taken for a failed read.
        return lower(checked_read(*core->history(), [&] { return core->history()->usage(since_ts); }));
    });
}

void kelvaran_core_fn_method_core_record_routine_run(std::uint64_t self, CoreBuffer run, CoreCallStatus* status) {
    OwnedBuffer run_buffer(run);
    guarded(status, [&] {
        HandleReference<Core> core(self);
        // The record is decoded in full before the store is called, so a run that cannot be lifted
        // changes nothing.
        core->history()->record_routine_run(lift_argument<RoutineRun>("run", run_buffer));
    });
}

void kelvaran_core_fn_method_core_update_routine_run(std::uint64_t self, CoreBuffer run, CoreCallStatus* status) {
    OwnedBuffer run_buffer(run);
    guarded(status, [&] {
        HandleReference<Core> core(self);
        // As with recording, the whole run is lifted and handed over, not just the fields that
        // changed.
        core->history()->update_routine_run(lift_argument<RoutineRun>("run", run_buffer));
    });
}

CoreBuffer kelvaran_core_fn_method_core_routine_runs(std::uint64_t self, CoreBuffer routine_id, std::uint32_t limit,
                                                     CoreCallStatus* status) {
    OwnedBuffer id_buffer(routine_id);
    return guarded(status, [&] {
        HandleReference<Core> core(self);
        // Lifted outside checked_read, so a bad argument cannot set off a check of the store's
        // file. The id is optional, and an absent one is passed on as such for the store to
        // interpret.
        auto id = lift_argument<std::optional<std::string>>("routine_id", id_buffer);
        return lower(checked_read(*core->history(), [&] { return core->history()->routine_runs(id, limit); }));
    });
}

CoreBuffer kelvaran_core_fn_method_core_search_messages(std::uint64_t self, CoreBuffer query, CoreBuffer sessions,
                                                        CoreBuffer agent_id, CoreCallStatus* status) {
    OwnedBuffer query_buffer(query);
    OwnedBuffer sessions_buffer(sessions);
    OwnedBuffer agent_buffer(agent_id);
    return guarded(status, [&] {
        HandleReference<Core> core(self);
        // Three separate statements fix the order of lifting: with several bad arguments the query
        // is reported first, then the sessions, then the agent.
        auto text = lift_text_argument("query", query_buffer);
        auto searched = lift_argument<std::vector<SearchSession>>("sessions", sessions_buffer);
        auto agent = lift_argument<std::optional<std::string>>("agent_id", agent_buffer);
        // The lambda borrows the three lifted values by reference, which holds because
        // checked_read calls it before this statement ends.
        return lower(
            checked_read(*core->history(), [&] { return core->history()->search_messages(text, searched, agent); }));
    });
}

}  // extern "C"
