#pragma once

#include <QString>
#include <optional>

#include "bridge/CoreCall.h"
#include "bridge/CoreError.h"

// What a core call came to: its value, or the text of the error it threw (a CoreError
// as NotFound(what: "abc")).
template <class T>
struct CoreResult {
    std::optional<T> value;
    QString error;
};

template <class Call>
auto attempt(Call&& call) -> CoreResult<decltype(call())> {
    try {
        return {call(), {}};
    } catch (const CoreError& error) {
        return {std::nullopt, error.description()};
    } catch (const BridgeInternalError& error) { return {std::nullopt, error.errorDescription()}; }
}
