#pragma once

#include <QByteArray>
#include <nlohmann/json.hpp>
#include <optional>

// One answer of the loopback listener: a status and an optional JSON payload. Both the MCP
// gate and the local API answer with it.
struct MCPHTTPReply {
    int status = 200;
    // An object; sent when `json` is absent.
    std::optional<nlohmann::json> body;
    // Any JSON value; sent instead of `body` when present.
    std::optional<nlohmann::json> json;

    static MCPHTTPReply of(int status) { return {status, std::nullopt, std::nullopt}; }
    static const char* reason(int status);
    // The whole response, head and body; the connection closes after it.
    QByteArray data() const;
};
