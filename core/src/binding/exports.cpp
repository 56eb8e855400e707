// The binding frame: buffers, compatibility values, handles, callback tables
// and the callback-method exports. Operations of the core objects are exported
// beside their modules.
#include <cstdint>
#include <cstring>
#include <vector>

#include "binding/buffer.hpp"
#include "binding/export_call.hpp"
#include "binding/foreign_sinks.hpp"
#include "binding/shared_object.hpp"
#include "events/core_event.hpp"
#include "kelvaran_core.h"
#include "kelvaran_core_checksums.hpp"

using namespace kelvaran;
using namespace kelvaran::binding;

namespace {

// Test copies of the library answer one altered compatibility value, so the
// application's binding check can be seen refusing them.
#ifdef KELVARAN_TEST_CONTRACT_VERSION
constexpr std::uint32_t kContractVersion = KELVARAN_TEST_CONTRACT_VERSION;
#else
constexpr std::uint32_t kContractVersion = 30;
#endif
constexpr const char* kCoreVersion = "0.1.0";

constexpr std::uint16_t checksum(std::string_view symbol) {
    for (const auto& operation : interface::operations)
        if (operation.symbol == symbol) return operation.checksum;
    // Reached in a constant expression, this throw stops the build. An operation that lacks an
    // entry in the table therefore fails at compile time.
    throw "no such operation";
}

constexpr std::uint16_t answered_checksum(std::string_view symbol) {
#ifdef KELVARAN_TEST_ALTERED_CHECKSUM
    // The XOR flips eight fixed bits, so the answer always differs from the real checksum: 0x0000
    // becomes 0x5a5a.
    if (symbol == KELVARAN_TEST_ALTERED_CHECKSUM) return checksum(symbol) ^ 0x5a5a;
#endif
    return checksum(symbol);
}

}  // namespace

extern "C" {

// The new buffer is zero-filled with its length equal to its size; a size of 0 gives null data.
// The caller owns it and returns it through kelvaran_core_buffer_free or by passing it to an
// operation that takes ownership.
CoreBuffer kelvaran_core_buffer_alloc(std::uint64_t size, CoreCallStatus* status) {
    return guarded(status, [&] { return allocate_buffer(size); });
}

CoreBuffer kelvaran_core_buffer_from_bytes(ByteView bytes, CoreCallStatus* status) {
    return guarded(status, [&] {
        // Has to precede the cast below, which would turn a negative length into a huge size.
        if (bytes.length < 0) throw InternalFailure("malformed byte view: negative length");
        if (bytes.data == nullptr && bytes.length != 0) throw InternalFailure("malformed byte view: no data");
        return buffer_from_bytes({bytes.data, static_cast<std::size_t>(bytes.length)});
    });
}

// The buffer arrives by value, so the caller's own copy keeps the old pointer and must not be used
// after this call.
void kelvaran_core_buffer_free(CoreBuffer buffer, CoreCallStatus* status) {
    guarded(status, [&] {
        check_buffer(buffer);
        release_buffer(buffer);
    });
}

// Consumes the buffer passed in and returns a new one with the same contents and more room. The
// caller must go on with the returned buffer, as the old memory is gone.
CoreBuffer kelvaran_core_buffer_reserve(CoreBuffer buffer, std::uint64_t additional, CoreCallStatus* status) {
    return guarded(status, [&] {
        // Takes ownership before the first check, so the old memory is released when a check or
        // the allocation throws, and otherwise after the copy.
        OwnedBuffer owned(buffer);
        check_buffer(buffer);
        // Testing the addition alone first means that, with a length below 2^63 as allocate_buffer
        // yields, the sum cannot wrap around 64 bits.
        if (additional >= kMaxBufferSize || buffer.length + additional >= kMaxBufferSize)
            throw InternalFailure("buffer size cannot be represented");
        CoreBuffer grown = allocate_buffer(buffer.length + additional);
        // allocate_buffer sets the length to the full size, so it is put back to the bytes in use.
        // Length 10 with 5 additional gives capacity 15 and length 10.
        grown.length = buffer.length;
        if (buffer.length != 0) std::memcpy(grown.data, buffer.data, buffer.length);
        return grown;
    });
}

// Has no status parameter, since returning a constant cannot fail.
std::uint32_t kelvaran_core_contract_version(void) { return kContractVersion; }

// Expands to one checksum function per entry of the included list. The constexpr local forces the
// table search to happen during compilation, so a call only returns a number.
#define KELVARAN_OPERATION(symbol, declaration) \
    std::uint16_t kelvaran_core_checksum_##symbol(void) { \
        static constexpr std::uint16_t value = answered_checksum(#symbol); \
        return value; \
    }
#include "kelvaran_core_operations.def"
#undef KELVARAN_OPERATION

// Defines the clone and free exports of one object type. Clone returns the handle it was given, so
// both holders use the same number and each must free it once. A failed clone returns 0, the zero
// result of guarded.
#define KELVARAN_OBJECT_LIFECYCLE(object) \
    std::uint64_t kelvaran_core_fn_clone_##object(std::uint64_t handle, CoreCallStatus* status) { \
        return guarded(status, [&] { \
            SharedObject::clone(handle); \
            return handle; \
        }); \
    } \
    void kelvaran_core_fn_free_##object(std::uint64_t handle, CoreCallStatus* status) { \
        guarded(status, [&] { SharedObject::release(handle); }); \
    }
KELVARAN_OBJECT_LIFECYCLE(core)
KELVARAN_OBJECT_LIFECYCLE(agentthread)
KELVARAN_OBJECT_LIFECYCLE(ptysession)
KELVARAN_OBJECT_LIFECYCLE(worktree)
#undef KELVARAN_OBJECT_LIFECYCLE

// Sink handles: even ones are core-side cells, odd ones belong to the application's table.
#define KELVARAN_SINK_LIFECYCLE(object, table_of) \
    std::uint64_t kelvaran_core_fn_clone_##object(std::uint64_t handle, CoreCallStatus* status) { \
        return guarded(status, [&]() -> std::uint64_t { \
            if ((handle & 1) == 0) { \
                SharedObject::clone(handle); \
                return handle; \
            } \
            const auto* table = table_of(); \
            if (table == nullptr) throw InternalFailure("callback table is not registered"); \
            return table->clone(handle); \
        }); \
    } \
    void kelvaran_core_fn_free_##object(std::uint64_t handle, CoreCallStatus* status) { \
        guarded(status, [&] { \
            if ((handle & 1) == 0) { \
                SharedObject::release(handle); \
            } else if (const auto* table = table_of()) { \
                table->free(handle); \
            } \
        }); \
    }
KELVARAN_SINK_LIFECYCLE(coreeventsink, core_event_sink_callbacks)
KELVARAN_SINK_LIFECYCLE(ptyoutputsink, pty_output_sink_callbacks)
#undef KELVARAN_SINK_LIFECYCLE

void kelvaran_core_fn_init_callback_vtable_coreeventsink(const CoreEventSinkCallbacks* callbacks) {
    register_core_event_sink_callbacks(callbacks);
}

void kelvaran_core_fn_init_callback_vtable_ptyoutputsink(const PtyOutputSinkCallbacks* callbacks) {
    register_pty_output_sink_callbacks(callbacks);
}

// Each call allocates a fresh buffer, which the caller has to free.
CoreBuffer kelvaran_core_fn_func_core_version(CoreCallStatus* status) {
    return guarded(status, [] { return buffer_from_text(kCoreVersion); });
}

void kelvaran_core_fn_method_coreeventsink_on_event(std::uint64_t handle, CoreBuffer event, CoreCallStatus* status) {
    // Created outside the guarded work, so the event's memory is released even when the handle
    // cannot be resolved and the event is never decoded.
    OwnedBuffer event_buffer(event);
    guarded(status, [&] {
        // Resolved before the event is decoded, so a bad handle is reported in preference to a bad
        // event.
        auto sink = take_core_event_sink(handle);
        sink->on_event(lift_argument<CoreEvent>("event", event_buffer));
    });
}

void kelvaran_core_fn_method_ptyoutputsink_on_output(std::uint64_t handle, CoreBuffer data, CoreCallStatus* status) {
    OwnedBuffer data_buffer(data);
    guarded(status, [&] {
        auto sink = take_pty_output_sink(handle);
        // The data is an encoded list, not bare bytes: three bytes of output arrive as a
        // seven-byte buffer, starting with the count 00 00 00 03.
        auto bytes = lift_argument<std::vector<std::uint8_t>>("data", data_buffer);
        sink->on_output(bytes);
    });
}

void kelvaran_core_fn_method_ptyoutputsink_on_exit(std::uint64_t handle, std::int32_t exit_code,
                                                   CoreCallStatus* status) {
    // The exit code is passed as a plain integer, so there is no buffer to own or decode here.
    guarded(status, [&] { take_pty_output_sink(handle)->on_exit(exit_code); });
}

}  // extern "C"
