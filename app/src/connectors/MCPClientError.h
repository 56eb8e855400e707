#pragma once

#include <QString>

// The failure of every upstream MCP client operation. Its text is shown to the user unchanged, so the
// wording of the fixed texts is part of the interface. Besides the client's own texts it carries
// the failures that pass through the client unchanged: the JSON reader's error, a cancellation, the
// OAuth sign-in errors, and failures from elsewhere (the keyring, the system) whose texts are not
// the client's to show. A JSON-RPC error object in a reply, or a reply nested past the bound of
// JSON from outside, is a failure of that request alone.
struct MCPClientError {
    enum class Kind { Message, JsonReader, Cancelled, NeedsSignIn, NeedsClientID, RpcError, Other };

    Kind kind = Kind::Message;
    QString text;

    static MCPClientError message(const QString& text) { return {Kind::Message, text}; }
    static MCPClientError message(const char* text) { return message(QString::fromUtf8(text)); }
    static MCPClientError jsonReader(const QString& text) { return {Kind::JsonReader, text}; }
    static MCPClientError cancelled() { return {Kind::Cancelled, QStringLiteral("Cancelled")}; }
    static MCPClientError needsSignIn() { return {Kind::NeedsSignIn, QStringLiteral("Sign in again")}; }
    static MCPClientError needsClientID() {
        return {Kind::NeedsClientID, QStringLiteral("This server needs a client ID")};
    }
    static MCPClientError rpcError(const QString& text) { return {Kind::RpcError, text}; }
    static MCPClientError nestedTooDeeply() {
        return rpcError(QStringLiteral("Upstream response is nested too deeply"));
    }
    static MCPClientError other(const QString& text) { return {Kind::Other, text}; }

    bool operator==(const MCPClientError&) const = default;
};
