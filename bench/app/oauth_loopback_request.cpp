// A 64 KiB request (a 32 KiB head and a 32 KiB body, the most the OAuth loopback server buffers) fed
// to it one byte per write from another thread. The server thread's time is compared with a bare
// reader that only drains the same stream, so what is printed as parse time is the loopback server's
// own work of assembling, parsing and answering (goal: under 0.1 s; a server that searched its whole
// buffer again on every read would take far longer); fails when the goal is missed.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

#include "LoopbackFeed.h"
#include "connectors/OAuthLoopback.h"

namespace {

constexpr double kGoalSeconds = 0.1;
constexpr int kRequestBytes = 65536;

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

QByteArray request() {
    const QByteArray body(32768, 'b');
    QByteArray head = "POST /callback HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 32768\r\nX-Fill: ";
    head += QByteArray(kRequestBytes - body.size() - head.size() - 4, 'h');
    return head + "\r\n\r\n" + body;
}

// Runs the event loop while a client thread feeds the request to the port; the server thread's CPU
// seconds and the reply's size.
std::pair<double, qsizetype> measure(QCoreApplication& application, quint16 port, const QByteArray& bytes) {
    std::atomic<qsizetype> reply{0};
    const double before = threadSeconds();
    std::thread client([&] {
        reply = feedOneBytePerWrite(port, bytes);
        QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    application.exec();
    const double seconds = threadSeconds() - before;
    client.join();
    return {seconds, reply.load()};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QByteArray bytes = request();

    // The bare reader: drains the connection and answers once every byte is in.
    QTcpServer bare;
    bare.listen(QHostAddress::LocalHost);
    QObject::connect(&bare, &QTcpServer::newConnection, &bare, [&] {
        QTcpSocket* socket = bare.nextPendingConnection();
        auto received = std::make_shared<qsizetype>(0);
        QObject::connect(socket, &QIODevice::readyRead, socket, [socket, received] {
            *received += socket->readAll().size();
            if (*received == kRequestBytes) {
                socket->write("HTTP/1.1 404 Response\r\n\r\n");
                socket->disconnectFromHost();
            }
        });
    });
    const auto [bareSeconds, bareReply] = measure(application, bare.serverPort(), bytes);

    OAuthLoopback server(0);
    QElapsedTimer wall;
    wall.start();
    const auto [serverSeconds, reply] = measure(application, server.start(), bytes);
    const double parseSeconds = std::max(0.0, serverSeconds - bareSeconds);
    std::printf(
        "oauth loopback: %d-byte request, one byte per write: parse %.4f s (goal < %.1f s; server thread %.4f s, "
        "bare reader %.4f s), reply after %.4f s wall\n",
        kRequestBytes, parseSeconds, kGoalSeconds, serverSeconds, bareSeconds, double(wall.nsecsElapsed()) / 1e9);
    if (reply <= 0 || bareReply <= 0) {
        std::fprintf(stderr, "no reply\n");
        return 1;
    }
    return parseSeconds < kGoalSeconds ? 0 : 1;
}
