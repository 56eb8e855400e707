// Failures that travel as call status 2, never as a CoreError.
#pragma once

#include <stdexcept>
#include <string>

namespace kelvaran::binding {

// A serialised value could not be read; the message is the read failure's text.
struct ReadFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A broken contract or an unexpected failure inside the core.
struct InternalFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace kelvaran::binding
