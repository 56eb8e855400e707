/*
 * Serves canned HTTPS answers so that downloads, errors and stalled transfers can be tested
 * against a real TLS connection. A test fills the routes, calls start() and then runs the event
 * loop, which accepts connections, reads each request head and looks its path up in the routes.
 * Routes are read when a request arrives, so they can be changed between requests. Bodies go out
 * through a pump that refills the socket as it drains, which keeps a large body from being queued
 * all at once.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <functional>
#include <memory>

// An HTTPS server on 127.0.0.1 with a certificate made by openssl, which only this process
// trusts. Serves fixed answers by path; a body is written a chunk at a time as the socket takes it,
// and a route may hold back the rest of its body after `stallAfter` bytes for good.
class HttpsPeer {
public:
    // One canned response. A negative stallAfter sends the whole body; a value from 0 to the body
    // size sends that many bytes and then nothing more, with 0 leaving just the head.
    struct Answer {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        qint64 stallAfter = -1;
    };

    QMap<QString, Answer> routes;
    QString error;
    // Counts each request head that arrived whole, including those answered with 404.
    int requests = 0;

    // Makes the certificate, trusts it in this process and listens.
    bool start() {
        if (!folder_.isValid()) return fail(QStringLiteral("no scratch folder"));
        const QString key = folder_.filePath(QStringLiteral("key.pem"));
        const QString certificate = folder_.filePath(QStringLiteral("cert.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                       QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate,
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1")});
        // Blocks for up to two minutes; on failure the text openssl printed ends up in error.
        if (!openssl.waitForFinished(120000) || openssl.exitCode() != 0)
            return fail(QStringLiteral("openssl: ") + QString::fromUtf8(openssl.readAllStandardError()));
        QFile keyFile(key), certificateFile(certificate);
        if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read the certificate"));
        const QSslCertificate cert(certificateFile.readAll(), QSsl::Pem);
        QSslConfiguration server = QSslConfiguration::defaultConfiguration();
        server.setLocalCertificate(cert);
        server.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
        server.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(server);
        // Changes the default for the whole process, and configurations copied earlier are not
        // affected, so start() has to run before the client under test takes its TLS settings.
        QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
        trusted.addCaCertificate(cert);
        QSslConfiguration::setDefaultConfiguration(trusted);
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] { accept(); });
        if (!server_.listen(QHostAddress::LocalHost)) return fail(server_.errorString());
        return true;
    }

    // The certificate, for other clients (curl) to trust.
    QString certificatePath() const { return folder_.filePath(QStringLiteral("cert.pem")); }

    // Valid after start(), which decides the port; the path needs its leading slash. The port is
    // filled in first, so an escape in the path such as %20 is not taken for a placeholder.
    QString url(const QString& path) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }

private:
    // Returns false so that start() can record the reason and give up in one statement.
    bool fail(const QString& why) {
        error = why;
        return false;
    }

    void accept() {
        while (QTcpSocket* pending = server_.nextPendingConnection()) {
            // The cast gives access to the encrypted byte counts and the signal that the pump in
            // answer() relies on.
            auto* socket = qobject_cast<QSslSocket*>(pending);
            // Shared with the handler, so the head can arrive in several pieces and the buffer
            // lives as long as the connection does.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0) return;
                // "GET /file HTTP/1.1" splits into three words, and the second, /file, is the
                // route key. A query string stays part of it, so a route must match the whole
                // target.
                const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
                buffer->clear();
                ++requests;
                answer(socket, QString::fromUtf8(line.value(1)));
            });
            QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void answer(QSslSocket* socket, const QString& path) {
        // Takes a copy, so changing the routes later does not disturb an answer already being
        // sent.
        const Answer found = routes.value(path, Answer{404, QByteArray("not found"), {}, -1});
        // The length announced is that of the full body even when the route stalls. With a body of
        // 10,000 bytes and stallAfter 3,000, the client is promised 10,000, gets 3,000 and is left
        // waiting for the rest.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(found.status) +
                          " X\r\nContent-Length: " + QByteArray::number(found.body.size()) +
                          "\r\nConnection: close\r\n";
        for (const auto& [name, value] : found.headers) head += name + ": " + value + "\r\n";
        socket->write(head + "\r\n");
        // The count of body bytes already queued outlives this call, because the pump goes on from
        // it each time the socket drains.
        auto sent = std::make_shared<qint64>(0);
        const qint64 limit = found.stallAfter >= 0 ? found.stallAfter : found.body.size();
        const QByteArray body = found.body;
        auto pump = std::make_shared<std::function<void(qint64)>>();
        *pump = [socket, body, sent](qint64 upTo) {
            // A chunk is 1,048,576 bytes. With next to nothing waiting, a 10 MiB body queues four
            // chunks and then pauses until the unsent total falls below 4 MiB.
            constexpr qint64 chunk = 1 << 20;
            // Keeps a few chunks queued: the socket takes more as it writes them out.
            while (*sent < upTo && socket->encryptedBytesToWrite() + socket->bytesToWrite() < 4 * chunk) {
                // The last piece is cut to what remains: a limit of 2.5 MiB goes out as 1, 1 and
                // 0.5 MiB.
                const qint64 length = std::min(chunk, upTo - *sent);
                socket->write(body.constData() + *sent, length);
                *sent += length;
            }
        };
        // The connection holds the pump, and the pump does not hold itself, so both are freed with
        // the socket. Once the limit is reached, further signals find nothing to send, which is
        // what makes a stall last.
        QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, [pump, limit] { (*pump)(limit); });
        (*pump)(limit);
    }

    QTemporaryDir folder_;
    QSslServer server_;
};
