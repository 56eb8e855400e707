#pragma once

#include "connectors/MCPUpstream.h"

#include <QTest>
#include <functional>
#include <optional>

// Runs one asynchronous upstream operation and waits (with a generous deadline) for its continuation.
template <typename T>
MCPResult<T> awaitResult(const std::function<void(MCPDone<T>)>& operation) {
    auto outcome = std::make_shared<std::optional<MCPResult<T>>>();
    operation([outcome](MCPResult<T> result) { outcome->emplace(std::move(result)); });
    if (!QTest::qWaitFor([&] { return outcome->has_value(); }, 60000))
        return MCPClientError::message(QStringLiteral("test: no answer within 60 s"));
    return std::move(**outcome);
}

// The failure text of a result that should have failed; "ok" when it succeeded.
template <typename T>
QString failureText(const MCPResult<T>& result) {
    return result.ok() ? QStringLiteral("ok") : result.error().text;
}

// Runs the handshake, the listing and one echo call against the everything server; the first
// thing that differs from what that server promises, or empty when all held.
inline QString everythingPeerMismatch(MCPUpstream& upstream, const QString& message) {
    const auto initialized = awaitResult<std::monostate>([&](auto done) { upstream.initialize(done); });
    if (!initialized.ok()) return QStringLiteral("handshake: ") + initialized.error().text;
    const auto listed = awaitResult<QList<MCPToolDescriptor>>([&](auto done) { upstream.listTools(done); });
    if (!listed.ok()) return QStringLiteral("listing: ") + listed.error().text;
    QHash<QString, bool> readOnly;
    for (const auto& tool : listed.value()) readOnly.insert(tool.name, tool.readOnly);
    if (!readOnly.value(QStringLiteral("echo"), false) ||
        readOnly.value(QStringLiteral("toggle-simulated-logging"), true))
        return QStringLiteral("echo should be read-only, toggle-simulated-logging not");
    const auto echoed = awaitResult<nlohmann::json>(
        [&](auto done) { upstream.callTool(QStringLiteral("echo"), {{"message", message.toStdString()}}, done); });
    if (!echoed.ok()) return QStringLiteral("echo: ") + echoed.error().text;
    const QString text = QString::fromStdString(echoed.value()["content"][0].value("text", std::string()));
    return text.contains(message) ? QString() : QStringLiteral("echo answered: ") + text;
}
