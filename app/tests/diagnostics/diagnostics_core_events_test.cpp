// What the core client adds to crash reports: an error event per failed core operation, and the
// engine lifecycle of its chats as the marker on later events. A real core runs the scripted
// Claude engine; the events arrive at an HTTPS receiver on 127.0.0.1.

#include <QFile>
#include <QtTest>

#include "diagnostics/Diagnostics.h"
#include "foundation/UserDefaults.h"
#include "support/ChatTestSupport.h"
#include "support/EnvelopeReceiver.h"
#include "support/TestRegistry.h"

namespace {

constexpr int deadline = 60000;

// The engine starts, then exits once the test makes the file "go".
const char* const engineScript =
    "[{\"out\": \"{\\\"type\\\":\\\"system\\\",\\\"subtype\\\":\\\"init\\\",\\\"session_id\\\":\\\"S1\\\"}\"},"
    " {\"await_file\": \"go\"}, {\"exit\": 0}]";

void setOptIn(bool on) {
    auto defaults = UserDefaults::standard();
    UserDefaults::store(*defaults, QLatin1String(Diagnostics::preferenceKey), on);
}

}  // namespace

class DiagnosticsCoreEventsTest : public QObject {
    Q_OBJECT

    CoreChatFixture fixture_;
    EnvelopeReceiver receiver_;

    // The markers of the events received since `from`, "-" for none.
    QStringList markersSince(qsizetype from) const {
        QStringList markers;
        for (const QJsonObject& event : receiver_.events().mid(from))
            markers.append(event.value("tags").toObject().value("app.marker").toString(QStringLiteral("-")));
        return markers;
    }

    // Sets the last error and waits until its event arrived.
    void failOnce(const QString& text) {
        const qsizetype before = receiver_.received().size();
        fixture_.client->setLastError(text);
        QTRY_COMPARE_WITH_TIMEOUT(receiver_.received().size(), before + 1, deadline);
    }

private slots:
    void initTestCase() {
        QVERIFY(receiver_.listening());
        qputenv("XDG_CACHE_HOME", fixture_.home.filePath(QStringLiteral("cache")).toLocal8Bit());
        QVERIFY(fixture_.open());
        Diagnostics::overrideEndpointEntry(receiver_.dsn());
        Diagnostics::observeEngines(*fixture_.client);
        setOptIn(true);
        Diagnostics::start();
        QVERIFY(Diagnostics::running());
    }

    void cleanupTestCase() {
        setOptIn(false);
        Diagnostics::start();
        fixture_.close();
    }

    // Each present error reports once, by its kind alone; clearing it reports nothing.
    void failedOperationsAreReported() {
        const qsizetype before = receiver_.received().size();
        const QString secret = QStringLiteral("could not open /home/ann/secret-project: denied");
        fixture_.client->setLastError(secret);
        fixture_.client->setLastError(secret);
        fixture_.client->setLastError(std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(receiver_.received().size(), before + 2, deadline);
        for (const EnvelopeReceiver::Received& sent : receiver_.received().mid(before)) {
            QCOMPARE(sent.event().value("tags").toObject().value("app.context").toString(),
                     QStringLiteral("core.operation"));
            QCOMPARE(sent.event().value("level").toString(), QStringLiteral("error"));
            QVERIFY(!sent.body.contains("secret-project"));
            QVERIFY(!sent.body.contains("denied"));
        }
        // Nothing more came of the cleared error: the next one to arrive is this one.
        failOnce(QStringLiteral("second"));
        QCOMPARE(receiver_.received().size(), before + 3);
    }

    // Opted out while running: errors report nothing until the preference is back on.
    void optedOutErrorsAreNotReported() {
        const qsizetype before = receiver_.received().size();
        setOptIn(false);
        fixture_.client->setLastError(QStringLiteral("while off"));
        setOptIn(true);
        failOnce(QStringLiteral("while on"));
        QCOMPARE(receiver_.received().size(), before + 1);
    }

    // A chat's engine starts, runs and exits; later events carry engine.start, then engine.exit.
    void engineLifecycleMarksLaterEvents() {
        ScriptedFolder folder(engineScript);
        ThreadConfig config;
        config.workspaceId = fixture_.workspace.id;
        config.engine = Engine(Engine::claudeCode);
        config.cwd = folder.path();
        auto state = std::make_shared<ThreadState>(config, fixture_.workspace);
        const qsizetype before = receiver_.received().size();

        fixture_.client->registerThread(state);
        failOnce(QStringLiteral("dormant"));
        QVERIFY(fixture_.client->startThreadNow(state));
        QCOMPARE(state->process().kind, ThreadState::ProcessState::running);
        failOnce(QStringLiteral("running"));

        QFile go(folder.path() + QStringLiteral("/go"));
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        QTRY_COMPARE_WITH_TIMEOUT(state->process().kind, ThreadState::ProcessState::exited, deadline);
        failOnce(QStringLiteral("exited"));

        // The first event predates any engine of this process.
        QCOMPARE(markersSince(before),
                 (QStringList{QStringLiteral("-"), QStringLiteral("engine.start"), QStringLiteral("engine.exit")}));
        QVERIFY(fixture_.client->closeThread(state->id(), std::nullopt));
    }
};

ORMIVA_TEST_GUILESS_MAIN(DiagnosticsCoreEventsTest)
#include "diagnostics_core_events_test.moc"
