// What a request to the local MCP server costs the main thread, the window's: 240 KB bodies sent by
// a client thread over loopback, one after another, while the main thread does nothing but serve
// them. Printed per request: the main thread's CPU time for a body nested 120,000 deep (refused
// with -32600) and for one of the same size served (a ping whose parameters hold a flat array),
// beside the wall time and the load average. Goal: under 2 ms each, as bodies are read on the
// listener's thread and the window only answers; fails when it is missed or an answer is wrong.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "LoadAverage.h"
#include "ThreadTime.h"
#include "localserver/LocalServerTestSupport.h"

namespace {

constexpr double kGoalSeconds = 0.002;
constexpr int kRequests = 40;
constexpr int kDepth = 120000;

// Sends the request and reads the answer until the server closes; empty when it could not.
QByteArray exchange(quint16 port, const QByteArray& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray answer;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        qsizetype sent = 0;
        while (sent < request.size()) {
            const ssize_t count = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
            if (count <= 0) break;
            sent += count;
        }
        char buffer[4096];
        for (ssize_t count; (count = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, count);
    }
    if (fd >= 0) ::close(fd);
    return answer;
}

struct Measured {
    double mainSeconds = 0;
    double wallSeconds = 0;
    bool answered = true;
};

// Sends the body kRequests times from a thread of its own; the main thread serves them meanwhile.
Measured measure(const ServerFixture& fixture, const QByteArray& body, const QByteArray& expected) {
    const QByteArray request = fixture.post(body);
    Measured measured;
    QElapsedTimer wall;
    wall.start();
    const double before = threadSeconds();
    // A loop of its own: the application's quitting would close the listener.
    QEventLoop serving;
    std::thread client([&] {
        for (int index = 0; index < kRequests; ++index)
            if (!exchange(fixture.port, request).contains(expected)) measured.answered = false;
        QMetaObject::invokeMethod(&serving, &QEventLoop::quit, Qt::QueuedConnection);
    });
    serving.exec();
    client.join();
    measured.mainSeconds = (threadSeconds() - before) / kRequests;
    measured.wallSeconds = double(wall.nsecsElapsed()) / 1e9 / kRequests;
    return measured;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ServerFixture fixture;

    const QByteArray deep = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":)" + QByteArray(kDepth - 2, '[') +
                            QByteArray(kDepth - 2, ']') + "}}";
    QByteArray flat = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":[)";
    while (flat.size() < deep.size() - 8) flat += "1234567,";
    flat += "0]}}";

    const Measured refused = measure(fixture, deep, R"("code":-32600)");
    const Measured served = measure(fixture, flat, R"("result":{})");
    std::printf("mcp request on the main thread, per request (%d each, after one another): %lld-byte body nested %d "
                "deep, refused: %.3f ms main thread, %.3f ms wall; %lld-byte body served: %.3f ms main thread, "
                "%.3f ms wall (goal < %.0f ms main thread); load average %.2f\n",
                kRequests, static_cast<long long>(deep.size()), kDepth, refused.mainSeconds * 1e3,
                refused.wallSeconds * 1e3, static_cast<long long>(flat.size()), served.mainSeconds * 1e3,
                served.wallSeconds * 1e3, kGoalSeconds * 1e3, loadAverage());
    if (!refused.answered || !served.answered) {
        std::fprintf(stderr, "a request was not answered as expected\n");
        return 1;
    }
    return refused.mainSeconds < kGoalSeconds && served.mainSeconds < kGoalSeconds ? 0 : 1;
}
