#pragma once

#include "connectors/MCPUpstream.h"

#include <string>

// An upstream connection built on one transport primitive, send. The handshake, the paged tool
// listing and tool calls are written once here; each transport supplies send and stop.
class MCPRPCUpstream : public MCPUpstream {
    Q_OBJECT
public:
    using MCPUpstream::MCPUpstream;

    static constexpr const char* protocolVersion = "2025-06-18";
    static constexpr qsizetype sizeLimit = 4 * 1024 * 1024;

    // Sends one JSON-RPC message. A request continues with the "result" object of its reply; a
    // notification with an empty object once the transport delivered it.
    virtual void send(const std::string& method, const nlohmann::json& params, bool notification,
                      MCPDone<nlohmann::json> done) = 0;

    void initialize(MCPDone<std::monostate> done) override;
    void listTools(MCPDone<QList<MCPToolDescriptor>> done) override;
    void callTool(const QString& name, const nlohmann::json& args, MCPDone<nlohmann::json> done) override;

    // A fresh request id: the upper-case text of a random UUID.
    static QString newRequestId();
    // The JSON-RPC message of a request (with id) or of a notification (id empty).
    static nlohmann::json message(const std::string& method, const nlohmann::json& params, const QString& id);
};
