/*
 * Plays the server side of an MCP exchange over plain HTTP, so that a test decides each answer and
 * can then inspect what was sent. Bytes from a connection collect in a buffer of its own until a
 * whole request is there; the request is then recorded and the next answer is taken from a queue
 * that all connections share. Answers therefore go out in the order requests complete, whichever
 * socket they came on.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <nlohmann/json.hpp>

// An HTTP server on 127.0.0.1 that answers each request with the next scripted answer. An answer
// is built from the request's JSON-RPC id; an empty answer holds the request unanswered.
class ScriptedHttpServer : public QObject {
public:
    using Answer = std::function<QByteArray(const QByteArray& id)>;

    struct Request {
        QHash<QByteArray, QByteArray> headers;  // names lower-cased
        nlohmann::json body;
    };

    explicit ScriptedHttpServer(QList<Answer> answers) : answers_(std::move(answers)) {
        // With no port given the system picks a free one, which is why url() asks the server for
        // it.
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                connect(socket, &QIODevice::readyRead, this, [this, socket] { read(socket); });
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(server_.serverPort())); }
    QList<Request> requests;

    // A complete response with a Content-Length.
    static QByteArray response(int status, const QByteArray& headers, const QByteArray& body) {
        return "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n" + headers +
               "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    // A response whose body ends when the connection closes.
    static QByteArray closing(const QByteArray& headers, const QByteArray& body) {
        return "HTTP/1.1 200 OK\r\n" + headers + "Connection: close\r\n\r\n" + body;
    }
    // Gives only the JSON-RPC body, to be wrapped by response() or closing(). The id is put in
    // quotes and `result` goes in as raw JSON: id 7 gives
    // {"jsonrpc":"2.0","id":"7","result":{"content":[]}}.
    static QByteArray reply(const QByteArray& id, const char* result = R"({"content":[]})") {
        return R"({"jsonrpc":"2.0","id":")" + id + R"(","result":)" + result + "}";
    }

private:
    void read(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer.append(socket->readAll());
        // One read may bring part of a request or several at once, so this loops until what is
        // left is incomplete.
        for (;;) {
            const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
            if (headEnd < 0) return;
            Request request;
            // mid(1) skips the request line; trimming drops the carriage return that splitting at
            // the newline leaves.
            for (const QByteArray& line : buffer.left(headEnd).split('\n').mid(1)) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
            }
            const qsizetype length = request.headers.value("content-length").toLongLong();
            // The 4 is the blank line's CRLF pair: with headEnd 100 and a length of 20, 124 bytes
            // are needed.
            if (buffer.size() < headEnd + 4 + length) return;
            request.body = nlohmann::json::parse(buffer.mid(headEnd + 4, length).toStdString());
            buffer.remove(0, headEnd + 4 + length);
            requests.append(request);
            // A message without an id, such as a notification, also uses up an answer, which is
            // then called with an empty id.
            const QByteArray answer =
                answers_.isEmpty()
                    ? QByteArray()
                    : answers_.takeFirst()(QByteArray::fromStdString(request.body.value("id", std::string())));
            if (answer.isEmpty()) continue;
            socket->write(answer);
            // disconnectFromHost() first sends what is still waiting to be written, so the answer
            // arrives whole.
            if (answer.contains("Connection: close\r\n")) socket->disconnectFromHost();
        }
    }

    QTcpServer server_;
    QList<Answer> answers_;
    QHash<QTcpSocket*, QByteArray> buffers_;
};
