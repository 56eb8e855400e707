// The one error of every fallible core operation. Operations throw it; the
// export layer turns it into call status 1.
#pragma once

#include <string>

#include "types/fields.hpp"

namespace kelvaran {

struct CoreError {
    enum class Kind { Io, NotFound, EngineUnavailable, Git, Invalid, NotImplemented };
    static constexpr int kind_count = 6;

    Kind kind = Kind::Io;
    std::string text;

    static CoreError io(std::string msg) { return {Kind::Io, std::move(msg)}; }
    static CoreError not_found(std::string what) { return {Kind::NotFound, std::move(what)}; }
    static CoreError engine_unavailable(std::string engine) { return {Kind::EngineUnavailable, std::move(engine)}; }
    static CoreError git(std::string msg) { return {Kind::Git, std::move(msg)}; }
    static CoreError invalid(std::string msg) { return {Kind::Invalid, std::move(msg)}; }
    static CoreError not_implemented(std::string feature) { return {Kind::NotImplemented, std::move(feature)}; }

    // The fixed prefix of the kind followed by the text, nothing after it.
    std::string to_string() const;

    bool operator==(const CoreError&) const = default;
};

template <>
struct TypeName<CoreError> {
    static constexpr const char* value = "CoreError";
};

}  // namespace kelvaran
