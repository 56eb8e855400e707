// A request with a 256 KiB chunked body (64 chunks of 4 KiB, the largest body the local MCP listener
// takes) fed one byte at a time: first to the request reader alone, one byte per call, which is the
// listener's own work of finding the head's end and decoding the chunks (goal: under 0.2 s; a reader
// that searched its whole buffer again on every byte would take far longer); then over TCP to the
// running listener, one byte per write, whose wall time until the reply is printed beside it. Fails
// when the goal is missed.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <atomic>
#include <cstdio>
#include <thread>

#include "LoopbackFeed.h"
#include "localserver/MCPHTTPListener.h"
#include "localserver/MCPHTTPRequestReader.h"

namespace {

constexpr double kGoalSeconds = 0.2;
constexpr int kChunk = 4096;
constexpr int kChunks = 64;

QByteArray request() {
    QByteArray bytes = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int index = 0; index < kChunks; ++index)
        bytes += QByteArray::number(kChunk, 16) + "\r\n" + QByteArray(kChunk, 'b') + "\r\n";
    return bytes + "0\r\n\r\n";
}

QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QByteArray bytes = request();

    MCPHTTPRequestReader reader;
    MCPHTTPRequestReader::Step step;
    QElapsedTimer parse;
    parse.start();
    for (const char byte : bytes) step = reader.feed(QByteArrayView(&byte, 1), false);
    const double parseSeconds = double(parse.nsecsElapsed()) / 1e9;
    const bool read =
        step.kind == MCPHTTPRequestReader::Step::Kind::request && reader.request().body.size() == kChunk * kChunks;

    MCPHTTPListener listener([](const MCPHTTPRequest& request, MCPHTTPListener::Reply reply) {
        reply(MCPHTTPReply::of(request.body.size() == kChunk * kChunks ? 202 : 400));
    });
    const quint16 port = listener.listen();
    std::atomic<qsizetype> reply{0};
    QElapsedTimer wall;
    wall.start();
    std::thread client([&] {
        reply = feedOneBytePerWrite(port, bytes);
        QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    application.exec();
    client.join();
    std::printf("mcp chunked request: %lld-byte request, 256 KiB chunked body, one byte per call: parse %.4f s "
                "(goal < %.1f s); over TCP one byte per write: reply after %.4f s wall; load average %s\n",
                static_cast<long long>(bytes.size()), parseSeconds, kGoalSeconds, double(wall.nsecsElapsed()) / 1e9,
                loadAverage().constData());
    if (!read || reply <= 0) {
        std::fprintf(stderr, "the request was not read\n");
        return 1;
    }
    return parseSeconds < kGoalSeconds ? 0 : 1;
}
