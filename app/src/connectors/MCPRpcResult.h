#pragma once

#include "connectors/MCPResult.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// Checks one JSON-RPC message against the request id a transport waits for: the reply's result
// object, nothing when the message is not that reply (a notification, a server request, another id),
// or the failure the reply carries.
MCPResult<std::optional<nlohmann::json>> rpcResult(QByteArrayView message, const QString& id);
