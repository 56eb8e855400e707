/*
 * Turns a status and an optional JSON payload into the bytes of a complete HTTP/1.1 response. The
 * payload is serialized first, because the head states its length.
 */
#include "localserver/MCPHTTPReply.h"

const char* MCPHTTPReply::reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 422: return "Unprocessable Entity";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

QByteArray MCPHTTPReply::data() const {
    // `json` wins over `body`. With neither, an error status gets a default object, so 404 carries
    // "error": "http_404", while a 202 goes out with an empty body.
    std::optional<nlohmann::json> payload = json ? json : body;
    if (!payload && status >= 400)
        payload = nlohmann::json{{"error", "http_" + std::to_string(status)},
                                 {"message", "HTTP request rejected (" + std::to_string(status) + ")."}};
    QByteArray text;
    if (payload) {
        try {
            // Strict handling throws on a string that is not valid UTF-8; the reply then keeps its
            // status and goes out with Content-Length 0.
            text = QByteArray::fromStdString(payload->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
        } catch (const nlohmann::json::exception&) { text.clear(); }
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    // Counted on the serialized UTF-8 bytes, not on characters.
    head += "Content-Length: " + QByteArray::number(text.size()) + "\r\n";
    head += "Content-Type: application/json\r\nCache-Control: no-store\r\nConnection: close\r\n";
    if (status == 405) head += "Allow: POST\r\n";
    if (status == 401) head += "WWW-Authenticate: Bearer\r\n";
    return head + "\r\n" + text;
}
