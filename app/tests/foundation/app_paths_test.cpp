/*
 * Checks how the application finds its data folder at launch, moves a legacy folder and legacy
 * defaults to their present names, and closes the folder to other users. Most tests call AppPaths
 * directly on a temporary support folder; the last two start real processes whose XDG variables
 * point into one. The settings domains are shared between tests, so init() resets them each time.
 * The rule behind most cases is that user data is never lost: an existing target wins over the
 * legacy folder, and a failed move leaves the old data in place and holds back the defaults.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/stat.h>

#include "foundation/AppPaths.h"
#include "foundation/UserDefaults.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "test_paths.h"

namespace {

// The state of the support folder before launch; it passes through the data table as an int.
enum class Folders { fresh, legacyOnly, both, targetOnly, brokenTarget };

// Builds one of these states under support. The legacy folder gets a layout.json, which lets the
// tests tell a moved folder from one that was merely created: only a move brings that file along.
void makeFolders(const QString& support, Folders state) {
    QDir(support).mkpath(QStringLiteral("."));
    auto legacyWithFile = [&] {
        QDir(support).mkpath(QStringLiteral("Kelvaran"));
        QFile note(support + QStringLiteral("/Kelvaran/layout.json"));
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write("{}");
    };
    switch (state) {
        case Folders::fresh: break;
        case Folders::legacyOnly: legacyWithFile(); break;
        case Folders::both:
            legacyWithFile();
            QDir(support).mkpath(QStringLiteral("Ormiva"));
            break;
        case Folders::targetOnly: QDir(support).mkpath(QStringLiteral("Ormiva")); break;
        case Folders::brokenTarget:
            // A link to nowhere does not count as an existing folder, and no folder can be moved onto it.
            legacyWithFile();
            QVERIFY(QFile::link(support + QStringLiteral("/gone"), support + QStringLiteral("/Ormiva")));
            break;
    }
}

// Permission bits of a path, following links. Gives 0 when the path cannot be examined, so it can
// be polled before the folder exists.
unsigned modeOf(const QString& path) {
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 0777;
}

// Writes the domain file as raw text rather than through QSettings, so a test can also store
// content that does not parse.
void writeDomain(const QString& domain, const QByteArray& text) {
    QDir().mkpath(QFileInfo(UserDefaults::filePath(domain)).absolutePath());
    QFile file(UserDefaults::filePath(domain));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

}  // namespace

class AppPathsTest : public QObject {
    Q_OBJECT

    ScratchHome home_;

private slots:
    // Qt runs this before each test function and each data row. Every case thus starts without an
    // application domain and with two legacy keys, which the counts further down rely on.
    void init() {
        QFile::remove(UserDefaults::filePath(QLatin1String(UserDefaults::appDomain)));
        writeDomain(QLatin1String(UserDefaults::legacyDomain), "[General]\nqv.appearance=light\nqv.localAPI=false\n");
    }

    void resolvesTheDataDirectory_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("folders");
        QTest::addColumn<QString>("expected");  // relative to the support folder; "~/" to the home folder
        QTest::addColumn<bool>("moved");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("defaultsMigrated");

        // The first argument is the program itself, as in main.
        const QStringList none{QStringLiteral("/usr/bin/Ormiva")};
        auto with = [&](std::initializer_list<const char*> extra) {
            QStringList arguments = none;
            for (const char* argument : extra) arguments.append(QString::fromUtf8(argument));
            return arguments;
        };
        // The defaults are migrated even when there is no folder to move; the two steps look at
        // different sources.
        QTest::newRow("fresh") << none << int(Folders::fresh) << "Ormiva" << false << false << true;
        QTest::newRow("legacy folder present") << none << int(Folders::legacyOnly) << "Ormiva" << true << false << true;
        // An existing target is used as it is: nothing is merged into it, and the legacy folder
        // stays.
        QTest::newRow("target already present") << none << int(Folders::both) << "Ormiva" << false << false << true;
        QTest::newRow("only target") << none << int(Folders::targetOnly) << "Ormiva" << false << false << true;
        // The path is still reported next to the error, but the defaults are held back while the
        // data has not been moved.
        QTest::newRow("failed move") << none << int(Folders::brokenTarget) << "Ormiva" << false << true << false;
        // An explicit data folder leaves both the legacy folder and the defaults alone.
        QTest::newRow("--data-dir with tilde") << with({"--data-dir", "~/elsewhere/data"}) << int(Folders::legacyOnly)
                                               << "~/elsewhere/data" << false << false << false;
        QTest::newRow("--data-dir twice: first decides")
            << with({"--data-dir", "/srv/one", "--data-dir", "/srv/two"}) << int(Folders::fresh) << "/srv/one" << false
            << false << false;
        // Without a value the option names no folder, so the default one is used and the legacy
        // folder moved; its mere presence is still enough to hold back the defaults.
        QTest::newRow("--data-dir last: default folder, no migration")
            << with({"--data-dir"}) << int(Folders::legacyOnly) << "Ormiva" << true << false << false;
        QTest::newRow("--workspace repeated") << with({"--workspace", "/a", "--workspace", "/b"})
                                              << int(Folders::legacyOnly) << "Ormiva" << true << false << true;
    }

    void resolvesTheDataDirectory() {
        QFETCH(QStringList, arguments);
        QFETCH(int, folders);
        QFETCH(QString, expected);
        QFETCH(bool, moved);
        QFETCH(bool, failed);
        QFETCH(bool, defaultsMigrated);

        QTemporaryDir scratch;
        const QString support = scratch.filePath(QStringLiteral("share"));
        makeFolders(support, Folders(folders));

        const AppPaths::Resolution resolution = AppPaths::resolveAtLaunch(arguments, support);

        // Turns the shorthand of the table into a full path: a plain name lies under support, a
        // leading slash is taken as it is, and for "~/elsewhere/data" mid(1) drops just the tilde,
        // leaving home plus "/elsewhere/data".
        QString want = support + QLatin1Char('/') + expected;
        if (expected.startsWith(QLatin1Char('/'))) want = expected;
        if (expected.startsWith(QLatin1String("~/"))) want = QDir::homePath() + expected.mid(1);
        QCOMPARE(resolution.path, want);
        QCOMPARE(!resolution.error.isEmpty(), failed);
        if (failed) {
            QVERIFY2(resolution.error.contains(QStringLiteral("Kelvaran")), qPrintable(resolution.error));
            // After a failed move the data must still be where it was.
            QVERIFY(QFileInfo::exists(support + QStringLiteral("/Kelvaran/layout.json")));
        }
        // Looks for the file and not the folder, because the target folder also exists in rows
        // where nothing is moved.
        QCOMPARE(QFileInfo::exists(support + QStringLiteral("/Ormiva/layout.json")), moved);
        if (moved) QVERIFY(!QFileInfo::exists(support + QStringLiteral("/Kelvaran")));
        if (Folders(folders) == Folders::both) {
            QVERIFY(QFileInfo::exists(support + QStringLiteral("/Kelvaran/layout.json")));
        }
        // Nothing is created by the resolution itself.
        if (Folders(folders) == Folders::fresh) QVERIFY(!QFileInfo::exists(support + QStringLiteral("/Ormiva")));

        // A domain without a file reads as an empty map, which the rows without migration depend
        // on.
        const QVariantMap current = UserDefaults::read(QLatin1String(UserDefaults::appDomain)).value();
        if (defaultsMigrated) {
            QCOMPARE(current.value(QStringLiteral("qv.appearance")).toString(), QStringLiteral("light"));
            // Compared as text, since an INI file does not keep the type of a value.
            QCOMPARE(current.value(QStringLiteral("qv.localAPI")).toString(), QStringLiteral("false"));
            QVERIFY(UserDefaults::boolean(current.value(QStringLiteral("qv.ormivaDefaultsMigrated")), false));
            // The two legacy keys plus the marker, and nothing else.
            QCOMPARE(current.size(), 3);
        } else {
            QVERIFY(current.isEmpty());
        }
        // The legacy domain is never changed.
        QCOMPARE(UserDefaults::read(QLatin1String(UserDefaults::legacyDomain))->size(), 2);
    }

    void aMovedLegacyFolderIsMovedOnlyOnce() {
        QTemporaryDir scratch;
        const QString support = scratch.filePath(QStringLiteral("share"));
        makeFolders(support, Folders::legacyOnly);
        const QStringList arguments{QStringLiteral("Ormiva")};
        QVERIFY(AppPaths::resolveDataDir(arguments, support).error.isEmpty());
        // A legacy folder turning up again after the move, for example made by an older program,
        // must not be moved over the data now in place.
        QDir(support).mkpath(QStringLiteral("Kelvaran"));
        QVERIFY(AppPaths::resolveDataDir(arguments, support).error.isEmpty());
        QVERIFY(QFileInfo::exists(support + QStringLiteral("/Kelvaran")));
        QVERIFY(QFileInfo::exists(support + QStringLiteral("/Ormiva/layout.json")));
    }

    // The result is absolute, so a later change of working folder does not affect it. The support
    // folder can be empty here because the option decides the path.
    void relativeDataDirIsTakenFromTheWorkingFolder() {
        const auto resolution = AppPaths::resolveDataDir(
            {QStringLiteral("Ormiva"), QStringLiteral("--data-dir"), QStringLiteral("rel/dir")}, {});
        QCOMPARE(resolution.path, QDir::current().absoluteFilePath(QStringLiteral("rel/dir")));
    }

    void workspacesFromTheCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("two in order") << QStringList{"app", "--workspace", "/a", "--workspace", "/b"}
                                      << QStringList{"/a", "/b"};
        // An option without a value at the end is dropped, with no empty entry in its place.
        QTest::newRow("last position") << QStringList{"app", "--workspace", "/a", "--workspace"} << QStringList{"/a"};
        // Each occurrence takes the argument after it, whatever that is, and a value is itself
        // examined as an option. The first --workspace yields "--workspace"; the second, just used
        // as a value, yields "/b".
        QTest::newRow("option as value") << QStringList{"app", "--workspace", "--workspace", "/b"}
                                         << QStringList{"--workspace", "/b"};
        // The tilde is passed on here, unlike with --data-dir, so expanding it is left to the
        // caller.
        QTest::newRow("tilde kept") << QStringList{"app", "--workspace", "~/code"} << QStringList{"~/code"};
        QTest::newRow("mixed with --data-dir")
            << QStringList{"app", "--data-dir", "/d", "--workspace", "rel"} << QStringList{"rel"};
    }

    void workspacesFromTheCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        QCOMPARE(AppPaths::workspacesIn(arguments), expected);
    }

    // Decides from the two maps alone. A non-empty application domain gives nullopt. An empty one
    // gets the legacy values plus the marker, so one legacy key makes two entries. With no legacy
    // values the marker is still returned; once stored, it makes the domain non-empty and keeps
    // the migration from running again.
    void defaultsMigrationDecision() {
        const QVariantMap legacy{{QStringLiteral("qv.appearance"), QStringLiteral("light")}};
        QVERIFY(!AppPaths::defaultsToMigrate({{QStringLiteral("x"), 1}}, legacy));
        QCOMPARE(*AppPaths::defaultsToMigrate({}, {}),
                 (QVariantMap{{QStringLiteral("qv.ormivaDefaultsMigrated"), true}}));
        const auto migrated = AppPaths::defaultsToMigrate({}, legacy);
        QCOMPARE(migrated->size(), 2);
        QCOMPARE(migrated->value(QStringLiteral("qv.appearance")).toString(), QStringLiteral("light"));
    }

    void anExistingApplicationDomainIsLeftAlone() {
        writeDomain(QLatin1String(UserDefaults::appDomain), "[General]\nqv.defaultEngine=codex\n");
        QTemporaryDir scratch;
        AppPaths::resolveAtLaunch({QStringLiteral("app")}, scratch.path());
        const QVariantMap current = UserDefaults::read(QLatin1String(UserDefaults::appDomain)).value();
        // Not even the marker is added: the user's own settings are enough to rule out a
        // migration.
        QCOMPARE(current.keys(), QStringList{QStringLiteral("qv.defaultEngine")});
    }

    // A domain file that cannot be parsed is neither migrated over nor rewritten.
    void anUnreadableApplicationDomainIsKept() {
        // The section header lacks its closing bracket. Legacy values are present from init(), so
        // taking this file for an empty domain would overwrite it. The comparison is made on bytes
        // because there are no parsed values to compare.
        const QByteArray broken("[General\nqv.defaultEngine=codex\n");
        writeDomain(QLatin1String(UserDefaults::appDomain), broken);
        QTemporaryDir scratch;
        AppPaths::resolveAtLaunch({QStringLiteral("app")}, scratch.path());
        QFile file(UserDefaults::filePath(QLatin1String(UserDefaults::appDomain)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), broken);
    }

    void ensureExistsCreatesAnOwnerOnlyFolder() {
        QTemporaryDir scratch;
        // Two parent folders are missing as well and have to be created on the way.
        const QString dir = scratch.filePath(QStringLiteral("deep/er/Ormiva"));
        QVERIFY(AppPaths::ensureExists(dir));
        QCOMPARE(modeOf(dir), 0700u);
        // Calling it again on a folder that already exists counts as success.
        QVERIFY(AppPaths::ensureExists(dir));
    }

    // A folder left open to others by an earlier run is closed, its content untouched.
    void ensureExistsClosesAnExistingFolder() {
        QTemporaryDir scratch;
        const QString dir = scratch.filePath(QStringLiteral("Ormiva"));
        QVERIFY(QDir().mkpath(dir));
        // Sets the mode explicitly, so the starting point is 0755 whatever umask the test runs
        // under.
        QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                               QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        QCOMPARE(modeOf(dir), 0755u);
        QVERIFY(AppPaths::ensureExists(dir));
        QCOMPARE(modeOf(dir), 0700u);
    }

    // Why a data folder could not be made, as the system says it; a folder made meanwhile or
    // already there is no failure.
    void creationFailureSaysWhy() {
        QTemporaryDir scratch;
        QFile file(scratch.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // A plain file stands where a parent folder is needed, so the system refuses to create
        // anything below it.
        QCOMPARE(AppPaths::creationFailure(file.fileName() + QStringLiteral("/a/Ormiva")),
                 std::optional<QString>(QStringLiteral("Not a directory")));
        // Here the path itself is a plain file. mkdir would merely say that it exists, which must
        // not pass for a folder already being there.
        QCOMPARE(AppPaths::creationFailure(file.fileName()), std::optional<QString>(QStringLiteral("Not a directory")));
        // The same reason wrapped in the full sentence for the user, with the folder's path in it.
        QCOMPARE(
            AppPaths::startFailure(file.fileName() + QStringLiteral("/Ormiva")),
            std::optional<QString>(QStringLiteral("Ormiva cannot create its data folder %1/Ormiva: Not a directory")
                                       .arg(file.fileName())));
        const QString nested = scratch.filePath(QStringLiteral("b/c/Ormiva"));
        QCOMPARE(AppPaths::creationFailure(nested), std::nullopt);
        QCOMPARE(modeOf(nested), 0700u);
        QCOMPARE(AppPaths::creationFailure(nested), std::nullopt);
    }

    // The application started as main starts it: a legacy folder that cannot be moved stops it
    // with the message, in a message box and on standard error, once the user dismissed the box.
    void failedMoveStopsTheApplication() {
        QTemporaryDir scratch;
        makeFolders(scratch.filePath(QStringLiteral("share")), Folders::brokenTarget);
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child process finds its data and settings through these variables, so it works
        // inside the temporary folder and not on the files of whoever runs the test.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), scratch.filePath(QStringLiteral("share")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
        app.setProcessEnvironment(environment);
        // Nobody is there to click, so the helper is told to dismiss the message boxes; it prints
        // each text after "box: " on standard output, which is checked below.
        app.start(QString::fromStdString(ORMIVA_HELPER_WINDOW_START), {QStringLiteral("dismiss-message-boxes")});
        // qWaitFor returns as soon as the process has ended; the two minutes are just the limit
        // for a loaded machine.
        QVERIFY(QTest::qWaitFor([&] { return app.state() == QProcess::NotRunning; }, 120000));
        QCOMPARE(app.exitCode(), 1);
        const QByteArray errors = app.readAllStandardError();
        QVERIFY2(errors.contains("Could not migrate Ormiva data: could not move "), errors.constData());
        QVERIFY(app.readAllStandardOutput().startsWith("box: Could not migrate Ormiva data: could not move "));
        QVERIFY(QFileInfo::exists(scratch.filePath(QStringLiteral("share/Kelvaran/layout.json"))));
        // No settings file was written either, so once the obstacle is gone a later launch can
        // still migrate both folder and defaults.
        QVERIFY(!QFileInfo::exists(scratch.filePath(QStringLiteral("config/app.ormiva.mac.conf"))));
    }

    // The real executable: the legacy folder is moved once, traced, and the data directory is owner-only afterwards.
    void launchMovesLegacyDataAndTracesItOnce() {
        QTemporaryDir scratch;
        const QString support = scratch.filePath(QStringLiteral("share"));
        makeFolders(support, Folders::legacyOnly);
        // Moving a folder keeps its mode. Starting from 0755 shows that the launch itself closes
        // the folder, and gives the wait in launch() a change to look for.
        QVERIFY(::chmod(QFile::encodeName(support + QStringLiteral("/Kelvaran")).constData(), 0755) == 0);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), support);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("QV_TRACE"), QString());
        const QString dataDir = support + QStringLiteral("/Ormiva");
        // Signalled once its data folder is owner-only: it has taken over SIGTERM by then,
        // however long a loaded machine takes to get there.
        auto launch = [&] {
            // Runs the application once and returns its standard error. When it does not get that
            // far, a short text comes back instead, which then appears in the failure message of
            // the caller's check.
            QProcess app;
            app.setProcessEnvironment(environment);
            app.start(QString::fromStdString(ORMIVA_EXECUTABLE), {});
            if (!app.waitForStarted()) return QByteArray("did not start");
            // Also ends when the process dies early, so a crash does not cost the full two
            // minutes; the next line tells the two outcomes apart.
            QTest::qWaitFor([&] { return modeOf(dataDir) == 0700u || app.state() == QProcess::NotRunning; }, 120000);
            if (app.state() != QProcess::Running) return QByteArray("did not keep running");
            ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
            app.waitForFinished(10000);
            return app.readAllStandardError();
        };
        const QByteArray first = launch();
        QVERIFY2(first.contains("[qv-trace] migrate.dataDir\n"), first.constData());
        // The child's settings folder starts out empty, so there are no legacy values to copy;
        // storing the marker is a migration too and is traced.
        QVERIFY(first.contains("[qv-trace] migrate.defaults\n"));
        QVERIFY(QFileInfo::exists(dataDir + QStringLiteral("/layout.json")));
        QCOMPARE(modeOf(dataDir), 0700u);
        // Opened up again between runs: the next launch closes it.
        QVERIFY(::chmod(QFile::encodeName(dataDir).constData(), 0755) == 0);
        // The folder has to stand at 0755 before this call. At 0700 the wait in launch() would end
        // at once, and SIGTERM could arrive before the process handles it.
        const QByteArray second = launch();
        QVERIFY2(!second.contains("migrate."), second.constData());
        // Covers a second launch that never started as well: its text has no "migrate." in it, but
        // the folder would still be at 0755.
        QCOMPARE(modeOf(dataDir), 0700u);
    }
};

ORMIVA_TEST_MAIN(AppPathsTest)
#include "app_paths_test.moc"
