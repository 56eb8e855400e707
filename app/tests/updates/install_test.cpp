// The install as the README gives it, `cmake --install build --prefix …`, into prefixes a user may
// pick: one whose bin/ is a link to a folder elsewhere (~/.local/bin to ~/bin), and one whose path
// holds a space, letters outside ASCII and characters a launcher entry must escape, installed under
// umask 077. Each time bin/ormiva leads to the executable, the launcher entry passes
// desktop-file-validate and names an icon the install put in place, everything the install made is
// open to other users, and the application starts: through the link, or through the entry's Exec
// run by gio as a desktop runs it.

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <optional>
#include <sys/stat.h>

#include "support/FileMode.h"
#include "support/ProcessGone.h"
#include "support/TestRegistry.h"
#include "test_paths.h"

namespace {

constexpr int deadline = 120000;

// Installs this build into the prefix, run under the umask; what it printed when it failed.
std::optional<QByteArray> install(const QString& prefix, mode_t mask) {
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.setChildProcessModifier([mask] { ::umask(mask); });
    install.start(
        QStandardPaths::findExecutable(QStringLiteral("cmake")),
        {QStringLiteral("--install"), QString::fromStdString(ORMIVA_BUILD_TREE), QStringLiteral("--prefix"), prefix});
    if (!install.waitForFinished(deadline)) return QByteArray("cmake --install did not end");
    if (install.exitStatus() != QProcess::NormalExit || install.exitCode() != 0) return install.readAll();
    return std::nullopt;
}

// A key's value in the launcher entry's text.
QString entryValue(const QByteArray& entry, const QByteArray& key) {
    for (const QByteArray& line : entry.split('\n'))
        if (line.startsWith(key + '=')) return QString::fromUtf8(line.mid(key.size() + 1));
    return {};
}

// The processes running the executable, found by where their program really is.
QList<qint64> processesOf(const QString& executable) {
    const QString real = QFileInfo(executable).canonicalFilePath();
    QList<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && QFileInfo(QStringLiteral("/proc/") + entry + QStringLiteral("/exe")).symLinkTarget() == real &&
            !processGone(pid))
            found << pid;
    }
    return found;
}

}  // namespace

class InstallTest : public QObject {
    Q_OBJECT

    // Runs `started` (which starts the application with the environment given), waits until the
    // application has made its data folder, then ends it as a session's end does. Empty when it
    // ran; else what went wrong.
    static QString startsTheApplication(const QString& executable,
                                        const std::function<QString(const QProcessEnvironment&)>& started) {
        QTemporaryDir scratch;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), scratch.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), scratch.filePath(QStringLiteral("cache")));
        if (const QString problem = started(environment); !problem.isEmpty()) return problem;
        QList<qint64> running;
        const bool ready = QTest::qWaitFor(
            [&] {
                running = processesOf(executable);
                return !running.isEmpty() && QFileInfo(scratch.filePath(QStringLiteral("data/Ormiva"))).isDir();
            },
            deadline);
        if (!ready) return QStringLiteral("The application did not start");
        for (const qint64 pid : running) ::kill(static_cast<pid_t>(pid), SIGTERM);
        if (!QTest::qWaitFor([&] { return processesOf(executable).isEmpty(); }, deadline))
            return QStringLiteral("The application did not end");
        return {};
    }

private slots:
    void anInstallWorksWhereverItWasPut_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("binLink");  // what <prefix>/bin links to, "" for a folder of its own
        QTest::addColumn<int>("umask");
        QTest::addColumn<bool>("throughTheEntry");
        QTest::newRow("bin/ a relative link") << "home/.local" << "../bin" << 022 << false;
        QTest::newRow("bin/ a link by absolute path") << "home/.local" << "/home/bin" << 022 << false;
        QTest::newRow("a space and letters outside ASCII") << "opt/Käse Projekte" << "" << 022 << true;
        QTest::newRow("a space, letters outside ASCII, a quote and $, under umask 077")
            << "opt/Käse Projekte/\"Co\" $HOME" << "" << 077 << true;
    }

    void anInstallWorksWhereverItWasPut() {
        QFETCH(QString, prefix);
        QFETCH(QString, binLink);
        QFETCH(int, umask);
        QFETCH(bool, throughTheEntry);
        QTemporaryDir scratch;
        prefix = scratch.filePath(prefix);
        if (!binLink.isEmpty()) {
            QVERIFY(QDir().mkpath(prefix));
            const QString target = binLink.startsWith(QLatin1Char('/')) ? scratch.path() + binLink : binLink;
            QVERIFY(QDir().mkpath(QDir(prefix).filePath(target)));
            QVERIFY(QFile::link(target, prefix + QStringLiteral("/bin")));
        }

        const std::optional<QByteArray> failed = install(prefix, static_cast<mode_t>(umask));
        QVERIFY2(!failed, failed ? failed->constData() : "");

        const QString tree = prefix + QStringLiteral("/lib/ormiva");
        const QString executable = tree + QStringLiteral("/bin/Ormiva");
        const QString link = prefix + QStringLiteral("/bin/ormiva");
        QVERIFY2(QFileInfo(link).exists(),
                 qPrintable(link + QStringLiteral(" leads to ") + QFileInfo(link).symLinkTarget()));
        QCOMPARE(QFileInfo(link).canonicalFilePath(), QFileInfo(executable).canonicalFilePath());

        const QString entryPath = prefix + QStringLiteral("/share/applications/ormiva.desktop");
        QFile entryFile(entryPath);
        QVERIFY(entryFile.open(QIODevice::ReadOnly));
        const QByteArray entry = entryFile.readAll();
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(QStringLiteral("desktop-file-validate"), {entryPath});
        QVERIFY(validate.waitForFinished(deadline));
        const QByteArray verdict = validate.readAll();
        QVERIFY2(validate.exitCode() == 0 && verdict.isEmpty(), (entry + verdict).constData());

        const QString icon = entryValue(entry, "Icon");
        QVERIFY(!icon.isEmpty());
        const QString iconFile =
            prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/") + icon + QStringLiteral(".svg");
        QSvgRenderer drawing(iconFile);
        QVERIFY2(drawing.isValid(), qPrintable(iconFile));
        QImage picture(128, 128, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        drawing.render(&painter);
        painter.end();
        QDir().mkpath(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
        picture.save(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR) + QStringLiteral("/installed-icon.png"));

        // What the install made is open to every user, whatever the umask it ran under.
        for (const QString& folder : {tree, tree + QStringLiteral("/bin"), tree + QStringLiteral("/bin/libexec/ormiva"),
                                      prefix + QStringLiteral("/share/applications")})
            QVERIFY2(fileMode(folder) == 0755,
                     qPrintable(folder + QStringLiteral(" has mode ") + QString::number(fileMode(folder), 8)));
        for (const QString& file : {tree + QStringLiteral("/installed-files"), entryPath, iconFile})
            QVERIFY2(fileMode(file) == 0644,
                     qPrintable(file + QStringLiteral(" has mode ") + QString::number(fileMode(file), 8)));

        const QString problem = startsTheApplication(executable, [&](const QProcessEnvironment& environment) {
            QProcess starter;
            starter.setProcessEnvironment(environment);
            starter.setProcessChannelMode(QProcess::ForwardedChannels);
            if (!throughTheEntry) {
                // The application keeps running after this object goes; it is ended by its process id.
                qint64 pid = 0;
                starter.setProgram(link);
                return starter.startDetached(&pid) ? QString() : QStringLiteral("The link did not start");
            }
            starter.start(QStringLiteral("gio"), {QStringLiteral("launch"), entryPath});
            if (!starter.waitForFinished(deadline) || starter.exitCode() != 0)
                return QStringLiteral("gio could not launch the entry:\n") + QString::fromUtf8(entry);
            return QString();
        });
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
};

ORMIVA_TEST_MAIN(InstallTest)
#include "install_test.moc"
