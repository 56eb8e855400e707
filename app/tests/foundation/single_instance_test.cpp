/*
 * Checks how launches sharing one data folder settle who runs and who passes its arguments on,
 * with both sides living in one process. In the hand-over tests one SingleInstance claims a
 * temporary folder while a second calls handOver on a std::async thread, and the test thread keeps
 * turning the event loop that serves the holder. Arrival shows in a QSignalSpy on
 * argumentsReceived, the sender's outcome in the future. The other tests cover claims decided by
 * the state of the folder or its lock file, and the rewriting of folder arguments by
 * portableArguments, which needs no instance.
 */
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <future>
#include <optional>
#include <unistd.h>

#include "foundation/SingleInstance.h"
#include "support/TestRegistry.h"

using Claim = SingleInstance::Claim;

class SingleInstanceLockTest : public QObject {
    Q_OBJECT

private slots:
    // The lock belongs to one holder at a time and goes with it; a later claimant hands its
    // command line over, which the holder receives whole.
    void theHolderTakesALaterLaunchsArguments() {
        QTemporaryDir data;
        // Kept by pointer so that it can be destroyed halfway through, while `later` lives on to
        // claim the same folder.
        auto holder = std::make_unique<SingleInstance>(data.path());
        QCOMPARE(holder->claim(), Claim::taken);
        SingleInstance later(data.path());
        QCOMPARE(later.claim(), Claim::held);

        QSignalSpy received(holder.get(), &SingleInstance::argumentsReceived);
        // A space, double quotes and a non-ASCII letter in one argument: splitting, quoting or a
        // narrow encoding on the way would change the list compared below.
        const QStringList arguments{QStringLiteral("Ormiva"), QStringLiteral("--workspace"),
                                    QStringLiteral("/home/ann/a folder \"quoted\" ü")};
        // The holder serves on this thread's event loop while the later launch waits for it.
        std::future<bool> handed =
            std::async(std::launch::async, [&] { return later.handOver(arguments, std::chrono::seconds(60)); });
        // The waiting macro turns the event loop between its checks. Blocking on the future here
        // instead would keep the holder from answering, and the hand-over could only run into its
        // deadline.
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 60000);
        QCOMPARE(received.first().first().toStringList(), arguments);
        // A wait of zero seconds merely polls, so the event loop still runs between polls; get()
        // blocks and is therefore left until the result is ready.
        QTRY_VERIFY_WITH_TIMEOUT(handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 60000);
        QVERIFY(handed.get());

        // Destroying the holder releases the lock. The same `later` object that was told `held`
        // may claim again and now gets it.
        holder.reset();
        QCOMPARE(later.claim(), Claim::taken);
    }

    // A socket left by a holder that died is no obstacle for the next one, and with no holder
    // listening a hand-over gives up at its deadline.
    void aStaleSocketIsReplaced() {
        QTemporaryDir data;
        SingleInstance probe(data.path());
        if (probe.abstractName()) QSKIP("an abstract socket goes with its process and leaves nothing stale");
        // Plays the dead holder: it occupies the socket name without holding the lock. Nothing
        // here handles its connections, so the hand-over below gets no answer and has to return
        // false after its 200 ms.
        QLocalServer stale;
        QVERIFY(stale.listen(probe.serverName()));
        QVERIFY(!probe.handOver({QStringLiteral("Ormiva")}, std::chrono::milliseconds(200)));

        SingleInstance holder(data.path());
        // `stale` is still open at this point, so `taken` shows that the claim is decided by the
        // lock and not by whether the socket name is in use.
        QCOMPARE(holder.claim(), Claim::taken);
        QSignalSpy received(&holder, &SingleInstance::argumentsReceived);
        std::future<bool> handed = std::async(
            std::launch::async, [&] { return probe.handOver({QStringLiteral("Ormiva")}, std::chrono::seconds(60)); });
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 60000);
        QVERIFY(handed.get());
    }

    // A launch finds the running one whatever name it gives the folder and whatever its
    // environment: the socket follows the folder's real path and the user alone.
    void everyNameOfTheFolderReachesTheHolder() {
        QTemporaryDir data;
        QTemporaryDir links;
        const QString link = links.filePath(QStringLiteral("through a link"));
        QVERIFY(QFile::link(data.path(), link));
        SingleInstance holder(data.path());
        QCOMPARE(holder.claim(), Claim::taken);
        QSignalSpy received(&holder, &SingleInstance::argumentsReceived);

        // Kept for putting back after each launch. A null array means the variable was not set,
        // which is different from set but empty, and the restoring step below tells the two apart.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        // One later launch. `runtimeDir` has three states: no value leaves the variable alone, an
        // empty array unsets it, and anything else becomes its value.
        struct Launch {
            const char* name;
            QString folder;
            std::optional<QByteArray> runtimeDir;
        };
        const Launch launches[] = {
            {"through a link", link, std::nullopt},
            {"without a runtime folder in the environment", data.path(), QByteArray()},
            {"with another runtime folder", link, links.path().toLocal8Bit()},
        };
        for (const Launch& launch : launches) {
            if (launch.runtimeDir) {
                if (launch.runtimeDir->isEmpty())
                    qunsetenv("XDG_RUNTIME_DIR");
                else
                    qputenv("XDG_RUNTIME_DIR", *launch.runtimeDir);
            }
            // Created after the environment was changed, whereas the holder was created before;
            // equal server names therefore show that the variable has no part in the name.
            SingleInstance later(launch.folder);
            QCOMPARE(later.serverName(), holder.serverName());
            QCOMPARE(later.claim(), Claim::held);
            const QStringList arguments{QStringLiteral("Ormiva"), QString::fromLatin1(launch.name)};
            std::future<bool> handed =
                std::async(std::launch::async, [&] { return later.handOver(arguments, std::chrono::seconds(60)); });
            QTRY_VERIFY2_WITH_TIMEOUT(handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready,
                                      launch.name, 60000);
            QVERIFY2(handed.get(), launch.name);
            // Taking the entry out empties the spy again, so the first entry in each round is the
            // one this launch sent.
            QCOMPARE(received.takeFirst().first().toStringList(), arguments);
            if (runtime.isNull())
                qunsetenv("XDG_RUNTIME_DIR");
            else
                qputenv("XDG_RUNTIME_DIR", runtime);
        }
    }

    // Only a lock another process holds makes a launch hand over; a folder no one can write runs
    // without a lock; a lock file that cannot be locked in a usable folder refuses the start and
    // names the file.
    void anUnusableLockFileRefusesTheStart() {
        QTemporaryDir data;
        const QString lock = data.filePath(QStringLiteral("ormiva.lock"));
        // A directory in the lock file's place cannot be opened as a file, while the data folder
        // around it stays writable. That separates this case from `folderUnwritable`.
        QVERIFY(QDir().mkdir(lock));
        SingleInstance instance(data.path());
        QCOMPARE(instance.claim(), Claim::lockUnusable);
        QVERIFY2(instance.failure().contains(lock), qPrintable(instance.failure()));
        QVERIFY(!instance.claimed());
        QVERIFY(QDir().rmdir(lock));
        // A failed claim is not final: with the obstacle gone the same object takes the lock, and
        // the earlier failure text is cleared.
        QCOMPARE(instance.claim(), Claim::taken);
        QVERIFY(instance.failure().isEmpty());
    }

    void aFolderNobodyCanWriteRunsWithoutALock() {
        if (::geteuid() == 0) QSKIP("root writes every folder");
        QTemporaryDir data;
        // Reading and entering stay allowed, so that writing is the one thing denied.
        QVERIFY(QFile::setPermissions(data.path(), QFile::ReadOwner | QFile::ExeOwner));
        SingleInstance instance(data.path());
        // Unlike `lockUnusable`, this outcome leaves failure() empty, since the start goes ahead.
        QCOMPARE(instance.claim(), Claim::folderUnwritable);
        QVERIFY(instance.failure().isEmpty());
        QVERIFY(QFile::setPermissions(data.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void foldersTravelAsAbsolutePaths_data() {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("sent");
        const QString app = QStringLiteral("Ormiva");
        const QString ws = QStringLiteral("--workspace");
        const QString dd = QStringLiteral("--data-dir");
        QTest::newRow("relative workspace")
            << QStringList{app, ws, QStringLiteral("proj")} << QStringList{app, ws, QStringLiteral("/work/here/proj")};
        // Joined to the base this is /work/here/../x/, which comes out as /work/x: the parent step
        // is resolved and the closing slash dropped.
        QTest::newRow("parent folder") << QStringList{app, ws, QStringLiteral("../x/")}
                                       << QStringList{app, ws, QStringLiteral("/work/x")};
        QTest::newRow("absolute kept") << QStringList{app, dd, QStringLiteral("/data/o")}
                                       << QStringList{app, dd, QStringLiteral("/data/o")};
        QTest::newRow("home kept for the running one")
            << QStringList{app, ws, QStringLiteral("~/p")} << QStringList{app, ws, QStringLiteral("~/p")};
        // With nothing after the option there is no value to rewrite, and the list keeps its
        // length.
        QTest::newRow("option without a value") << QStringList{app, ws} << QStringList{app, ws};
        // The first element is the program's name even when it looks like an option. Read as one,
        // it would take the second element for its folder and send /work/here/--workspace.
        QTest::newRow("the program itself untouched")
            << QStringList{QStringLiteral("--workspace"), ws, QStringLiteral("a")}
            << QStringList{QStringLiteral("--workspace"), ws, QStringLiteral("/work/here/a")};
    }
    void foldersTravelAsAbsolutePaths() {
        QFETCH(QStringList, given);
        QFETCH(QStringList, sent);
        // The base folder is passed in, so the results do not depend on where the test is started.
        QCOMPARE(SingleInstance::portableArguments(given, QStringLiteral("/work/here")), sent);
    }
};

ORMIVA_TEST_MAIN(SingleInstanceLockTest)
#include "single_instance_test.moc"
