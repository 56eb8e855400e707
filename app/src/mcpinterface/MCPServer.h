#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include "boundary/BoundaryRecords.h"

// An endpoint that could not be made; what() is the description shown to the user.
class MCPServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The application's own MCP server as the core client and the lane store use it: every
// chat gets an endpoint of its own (a per-chat token), revoked when the chat goes.
class MCPServer : public QObject {
    Q_OBJECT
public:
    using MessageSearch = std::function<QList<MessageSearchResult>(
        const QString& query, const QList<SearchSession>& sessions, const std::optional<QString>& agentId)>;

    // How a connector tool call failed, as the engine is answered: `invalid` as a JSON-RPC error of
    // code -32602 with the text, `tool` as a failed tool result carrying the (redacted) text.
    struct Failure {
        enum class Kind { invalid, tool };
        Kind kind = Kind::tool;
        QString text;

        static Failure invalid(QString text) { return {Kind::invalid, std::move(text)}; }
        static Failure tool(QString text) { return {Kind::tool, std::move(text)}; }
        bool operator==(const Failure&) const = default;
    };

    static constexpr const char* notReady = "Ormiva MCP listener is not ready.";
    static constexpr const char* noCredential = "Could not generate the Ormiva MCP credential.";

    using QObject::QObject;

    // Answers the session-search tool; throws the core's error.
    MessageSearch searchMessages;

    // Makes a new token for the lane's chat and returns the endpoint address that carries
    // it; throws MCPServerError (notReady while the listener has no port, noCredential when
    // no token can be made).
    virtual QString endpoint(const QString& laneId) = 0;
    // Removes the access tokens of these endpoint addresses, so their requests are
    // refused; addresses it does not know are ignored.
    virtual void revoke(const QStringList& endpoints) = 0;
};
