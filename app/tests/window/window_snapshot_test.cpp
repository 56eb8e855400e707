/*
 * Checks the naming helpers on fixed input, then the whole path from signal to files with real
 * windows. The second test depends on its order: the directory variable is set, the window is
 * exposed, the handler is installed, and only then is the signal raised. The list file leads to
 * the image, which is decoded and compared with the window.
 */
#include <QImage>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <unistd.h>

#include "support/TestRegistry.h"
#include "window/WindowSnapshot.h"

// Window snapshots: the file names, and the images written when the process gets SIGUSR1.
class WindowSnapshotTest : public QObject {
    Q_OBJECT

private slots:
    void imageNamesFollowTheTitle() {
        // Runs of spaces and punctuation become one hyphen, with none at the ends, while a
        // combining accent stays with its letter. Only an empty title falls back to "window"; one
        // made of punctuation alone gives an empty part. 60 letters are cut to 40.
        const struct {
            QString title;
            QString part;
        } cases[] = {
            {QStringLiteral("Ormiva"), QStringLiteral("Ormiva")},
            {QString(), QStringLiteral("window")},
            {QStringLiteral("!!! ..."), QString()},
            {QStringLiteral("Diff \u2014 main.cpp (2)"), QStringLiteral("Diff-main-cpp-2")},
            {QStringLiteral("Cafe\u0301 menu"), QStringLiteral("Cafe\u0301-menu")},
            {QString(60, QLatin1Char('a')), QString(40, QLatin1Char('a'))},
        };
        for (const auto& test : cases) QCOMPARE(WindowSnapshot::titlePart(test.title), test.part);

        const QDateTime moment(QDate(2026, 12, 15), QTime(3, 40, 8), Qt::UTC);
        QCOMPARE(WindowSnapshot::stamp(moment), QStringLiteral("2026-12-15T03-40-08Z"));
        // The title is reduced to nothing, but the hyphen before it stays, hence "S-2-.png".
        QCOMPARE(WindowSnapshot::imagePath(QStringLiteral("/snaps"), QStringLiteral("S"), 2, QStringLiteral("?!")),
                 QStringLiteral("/snaps/S-2-.png"));
    }

    // A real SIGUSR1 writes one PNG per visible window and lists them in latest.txt; a hidden
    // window is skipped but keeps its index.
    void aSignalWritesTheVisibleWindows() {
        QTemporaryDir scratch;
        // Neither "shots" nor "new" exists yet, so installing has to create both levels.
        const QString directory = scratch.filePath(QStringLiteral("shots/new"));
        qputenv(WindowSnapshot::directoryVariable, directory.toUtf8());

        QQuickWindow hidden;
        hidden.setTitle(QStringLiteral("Hidden"));
        QQuickWindow shown;
        shown.setTitle(QStringLiteral("Ormiva"));
        shown.setColor(Qt::darkCyan);
        shown.resize(320, 200);
        shown.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shown));
        // Looked up because other windows may exist. With just these two, the hidden one is 0 and
        // the shown one 1, so the name ends in "-1-Ormiva.png".
        const int index = int(QGuiApplication::topLevelWindows().indexOf(&shown));

        // Must come before the signal, as SIGUSR1 ends a process that has no handler for it.
        WindowSnapshot::installIfRequested();
        QVERIFY(QFileInfo(directory).isDir());
        ::kill(::getpid(), SIGUSR1);
        const QString indexFile = directory + QStringLiteral("/latest.txt");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(indexFile), 10000);

        QFile list(indexFile);
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'));
        // One path and its closing newline split into two parts, the second empty.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[1].isEmpty());
        QVERIFY(lines[0].startsWith(directory + QLatin1Char('/')));
        QVERIFY(lines[0].endsWith(QStringLiteral("-%1-Ormiva.png").arg(index)));
        const QImage image(lines[0]);
        QVERIFY(!image.isNull());
        // The image is in device pixels: at a ratio of 2, 320 by 200 becomes 640 by 400.
        QCOMPARE(image.size(), shown.size() * shown.devicePixelRatio());
        QCOMPARE(image.pixelColor(10, 10), QColor(Qt::darkCyan));

        // With no window to draw, the index is one empty line.
        shown.hide();
        QCOMPARE(WindowSnapshot::write(directory), QStringList());
        // Reopened because the earlier read left this handle at the end of the old contents.
        list.close();
        QVERIFY(list.open(QIODevice::ReadOnly));
        QCOMPARE(list.readAll(), QByteArray("\n"));
        qunsetenv(WindowSnapshot::directoryVariable);
    }
};

ORMIVA_TEST_MAIN(WindowSnapshotTest)
#include "window_snapshot_test.moc"
