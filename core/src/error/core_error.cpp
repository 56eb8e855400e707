/*
 * Builds the readable text of a CoreError from its kind and text: NotFound with "x" gives "not
 * found: x".
 */
#include "error/core_error.hpp"

namespace kelvaran {

std::string CoreError::to_string() const {
    switch (kind) {
        case Kind::Io: return "io: " + text;
        case Kind::NotFound: return "not found: " + text;
        case Kind::EngineUnavailable: return "engine not available: " + text;
        case Kind::Git: return "git: " + text;
        case Kind::Invalid: return "invalid: " + text;
        case Kind::NotImplemented: return "not implemented: " + text;
    }
    // Reached only when kind holds no listed enumerator.
    return text;
}

}  // namespace kelvaran
