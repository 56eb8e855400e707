#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>
#include <csignal>

#include "bridge/BindingCheck.h"
#include "bridge/CoreClient.h"
#include "design/ToastCenter.h"
#include "foundation/AppSettings.h"
#include "foundation/UserDefaults.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "lanes/LayoutRecord.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "test_paths.h"
#include "window/KelvaranApp.h"
#include "window/MainWindowState.h"

namespace {

LayoutRecord::LaneRecord laneRecord(const QString& kind, const QString& folder, const QString& engine,
                                    const QString& title) {
    LayoutRecord::LaneRecord lane;
    lane.id = newUuidText();
    lane.workspacePath = folder;
    lane.kind = kind;
    lane.engine = engine;
    lane.cwd = folder;
    lane.title = title;
    return lane;
}

}  // namespace

class AppStartupTest : public QObject {
    Q_OBJECT

    ScratchHome home_;

    // Starts the executable on a data folder of its own and waits until that folder exists: the
    // application makes it right after it takes over SIGTERM, however long a loaded machine
    // takes to get there. False when the application ended first.
    bool startUntilReady(QProcess& app, const QString& program, const QStringList& extra = {}) {
        const QString dataDir = home_.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        app.start(program, QStringList{QStringLiteral("--data-dir"), dataDir} + extra);
        if (!app.waitForStarted()) return false;
        const bool ready = QTest::qWaitFor(
            [&] { return QFileInfo(dataDir).isDir() || app.state() == QProcess::NotRunning; }, 120000);
        return ready && app.state() == QProcess::Running;
    }

private slots:
    void libraryMatchesTheApplication() {
        QCOMPARE(BindingCheck::initializationResult(), BindingCheck::Result::Ok);
    }

    // The shared stores come in their fixed order, the core client first, so the data
    // folder exists before the lane store and the preferences read from it.
    void storesAreCreatedInTheirOrder() {
        KelvaranApp entry;
        QVERIFY(entry.start());
        const QObjectList made = entry.children();
        const qsizetype client = made.indexOf(entry.coreClient());
        const qsizetype lanes = made.indexOf(entry.laneStore());
        const qsizetype settings = made.indexOf(entry.settings());
        QVERIFY(client >= 0 && client < lanes && lanes < settings);
        QVERIFY(entry.startedUp());
        QCOMPARE(entry.laneStore()->client(), entry.coreClient());
    }

    // A saved session of two workspaces and five lanes comes back when the window first shows.
    void theSavedSessionComesBack() {
        // No tool endpoints: the application's own MCP server comes later.
        UserDefaults::store(*UserDefaults::standard(), QStringLiteral("qv.kelvaranTools"), false);
        QTemporaryDir first;
        QTemporaryDir second;
        const QString one = QDir(first.path()).canonicalPath();
        const QString two = QDir(second.path()).canonicalPath();
        LayoutRecord layout;
        layout.workspaces = {one, two};
        layout.selectedWorkspace = one;
        layout.mode = QStringLiteral("Code");
        layout.gridLayout = QStringLiteral("columns");
        layout.lanes = {laneRecord(QStringLiteral("thread"), one, QStringLiteral("claude"), QStringLiteral("Plan")),
                        laneRecord(QStringLiteral("terminal"), one, QStringLiteral("shell"), QStringLiteral("Shell")),
                        laneRecord(QStringLiteral("files"), one, QStringLiteral("files"), QStringLiteral("Files")),
                        laneRecord(QStringLiteral("thread"), two, QStringLiteral("codex"), QStringLiteral("Review")),
                        laneRecord(QStringLiteral("terminal"), two, QStringLiteral("shell"), QStringLiteral("Build"))};
        const QString dataDir = home_.filePath(QStringLiteral("data/Ormiva"));
        QDir().mkpath(dataDir);
        QFile file(dataDir + QStringLiteral("/layout.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(layout.encode());
        file.close();

        KelvaranApp entry;
        QVERIFY(entry.start());
        QVERIFY(QTest::qWaitForWindowExposed(entry.mainWindow()));
        LaneStore& store = *entry.laneStore();
        QTRY_VERIFY_WITH_TIMEOUT(!store.restoring(), 60000);
        QCOMPARE(entry.coreClient()->workspaces().size(), 2);
        QStringList titles;
        for (Lane* lane : store.allLanes()) titles << lane->title();
        QCOMPARE(titles.size(), 5);
        for (const char* title : {"Plan", "Shell", "Files", "Review", "Build"})
            QVERIFY2(titles.contains(QLatin1String(title)), qPrintable(titles.join(QLatin1Char(','))));
        QCOMPARE(store.gridLayout(), LaneStore::GridLayout::columns);
        QCOMPARE(entry.windowState()->selectedWorkspacePath(), one);
        QCOMPARE(entry.windowState()->page(), QStringLiteral("code"));
        QVERIFY(!entry.windowState()->onboarding());

        // Shown again, the window neither restores the session nor wires the stores a second time.
        entry.mainWindow()->hide();
        entry.mainWindow()->show();
        QVERIFY(QTest::qWaitForWindowExposed(entry.mainWindow()));
        QVERIFY(!store.restoring());
        QCOMPARE(store.allLanes().size(), 5);
        const QDir output(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
        output.mkpath(QStringLiteral("."));
        QVERIFY(entry.mainWindow()->grabWindow().save(output.filePath(QStringLiteral("window_after_start.png"))));
        QFile::remove(dataDir + QStringLiteral("/layout.json"));
    }

    void mainWindowOpens() {
        KelvaranApp entry;
        QVERIFY(entry.start());
        QQuickWindow* window = entry.mainWindow();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->title(), QStringLiteral("Ormiva"));
        QCOMPARE(window->minimumSize(), QSize(1100, 680));
        QCOMPARE(QLocale().name(), QStringLiteral("en_US"));
        QVERIFY(QFileInfo(home_.filePath(QStringLiteral("data/Ormiva"))).isDir());
    }

    // Every error the core client publishes becomes one "Engine error" toast and is
    // cleared; an empty text raises none and stays.
    void coreErrorsBecomeErrorToasts() {
        KelvaranApp entry;
        QVERIFY(entry.start());
        CoreClient* client = entry.coreClient();
        QVERIFY(client);
        client->setLastError(QStringLiteral("NotFound(what: \"abc\")"));
        QCOMPARE(entry.toasts()->toasts().size(), 1);
        const ToastCenter::Toast toast = entry.toasts()->toasts().first();
        QCOMPARE(toast.title, QStringLiteral("Engine error"));
        QCOMPARE(toast.body, QStringLiteral("NotFound(what: \"abc\")"));
        QCOMPARE(toast.kind, ToastCenter::Toast::Kind::error);
        QVERIFY(!toast.laneId);
        QVERIFY(!client->lastError());

        client->setLastError(QString());
        QCOMPARE(entry.toasts()->toasts().size(), 1);
        QCOMPARE(client->lastError(), std::optional<QString>(QString()));
    }

    // The real executable, started as a user would: it loads the core beside it,
    // shows its window and ends cleanly on SIGTERM.
    void executableStartsAndQuitsCleanly() {
        QProcess app;
        app.setProcessChannelMode(QProcess::MergedChannels);
        QVERIFY(startUntilReady(app, QString::fromStdString(ORMIVA_EXECUTABLE)));
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    // With "QV_SNAPSHOT_DIR", SIGUSR1 writes a PNG of the window and the application goes on;
    // without it the signal keeps its ordinary meaning. "QV_TRACE" prints the memory line once
    // the start-up has run, which is when the signal is taken over.
    void snapshotsOnSignal() {
        QTemporaryDir shots;
        for (const bool requested : {true, false}) {
            QProcess app;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QV_TRACE"), QStringLiteral("1"));
            if (requested) environment.insert(QStringLiteral("QV_SNAPSHOT_DIR"), shots.path());
            app.setProcessEnvironment(environment);
            QVERIFY(startUntilReady(app, QString::fromStdString(ORMIVA_EXECUTABLE)));
            QByteArray errors;
            QVERIFY(QTest::qWaitFor([&] {
                errors += app.readAllStandardError();
                return errors.contains(" lanes=") || app.state() == QProcess::NotRunning;
            }, 120000));
            QVERIFY2(errors.contains("lanes=0 threads=0 items=0 terminals=0 ptys=0 pending=0B rows=0 blocks=0 events="),
                     errors.constData());
            ::kill(static_cast<pid_t>(app.processId()), SIGUSR1);
            if (!requested) {
                QVERIFY(app.waitForFinished(10000));
                QCOMPARE(app.exitStatus(), QProcess::CrashExit);
                continue;
            }
            const QString index = shots.filePath(QStringLiteral("latest.txt"));
            QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(index); }, 30000));
            QFile list(index);
            QVERIFY(list.open(QIODevice::ReadOnly));
            const QString image = QString::fromUtf8(list.readLine()).trimmed();
            QVERIFY2(image.endsWith(QStringLiteral("-Ormiva.png")), qPrintable(image));
            QVERIFY(QImage(image).width() >= 1100);
            QCOMPARE(app.state(), QProcess::Running);
            ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
            QVERIFY(app.waitForFinished(10000));
            QCOMPARE(app.exitCode(), 0);
        }
    }

    // Folders given with "--workspace" open at start, and such a launch never shows the onboarding.
    void launchFoldersSkipTheOnboarding() {
        QTemporaryDir folder;
        QProcess app;
        const QString dataDir = home_.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        app.start(QString::fromStdString(ORMIVA_EXECUTABLE),
                  {QStringLiteral("--data-dir"), dataDir, QStringLiteral("--workspace"), folder.path()});
        QVERIFY(app.waitForStarted());
        const QString marker = dataDir + QStringLiteral("/onboarding");
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(marker) || app.state() == QProcess::NotRunning; }, 120000));
        QFile file(marker);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("done"));
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitCode(), 0);
    }

    // The core is found by its install name next to the executable, not by a build path.
    void coreLibraryIsLoadedFromBesideTheExecutable() {
        QTemporaryDir alone;
        QTemporaryDir together;
        const QString executable = QFileInfo(QString::fromStdString(ORMIVA_EXECUTABLE)).fileName();
        const QString library = QFileInfo(QString::fromStdString(KELVARAN_CORE_LIBRARY)).fileName();
        QVERIFY(QFile::copy(QString::fromStdString(ORMIVA_EXECUTABLE), alone.filePath(executable)));
        QVERIFY(QFile::copy(QString::fromStdString(ORMIVA_EXECUTABLE), together.filePath(executable)));
        QVERIFY(QFile::copy(QString::fromStdString(KELVARAN_CORE_LIBRARY), together.filePath(library)));

        QProcess missing;
        missing.setProcessChannelMode(QProcess::MergedChannels);
        missing.start(alone.filePath(executable), {});
        QVERIFY(missing.waitForFinished(10000));
        QVERIFY(missing.exitCode() != 0);
        QVERIFY(missing.readAll().contains("libkelvaran_core"));

        QProcess found;
        QVERIFY(startUntilReady(found, together.filePath(executable)));
        ::kill(static_cast<pid_t>(found.processId()), SIGTERM);
        QVERIFY(found.waitForFinished(10000));
        QCOMPARE(found.exitCode(), 0);
    }
};

ORMIVA_TEST_MAIN(AppStartupTest)
#include "app_startup_test.moc"
