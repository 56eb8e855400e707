#pragma once

#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>
#include <sys/socket.h>

// A raw client connection to a loopback server.
struct RawClient {
    QTcpSocket socket;

    explicit RawClient(quint16 port) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(30000);
    }
    // With `finish`, the client then sends nothing more.
    void send(const QByteArray& bytes, bool finish = false) {
        socket.write(bytes);
        socket.waitForBytesWritten(30000);
        if (finish) ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
    }
    // One byte per write.
    void drip(const QByteArray& bytes) {
        for (char byte : bytes) send(QByteArray(1, byte));
    }
    // Everything the server sent until it closed the connection.
    QByteArray untilClosed() {
        QByteArray received;
        const bool closed = QTest::qWaitFor(
            [&] {
                received += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            60000);
        if (!closed) qWarning("the server kept the connection open for 60 s");
        return received + socket.readAll();
    }
};
