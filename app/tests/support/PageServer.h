/*
 * Each connection carries one request: its bytes gather in a buffer per socket until the header is
 * complete, then one answer goes out and the connection is closed. All of it runs on signals, so
 * the thread that owns the server must keep its event loop running while a page loads.
 */
#pragma once

// A web server on 127.0.0.1 for the tests that load pages: fixed pages by path, 404 for the rest.

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

// Serves fixed pages on 127.0.0.1 and counts the page requests.
class PageServer : public QObject {
public:
    explicit PageServer(QHash<QByteArray, QByteArray> pages) : pages_(std::move(pages)) {
        // No port is named, so the system picks a free one; url() reads it back.
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QIODevice::readyRead, this, [this, socket] { answer(socket); });
            }
        });
    }

    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    // Unknown paths are not counted and give 0, even after a 404.
    int requests(const QByteArray& path) const { return requests_.value(path); }

private:
    void answer(QTcpSocket* socket) {
        buffers_[socket] += socket->readAll();
        const QByteArray& head = buffers_[socket];
        // A header may come in pieces; until its blank line arrives, the next readyRead adds to
        // the buffer.
        if (!head.contains("\r\n\r\n")) return;
        // "GET /a HTTP/1.1" gives "/a". This must come before the remove below, which ends the
        // buffer that head refers to.
        const QByteArray path = head.split(' ').value(1);
        buffers_.remove(socket);
        const bool known = pages_.contains(path);
        if (known) ++requests_[path];
        const QByteArray body = pages_.value(path, "<p>missing</p>");
        socket->write("HTTP/1.1 " + QByteArray(known ? "200 OK" : "404 Not Found") +
                      "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QHash<QByteArray, QByteArray> pages_;
    QHash<QByteArray, int> requests_;
    QHash<QTcpSocket*, QByteArray> buffers_;
};
