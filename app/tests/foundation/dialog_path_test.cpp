#include <QtTest>

#include "foundation/DialogPath.h"
#include "support/TestRegistry.h"

// Addresses as dialogs hand them over: the platform's panels give encoded file addresses, the
// toolkit's own panel the typed text read as an address.
class DialogPathTest : public QObject {
    Q_OBJECT

private slots:
    void pathsKeepEveryTypedCharacter_data() {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QUrl>("folder");
        QTest::addColumn<QString>("path");
        const QUrl home = QUrl::fromLocalFile(QStringLiteral("/home/ann"));
        QTest::newRow("file address") << QUrl::fromLocalFile(QStringLiteral("/home/ann/export#2?.md")) << QUrl()
                                      << QStringLiteral("/home/ann/export#2?.md");
        QTest::newRow("typed hash") << QUrl(QStringLiteral("/home/ann/export#2.md")) << QUrl()
                                    << QStringLiteral("/home/ann/export#2.md");
        QTest::newRow("typed question mark") << QUrl(QStringLiteral("/home/ann/export?draft.md")) << QUrl()
                                             << QStringLiteral("/home/ann/export?draft.md");
        QTest::newRow("typed both") << QUrl(QStringLiteral("/home/ann/a?v=1#2")) << QUrl()
                                    << QStringLiteral("/home/ann/a?v=1#2");
        QTest::newRow("file address read as text")
            << QUrl(QStringLiteral("file:///home/ann/notes#1.md")) << QUrl() << QStringLiteral("/home/ann/notes#1.md");
        QTest::newRow("relative, in the folder")
            << QUrl(QStringLiteral("Notes#1.md")) << home << QStringLiteral("/home/ann/Notes#1.md");
        QTest::newRow("relative, no folder") << QUrl(QStringLiteral("Notes.md")) << QUrl() << QString();
        QTest::newRow("another scheme") << QUrl(QStringLiteral("https://example.com/Notes.md")) << home << QString();
        QTest::newRow("empty") << QUrl() << home << QString();
    }

    void pathsKeepEveryTypedCharacter() {
        QFETCH(QUrl, url);
        QFETCH(QUrl, folder);
        QFETCH(QString, path);
        QCOMPARE(dialogPath(url, folder), path);
    }
};

ORMIVA_TEST_GUILESS_MAIN(DialogPathTest)
#include "dialog_path_test.moc"
