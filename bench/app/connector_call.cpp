// One read-only `echo` call through ConnectorStore::call against the everything server (stdio), with
// 10 header secrets stored for other connectors: prints the upstream's own time (the same call made
// straight on a client of its own) and the store's part (the median difference: lookups, the
// redactions of the audit entry and its write). Goal for the store's part: under 25 ms. Starts itself
// again inside a private keyring (tests/support/private-keyring.sh).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <cstdio>

#include "PrivateKeyring.h"
#include "connectors/ConnectorStore.h"
#include "connectors/KeychainSecretStore.h"
#include "connectors/MCPStdioUpstream.h"
#include "lanes/Lane.h"
#include "test_paths.h"

namespace {

constexpr int kRounds = 50;
constexpr double kOwnGoalMs = 25;

QString freshId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

QString everythingServer() {
    return QString::fromStdString(KELVARAN_FIXTURES_DIR) +
           QStringLiteral("/../node_modules/@modelcontextprotocol/server-everything/dist/index.js");
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs one asynchronous step to its end; the elapsed milliseconds, or -1 when it failed.
template <typename Start>
double timed(Start start) {
    bool finished = false;
    bool ok = false;
    QElapsedTimer timer;
    timer.start();
    start([&](bool succeeded) {
        ok = succeeded;
        finished = true;
    });
    while (!finished) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double ms = timer.nsecsElapsed() / 1e6;
    return ok ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!inPrivateKeyring()) return 1;
    QCoreApplication app(argc, argv);
    QTemporaryDir scratch;
    ConnectorStore store(scratch.filePath(QStringLiteral("data")), ConnectorStore::defaultApprovalTimeoutNanoseconds,
                         KeychainSecretStore::shared(), QString());
    for (int index = 0; index < 10; ++index) {
        Connector keyed;
        keyed.id = freshId();
        keyed.name = QStringLiteral("Server %1").arg(index);
        keyed.transport = Connector::Http{QStringLiteral("https://mcp%1.example.com/mcp").arg(index)};
        store.add(keyed, {{QStringLiteral("X-Key"), QStringLiteral("key-%1").arg(index)}});
    }
    Connector everything;
    everything.id = freshId();
    everything.name = QStringLiteral("Everything");
    everything.transport = Connector::Stdio{QStringLiteral("node"), {everythingServer(), QStringLiteral("stdio")}, {}};
    store.add(everything, {});
    Lane lane(freshId(), WorkspaceInfo{QStringLiteral("W"), QDir::tempPath(), QStringLiteral("w"), {}},
              std::shared_ptr<ThreadState>(), Engine(Engine::claudeCode), QDir::tempPath(), std::nullopt, std::nullopt,
              QStringLiteral("Bench chat"));
    const nlohmann::json args = {{"message", "bench"}};

    MCPStdioUpstream direct(QStringLiteral("node"), {everythingServer(), QStringLiteral("stdio")}, {});
    const auto throughStore = [&](auto done) {
        store.call(
            QStringLiteral("everything__echo"), args, lane, [] { return true; },
            [done](ConnectorStore::CallOutcome outcome) { done(std::holds_alternative<nlohmann::json>(outcome)); });
    };
    const auto straight = [&](auto done) {
        direct.callTool(QStringLiteral("echo"), args, [done](MCPResult<nlohmann::json> result) { done(result.ok()); });
    };
    // Connect both first: the measured rounds pay for the call alone.
    const auto handshake = [&](auto done) {
        direct.initialize([done](MCPResult<std::monostate> result) { done(result.ok()); });
    };
    if (timed(handshake) < 0 || timed(throughStore) < 0) {
        std::fprintf(stderr, "could not reach the everything server\n");
        return 1;
    }
    QList<double> upstream;
    QList<double> whole;
    for (int round = 0; round < kRounds; ++round) {
        const double plain = timed(straight);
        const double stored = timed(throughStore);
        if (plain < 0 || stored < 0) {
            std::fprintf(stderr, "an echo call failed\n");
            return 1;
        }
        upstream.append(plain);
        whole.append(stored);
    }
    const double own = std::max(0.0, median(whole) - median(upstream));
    std::printf("echo upstream (own client)          %8.2f ms per call\n", median(upstream));
    std::printf("echo through ConnectorStore::call   %8.2f ms per call\n", median(whole));
    std::printf("store's own part, 10 secrets        %8.2f ms per call (goal: under %.0f ms)\n", own, kOwnGoalMs);
    store.shutdown();
    direct.stop();
    return own < kOwnGoalMs ? 0 : 1;
}
