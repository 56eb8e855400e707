#pragma once

#include "connectors/MCPClientError.h"

#include <functional>
#include <utility>
#include <variant>

// The outcome of one asynchronous upstream operation: a value or the failure that ended it.
template <typename T>
class MCPResult {
public:
    MCPResult(T value) : outcome_(std::move(value)) {}
    MCPResult(MCPClientError error) : outcome_(std::move(error)) {}

    bool ok() const { return outcome_.index() == 0; }
    const T& value() const { return std::get<0>(outcome_); }
    T& value() { return std::get<0>(outcome_); }
    const MCPClientError& error() const { return std::get<1>(outcome_); }

private:
    std::variant<T, MCPClientError> outcome_;
};

// The continuation of an asynchronous upstream operation. It is always called on the main thread,
// exactly once; a failure known at once (a stopped transport) may call it before the operation returns.
template <typename T>
using MCPDone = std::function<void(MCPResult<T>)>;
