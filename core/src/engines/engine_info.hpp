// Engines found on the PATH and their sign-in state.
#pragma once

#include <optional>
#include <string>

#include "types/engine.hpp"
#include "types/enums.hpp"
#include "types/tagged.hpp"

namespace kelvaran {

struct EngineInfo {
    Engine engine;
    std::string binary_path;
    // An absent version is a different state from an empty string, and operator== tells them
    // apart.
    std::optional<std::string> version;
    LaneProtocol thread_protocol = LaneProtocol::None;
    // Code that walks a record's field list sees only what is named here, so a new member must be
    // added to it; operator== would compare the member either way.
    KELVARAN_FIELDS(engine, binary_path, version, thread_protocol)
    bool operator==(const EngineInfo&) const = default;
};

namespace auth_statuses {

struct SignedIn {
    std::optional<std::string> detail;
    KELVARAN_FIELDS(detail)
    bool operator==(const SignedIn&) const = default;
};
struct SignedOut {
    KELVARAN_FIELDS()
    bool operator==(const SignedOut&) const = default;
};
struct Unknown {
    std::string reason;
    KELVARAN_FIELDS(reason)
    bool operator==(const Unknown&) const = default;
};

}  // namespace auth_statuses

// Holds one of the three states at a time. Only Unknown has a plain reason string; the detail of
// SignedIn may be absent.
struct AuthStatus : Tagged<auth_statuses::SignedIn, auth_statuses::SignedOut, auth_statuses::Unknown> {
    using Tagged::Tagged;
    using SignedIn = auth_statuses::SignedIn;
    using SignedOut = auth_statuses::SignedOut;
    using Unknown = auth_statuses::Unknown;
};

template <>
struct TypeName<AuthStatus> {
    static constexpr const char* value = "AuthStatus";
};

}  // namespace kelvaran
