// Exports of the AgentThread methods.
#include "binding/export_call.hpp"
#include "binding/shared_object.hpp"
#include "kelvaran_core.h"
#include "thread/agent_thread.hpp"

using namespace kelvaran;
using namespace kelvaran::binding;

namespace {

// Shared body of the two prompt exports, which differ only in the member function given as Send.
// That function is a template argument, so each export gets an instance with its target fixed at
// compile time.
template <void (AgentThread::*Send)(const std::string&, const std::vector<std::string>&)>
void send_prompt(std::uint64_t self, CoreBuffer text, CoreBuffer attachments, CoreCallStatus* status) {
    // Both buffers get their owners before guarded starts, so the owners outlive the lambda and
    // also cover a call that ends early on a bad handle or argument.
    OwnedBuffer text_buffer(text);
    OwnedBuffer attachments_buffer(attachments);
    guarded(status, [&] {
        HandleReference<AgentThread> thread(self);
        // Lifted in a statement of its own, so the text is decoded before the attachments; as two
        // arguments of one call their order would be unspecified.
        auto prompt_text = lift_text_argument("text", text_buffer);
        ((*thread).*Send)(prompt_text, lift_argument<std::vector<std::string>>("attachments", attachments_buffer));
    });
}

}  // namespace

extern "C" {

void kelvaran_core_fn_method_agentthread_close(std::uint64_t self, CoreCallStatus* status) {
    guarded(status, [&] { HandleReference<AgentThread>(self)->close(); });
}

CoreBuffer kelvaran_core_fn_method_agentthread_config(std::uint64_t self, CoreCallStatus* status) {
    // config() returns a reference into the thread. The temporary HandleReference lives until the
    // end of the full expression, so it still exists while lower reads the fields.
    return guarded(status, [&] { return lower(HandleReference<AgentThread>(self)->config()); });
}

CoreBuffer kelvaran_core_fn_method_agentthread_id(std::uint64_t self, CoreCallStatus* status) {
    return guarded(status, [&] { return buffer_from_text(HandleReference<AgentThread>(self)->id()); });
}

void kelvaran_core_fn_method_agentthread_interrupt(std::uint64_t self, CoreCallStatus* status) {
    guarded(status, [&] { HandleReference<AgentThread>(self)->interrupt(); });
}

void kelvaran_core_fn_method_agentthread_prompt(std::uint64_t self, CoreBuffer text, CoreBuffer attachments,
                                                CoreCallStatus* status) {
    send_prompt<&AgentThread::prompt>(self, text, attachments, status);
}

CoreBuffer kelvaran_core_fn_method_agentthread_resume_id(std::uint64_t self, CoreCallStatus* status) {
    // Asks the adapter at the time of the call; the resume_id inside the config is the one the
    // thread started with and may differ.
    return guarded(status, [&] { return lower(HandleReference<AgentThread>(self)->resume_id()); });
}

void kelvaran_core_fn_method_agentthread_retry_prompt(std::uint64_t self, CoreBuffer text, CoreBuffer attachments,
                                                      CoreCallStatus* status) {
    send_prompt<&AgentThread::retry_prompt>(self, text, attachments, status);
}

void kelvaran_core_fn_method_agentthread_set_approval_mode(std::uint64_t self, CoreBuffer mode,
                                                           CoreCallStatus* status) {
    OwnedBuffer mode_buffer(mode);
    guarded(status, [&] {
        HandleReference<AgentThread> thread(self);
        thread->set_approval_mode(lift_argument<ApprovalMode>("mode", mode_buffer));
    });
}

}  // extern "C"
