#pragma once

#include "connectors/MCPResult.h"

#include <QTest>
#include <functional>
#include <optional>

// Runs one asynchronous upstream operation and waits (with a generous deadline) for its continuation.
template <typename T>
MCPResult<T> awaitResult(const std::function<void(MCPDone<T>)>& operation)
{
    auto outcome = std::make_shared<std::optional<MCPResult<T>>>();
    operation([outcome](MCPResult<T> result) { outcome->emplace(std::move(result)); });
    if (!QTest::qWaitFor([&] { return outcome->has_value(); }, 60000))
        return MCPClientError::message(QStringLiteral("test: no answer within 60 s"));
    return std::move(**outcome);
}

// The failure text of a result that should have failed; "ok" when it succeeded.
template <typename T>
QString failureText(const MCPResult<T>& result)
{
    return result.ok() ? QStringLiteral("ok") : result.error().text;
}
