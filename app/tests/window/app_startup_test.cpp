#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>
#include <csignal>

#include "support/ScratchHome.h"
#include "bridge/BindingCheck.h"
#include "bridge/CoreClient.h"
#include "window/KelvaranApp.h"
#include "design/ToastCenter.h"
#include "support/TestRegistry.h"
#include "test_paths.h"

class AppStartupTest : public QObject {
    Q_OBJECT

    ScratchHome home_;

    // Starts the executable on a data folder of its own and waits until that folder exists: the
    // application makes it right after it takes over SIGTERM, however long a loaded machine
    // takes to get there. False when the application ended first.
    bool startUntilReady(QProcess& app, const QString& program) {
        const QString dataDir = home_.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        app.start(program, {QStringLiteral("--data-dir"), dataDir});
        if (!app.waitForStarted()) return false;
        const bool ready = QTest::qWaitFor(
            [&] { return QFileInfo(dataDir).isDir() || app.state() == QProcess::NotRunning; }, 120000);
        return ready && app.state() == QProcess::Running;
    }

private slots:
    void libraryMatchesTheApplication() {
        QCOMPARE(BindingCheck::initializationResult(), BindingCheck::Result::Ok);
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
