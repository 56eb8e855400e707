/*
 * Checks the life of api.json, the file through which local programs learn the port and the token:
 * how it is created, when it is replaced and when it is removed. Most cases drive a LocalAPI
 * directly in a temporary folder, where listen() publishes the file, refreshDiscovery() brings it
 * in line with the switch and removeDiscovery() takes it away. The last case runs the whole server
 * twice in one folder to show that a new run brings new tokens.
 */
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

#include "localserver/LocalAPI.h"
#include "localserver/LocalServerTestSupport.h"
#include "support/TestRegistry.h"

namespace {

using nlohmann::json;

// A file that cannot be opened reads as null, and bytes that are not JSON give a discarded value
// instead of an exception.
json readJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    return json::parse(file.readAll().toStdString(), nullptr, false);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A failed check here returns from this helper only; the calling test runs on, marked as
    // failed.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Names starting with a dot are hidden, so without QDir::Hidden the list would be empty even with
// files left over.
QStringList leftovers(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".api-*")}, QDir::Files | QDir::Hidden | QDir::System);
}

// The id of a process that has ended.
qint64 endedProcess() {
    QProcess process;
    process.start(QStringLiteral("true"), {});
    if (!process.waitForStarted(60000)) return 0;
    // Known only while the process is not yet reaped.
    const qint64 pid = process.processId();
    // Waiting for the end also reaps the process, after which its id no longer names a running
    // one.
    process.waitForFinished(60000);
    return pid;
}

}  // namespace

// api.json: written owner-only and whole, withdrawn only when it is this run's or a dead run's.
class LocalAPIDiscoveryTest : public QObject {
    Q_OBJECT

private slots:
    void writesOwnerOnlyWhateverTheMask_data() {
        QTest::addColumn<int>("mask");
        QTest::newRow("umask 000") << 0000;
        QTest::newRow("umask 077") << 0077;
        QTest::newRow("umask 022") << 0022;
    }
    void writesOwnerOnlyWhateverTheMask() {
        QFETCH(int, mask);
        QTemporaryDir dir;
        // The mask belongs to the whole process, so it is put back straight after listen(), before
        // a check can leave the test early.
        const mode_t previous = ::umask(mode_t(mask));
        LocalAPI api(dir.path(), [] { return true; });
        api.listen(4321);
        ::umask(previous);
        struct stat info{};
        // lstat() looks at the entry itself; stat() would follow a link and hide it.
        QCOMPARE(::lstat(QFile::encodeName(api.discovery()).constData(), &info), 0);
        QVERIFY(S_ISREG(info.st_mode));
        // 07777 keeps the set-id and sticky bits in the comparison, so the mode has to be exactly
        // 0600.
        QCOMPARE(int(info.st_mode & 07777), 0600);
        QCOMPARE(leftovers(dir.path()), QStringList());
        const json file = readJson(api.discovery());
        QCOMPARE(file["version"], 1);
        QCOMPARE(file["port"], 4321);
        QCOMPARE(file["pid"], ::getpid());
        QVERIFY(file["app"].is_string());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$"))
                    .match(QString::fromStdString(file["token"].get<std::string>()))
                    .hasMatch());
        QCOMPARE(QByteArray::fromStdString(file["token"].get<std::string>()), api.token());
    }

    void replacesALinkInsteadOfFollowingIt() {
        QTemporaryDir dir, elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("target"));
        writeFile(target, "keep");
        QVERIFY(QFile::link(target, dir.filePath(QStringLiteral("api.json"))));
        LocalAPI api(dir.path(), [] { return true; });
        // Opening the link for writing would overwrite the file outside the folder, so publishing
        // has to put a new file in the link's place.
        api.listen(4321);
        QCOMPARE(QFileInfo(api.discovery()).isSymLink(), false);
        QFile kept(target);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep"));
        QCOMPARE(readJson(api.discovery())["port"], 4321);
    }

    void withdrawsOnlyOwnOrDeadRunsFiles_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("removed");
        const QByteArray otherToken(64, 'b');
        // The parent process is alive while the test runs and is not this process, so it plays the
        // other run.
        QTest::newRow("live run of another token") << QByteArray(R"({"version":1,"port":1,"token":")" + otherToken +
                                                                 R"(","pid":)" + QByteArray::number(::getppid()) + "}")
                                                   << false;
        QTest::newRow("ended run") << QByteArray(R"({"version":1,"port":1,"token":")" + otherToken + R"(","pid":)" +
                                                 QByteArray::number(endedProcess()) + "}")
                                   << true;
        QTest::newRow("no usable pid") << QByteArray(R"({"token":")" + otherToken + R"(","pid":"1"})") << false;
        // 4294967296 is 2 to the power 32 and would become 0 if cut to 32 bits; such a pid says
        // nothing about a dead run, so the file stays.
        QTest::newRow("pid out of range")
            << QByteArray(R"({"token":")" + otherToken + R"(","pid":4294967296})") << false;
        QTest::newRow("not JSON") << QByteArray("garbage") << false;
    }
    void withdrawsOnlyOwnOrDeadRunsFiles() {
        QFETCH(QByteArray, content);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("api.json"));
        writeFile(path, content);
        // Switched off: listening withdraws instead of publishing.
        LocalAPI api(dir.path(), [] { return false; });
        api.listen(4321);
        QCOMPARE(!QFile::exists(path), removed);
        QCOMPARE(api.published(), false);
    }

    void followsTheSwitch() {
        QTemporaryDir dir;
        bool on = true;
        LocalAPI api(dir.path(), [&] { return on; });
        // The switch is on, but before listen() there is no port to publish, so no file appears.
        api.refreshDiscovery();
        QVERIFY(!QFile::exists(api.discovery()));
        // A file a crashed run left behind is replaced.
        writeFile(api.discovery(), "garbage");
        api.listen(4321);
        const QByteArray token = api.token();
        QCOMPARE(readJson(api.discovery())["token"], token.toStdString());
        on = false;
        api.refreshDiscovery();
        QVERIFY(!QFile::exists(api.discovery()));
        on = true;
        api.refreshDiscovery();
        // The token survives switching off and on, so clients that kept it need not read the file
        // again.
        QCOMPARE(readJson(api.discovery())["token"], token.toStdString());
        // Its own file goes even without a pid in it.
        writeFile(api.discovery(), R"({"token":")" + token + R"("})");
        api.removeDiscovery();
        QVERIFY(!QFile::exists(api.discovery()));
        QCOMPARE(leftovers(dir.path()), QStringList());
    }

    void aRestartRefusesTheOldTokensAndWithdrawsItsFile() {
        ServerFixture fixture;
        const QByteArray oldToken = fixture.token;
        const QString discovery = fixture.server->localAPI().discovery();
        QVERIFY(QFile::exists(discovery));
        const QByteArray oldApiToken = fixture.server->localAPI().token();
        fixture.server->shutdown();
        QVERIFY(!QFile::exists(discovery));
        fixture.server.reset();

        LocalMCPServer::Options options;
        options.toolsEnabled = [] { return true; };
        options.connectors = &fixture.connectors;
        options.localAPI = std::make_unique<LocalAPI>(fixture.dir.path(), [] { return true; });
        fixture.server = std::make_unique<LocalMCPServer>(fixture.dir.path(), std::move(options));
        fixture.server->attach(&fixture.lanes, &fixture.delegations, nullptr, true);
        // exchange() connects to the fixture's port, which has to follow the new listener.
        fixture.port = *fixture.server->port();
        QCOMPARE(statusOf(fixture.exchange(fixture.post(ping(), "/mcp", {"Authorization: Bearer " + oldToken}))), 401);
        QVERIFY(fixture.server->localAPI().token() != oldApiToken);
        QCOMPARE(readJson(discovery)["port"], fixture.port);
    }
};

ORMIVA_TEST_GUILESS_MAIN(LocalAPIDiscoveryTest)
#include "local_api_discovery_test.moc"
