// The text form of the CoreError a piece of work throws, or "no error".
#pragma once

#include <functional>
#include <string>

#include "error/core_error.hpp"

namespace kelvaran::testing {

inline std::string error_text(const std::function<void()>& work) {
    try {
        work();
    } catch (const CoreError& error) { return error.to_string(); }
    return "no error";
}

}  // namespace kelvaran::testing
