/*
 * Exercises LocalCLI, which puts a command-line link into ~/.local/bin and advises on PATH,
 * against real files in a throwaway home. Each test builds a state on disk, calls install(),
 * refresh() or a static function, then compares the link text, the raised toasts, the signals and
 * the state that LocalCLI reports. Two tests open a real core and let its login shell run in a
 * pool thread, so they wait for the global thread pool and then process events before reading
 * results. The program also has a second mode: started with --install-as-nobody, it drops root and
 * performs a single install for the test that launched it.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>
#include <cstdio>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge/CoreProxies.h"
#include "design/ToastCenter.h"
#include "foundation/CommandBus.h"
#include "localserver/LocalAPI.h"
#include "localserver/LocalCLI.h"
#include "support/OtherUsers.h"
#include "support/RaisedToasts.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

// The command-line link in a scratch home: real folders, links and files, the PATH check
// through the core's login shell, and the toasts the install raises.
namespace {

// Used as both the user id and the group id when the child gives up root.
constexpr uid_t nobody = 65534;

// The text of a link itself.
QString linkText(const QString& path) {
    // readlink() does not end the text with a zero byte, so only the returned length tells where
    // it stops. When the path is missing or is not a link, it returns -1 and the result is a null
    // string, which matches no expected target.
    QByteArray buffer(4096, '\0');
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer.data(), buffer.size());
    return length < 0 ? QString() : QFile::decodeName(buffer.left(length));
}

// Creates the missing parent folders first, so a test can name a deep path straight away. The
// function has to return void because a failed QVERIFY returns from the function it stands in.
void writeFile(const QString& path, const QByteArray& content, bool executable = false) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    // ExeOther matters when root owns the file and the unprivileged child has to see it as
    // executable.
    if (executable) QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeOther));
}

// The target is stored exactly as given and need not exist, which is how the tests make dangling
// and relative links. symlink() refuses a path that is already taken, so each path can be linked
// only once per scratch folder.
void link(const QString& target, const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QVERIFY(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0);
}

// Runs as the unprivileged user in a child: installs the link, so that the sticky link folder
// keeps root's legacy link from being removed.
int installAsNobody(const QString& helper, const QString& destination) {
    // Groups and group id go before the user id, because a process that has left root may no
    // longer change them. Code 3 keeps a failed drop of privileges apart from a refused install,
    // which gives 1.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) return 3;
    try {
        LocalCLI::installLink(helper, destination, LocalCLI::FileManager());
        std::printf("installed\n");
        return 0;
    } catch (const std::exception& error) {
        std::printf("failed: %s\n", error.what());
        return 1;
    }
}

}  // namespace

// Every test function and every data row works in its own scratch folder, with the home and the
// companion side by side in it, so no row sees the links or files of another.
class LocalCLITest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> scratch_;
    QString home_;
    // The companion that the link should name. It lies outside home_, and some rows delete it or
    // take away its execute permission.
    QString helper_;

    QString bin() const { return home_ + QStringLiteral("/.local/bin"); }
    QString linkPath() const { return bin() + QStringLiteral("/ormiva"); }

private slots:
    // Qt Test calls this before each test function and each data row. Replacing scratch_ deletes
    // the previous folder with all that the last row left there.
    void init() {
        scratch_ = std::make_unique<QTemporaryDir>();
        home_ = scratch_->filePath(QStringLiteral("home"));
        QDir().mkpath(home_);
        helper_ = scratch_->filePath(QStringLiteral("app/libexec/ormiva/ormiva"));
        writeFile(helper_, "#!/bin/sh\n", true);
    }

    // What stands at ~/.local/bin/ormiva before the install, and what the user sees after it.
    void installOver_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("helperThere");
        QTest::addColumn<QString>("toastTitle");
        QTest::addColumn<QString>("toastBody");
        const QString done = QStringLiteral("Command line tool installed");
        const QString failed = QStringLiteral("Could not install ormiva");
        // The texts show the home as a tilde although it is really a long temporary path, so these
        // rows also check that shortening.
        const QString installedAt = QStringLiteral("Installed at ~/.local/bin/ormiva");
        const QString realFile =
            QStringLiteral("~/.local/bin/ormiva is a real file or directory. Move it before installing ormiva.");
        QTest::newRow("no ~/.local/bin yet") << "nothing" << true << done << installedAt;
        QTest::newRow("empty ~/.local/bin") << "folder" << true << done << installedAt;
        QTest::newRow("link to another copy") << "other link" << true << done << installedAt;
        QTest::newRow("dangling link") << "dangling link" << true << done << installedAt;
        QTest::newRow("regular file") << "file" << true << failed << realFile;
        QTest::newRow("folder in the way") << "directory" << true << failed << realFile;
        QTest::newRow("companion missing")
            << "nothing" << false << failed
            << QStringLiteral("The bundled ormiva tool is missing. Install a complete Ormiva app bundle.");
    }
    void installOver() {
        QFETCH(QString, before);
        QFETCH(bool, helperThere);
        QFETCH(QString, toastTitle);
        QFETCH(QString, toastBody);
        // The state "nothing" matches none of these branches, so even ~/.local/bin is missing and
        // install() has to create it.
        if (before == QLatin1String("folder")) QDir().mkpath(bin());
        if (before == QLatin1String("other link")) {
            const QString other = scratch_->filePath(QStringLiteral("old-copy/libexec/ormiva/ormiva"));
            writeFile(other, "#!/bin/sh\n", true);
            link(other, linkPath());
        }
        if (before == QLatin1String("dangling link")) link(QStringLiteral("/nowhere/ormiva"), linkPath());
        if (before == QLatin1String("file")) writeFile(linkPath(), "mine");
        // The inner folder makes the directory non-empty, and finding it again at the end shows
        // that its content survived too.
        if (before == QLatin1String("directory")) QDir().mkpath(linkPath() + QStringLiteral("/inside"));
        if (!helperThere) QFile::remove(helper_);

        RaisedToasts toasts;
        LocalCLI cli(home_, helper_);
        QSignalSpy installedChanged(&cli, &LocalCLI::installedChanged);
        cli.install();
        QCOMPARE(toasts.raised.size(), 1);
        QCOMPARE(toasts.raised[0].title, toastTitle);
        QCOMPARE(toasts.raised[0].body, toastBody);
        // Success is read from the expected title: "Command line tool installed" begins with
        // "Command", "Could not install ormiva" does not.
        const bool succeeded = toastTitle.startsWith(QLatin1String("Command"));
        QCOMPARE(toasts.raised[0].kind, succeeded ? ToastCenter::Toast::Kind::info : ToastCenter::Toast::Kind::error);
        QCOMPARE(cli.installed(), succeeded);
        // installed() starts out false, so a success changes it once and a refusal not at all.
        QCOMPARE(installedChanged.size(), succeeded ? 1 : 0);
        if (succeeded) {
            QCOMPARE(linkText(linkPath()), helper_);
            // Reading the link back from disk must agree with what install() reported. No core is
            // needed for that.
            cli.refresh(std::shared_ptr<Core>());
            QVERIFY(cli.installed());
        }
        // What was in the way is left as it was.
        if (before == QLatin1String("file")) {
            QFile file(linkPath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("mine"));
        }
        if (before == QLatin1String("directory")) QVERIFY(QFileInfo(linkPath() + QStringLiteral("/inside")).isDir());
    }

    // The refusals are the local API's failures, with their status and slug.
    void failuresCarryStatusAndSlug() {
        writeFile(linkPath(), "mine");
        try {
            LocalCLI::installLink(helper_, linkPath(), LocalCLI::FileManager());
            QFAIL("a regular file was replaced");
        } catch (const LocalAPI::Failure& failure) {
            QCOMPARE(failure.status, 409);
            QCOMPARE(failure.slug, QStringLiteral("file_exists"));
        }
        // The regular file still stands at the link path. Getting helper_missing now, not
        // file_exists again, shows that the companion is checked before the path.
        QFile::remove(helper_);
        try {
            LocalCLI::installLink(helper_, linkPath(), LocalCLI::FileManager());
            QFAIL("installed without a companion");
        } catch (const LocalAPI::Failure& failure) {
            QCOMPARE(failure.status, 500);
            QCOMPARE(failure.slug, QStringLiteral("helper_missing"));
        }
    }

    // The link counts as installed only when its text names this companion, which is executable.
    void installedState_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("installed");
        QTest::newRow("to the companion") << "exact" << true;
        QTest::newRow("nothing there") << "none" << false;
        QTest::newRow("another copy") << "other" << false;
        // The link goes through a second link to the companion's folder. Both lead to the same
        // file, but the text ends in alias/ormiva and so differs from helper_, which counts as not
        // installed.
        QTest::newRow("same file, other path text") << "alias" << false;
        QTest::newRow("companion not executable") << "plain helper" << false;
        QTest::newRow("regular file") << "file" << false;
    }
    void installedState() {
        QFETCH(QString, state);
        QFETCH(bool, installed);
        if (state == QLatin1String("exact") || state == QLatin1String("plain helper")) link(helper_, linkPath());
        if (state == QLatin1String("other")) link(QStringLiteral("/usr/bin/true"), linkPath());
        if (state == QLatin1String("alias")) {
            link(QFileInfo(helper_).path(), scratch_->filePath(QStringLiteral("alias")));
            link(scratch_->filePath(QStringLiteral("alias/ormiva")), linkPath());
            QVERIFY(QFileInfo(linkPath()).canonicalFilePath() == QFileInfo(helper_).canonicalFilePath());
        }
        // With read permission alone no execute bit is left, so the companion is not executable
        // even for root.
        if (state == QLatin1String("plain helper")) QVERIFY(QFile::setPermissions(helper_, QFileDevice::ReadOwner));
        if (state == QLatin1String("file")) writeFile(linkPath(), "#!/bin/sh\n", true);
        LocalCLI cli(home_, helper_);
        // The constructor does not report the link yet: even in the "exact" row installed() is
        // false until refresh() has run.
        QVERIFY(!cli.installed());
        cli.refresh(std::shared_ptr<Core>());
        QCOMPARE(cli.installed(), installed);
    }

    // A `qv` link of the earlier generation goes when it leads into one of its bundles, read
    // relative to the link folder; any other `qv` stays.
    void legacyLink_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("removed");
        // Relative targets start at the link folder: from home/.local/bin, the two steps up lead
        // to home/Applications/Ormiva.app, inside a bundle. The test creates none of these
        // targets, so the decision has to work for dangling links.
        QTest::newRow("relative into Ormiva.app") << "../../Applications/Ormiva.app/Contents/Helpers/qv" << true;
        QTest::newRow("absolute into Kelvaran.app") << "/Applications/Kelvaran.app/Contents/Helpers/qv" << true;
        QTest::newRow("dot segments into Ormiva.app") << "./x/../Ormiva.app/qv" << true;
        QTest::newRow("elsewhere") << "/usr/local/bin/qv-tool" << false;
        // The whole folder name has to match; Ormiva.apps merely begins like a bundle name.
        QTest::newRow("name only alike") << "../Ormiva.apps/qv" << false;
        // Once the dot segments are resolved this is qv-tool in the link folder itself, outside
        // the bundle, although the text mentions one.
        QTest::newRow("leaves the bundle by ..") << "Ormiva.app/../qv-tool" << false;
    }
    void legacyLink() {
        QFETCH(QString, target);
        QFETCH(bool, removed);
        const QString legacy = bin() + QStringLiteral("/qv");
        link(target, legacy);
        RaisedToasts toasts;
        LocalCLI cli(home_, helper_);
        cli.install();
        // value(0) yields an empty toast when none was raised, so the comparison fails cleanly
        // where an index would be out of range.
        QCOMPARE(toasts.raised.value(0).title, QStringLiteral("Command line tool installed"));
        // isSymLink() looks at the link itself, so it is true for a dangling link, where exists()
        // would follow the target and say no.
        QCOMPARE(QFileInfo(legacy).isSymLink(), !removed);
        QCOMPARE(linkText(linkPath()), helper_);
    }

    // A legacy link that cannot be removed (root's link in a sticky folder, installed by another
    // user) stays, and the new link is reported installed.
    void legacyLinkThatCannotBeRemoved() {
        // Root is needed twice: to own the legacy link and its folder, and to let the child switch
        // to another user.
        if (::geteuid() != 0) QSKIP("needs root to hand the install to another user");
        if (!openToOtherUsers(QFileInfo(scratch_->path()).path()))
            QSKIP("the temporary folder is closed to other users, so another user cannot reach the scratch home");
        // The other user must reach the scratch folder.
        for (QString path = bin(); path.startsWith(scratch_->path()); path = QFileInfo(path).path()) {
            // Walks up from the link folder: .local/bin, .local, home, then the scratch folder,
            // whose parent no longer matches the prefix and ends the loop.
            QDir().mkpath(path);
            ::chmod(QFile::encodeName(path).constData(), 0755);
        }
        ::chmod(QFile::encodeName(scratch_->path()).constData(), 0755);
        // The companion's folders lie on another branch, app/libexec/ormiva, and need opening as
        // well.
        for (const QString& folder : {QFileInfo(helper_).path(), QFileInfo(QFileInfo(helper_).path()).path(),
                                      scratch_->filePath(QStringLiteral("app"))})
            ::chmod(QFile::encodeName(folder).constData(), 0755);
        // Everyone may create entries here, but the sticky bit lets only the owner of an entry,
        // the owner of the folder or root remove one. The child can therefore add its link but not
        // delete root's. This has to follow the loop, which set the same folder to 0755.
        QVERIFY(::chmod(QFile::encodeName(bin()).constData(), 01777) == 0);
        const QString legacy = bin() + QStringLiteral("/qv");
        link(QStringLiteral("/Applications/Ormiva.app/Contents/Helpers/qv"), legacy);

        // A separate process is used because giving up root cannot be undone and would carry over
        // into the remaining tests.
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    ormiva::test::selfArguments({QStringLiteral("--install-as-nobody"), helper_, linkPath()}));
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), QStringLiteral("installed"));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(linkText(linkPath()), helper_);
        QVERIFY(QFileInfo(legacy).isSymLink());
    }

    // The PATH command's outcome as advice.
    void pathHints_data() {
        // An invalid QVariant stands for a result without an exit code, and an empty hint for no
        // hint at all.
        QTest::addColumn<QVariant>("code");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("hint");
        const QString failed = QLatin1String(LocalCLI::pathCheckFailed);
        const QString advice = QLatin1String(LocalCLI::pathAdvice);
        const QString listed = QStringLiteral("\nQV_PATH=/usr/bin:/home/u/.local/bin:/bin\n");
        QTest::newRow("listed") << QVariant(0) << false << listed << QString();
        QTest::newRow("missing") << QVariant(0) << false << "\nQV_PATH=/usr/bin:/bin\n" << advice;
        // Entries are compared as text with /home/u/.local/bin, so a trailing slash or an
        // unexpanded tilde does not count as listed.
        QTest::newRow("with a trailing slash") << QVariant(0) << false << "QV_PATH=/home/u/.local/bin/\n" << advice;
        QTest::newRow("written with a tilde") << QVariant(0) << false << "QV_PATH=~/.local/bin:/bin\n" << advice;
        QTest::newRow("banner first") << QVariant(0) << false << "Welcome!\nQV_PATH=x\n" + listed << QString();
        // The first marker line lists the folder, but the later one holds only /bin and decides,
        // so the advice is due.
        QTest::newRow("last marker counts") << QVariant(0) << false << listed + "QV_PATH=/bin\n" << advice;
        QTest::newRow("empty entries dropped") << QVariant(0) << false << "QV_PATH=::/home/u/.local/bin::" << QString();
        QTest::newRow("no marker") << QVariant(0) << false << "PATH=/home/u/.local/bin\n" << failed;
        QTest::newRow("marker not at line start") << QVariant(0) << false << " QV_PATH=/home/u/.local/bin" << failed;
        // In this row and the next two the output does list the folder, yet a bad exit code, a
        // missing one or a timeout outweighs it.
        QTest::newRow("exit 1") << QVariant(1) << false << listed << failed;
        QTest::newRow("no exit code") << QVariant() << false << listed << failed;
        QTest::newRow("timed out") << QVariant(0) << true << listed << failed;
    }
    void pathHints() {
        QFETCH(QVariant, code);
        QFETCH(bool, timedOut);
        QFETCH(QString, output);
        QFETCH(QString, hint);
        CommandResult result;
        if (code.isValid()) result.code = code.toInt();
        result.timedOut = timedOut;
        result.output = output;
        QCOMPARE(LocalCLI::pathHintFor(result, QStringLiteral("/home/u")).value_or(QString()), hint);
        // No result at all is treated like a failed check.
        QCOMPARE(LocalCLI::pathHintFor(std::nullopt, QStringLiteral("/home/u")),
                 std::optional<QString>(QLatin1String(LocalCLI::pathCheckFailed)));
        QCOMPARE(LocalCLI::pathCommand().size(), 31);
    }

    // The check through the core's login shell, whose profile prints a banner first.
    void pathThroughLoginShell_data() {
        QTest::addColumn<bool>("onPath");
        QTest::newRow("~/.local/bin missing") << false;
        QTest::newRow("~/.local/bin on PATH") << true;
    }
    void pathThroughLoginShell() {
        QFETCH(bool, onPath);
        ScratchHome scratchHome;
        // The login shell finds its profile through HOME, so the variable points at the scratch
        // home while the test runs and is put back at the end.
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", home_.toLocal8Bit());
        // The profile prints a decoy marker before the command prints its own. If the first marker
        // were taken, /decoy would be read as the PATH and the row with the folder on PATH would
        // wrongly get advice.
        const QByteArray profile = "echo 'Welcome to the test machine'\nprintf 'QV_PATH=/decoy\\n'\n" +
                                   (onPath ? QByteArray("export PATH=\"$HOME/.local/bin:$PATH\"\n") : QByteArray());
        // zsh reads .zprofile at login and sh reads .profile, so the same text goes into both and
        // the test does not depend on which shell is used.
        writeFile(home_ + QStringLiteral("/.zprofile"), profile);
        writeFile(home_ + QStringLiteral("/.profile"), profile);
        const std::shared_ptr<Core> core = Core::open(scratchHome.filePath(QStringLiteral("core")));
        LocalCLI cli(home_, helper_);
        QSignalSpy hintChanged(&cli, &LocalCLI::pathHintChanged);
        cli.refresh(core);
        // The check's result is handed to the main thread before its pool thread is done.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        // The result arrives as a queued call, which runs only when the main thread processes its
        // events.
        QCoreApplication::processEvents();
        // Runs the same command directly to show that the shell really read the profile; without
        // the banner, the hint would prove little.
        const CommandResult seen = core->runCommand(home_, LocalCLI::pathCommand(), 5);
        QVERIFY2(seen.output.contains(QStringLiteral("Welcome to the test machine")), qPrintable(seen.output));
        // With the folder on PATH the hint stays empty as it began, so no signal is due; otherwise
        // it changes once.
        QCOMPARE(hintChanged.size(), onPath ? 0 : 1);
        QCOMPARE(cli.pathHint(), onPath ? std::nullopt : std::optional<QString>(QLatin1String(LocalCLI::pathAdvice)));
        // Later refreshes read the link again but never check the PATH again.
        QFile::remove(home_ + QStringLiteral("/.zprofile"));
        QFile::remove(home_ + QStringLiteral("/.profile"));
        link(helper_, linkPath());
        cli.refresh(std::shared_ptr<Core>());
        QVERIFY(cli.installed());
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        QCoreApplication::processEvents();
        QCOMPARE(hintChanged.size(), onPath ? 0 : 1);
        qputenv("HOME", oldHome);
    }

    // A check that ends after its object is gone publishes nothing and touches nothing.
    void checkOutlivesItsObject() {
        ScratchHome scratchHome;
        const std::shared_ptr<Core> core = Core::open(scratchHome.filePath(QStringLiteral("core")));
        // The profile creates this file, which gives evidence of the check that does not depend on
        // the LocalCLI object.
        const QString ran = scratch_->filePath(QStringLiteral("ran"));
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", home_.toLocal8Bit());
        const QByteArray profile = "touch '" + ran.toLocal8Bit() + "'\n";
        writeFile(home_ + QStringLiteral("/.zprofile"), profile);
        writeFile(home_ + QStringLiteral("/.profile"), profile);
        auto cli = std::make_unique<LocalCLI>(home_, helper_);
        cli->refresh(core);
        // The object goes right after refresh() returns, while the check may still be waiting or
        // running in the pool.
        cli.reset();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        // Proves that the shell ran. Without this, the test would also pass if the check had never
        // started.
        QVERIFY(QFileInfo::exists(ran));
        // The hand-back, queued to the main thread, finds its object gone.
        QCoreApplication::processEvents();
        qputenv("HOME", oldHome);
    }
};

namespace {
int runLocalCLITest(int argc, char** argv) {
    // The child mode comes before any application object or test is set up, and its return value
    // becomes the exit code the parent compares with 0. Requiring more than three arguments
    // ensures that both paths are present.
    if (argc > 3 && qstrcmp(argv[1], "--install-as-nobody") == 0)
        return installAsNobody(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    // Has to exist before the tests run: they use it to process queued results and to find this
    // program's own path for the child.
    QCoreApplication app(argc, argv);
    LocalCLITest test;
    return QTest::qExec(&test, argc, argv);
}
}  // namespace

ORMIVA_TEST_ENTRY(runLocalCLITest)

#include "local_cli_test.moc"
