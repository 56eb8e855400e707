#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>
#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agents/Agent.h"
#include "agents/AgentJson.h"
#include "routines/Routine.h"
#include "routines/RoutineJson.h"
#include "support/OtherUsers.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "test_paths.h"

// Two real application processes over one data folder: the second hands its command line to the
// first and exits, and neither the agents nor the routines of the first are touched by it.
class SingleInstanceTest : public QObject {
    Q_OBJECT

    ScratchHome home_;

    static QString program() { return QString::fromStdString(ORMIVA_EXECUTABLE); }

    // Starts the application with tracing on; true once its start-up has run (the memory line).
    static bool startUntilStartedUp(QProcess& app, const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QV_TRACE"), QStringLiteral("1"));
        app.setProcessEnvironment(environment);
        app.start(program(), arguments);
        if (!app.waitForStarted()) return false;
        QByteArray errors;
        return QTest::qWaitFor(
                   [&] {
                       errors += app.readAllStandardError();
                       return errors.contains(" lanes=") || app.state() == QProcess::NotRunning;
                   },
                   120000) &&
               app.state() == QProcess::Running;
    }

    static bool exits(QProcess& app) {
        return QTest::qWaitFor([&] { return app.state() == QProcess::NotRunning; }, 120000);
    }

    static QByteArray contents(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Launches the application with these arguments (and environment) and waits for it to hand them
    // over and exit; true when it did, the first still running.
    static bool handsOver(const QProcess& first, const QStringList& arguments,
                          const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                          const QString& workingDir = QString()) {
        QProcess later;
        later.setProcessEnvironment(environment);
        if (!workingDir.isEmpty()) later.setWorkingDirectory(workingDir);
        later.start(program(), arguments);
        return later.waitForStarted() && exits(later) && later.exitStatus() == QProcess::NormalExit &&
               later.exitCode() == 0 && first.state() == QProcess::Running;
    }

    // The folders layout.json lists.
    static QStringList savedWorkspaces(const QString& dataDir) {
        QStringList folders;
        const QJsonObject layout = QJsonDocument::fromJson(contents(dataDir + QStringLiteral("/layout.json"))).object();
        for (const QJsonValue& folder : layout.value(QStringLiteral("workspaces")).toArray())
            folders.append(folder.toString());
        return folders;
    }

    static bool write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) && file.write(bytes) > 0;
    }

    // Launches `program` and checks that it refuses to start over its data folder: it says it
    // cannot use the lock file `lock`, and its window saying so is up until it is told to quit,
    // when it exits 1, never having opened the folder's stores.
    static void refusesTheStart(const QString& program, const QStringList& arguments,
                                const QProcessEnvironment& environment, const QString& lock) {
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(program, arguments);
        QVERIFY(second.waitForStarted());
        QByteArray errors;
        QVERIFY(QTest::qWaitFor(
            [&] {
                errors += second.readAllStandardError();
                // Or it started up, which is what the lock prevents.
                return errors.contains("Ormiva cannot use its lock file") || errors.contains(" lanes=") ||
                       second.state() == QProcess::NotRunning;
            },
            120000));
        QVERIFY2(errors.contains(("Ormiva cannot use its lock file " + lock + " (").toUtf8()), errors.constData());
        QCOMPARE(second.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
        QVERIFY(exits(second));
        errors += second.readAllStandardError();
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(!errors.contains("startup.stores"), errors.constData());
    }

private slots:
    void aSecondLaunchHandsOverAndExits() {
        const QString dataDir = home_.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        const QString agentsFile = dataDir + QStringLiteral("/agents/agents.json");
        const QString routinesFile = dataDir + QStringLiteral("/agents/routines.json");
        const Agent agent = Agent::create(QStringLiteral("Scout"), QStringLiteral("Reads the news"),
                                          QStringLiteral("claude"), std::nullopt, std::nullopt);
        Routine routine = Routine::make(agent.id);
        routine.name = QStringLiteral("Morning digest");
        routine.prompt = QStringLiteral("Summarise");
        const QByteArray agents = AgentJson::encode({agent});
        const QByteArray routines = RoutineJson::encodeList({routine});
        QVERIFY(write(agentsFile, agents));
        QVERIFY(write(routinesFile, routines));

        QProcess first;
        QVERIFY(startUntilStartedUp(first, {QStringLiteral("--data-dir"), dataDir}));

        // Given relative to its own working folder, as a launcher or a shell would.
        QTemporaryDir parent;
        QVERIFY(QDir(parent.path()).mkdir(QStringLiteral("project")));
        const QString folder = QDir(parent.filePath(QStringLiteral("project"))).canonicalPath();
        QVERIFY(handsOver(
            first, {QStringLiteral("--data-dir"), dataDir, QStringLiteral("--workspace"), QStringLiteral("project")},
            QProcessEnvironment::systemEnvironment(), parent.path()));

        // The first opened the handed-over folder and saved it with its session.
        QVERIFY2(QTest::qWaitFor([&] { return savedWorkspaces(dataDir).contains(folder); }, 60000),
                 qPrintable(savedWorkspaces(dataDir).join(u", ")));

        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        QVERIFY(exits(first));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(contents(agentsFile), agents);
        QCOMPARE(contents(routinesFile), routines);

        // The lock went with the first process: the next launch is the one again.
        QProcess third;
        QVERIFY(startUntilStartedUp(third, {QStringLiteral("--data-dir"), dataDir}));
        ::kill(static_cast<pid_t>(third.processId()), SIGTERM);
        QVERIFY(exits(third));
        QCOMPARE(third.exitCode(), 0);
    }

    // A launch that names the data folder through a link, in an environment without a runtime
    // folder, still reaches the running application and hands its folder over; handed over again,
    // the folder is not listed twice.
    void aLaunchThroughALinkHandsOver() {
        const QString dataDir = home_.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QVERIFY(QDir().mkpath(dataDir));
        QTemporaryDir links;
        const QString link = links.filePath(QStringLiteral("Ormiva data"));
        QVERIFY(QFile::link(dataDir, link));
        QProcess first;
        QVERIFY(startUntilStartedUp(first, {QStringLiteral("--data-dir"), dataDir}));

        QTemporaryDir parent;
        const QString folder = QDir(parent.path()).canonicalPath();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        const QStringList throughLink{QStringLiteral("--data-dir"), link, QStringLiteral("--workspace"), folder};
        QElapsedTimer handing;
        handing.start();
        QVERIFY(handsOver(first, throughLink, environment));
        qInfo("the hand-over through a link took %lld ms", handing.elapsed());
        QVERIFY2(QTest::qWaitFor([&] { return savedWorkspaces(dataDir).contains(folder); }, 60000),
                 qPrintable(savedWorkspaces(dataDir).join(u", ")));

        // The folder handed over again, by any name, is the one already open: listed once.
        const QString folderLink = links.filePath(QStringLiteral("project link"));
        QVERIFY(QFile::link(folder, folderLink));
        QVERIFY(handsOver(first, {QStringLiteral("--data-dir"), dataDir, QStringLiteral("--workspace"), folderLink}));
        QVERIFY(handsOver(first, throughLink, environment));
        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        QVERIFY(exits(first));
        QCOMPARE(savedWorkspaces(dataDir), QStringList{folder});
    }

    // The lock file replaced by a folder while the first application runs: a second launch would
    // run beside it without a lock; it refuses to start, names the file, and leaves the first alone.
    void aFolderInPlaceOfTheLockFileRefusesTheStart() {
        const QString dataDir = home_.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QProcess first;
        QVERIFY(startUntilStartedUp(first, {QStringLiteral("--data-dir"), dataDir}));
        const QString lock = dataDir + QStringLiteral("/ormiva.lock");
        QVERIFY(QFile::remove(lock));
        QVERIFY(QDir().mkdir(lock));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QV_TRACE"), QStringLiteral("1"));
        refusesTheStart(program(), {QStringLiteral("--data-dir"), dataDir}, environment, lock);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(first.state(), QProcess::Running);

        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        QVERIFY(exits(first));
    }

    // A lock file that a run of another user left in the data folder (Ormiva once started with
    // sudo): the user's launch cannot open it, though it can write the folder. It refuses to start
    // and names the file, rather than running without a lock beside a later launch.
    void aLockFileOfAnotherUserRefusesTheStart() {
        const passwd* nobody = ::getpwnam("nobody");
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (::geteuid() != 0 || !nobody || setpriv.isEmpty())
            QSKIP("switching to an ordinary user needs root, the user nobody and setpriv");
        QTemporaryDir scratchDir;
        const QString scratch = scratchDir.path();
        QVERIFY(::chmod(QFile::encodeName(scratch).constData(), 0755) == 0);
        if (!openToOtherUsers(scratch))
            QSKIP("the temporary folder is closed to other users, so no copy of the program can be started as one");
        const QString appFolder = scratch + QStringLiteral("/app");
        const QString userHome = scratch + QStringLiteral("/home");
        const QString dataDir = userHome + QStringLiteral("/data");
        QVERIFY(QDir().mkpath(appFolder) && QDir().mkpath(dataDir));
        for (const QString& folder : {userHome, dataDir})
            QVERIFY(::chown(QFile::encodeName(folder).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        const QString copy = copyOpenToOtherUsers(appFolder);
        QVERIFY2(!copy.isEmpty(), "the program could not be copied for the other user");
        // Root's, readable by all, writable by root alone.
        const QString lock = dataDir + QStringLiteral("/ormiva.lock");
        QVERIFY(write(lock, "\n"));
        QVERIFY(::chmod(QFile::encodeName(lock).constData(), 0644) == 0);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
            environment.remove(QLatin1String(name));
        environment.insert(QStringLiteral("HOME"), userHome);
        environment.insert(QStringLiteral("QV_TRACE"), QStringLiteral("1"));
        refusesTheStart(setpriv,
                        {QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                         QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups"),
                         QStringLiteral("--"), copy, QStringLiteral("--data-dir"), dataDir},
                        environment, lock);
    }
};

ORMIVA_TEST_MAIN(SingleInstanceTest)
#include "single_instance_window_test.moc"
