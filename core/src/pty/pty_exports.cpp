// Exports of the terminal sessions: the Core's terminal methods and the PtySession methods.
#include <optional>
#include <string>
#include <vector>

#include "binding/export_call.hpp"
#include "binding/foreign_sinks.hpp"
#include "binding/shared_object.hpp"
#include "core/core.hpp"
#include "kelvaran_core.h"
#include "pty/pty_session.hpp"

using namespace kelvaran;
using namespace kelvaran::binding;

extern "C" {

std::uint64_t kelvaran_core_fn_method_core_spawn_shell(std::uint64_t self, CoreBuffer workspace_id, CoreBuffer cwd,
                                                       std::uint16_t cols, std::uint16_t rows, std::uint64_t sink,
                                                       CoreCallStatus* status) {
    // The buffers are wrapped outside the lambda, which captures them by reference, so they last
    // until `guarded` has returned.
    OwnedBuffer id_buffer(workspace_id);
    OwnedBuffer cwd_buffer(cwd);
    return guarded(status, [&] {
        // Taken first, so that the application's handle is released however the call ends.
        auto output_sink = take_pty_output_sink(sink);
        HandleReference<Core> core(self);
        auto id = lift_text_argument("workspace_id", id_buffer);
        // An absent folder is a valid value here and is passed on as absent, unlike the workspace
        // id, which must be a text.
        auto folder = lift_argument<std::optional<std::string>>("cwd", cwd_buffer);
        // The session goes back as an integer handle, the form in which the session methods below
        // receive it as `self`.
        return core->spawn_shell(id, folder, cols, rows, std::move(output_sink))->new_reference();
    });
}

std::uint64_t kelvaran_core_fn_method_core_spawn_engine_terminal(std::uint64_t self, CoreBuffer workspace_id,
                                                                 CoreBuffer engine, CoreBuffer args, CoreBuffer cwd,
                                                                 std::uint16_t cols, std::uint16_t rows,
                                                                 std::uint64_t sink, CoreCallStatus* status) {
    OwnedBuffer id_buffer(workspace_id);
    OwnedBuffer engine_buffer(engine);
    OwnedBuffer args_buffer(args);
    OwnedBuffer cwd_buffer(cwd);
    return guarded(status, [&] {
        // Same order as in `spawn_shell`: the sink is taken before the handle and the arguments,
        // so a failed conversion further down still releases it.
        auto output_sink = take_pty_output_sink(sink);
        HandleReference<Core> core(self);
        auto id = lift_text_argument("workspace_id", id_buffer);
        auto chosen = lift_argument<Engine>("engine", engine_buffer);
        auto arguments = lift_argument<std::vector<std::string>>("args", args_buffer);
        auto folder = lift_argument<std::optional<std::string>>("cwd", cwd_buffer);
        return core->spawn_engine_terminal(id, chosen, arguments, folder, cols, rows, std::move(output_sink))
            ->new_reference();
    });
}

void kelvaran_core_fn_method_core_close_pty(std::uint64_t self, CoreBuffer pty_id, CoreCallStatus* status) {
    OwnedBuffer id_buffer(pty_id);
    guarded(status, [&] {
        HandleReference<Core> core(self);
        // The session is named by its text id and reached through the core, not by a session
        // handle. The id is converted inside `guarded`, so a bad one is reported through `status`.
        core->close_pty(lift_text_argument("pty_id", id_buffer));
    });
}

std::uint32_t kelvaran_core_fn_method_core_open_pty_count(std::uint64_t self, CoreCallStatus* status) {
    return guarded(status, [&] {
        HandleReference<Core> core(self);
        return core->open_pty_count();
    });
}

CoreBuffer kelvaran_core_fn_method_ptysession_id(std::uint64_t self, CoreCallStatus* status) {
    return guarded(status, [&] {
        HandleReference<PtySession> session(self);
        // The text is copied out within the lambda, while `session` still holds its reference.
        return buffer_from_text(session->id());
    });
}

// Turns 0 when the reader meets the end of the output, which comes before the child is reaped and
// before `on_exit`. A 0 therefore does not mean that the exit code has been delivered, and a
// `kill` does not change the answer by itself.
std::int8_t kelvaran_core_fn_method_ptysession_is_alive(std::uint64_t self, CoreCallStatus* status) {
    return guarded(status, [&] {
        HandleReference<PtySession> session(self);
        return static_cast<std::int8_t>(session->is_alive() ? 1 : 0);
    });
}

// Returns without waiting for the program to end. It makes a blocked `write` give up and sends
// SIGHUP; if the child has not ended after the grace period, SIGKILL follows. A repeated call may
// send SIGHUP again but starts no second countdown.
void kelvaran_core_fn_method_ptysession_kill(std::uint64_t self, CoreCallStatus* status) {
    guarded(status, [&] {
        HandleReference<PtySession> session(self);
        session->kill();
    });
}

// Uses a different lock from `write`, so a resize goes through even while a write waits for a
// program that is not reading.
void kelvaran_core_fn_method_ptysession_resize(std::uint64_t self, std::uint16_t cols, std::uint16_t rows,
                                               CoreCallStatus* status) {
    guarded(status, [&] {
        HandleReference<PtySession> session(self);
        session->resize(cols, rows);
    });
}

// A batch is counted before the sink receives it, so output still being delivered is already
// included. The two counters are loaded one after the other, not as one snapshot, and may disagree
// slightly while output flows.
CoreBuffer kelvaran_core_fn_method_ptysession_stats(std::uint64_t self, CoreCallStatus* status) {
    return guarded(status, [&] {
        HandleReference<PtySession> session(self);
        return lower(session->stats());
    });
}

// Blocks the calling thread until the terminal has accepted all the bytes, so a `kill` meant to
// release it must come from another thread. Concurrent writes to one session take turns and their
// bytes do not mix. If a write fails midway, the bytes already accepted stay with the terminal.
void kelvaran_core_fn_method_ptysession_write(std::uint64_t self, CoreBuffer data, CoreCallStatus* status) {
    OwnedBuffer data_buffer(data);
    guarded(status, [&] {
        HandleReference<PtySession> session(self);
        session->write(lift_argument<std::vector<std::uint8_t>>("data", data_buffer));
    });
}

}  // extern "C"
