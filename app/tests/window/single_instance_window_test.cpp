#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>
#include <csignal>
#include <unistd.h>

#include "agents/Agent.h"
#include "agents/AgentJson.h"
#include "routines/Routine.h"
#include "routines/RoutineJson.h"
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

    static bool write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) && file.write(bytes) > 0;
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
        QProcess second;
        second.setWorkingDirectory(parent.path());
        second.start(program(),
                     {QStringLiteral("--data-dir"), dataDir, QStringLiteral("--workspace"), QStringLiteral("project")});
        QVERIFY(second.waitForStarted());
        QVERIFY(exits(second));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        // The first opened the handed-over folder and saved it with its session.
        const QString layout = dataDir + QStringLiteral("/layout.json");
        QVERIFY2(QTest::qWaitFor([&] { return contents(layout).contains(folder.toUtf8()); }, 60000),
                 contents(layout).constData());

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
    // folder, still reaches the running application and hands its folder over.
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
        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        second.setProcessEnvironment(environment);
        QElapsedTimer handing;
        handing.start();
        second.start(program(), {QStringLiteral("--data-dir"), link, QStringLiteral("--workspace"), folder});
        QVERIFY(second.waitForStarted());
        QVERIFY(exits(second));
        qInfo("the hand-over through a link took %lld ms", handing.elapsed());
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);
        const QString layout = dataDir + QStringLiteral("/layout.json");
        QVERIFY2(QTest::qWaitFor([&] { return contents(layout).contains(folder.toUtf8()); }, 60000),
                 contents(layout).constData());

        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        QVERIFY(exits(first));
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

        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QV_TRACE"), QStringLiteral("1"));
        second.setProcessEnvironment(environment);
        second.start(program(), {QStringLiteral("--data-dir"), dataDir});
        QVERIFY(second.waitForStarted());
        QByteArray errors;
        QVERIFY(QTest::qWaitFor(
            [&] {
                errors += second.readAllStandardError();
                // Or it started up beside the first, which is what the lock prevents.
                return errors.contains("Ormiva cannot use its lock file") || errors.contains(" lanes=") ||
                       second.state() == QProcess::NotRunning;
            },
            120000));
        QVERIFY2(errors.contains(("Ormiva cannot use its lock file " + lock + " (").toUtf8()), errors.constData());
        // The window saying so is up; it ends the launch when closed, or when told to quit.
        QCOMPARE(second.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
        QVERIFY(exits(second));
        errors += second.readAllStandardError();
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        // It never started up over the folder.
        QVERIFY2(!errors.contains("startup.stores"), errors.constData());
        QCOMPARE(first.state(), QProcess::Running);

        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        QVERIFY(exits(first));
    }
};

ORMIVA_TEST_MAIN(SingleInstanceTest)
#include "single_instance_window_test.moc"
