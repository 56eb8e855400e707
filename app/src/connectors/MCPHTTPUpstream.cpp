/*
 * Turns each JSON-RPC message into a POST request and hands it, together with its callback, to an
 * MCPHTTPExchange. The exchanges write sessionId_ from the server's answers, and send() puts it on
 * the requests that follow. Once stop() has run, stopped_ stays set and new sends fail at once.
 */
#include "connectors/MCPHTTPUpstream.h"

#include "connectors/MCPHTTPExchange.h"

#include <QNetworkAccessManager>

MCPHTTPUpstream::MCPHTTPUpstream(QUrl url, Headers headers, int timeoutMs, QObject* parent)
    : MCPRPCUpstream(parent), url_(std::move(url)), headers_(std::move(headers)), timeoutMs_(timeoutMs),
      network_(new QNetworkAccessManager(this)) {
    // A redirect response is the answer itself; it is never followed.
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

// The exchanges are child objects; destroying them alone would not call their callbacks, so they
// are abandoned first.
MCPHTTPUpstream::~MCPHTTPUpstream() { stop(); }

void MCPHTTPUpstream::send(const std::string& method, const nlohmann::json& params, bool notification,
                           MCPDone<nlohmann::json> done) {
    if (stopped_) return done(MCPClientError::message(QStringLiteral("Connector disconnected")));
    const QString id = notification ? QString() : newRequestId();
    QNetworkRequest request(url_);
    // The connector's own headers go first, so the protocol headers set below replace any of the
    // same name.
    for (const auto& [name, value] : std::as_const(headers_)) request.setRawHeader(name, value);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json, text/event-stream");
    if (method != "initialize") request.setRawHeader("MCP-Protocol-Version", protocolVersion);
    if (sessionId_) request.setRawHeader("Mcp-Session-Id", *sessionId_);
    request.setTransferTimeout(timeoutMs_);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QByteArray body;
    try {
        // dump() throws when a string is not valid UTF-8.
        body = QByteArray::fromStdString(message(method, params, id).dump());
    } catch (const nlohmann::json::exception& error) {
        return done(MCPClientError::jsonReader(QString::fromUtf8(error.what())));
    }
    if (body.size() > sizeLimit) return done(MCPClientError::message(QStringLiteral("Upstream request exceeds 4 MB")));
    auto* exchange = new MCPHTTPExchange(this, std::move(request), std::move(body), id, method == "initialize",
                                         notification, std::move(done));
    // Listed before it starts, since start() may finish at once and finish() takes the exchange
    // off the list.
    exchanges_.append(exchange);
    exchange->start();
}

void MCPHTTPUpstream::stop() {
    // Set before the callbacks run, so one that sends again is refused.
    stopped_ = true;
    // The list is moved out because finish() removes the exchange from exchanges_, which would
    // disturb the loop.
    const auto exchanges = std::exchange(exchanges_, {});
    for (auto* exchange : exchanges) exchange->abandon();
}
