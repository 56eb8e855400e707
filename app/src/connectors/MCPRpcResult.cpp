#include "connectors/MCPRpcResult.h"

#include <cmath>

#include "foundation/OutsideJson.h"

namespace {

// The code of an error object: its integral "code", else the JSON-RPC internal error.
long long errorCode(const nlohmann::json& error) {
    const auto code = error.find("code");
    if (code == error.end()) return -32603;
    if (code->is_number_integer()) return code->get<long long>();
    if (code->is_number_float()) {
        const double value = code->get<double>();
        if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.0e18)
            return static_cast<long long>(value);
    }
    return -32603;
}

}  // namespace

MCPResult<std::optional<nlohmann::json>> rpcResult(QByteArrayView message, const QString& id) {
    nlohmann::json reply;
    try {
        // The depth is checked once the reply is known to be this request's: parsing and reading
        // members by reference do not recurse, and a reply too deep fails its own request alone.
        reply = nlohmann::json::parse(message);
    } catch (const nlohmann::json::exception& error) {
        return MCPClientError::jsonReader(QString::fromUtf8(error.what()));
    }
    const auto invalid = MCPClientError::message(QStringLiteral("Invalid upstream JSON-RPC response"));
    if (!reply.is_object()) return invalid;
    const auto version = reply.find("jsonrpc");
    if (version == reply.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0")
        return invalid;
    const auto replyId = reply.find("id");
    if (replyId == reply.end() || !replyId->is_string() || replyId->get_ref<const std::string&>() != id.toStdString())
        return std::optional<nlohmann::json>();
    if (!OutsideJson::withinDepth(reply)) return MCPClientError::nestedTooDeeply();
    if (const auto error = reply.find("error"); error != reply.end() && error->is_object())
        return MCPClientError::rpcError(QStringLiteral("Upstream JSON-RPC error (%1)").arg(errorCode(*error)));
    if (const auto result = reply.find("result"); result != reply.end() && result->is_object())
        return std::optional<nlohmann::json>(*result);
    return MCPClientError::message(QStringLiteral("Missing upstream result"));
}
