#pragma once

#include "connectors/MCPResult.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <nlohmann/json.hpp>

class MCPHTTPUpstream;
class QNetworkReply;

// One POST of a streamable HTTP upstream and its answer: the 401 retry with a fresh token, the
// status rules, and the reply picked from a JSON body or an event stream as the bytes arrive.
class MCPHTTPExchange : public QObject {
    Q_OBJECT
public:
    MCPHTTPExchange(MCPHTTPUpstream* upstream, QNetworkRequest request, QByteArray body, QString id, bool initialize,
                    bool notification, MCPDone<nlohmann::json> done);

    // Asks for the current token when the upstream has a token provider, then posts.
    void start();
    // Ends the exchange because its transport stopped: a request on the network fails, one still
    // waiting for its token is cancelled.
    void abandon();

private:
    void post();
    void headReceived();
    void bodyReceived();
    void replyFinished();
    void retryAfterUnauthorized();
    void streamLine(const QByteArray& line);
    void finish(MCPResult<nlohmann::json> result);
    // Everything raised once the request went out keeps its kind only when it is the client's own
    // text, the sign-in error or a cancellation; the rest is a failed exchange.
    static MCPClientError mapped(const MCPClientError& error);

    QPointer<MCPHTTPUpstream> upstream_;
    QNetworkRequest request_;
    QByteArray body_;
    QString id_;
    bool initialize_;
    bool notification_;
    MCPDone<nlohmann::json> done_;
    QNetworkReply* reply_ = nullptr;
    QTimer deadline_;
    bool firstAttempt_ = true;
    bool headSeen_ = false;
    bool eventStream_ = false;
    qsizetype bytesRead_ = 0;
    QByteArray buffer_;
    QStringDecoder utf8_{QStringDecoder::Utf8};
};
