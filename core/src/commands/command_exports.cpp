// Export of the Core's one-shot command.
#include "binding/export_call.hpp"
#include "binding/shared_object.hpp"
#include "core/core.hpp"
#include "kelvaran_core.h"

using namespace kelvaran;
using namespace kelvaran::binding;

extern "C" {

CoreBuffer kelvaran_core_fn_method_core_run_command(std::uint64_t self, CoreBuffer cwd, CoreBuffer command,
                                                    std::uint32_t timeout_secs, CoreCallStatus* status) {
    // Both buffers get their owners before the guarded part, where a bad handle or unreadable text
    // can throw.
    OwnedBuffer cwd_buffer(cwd);
    OwnedBuffer command_buffer(command);
    return guarded(status, [&] {
        // Once constructed, this gives up the reference carried by `self` when the lambda ends,
        // even if the command throws.
        HandleReference<Core> core(self);
        auto folder = lift_text_argument("cwd", cwd_buffer);
        auto line = lift_text_argument("command", command_buffer);
        return lower(core->run_command(folder, line, timeout_secs));
    });
}

}  // extern "C"
