#pragma once

#include "connectors/MCPResult.h"
#include "connectors/MCPToolDescriptor.h"

#include <QList>
#include <QObject>
#include <nlohmann/json.hpp>
#include <variant>

// The live connection to one upstream MCP server, as the connector store holds it. Every operation
// starts on the main thread and continues there.
class MCPUpstream : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The handshake; the caller runs it once, before listing tools.
    virtual void initialize(MCPDone<std::monostate> done) = 0;
    // The server's tools, in the order it listed them.
    virtual void listTools(MCPDone<QList<MCPToolDescriptor>> done) = 0;
    // The tool result object of the reply; several calls may wait at once.
    virtual void callTool(const QString& name, const nlohmann::json& args, MCPDone<nlohmann::json> done) = 0;
    // Ends the connection; every waiting operation fails.
    virtual void stop() = 0;
    // Stops, then deletes the client once what it started has ended.
    virtual void retire() {
        stop();
        deleteLater();
    }
};
