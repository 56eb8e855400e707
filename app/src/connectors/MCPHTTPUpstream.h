#pragma once

#include "connectors/MCPRPCUpstream.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class MCPHTTPExchange;

// An upstream MCP server reached over streamable HTTP: every message is one POST to the connector's
// URL, answered by a JSON body or by an event stream from which the one matching reply is picked.
// Redirects are refused, no cookies or cache are kept, and every exchange is bounded in time and size.
class MCPHTTPUpstream : public MCPRPCUpstream {
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // Gives the access token of an OAuth connector (nothing: send without one); with force set it
    // must obtain a new token, using the server's challenge when there is one.
    using Bearer =
        std::function<void(bool force, std::optional<QByteArray> challenge, MCPDone<std::optional<QString>> done)>;

    // timeoutMs bounds both the silence within an exchange and the whole exchange.
    MCPHTTPUpstream(QUrl url, Headers headers, int timeoutMs = 30000, QObject* parent = nullptr);
    ~MCPHTTPUpstream() override;

    void send(const std::string& method, const nlohmann::json& params, bool notification,
              MCPDone<nlohmann::json> done) override;
    void stop() override;

    Bearer bearer;
    std::optional<QByteArray> sessionId() const { return sessionId_; }

private:
    friend class MCPHTTPExchange;

    QUrl url_;
    Headers headers_;
    int timeoutMs_;
    QNetworkAccessManager* network_;
    std::optional<QByteArray> sessionId_;
    bool stopped_ = false;
    QList<MCPHTTPExchange*> exchanges_;
};
