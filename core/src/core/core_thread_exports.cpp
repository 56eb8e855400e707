// Exports of the Core's agent-thread methods.
#include "binding/export_call.hpp"
#include "binding/shared_object.hpp"
#include "core/core.hpp"
#include "kelvaran_core.h"
#include "thread/agent_thread.hpp"

using namespace kelvaran;
using namespace kelvaran::binding;

extern "C" {

std::uint64_t kelvaran_core_fn_method_core_start_thread(std::uint64_t self, CoreBuffer config, CoreCallStatus* status) {
    OwnedBuffer config_buffer(config);
    return guarded(status, [&] {
        HandleReference<Core> core(self);
        // The registry keeps its own shared pointer to the thread; the handle returned here is a
        // further reference, so the object outlives its removal by close_thread while the handle
        // is held.
        return core->start_thread(lift_argument<ThreadConfig>("config", config_buffer))->new_reference();
    });
}

CoreBuffer kelvaran_core_fn_method_core_threads(std::uint64_t self, CoreCallStatus* status) {
    return guarded(status, [&] {
        HandleReference<Core> core(self);
        std::vector<std::uint64_t> handles;
        // Every listed thread gives out one new reference per call, so two calls hand out two sets
        // of references to the same threads.
        for (const auto& thread : core->threads()) handles.push_back(thread->new_reference());
        return lower(handles);
    });
}

void kelvaran_core_fn_method_core_close_thread(std::uint64_t self, CoreBuffer thread_id, CoreCallStatus* status) {
    OwnedBuffer id_buffer(thread_id);
    guarded(status, [&] {
        HandleReference<Core> core(self);
        core->close_thread(lift_text_argument("thread_id", id_buffer));
    });
}

void kelvaran_core_fn_method_core_set_thread_model(std::uint64_t self, CoreBuffer thread_id, CoreBuffer model,
                                                   CoreCallStatus* status) {
    OwnedBuffer id_buffer(thread_id);
    OwnedBuffer model_buffer(model);
    guarded(status, [&] {
        HandleReference<Core> core(self);
        // Lifted in a statement of its own because C++ leaves the order of argument evaluation
        // open. With both arguments bad, the error is then about thread_id each time.
        auto id = lift_text_argument("thread_id", id_buffer);
        core->set_thread_model(id, lift_text_argument("model", model_buffer));
    });
}

void kelvaran_core_fn_method_core_decide(std::uint64_t self, CoreBuffer approval_id, CoreBuffer decision,
                                         CoreCallStatus* status) {
    OwnedBuffer id_buffer(approval_id);
    OwnedBuffer decision_buffer(decision);
    guarded(status, [&] {
        HandleReference<Core> core(self);
        // This is the id RoutingSink made up for the application, not the engine's own request id;
        // Core::decide translates it back. It is lifted before the decision to fix which error
        // comes first.
        auto id = lift_text_argument("approval_id", id_buffer);
        core->decide(id, lift_argument<ApprovalDecision>("decision", decision_buffer));
    });
}

}  // extern "C"
