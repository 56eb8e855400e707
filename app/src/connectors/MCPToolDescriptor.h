#pragma once

#include "connectors/MCPResult.h"

#include <QString>
#include <nlohmann/json.hpp>

// One tool of an upstream MCP server, as its "tools/list" described it.
struct MCPToolDescriptor {
    QString name;
    QString description;
    nlohmann::json inputSchema;
    bool readOnly = false;

    // Reads one element of a "tools" array; fails with "Invalid upstream tool descriptor".
    static MCPResult<MCPToolDescriptor> from(const nlohmann::json& tool);

    bool operator==(const MCPToolDescriptor&) const = default;
};
