// Echo tool calls per second against the everything MCP server, over standard input and output
// (the server as a child program) and over streamable HTTP (the fixture on 127.0.0.1), one call
// after another (goal over standard input and output: at least 1,000 calls per second); then the
// time to read one event-stream reply of 4 MiB from a loopback server (goal: under 100 ms).
// Exits with 1 when a goal is missed or a call fails.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <cstdio>
#include <functional>
#include <optional>

#include "connectors/MCPHTTPUpstream.h"
#include "connectors/MCPStdioUpstream.h"
#include "test_paths.h"

namespace {

constexpr int kCalls = 2000;
constexpr double kStdioGoalPerSecond = 1000;
constexpr double kLargeReplyGoalMs = 100;

QString fixture(const char* name) {
    return QString::fromStdString(KELVARAN_FIXTURES_DIR) + QLatin1Char('/') + QLatin1String(name);
}

template <typename T>
bool wait(const std::function<void(MCPDone<T>)>& operation) {
    std::optional<bool> ok;
    operation([&](MCPResult<T> result) {
        if (!result.ok()) std::fprintf(stderr, "failed: %s\n", qPrintable(result.error().text));
        ok = result.ok();
    });
    while (!ok) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return *ok;
}

// Calls echo kCalls times in a row and prints the rate, measured against `goal` calls per second
// when there is one; the rate, or -1 when a call failed.
double echoRate(MCPUpstream& upstream, const char* transport, double goal = 0) {
    if (!wait<std::monostate>([&](auto done) { upstream.initialize(done); })) return -1;
    QElapsedTimer timer;
    timer.start();
    for (int call = 0; call < kCalls; ++call)
        if (!wait<nlohmann::json>([&](auto done) { upstream.callTool("echo", {{"message", "ping"}}, done); }))
            return -1;
    const double perSecond = kCalls * 1000.0 / std::max<qint64>(timer.elapsed(), 1);
    if (goal > 0)
        std::printf("echo over %-24s %8.0f calls/s (goal: at least %.0f) %s\n", transport, perSecond, goal,
                    perSecond >= goal ? "met" : "MISSED");
    else
        std::printf("echo over %-24s %8.0f calls/s\n", transport, perSecond);
    return perSecond;
}

// A loopback server answering every request with one event stream: a 4 MiB stream of padding
// comments, then the reply. It runs on its own thread, so only the reading side is timed.
class LargeStreamServer : public QObject {
public:
    LargeStreamServer() {
        server_->listen(QHostAddress::LocalHost);
        connect(server_, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = server_->nextPendingConnection();
            connect(socket, &QIODevice::readyRead, socket, [socket] {
                const QByteArray request = socket->readAll();
                const qsizetype idAt = request.indexOf("\"id\":\"") + 6;
                const QByteArray id = request.mid(idAt, 36);
                const QByteArray reply =
                    "data: {\"jsonrpc\":\"2.0\",\"id\":\"" + id + "\",\"result\":{\"content\":[]}}\n\n";
                QByteArray body;
                const QByteArray comment = ": " + QByteArray(1021, 'x') + '\n';
                while (body.size() + comment.size() + reply.size() <= 4 * 1024 * 1024) body += comment;
                body += QByteArray(4 * 1024 * 1024 - body.size() - reply.size() - 1, ' ') + '\n' + reply;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(server_->serverPort())); }

private:
    QTcpServer* server_ = new QTcpServer(this);
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString everything = fixture("../node_modules/@modelcontextprotocol/server-everything/dist/index.js");

    MCPStdioUpstream stdio(QStringLiteral("node"), {everything, QStringLiteral("stdio")}, {});
    const double stdioRate = echoRate(stdio, "standard input/output", kStdioGoalPerSecond);
    if (stdioRate < 0) return 1;
    stdio.stop();

    QProcess server;
    server.start(QStringLiteral("node"), {fixture("mcp_everything_http.mjs")});
    while (!server.canReadLine())
        if (!server.waitForReadyRead(60000)) return 1;
    const QByteArray port = server.readLine().trimmed().mid(5);
    MCPHTTPUpstream http(QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(QString::fromLatin1(port))), {});
    if (echoRate(http, "streamable HTTP") < 0) return 1;
    http.stop();
    server.closeWriteChannel();
    server.waitForFinished();

    QThread serverThread;
    auto* large = new LargeStreamServer;
    large->moveToThread(&serverThread);
    QObject::connect(&serverThread, &QThread::finished, large, &QObject::deleteLater);
    serverThread.start();
    MCPHTTPUpstream reader(large->url(), {});
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        if (!wait<nlohmann::json>([&](auto done) { reader.send("tools/call", nlohmann::json::object(), false, done); }))
            return 1;
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    std::printf("4 MiB event-stream reply    %8.1f ms (best of 5; goal: under %.0f ms) %s\n", best, kLargeReplyGoalMs,
                best < kLargeReplyGoalMs ? "met" : "MISSED");
    serverThread.quit();
    serverThread.wait();
    return stdioRate >= kStdioGoalPerSecond && best < kLargeReplyGoalMs ? 0 : 1;
}
