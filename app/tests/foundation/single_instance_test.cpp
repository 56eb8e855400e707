#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <future>

#include "foundation/SingleInstance.h"
#include "support/TestRegistry.h"

class SingleInstanceLockTest : public QObject {
    Q_OBJECT

private slots:
    // The lock belongs to one holder at a time and goes with it; a later claimant hands its
    // command line over, which the holder receives whole.
    void theHolderTakesALaterLaunchsArguments() {
        QTemporaryDir data;
        auto holder = std::make_unique<SingleInstance>(data.path());
        QVERIFY(holder->claim());
        SingleInstance later(data.path());
        QVERIFY(!later.claim());

        QSignalSpy received(holder.get(), &SingleInstance::argumentsReceived);
        const QStringList arguments{QStringLiteral("Ormiva"), QStringLiteral("--workspace"),
                                    QStringLiteral("/home/ann/a folder \"quoted\" ü")};
        // The holder serves on this thread's event loop while the later launch waits for it.
        std::future<bool> handed =
            std::async(std::launch::async, [&] { return later.handOver(arguments, std::chrono::seconds(60)); });
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 60000);
        QCOMPARE(received.first().first().toStringList(), arguments);
        QTRY_VERIFY_WITH_TIMEOUT(handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 60000);
        QVERIFY(handed.get());

        holder.reset();
        QVERIFY(later.claim());
    }

    // A socket left by a holder that died is no obstacle for the next one, and with no holder
    // listening a hand-over gives up at its deadline.
    void aStaleSocketIsReplaced() {
        QTemporaryDir data;
        SingleInstance probe(data.path());
        QLocalServer stale;
        QVERIFY(stale.listen(probe.serverName()));
        QVERIFY(!probe.handOver({QStringLiteral("Ormiva")}, std::chrono::milliseconds(200)));

        SingleInstance holder(data.path());
        QVERIFY(holder.claim());
        QSignalSpy received(&holder, &SingleInstance::argumentsReceived);
        std::future<bool> handed = std::async(
            std::launch::async, [&] { return probe.handOver({QStringLiteral("Ormiva")}, std::chrono::seconds(60)); });
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 60000);
        QVERIFY(handed.get());
    }

    void foldersTravelAsAbsolutePaths_data() {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("sent");
        const QString app = QStringLiteral("Ormiva");
        const QString ws = QStringLiteral("--workspace");
        const QString dd = QStringLiteral("--data-dir");
        QTest::newRow("relative workspace")
            << QStringList{app, ws, QStringLiteral("proj")} << QStringList{app, ws, QStringLiteral("/work/here/proj")};
        QTest::newRow("parent folder") << QStringList{app, ws, QStringLiteral("../x/")}
                                       << QStringList{app, ws, QStringLiteral("/work/x")};
        QTest::newRow("absolute kept") << QStringList{app, dd, QStringLiteral("/data/o")}
                                       << QStringList{app, dd, QStringLiteral("/data/o")};
        QTest::newRow("home kept for the running one")
            << QStringList{app, ws, QStringLiteral("~/p")} << QStringList{app, ws, QStringLiteral("~/p")};
        QTest::newRow("option without a value") << QStringList{app, ws} << QStringList{app, ws};
        QTest::newRow("the program itself untouched")
            << QStringList{QStringLiteral("--workspace"), ws, QStringLiteral("a")}
            << QStringList{QStringLiteral("--workspace"), ws, QStringLiteral("/work/here/a")};
    }
    void foldersTravelAsAbsolutePaths() {
        QFETCH(QStringList, given);
        QFETCH(QStringList, sent);
        QCOMPARE(SingleInstance::portableArguments(given, QStringLiteral("/work/here")), sent);
    }
};

ORMIVA_TEST_MAIN(SingleInstanceLockTest)
#include "single_instance_test.moc"
