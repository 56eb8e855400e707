#pragma once

#include <QString>

// The failure of every upstream MCP client operation. Its text is shown to the user unchanged, so the
// wording of the fixed texts is part of the interface. Besides the client's own texts it carries
// the failures that pass through the client unchanged: the JSON reader's error, a cancellation and
// the OAuth sign-in error.
struct MCPClientError {
    enum class Kind { Message, JsonReader, Cancelled, NeedsSignIn };

    Kind kind = Kind::Message;
    QString text;

    static MCPClientError message(const QString& text) { return {Kind::Message, text}; }
    static MCPClientError jsonReader(const QString& text) { return {Kind::JsonReader, text}; }
    static MCPClientError cancelled() { return {Kind::Cancelled, QStringLiteral("Cancelled")}; }
    static MCPClientError needsSignIn() { return {Kind::NeedsSignIn, QStringLiteral("Sign in again")}; }

    bool operator==(const MCPClientError&) const = default;
};
