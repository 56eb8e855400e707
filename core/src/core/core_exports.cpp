// Exports of the Core's constructor and of its workspace, sink and engine methods.
#include "binding/export_call.hpp"
#include "binding/foreign_sinks.hpp"
#include "binding/shared_object.hpp"
#include "core/core.hpp"
#include "kelvaran_core.h"

using namespace kelvaran;
using namespace kelvaran::binding;

extern "C" {

// The text is lifted inside the guarded body, next to the call that uses it, so a failed lift and
// a failed open leave by the same route. What goes back is a new reference to the shared Core, as
// an integer handle that the other exports take as self.
std::uint64_t kelvaran_core_fn_constructor_core_open(CoreBuffer data_dir, CoreCallStatus* status) {
    OwnedBuffer data_dir_buffer(data_dir);
    return guarded(status,
                   [&] { return Core::open(lift_text_argument("data_dir", data_dir_buffer))->new_reference(); });
}

CoreBuffer kelvaran_core_fn_method_core_data_dir(std::uint64_t self, CoreCallStatus* status) {
    return guarded(status, [&] {
        HandleReference<Core> core(self);
        return buffer_from_text(core->data_dir());
    });
}

// Has to come before the first start_thread call, which throws while the Core has no sink. Each
// thread's RoutingSink keeps the sink pointer it was built with, so a later subscribe does not
// redirect threads that are already running.
void kelvaran_core_fn_method_core_subscribe(std::uint64_t self, std::uint64_t sink, CoreCallStatus* status) {
    guarded(status, [&] {
        HandleReference<Core> core(self);
        core->subscribe(take_core_event_sink(sink));
    });
}

CoreBuffer kelvaran_core_fn_method_core_open_workspace(std::uint64_t self, CoreBuffer path, CoreCallStatus* status) {
    OwnedBuffer path_buffer(path);
    return guarded(status, [&] {
        HandleReference<Core> core(self);
        return lower(core->open_workspace(lift_text_argument("path", path_buffer)));
    });
}

// There is no return value, so status is the one channel through which a failure can show.
void kelvaran_core_fn_method_core_close_workspace(std::uint64_t self, CoreBuffer workspace_id, CoreCallStatus* status) {
    OwnedBuffer id_buffer(workspace_id);
    guarded(status, [&] {
        HandleReference<Core> core(self);
        core->close_workspace(lift_text_argument("workspace_id", id_buffer));
    });
}

CoreBuffer kelvaran_core_fn_method_core_workspaces(std::uint64_t self, CoreCallStatus* status) {
    return guarded(status, [&] {
        HandleReference<Core> core(self);
        return lower(core->workspaces());
    });
}

CoreBuffer kelvaran_core_fn_method_core_engines(std::uint64_t self, CoreCallStatus* status) {
    return guarded(status, [&] {
        HandleReference<Core> core(self);
        return lower(core->engines());
    });
}

// The engine arrives as an encoded Engine value and not as plain text, hence lift_argument in
// place of lift_text_argument.
CoreBuffer kelvaran_core_fn_method_core_engine_auth(std::uint64_t self, CoreBuffer engine, CoreCallStatus* status) {
    OwnedBuffer engine_buffer(engine);
    return guarded(status, [&] {
        HandleReference<Core> core(self);
        return lower(core->engine_auth(lift_argument<Engine>("engine", engine_buffer)));
    });
}

}  // extern "C"
