// Which endpoint entries of a build count, and where an endpoint's envelopes go.

#include <QtTest>

#include "diagnostics/CrashEndpoint.h"
#include "diagnostics/Diagnostics.h"
#include "foundation/BundleInfo.h"
#include "support/TestRegistry.h"

// Checks the two steps from a build's endpoint entry to the address reports are posted to. The
// first table feeds raw entries to the parser and then, through the override, to the configured
// lookup, and both must agree. The second splits an accepted DSN into envelope URL, public key and
// auth header. The override is state shared by the whole process and is not reset between rows, so
// the slot that reads the build's own entry has to stay declared first: Qt Test runs slots in
// declaration order.
class DiagnosticsDsnTest : public QObject {
    Q_OBJECT

private slots:
    // The build names no endpoint unless it is configured with one (runs before any override).
    void buildNamesNoneByDefault() {
        QCOMPARE(BundleInfo::entry(QLatin1String(Diagnostics::endpointEntryKey)), QVariant(QString()));
        QCOMPARE(Diagnostics::configuredDSN(), std::optional<QString>());
    }

    void endpointRules_data() {
        QTest::addColumn<QVariant>("entry");
        QTest::addColumn<std::optional<QString>>("expected");
        const auto some = [](const char* text) { return std::optional<QString>(QString::fromLatin1(text)); };
        const std::optional<QString> none;
        QTest::newRow("complete") << QVariant(QStringLiteral("https://key@reports.example/7"))
                                  << some("https://key@reports.example/7");
        // Only the blanks around the entry go; port and path prefix stay as written.
        QTest::newRow("trimmed") << QVariant(QStringLiteral(" \thttps://key@reports.example:8443/base/7\n"))
                                 << some("https://key@reports.example:8443/base/7");
        QTest::newRow("empty user part") << QVariant(QStringLiteral("https://@reports.example/7")) << none;
        QTest::newRow("no user part") << QVariant(QStringLiteral("https://reports.example/7")) << none;
        QTest::newRow("no path") << QVariant(QStringLiteral("https://key@reports.example")) << none;
        QTest::newRow("root path") << QVariant(QStringLiteral("https://key@reports.example/")) << none;
        QTest::newRow("plain http") << QVariant(QStringLiteral("http://key@reports.example/7")) << none;
        // QUrl lowercases a scheme as it parses, so a check made on the parsed URL would let this
        // row through.
        QTest::newRow("scheme in capitals") << QVariant(QStringLiteral("HTTPS://key@reports.example/7")) << none;
        QTest::newRow("no host") << QVariant(QStringLiteral("https://key@/7")) << none;
        QTest::newRow("empty") << QVariant(QString()) << none;
        QTest::newRow("not text") << QVariant(true) << none;
        QTest::newRow("missing") << QVariant() << none;
    }

    void endpointRules() {
        QFETCH(QVariant, entry);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(Diagnostics::dsnFromEntry(entry), expected);
        // Each row replaces the override of the row before; the last one stays set when the table
        // ends.
        Diagnostics::overrideEndpointEntry(entry);
        QCOMPARE(Diagnostics::configuredDSN(), expected);
    }

    void envelopeAddress_data() {
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<QString>("address");
        QTest::newRow("project only") << QStringLiteral("https://key@reports.example/7")
                                      << QStringLiteral("https://reports.example/api/7/envelope/");
        // The last path segment is the project and what precedes it stays in front of "api":
        // /base/path/42 becomes /base/path/api/42/envelope/.
        QTest::newRow("port and prefix") << QStringLiteral("https://key@127.0.0.1:8443/base/path/42")
                                         << QStringLiteral("https://127.0.0.1:8443/base/path/api/42/envelope/");
    }

    void envelopeAddress() {
        QFETCH(QString, dsn);
        QFETCH(QString, address);
        const std::optional<CrashEndpoint> endpoint = CrashEndpoint::fromDsn(dsn);
        // Returns from the slot on an empty optional, before the lines below dereference it.
        QVERIFY(endpoint);
        QCOMPARE(endpoint->envelopeUrl.toString(), address);
        // The user part is absent from the expected address; the key travels in the auth header
        // instead.
        QCOMPARE(endpoint->publicKey, QStringLiteral("key"));
        QVERIFY(endpoint->authHeader().contains("sentry_key=key"));
    }
};

ORMIVA_TEST_GUILESS_MAIN(DiagnosticsDsnTest)
#include "diagnostics_dsn_test.moc"
