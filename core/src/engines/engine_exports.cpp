// Exports of the engine discovery free functions.
#include "binding/export_call.hpp"
#include "engines/discovery.hpp"
#include "kelvaran_core.h"

using namespace kelvaran;
using namespace kelvaran::binding;

extern "C" {

CoreBuffer kelvaran_core_fn_func_detect_engines(CoreCallStatus* status) {
    return guarded(status, [] { return lower(detect_engines()); });
}

CoreBuffer kelvaran_core_fn_func_probe_engine_version(CoreBuffer engine, CoreCallStatus* status) {
    // Built outside the guarded lambda, so the wrapper exists before the argument is lifted and
    // outlives the lambda, which captures it by reference. Lifting and probing both run inside the
    // guard.
    OwnedBuffer engine_buffer(engine);
    return guarded(status, [&] {
        auto chosen = lift_argument<Engine>("engine", engine_buffer);
        return lower(probe_engine_version(chosen));
    });
}

}  // extern "C"
