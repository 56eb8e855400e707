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

    // The toolkit's panel reads a typed name as part of an address: with the typed text at hand,
    // the path keeps it exactly; a text that did not make the address changes nothing.
    void typedNamesKeepTheirPercentSigns_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("path");
        QTest::newRow("an encoded-looking letter") << QStringLiteral("x%41.md") << QStringLiteral("/home/ann/x%41.md");
        QTest::newRow("an encoded-looking space") << QStringLiteral("a%20b") << QStringLiteral("/home/ann/a%20b");
        QTest::newRow("a lone percent sign") << QStringLiteral("50%.md") << QStringLiteral("/home/ann/50%.md");
        QTest::newRow("with hash and query") << QStringLiteral("x%41?v#2") << QStringLiteral("/home/ann/x%41?v#2");
        QTest::newRow("plain") << QStringLiteral("notes.md") << QStringLiteral("/home/ann/notes.md");
    }

    void typedNamesKeepTheirPercentSigns() {
        QFETCH(QString, typed);
        QFETCH(QString, path);
        const QUrl home = QUrl::fromLocalFile(QStringLiteral("/home/ann"));
        // As the panel makes it from the text in its name field.
        const QUrl url(home.path() + u'/' + typed);
        QCOMPARE(dialogPath(url, home, typed), path);
        QCOMPARE(dialogPath(url, home, QStringLiteral("other.md")), dialogPath(url, home));
    }
};

ORMIVA_TEST_GUILESS_MAIN(DialogPathTest)
#include "dialog_path_test.moc"
