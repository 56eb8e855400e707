/*
 * Receives crash reports over TLS on the loopback host and keeps them for a test to read. The
 * constructor does the whole setup, blocking while openssl runs, and any failure there leaves the
 * server not listening, so a test checks listening() before it uses the DSN. Afterwards the event
 * loop drives everything: each connection's bytes gather in a buffer of its own until one whole
 * request is there, which is then kept or refused by the current status, counted and answered.
 * Each connection carries one request.
 */
#pragma once

// A crash-report endpoint for tests: an HTTPS server on 127.0.0.1 whose certificate openssl makes
// for the test, trusted by the test process alone (its default TLS configuration), that keeps
// every envelope posted to it.

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

class EnvelopeReceiver : public QObject {
public:
    struct Received {
        QByteArray path;
        QByteArray auth;
        QByteArray body;
        // The envelope's event, its third line.
        QJsonObject event() const { return QJsonDocument::fromJson(body.split('\n').value(2)).object(); }
    };

    EnvelopeReceiver() {
        QProcess openssl;
        openssl.setWorkingDirectory(folder_.path());
        // The key is left unencrypted so that it can be loaded without a passphrase. The client
        // connects by IP address, so the certificate has to name that address in subjectAltName
        // for the peer check to pass.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                       QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("key.pem"),
                       QStringLiteral("-out"), QStringLiteral("cert.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1")});
        if (!openssl.waitForFinished(120000) || openssl.exitCode() != 0) return;
        const QList<QSslCertificate> certificates =
            QSslCertificate::fromPath(folder_.filePath(QStringLiteral("cert.pem")));
        QFile keyFile(folder_.filePath(QStringLiteral("key.pem")));
        if (certificates.isEmpty() || !keyFile.open(QIODevice::ReadOnly)) return;

        QSslConfiguration serving = QSslConfiguration::defaultConfiguration();
        serving.setLocalCertificate(certificates.first());
        serving.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
        // The server asks its clients for no certificate; the clients still verify the server's.
        serving.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(serving);

        // This changes the default of the whole process and is not undone here. Configurations
        // copied from the default earlier do not get the added certificate, so the receiver must
        // exist before the client under test sets up its TLS.
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.addCaCertificate(certificates.first());
        QSslConfiguration::setDefaultConfiguration(trusting);

        connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QIODevice::readyRead, this, [this, socket] { take(socket); });
                // Bytes may have arrived before readyRead was connected, and no further signal is
                // certain to announce them, so the socket is read once right away.
                take(socket);
            }
        });
        server_.listen(QHostAddress::LocalHost);
    }

    bool listening() const { return server_.isListening(); }
    // The system picks the port when listening starts, so the DSN is usable only after that.
    QString dsn() const { return QStringLiteral("https://publickey@127.0.0.1:%1/42").arg(server_.serverPort()); }
    // What the next requests are answered with.
    void answerWith(int status) { status_ = status; }
    const QList<Received>& received() const { return received_; }
    // Gives one object per kept envelope, in order of arrival. An envelope without a third line,
    // or with one that is not a JSON object, gives an empty object, so indices match received().
    QList<QJsonObject> events() const {
        QList<QJsonObject> result;
        for (const Received& one : received_) result.append(one.event());
        return result;
    }
    int answered() const { return answered_; }

private:
    // Runs again for each piece of a request that arrives and returns early until the request is
    // whole, leaving the bytes so far in the buffer.
    void take(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) return;
        Received request;
        qsizetype length = 0;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        // The path is the second word of the request line: "POST /a/b HTTP/1.1" gives /a/b.
        request.path = lines.value(0).split(' ').value(1);
        for (const QByteArray& line : lines) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            if (name == "content-length") length = line.mid(colon + 1).trimmed().toLongLong();
            if (name == "x-sentry-auth") request.auth = line.mid(colon + 1).trimmed();
        }
        // The 4 is the length of the blank-line separator. With the head ending at 200 and a
        // content length of 50, the request is whole at 254 bytes.
        if (buffer.size() < headEnd + 4 + length) return;
        request.body = buffer.mid(headEnd + 4, length);
        // The buffer variable refers into this hash and is invalid from here on, so the body has
        // to be copied out first.
        buffers_.remove(socket);
        // Only a 2xx answer keeps the envelope: 200 / 100 is 2, while 429 / 100 is 4. Refused
        // requests still raise the answered count, so a test can wait for a refusal.
        if (status_ / 100 == 2) received_.append(request);
        ++answered_;
        socket->write("HTTP/1.1 " + QByteArray::number(status_) +
                      " Answer\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
        // Closes once the queued answer has been written out, and the disconnected handler then
        // deletes the socket.
        socket->disconnectFromHost();
    }

    QTemporaryDir folder_;
    QSslServer server_;
    int status_ = 200;
    int answered_ = 0;
    QList<Received> received_;
    QHash<QTcpSocket*, QByteArray> buffers_;
};
