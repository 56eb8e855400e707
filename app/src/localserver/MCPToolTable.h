#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include "delegation/Delegation.h"

// The eight built-in tools as "tools/list" lists them, and the check of a call's arguments
// against their input schemas. No state beyond the table, built once.
namespace MCPToolTable {

// The tool descriptors in the listed order.
const nlohmann::json& tools();
// The shared schemas of a required text and of a list of them.
const nlohmann::json& string();
const nlohmann::json& strings();
nlohmann::json schema(nlohmann::json properties, const std::vector<std::string>& required);
bool isBuiltin(const QString& name);

// A call's arguments that do not pass; `message` is the JSON-RPC error text.
struct Invalid {
    QString message;
};
// Checks a built-in tool's arguments; throws Invalid.
void validate(const QString& name, const nlohmann::json& arguments);
// The delegate tool's checked arguments as a request, with the request's defaults.
Delegation::Request request(const nlohmann::json& arguments);

nlohmann::json rpcError(const nlohmann::json& id, int code, const QString& message);

}  // namespace MCPToolTable
