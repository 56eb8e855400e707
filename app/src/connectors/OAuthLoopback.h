#pragma once

#include "connectors/OAuthClient.h"
#include "connectors/OAuthFuture.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

// The limits of the loopback server, in bytes unless named otherwise.
struct OAuthLoopbackLimits {
    int connections = 16;  // open at once; more are closed at once
    int lifetimeMs = 10000;  // of one connection, from acceptance
    qint64 readSize = 16384;  // one read
    qsizetype buffered = 65536;  // head and body of one request
    qint64 contentLength = 32768;
};

// The one-shot HTTP/1.1 server on 127.0.0.1 that receives the browser's redirect of one sign-in.
// One request per connection, read under tight limits; the callback request is checked and answered
// with a short page, and only once that page has gone out does code() settle. Anything malformed is
// closed unanswered; every other request gets a bare 404. Main thread only.
class OAuthLoopback : public QObject {
    Q_OBJECT
public:
    using Limits = OAuthLoopbackLimits;

    struct Request {
        QString method;
        QString target;
        QHash<QString, QString> headers;  // names lower-cased
        QByteArray body;
    };

    struct Response {
        int status = 404;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        std::function<void()> finished;  // after the reply was sent and the connection closed
    };

    explicit OAuthLoopback(quint16 port, Limits limits = Limits{}, QObject* parent = nullptr);
    ~OAuthLoopback() override;

    // Binds 127.0.0.1 at the port (0: one the system chooses) and gives the bound port; throws
    // OAuthError "Could not bind the OAuth callback port".
    quint16 start();
    // Waits for the callback of this sign-in: checks each callback request against the redirect and
    // the state, and settles with the first one whose page has been sent. `open` runs once, now.
    QFuture<QString> code(const QString& redirect, const QString& state, const std::function<QFuture<void>()>& open);
    // Closes the listener and every connection; a code() still waiting is cancelled. Idempotent.
    void stop();

    bool stopped() const { return stopped_; }
    int openConnections() const { return int(connections_.size()); }

    static QByteArray encode(const Response& response);

private:
    struct Connection {
        QByteArray buffer;
        qsizetype scanned = 0;  // bytes already searched for the end of the head
        std::optional<Request> head;  // once the head has been read
        bool undecodable = false;  // a head that is not UTF-8
        qsizetype bodyStart = 0;
        qint64 length = 0;  // Content-Length
        bool answered = false;
    };

    void accept();
    void receive(QTcpSocket* socket, bool peerFinished);
    void drop(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Response& response);
    // The request head before the blank line and its Content-Length; nothing when it is not UTF-8;
    // throws when malformed.
    std::optional<Request> parseHead(QByteArrayView head, qint64& length) const;
    Response callbackResponse(const Request& request, const QString& redirect, const QString& state);

    quint16 port_;
    Limits limits_;
    QTcpServer* listener_;
    std::function<Response(const Request&)> handler_;
    std::optional<OAuthPromise<QString>> callback_;
    QHash<QTcpSocket*, Connection> connections_;
    bool stopped_ = false;
};
