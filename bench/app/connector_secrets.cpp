// Redacting a text against every connector secret, read afresh from the keyring: 10 connectors of
// 3 header secrets each on a private gnome-keyring (goal: under 16 ms per call, one frame); then
// recording one activity entry into a full log of 200 (goal: under 5 ms). Prints each and fails
// when a goal is missed. Starts itself again inside a private keyring (tests/support/private-keyring.sh).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>

#include "PrivateKeyring.h"
#include "connectors/ConnectorStore.h"
#include "connectors/KeychainSecretStore.h"
#include "test_paths.h"

namespace {

constexpr int kRounds = 50;
constexpr double kRedactionGoalMs = 16;
constexpr double kRecordGoalMs = 5;

QString freshId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Returns the mean milliseconds of one redacted() call, or -1 when the check before the timing
// fails. The caller takes a negative value as failure.
double redactionMs(const QString& dataDir) {
    ConnectorStore store(dataDir, ConnectorStore::defaultApprovalTimeoutNanoseconds, KeychainSecretStore::shared(),
                         QString());
    for (int index = 0; index < 10; ++index) {
        Connector connector;
        connector.id = freshId();
        connector.name = QStringLiteral("Server %1").arg(index);
        connector.transport = Connector::Http{QStringLiteral("https://mcp%1.example.com/mcp").arg(index)};
        // The index makes all 30 values distinct: connector 3 holds key-3, "Bearer token-3" and
        // team-3.
        store.add(connector, {{QStringLiteral("X-Key"), QStringLiteral("key-%1").arg(index)},
                              {QStringLiteral("Authorization"), QStringLiteral("Bearer token-%1").arg(index)},
                              {QStringLiteral("X-Team"), QStringLiteral("team-%1").arg(index)}});
    }
    // Holds secrets of two different connectors, 3 and 7. The stored Authorization value includes
    // the word Bearer, so the expected text has one [redacted] for the whole of "Bearer token-3".
    const QString text = QStringLiteral("upstream said: Bearer token-3 is not valid for team-7");
    // Checked before the clock starts, so a time is reported only for a redaction that gives the
    // right text.
    if (store.redacted(text) != QStringLiteral("upstream said: [redacted] is not valid for [redacted]")) {
        std::fprintf(stderr, "redaction missed a secret\n");
        return -1;
    }
    QElapsedTimer timer;
    timer.start();
    for (int round = 0; round < kRounds; ++round) store.redacted(text);
    return timer.nsecsElapsed() / 1e6 / kRounds;
}

double recordMs(const QString& dataDir) {
    // Works on an AuditStore directly, so no connector, secret or keyring lookup is part of this
    // figure.
    AuditStore audit(dataDir);
    // Fills the log to its limit outside the timer; each timed entry then meets a full log rather
    // than a growing one.
    for (int index = 0; index < AuditStore::limit; ++index)
        audit.record(ConnectorCall::make(QStringLiteral("Docs"), QStringLiteral("search"), QStringLiteral("A chat"),
                                         ConnectorCall::Ok{index}));
    QElapsedTimer timer;
    timer.start();
    // The time includes building the ConnectorCall as well as recording it.
    for (int round = 0; round < kRounds; ++round)
        audit.record(ConnectorCall::make(QStringLiteral("Docs"), QStringLiteral("search"), QStringLiteral("A chat"),
                                         ConnectorCall::Error{QStringLiteral("Approval timed out")}));
    return timer.nsecsElapsed() / 1e6 / kRounds;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before any store is made, because redactionMs saves its secrets through the
    // shared keychain store.
    if (!inPrivateKeyring()) return 1;
    QCoreApplication app(argc, argv);
    QTemporaryDir scratch;
    // The two measurements get separate folders, so neither store finds the other's files.
    const double redaction = redactionMs(scratch.filePath(QStringLiteral("redaction")));
    if (redaction < 0) return 1;
    std::printf("redacted(), 10 connectors x 3 secrets  %8.2f ms per call (goal: under %.0f ms)\n", redaction,
                kRedactionGoalMs);
    const double record = recordMs(scratch.filePath(QStringLiteral("audit")));
    std::printf("record() into a log of 200            %8.2f ms per entry (goal: under %.0f ms)\n", record,
                kRecordGoalMs);
    // Both comparisons are strict: a mean of exactly 16 ms or 5 ms counts as a miss.
    return redaction < kRedactionGoalMs && record < kRecordGoalMs ? 0 : 1;
}
