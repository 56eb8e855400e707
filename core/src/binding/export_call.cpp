/*
 * Reports failures through the call status and reads the plain text and Boolean arguments. The
 * argument readers throw ArgumentFailure with the argument's name, which guarded catches and
 * passes on to set_internal_failure as one message.
 */
#include "binding/export_call.hpp"

namespace kelvaran::binding {

void set_failure(CoreCallStatus* status, std::int8_t code, CoreBuffer error) {
    // The error buffer belongs to this function until it is stored in the status, so without a
    // status it has to be freed here.
    if (status == nullptr) {
        release_buffer(error);
        return;
    }
    status->code = code;
    status->error = error;
}

void set_internal_failure(CoreCallStatus* status, std::string_view message) {
    CoreBuffer error{0, 0, nullptr};
    try {
        error = buffer_from_text(message);
    } catch (...) {
        // Out of memory: the code alone still tells the caller the call failed.
    }
    set_failure(status, KELVARAN_CORE_CALL_INTERNAL_FAILURE, error);
}

std::string lift_text_argument(const char* name, const OwnedBuffer& buffer) {
    try {
        check_buffer(buffer.get());
    } catch (const std::exception& failure) { throw ArgumentFailure{name, failure.what()}; }
    auto bytes = bytes_of(buffer.get());
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool lift_bool_argument(const char* name, std::int8_t byte) {
    // The byte comes from a foreign caller, so values such as 2 or -1 are refused instead of
    // counting as true.
    if (byte != 0 && byte != 1) throw ArgumentFailure{name, "unexpected byte for Boolean"};
    return byte == 1;
}

}  // namespace kelvaran::binding
