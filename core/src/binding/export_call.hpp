// What every exported operation does around its work: read the arguments,
// catch failures, and report them in the call status.
#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "binding/buffer.hpp"
#include "binding/codec.hpp"
#include "binding/failures.hpp"
#include "error/core_error.hpp"
#include "kelvaran_core.h"

namespace kelvaran::binding {

// An argument that could not be read, named as in the interface definition.
struct ArgumentFailure {
    const char* name;
    std::string message;
};

void set_failure(CoreCallStatus* status, std::int8_t code, CoreBuffer error);
void set_internal_failure(CoreCallStatus* status, std::string_view message);

// Runs `work`; a CoreError becomes code 1, anything else code 2; failures return zero.
template <class Work>
auto guarded(CoreCallStatus* status, Work&& work) noexcept -> decltype(work()) {
    using Result = decltype(work());
    try {
        return work();
    } catch (const CoreError& error) {
        set_failure(status, KELVARAN_CORE_CALL_ERROR, lower(error));
    } catch (const ArgumentFailure& failure) {
        set_internal_failure(status, std::string("Failed to convert arg '") + failure.name + "':\n" + failure.message);
    } catch (const std::exception& failure) {
        std::string message = failure.what();
        set_internal_failure(status, message.empty() ? "Unknown panic!" : message);
    } catch (...) { set_internal_failure(status, "Unknown panic!"); }
    if constexpr (std::is_same_v<Result, CoreBuffer>) {
        return CoreBuffer{0, 0, nullptr};
    } else if constexpr (!std::is_void_v<Result>) {
        return Result{};
    }
}

// A compound argument, which must fill its buffer exactly.
template <class T>
T lift_argument(const char* name, const OwnedBuffer& buffer) {
    try {
        check_buffer(buffer.get());
        return lift<T>(bytes_of(buffer.get()));
    } catch (const std::exception& failure) { throw ArgumentFailure{name, failure.what()}; }
}

// A text argument: its bare bytes, taken as they are.
std::string lift_text_argument(const char* name, const OwnedBuffer& buffer);
bool lift_bool_argument(const char* name, std::int8_t byte);

}  // namespace kelvaran::binding
