// The update feed's reader and the choice of the release to offer.

#include <QtTest>

#include "support/TestRegistry.h"
#include "updates/Appcast.h"

// Checks how version strings are ordered, what is read from a hand-written feed and which release
// is then offered, and that documents which are no feed come back as an error text. Appcast::read
// gives a variant, the list of items or a QString with the reason, so the tests look at which one
// it holds before going on. The items read from the one good document are then passed to
// Appcast::newest with an installed version and the channels allowed. Methods ending in _data fill
// the rows that Qt Test runs the method of the same name with.
class AppcastTest : public QObject {
    Q_OBJECT

private slots:
    void compareVersions_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("equal") << "1.2.0" << "1.2.0" << 0;
        // Parts compare as numbers, so 10 against 9 in the second place settles it. Compared as
        // text, "1.10.0" would come before "1.9.9".
        QTest::newRow("numbers, not text") << "1.10.0" << "1.9.9" << 1;
        QTest::newRow("shorter is older") << "1.2" << "1.2.1" << -1;
        QTest::newRow("suffix is older") << "1.2.0-beta.1" << "1.2.0" << -1;
        QTest::newRow("suffixes as text") << "1.2.0-beta.2" << "1.2.0-beta.1" << 1;
    }

    void compareVersions() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        const int found = Appcast::compareVersions(a, b);
        // Only the sign counts, so compareVersions may return any size of number: 7 gives 1 - 0 =
        // 1, and -7 gives 0 - 1 = -1.
        QCOMPARE((found > 0) - (found < 0), order);
        // Swapping the arguments must turn the sign round, which checks each row in both
        // directions. For equal versions -0 is still 0.
        QCOMPARE((Appcast::compareVersions(b, a) > 0) - (Appcast::compareVersions(b, a) < 0), -order);
    }

    void readsItemsAndChoosesTheNewestAllowed() {
        const QByteArray document =
            "<?xml version=\"1.0\"?>\n"
            "<rss version=\"2.0\"><channel><title>x</title>\n"
            " <item><version>1.1.0</version><enclosure url=\"https://h/1.1.0.tar.xz\" length=\"10\" "
            "edSignature=\"c2ln\"/></item>\n"
            " <item><version>2.0.0</version><releaseChannel>beta</releaseChannel><majorUpgrade/>\n"
            "   <link>https://h/2.0</link><enclosure url=\"https://h/2.0.0.tar.xz\" length=\"30\"/></item>\n"
            " <item><version>1.2.0</version><releaseNotesLink>https://h/notes</releaseNotesLink><unknown>kept "
            "apart</unknown>\n"
            "   <enclosure url=\"https://h/1.2.0.tar.xz\" length=\"20\" edSignature=\"c2ln\"/></item>\n"
            " <item><title>no version</title></item>\n"
            " <item><version>1.5.0</version><releaseChannel>nightly</releaseChannel><link>https://h/1.5</link></item>\n"
            "</channel></rss>\n";
        const auto read = Appcast::read(document);
        QVERIFY(std::holds_alternative<QList<FeedItem>>(read));
        const QList<FeedItem> items = std::get<QList<FeedItem>>(read);
        // The item without a version is kept in the list as well, so the indexes below follow the
        // document's order.
        QCOMPARE(items.size(), 5);
        QCOMPARE(items[1].channel, QStringLiteral("beta"));
        QVERIFY(items[1].majorUpgrade);
        QCOMPARE(items[2].releaseNotes, std::optional(QUrl(QStringLiteral("https://h/notes"))));
        QCOMPARE(items[2].length, quint64(20));
        QCOMPARE(items[2].signature, QByteArray("c2ln"));
        // This item has a link and no enclosure, so there is nothing to download.
        QVERIFY(items[4].informationOnly());

        // Without allowed channels only items that name none compete: 1.1.0 and 1.2.0. The higher
        // 2.0.0 and 1.5.0 are left out by their channels.
        QCOMPARE(Appcast::newest(items, QStringLiteral("1.0.0"), {})->version, QStringLiteral("1.2.0"));
        QCOMPARE(Appcast::newest(items, QStringLiteral("1.0.0"), {QStringLiteral("beta")})->version,
                 QStringLiteral("2.0.0"));
        // Allowing a channel adds its items to those without one, and 1.5.0 beats 1.2.0. The beta
        // 2.0.0 stays out.
        QCOMPARE(Appcast::newest(items, QStringLiteral("1.0.0"), {QStringLiteral("nightly")})->version,
                 QStringLiteral("1.5.0"));
        // The release must be strictly newer, so 1.2.0 is not offered to an installed 1.2.0.
        QVERIFY(!Appcast::newest(items, QStringLiteral("1.2.0"), {}));
    }

    void refusesWhatIsNotAFeed_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("html") << QByteArray("<html><body/></html>");
        // The version was read in full before the text ends, yet the unclosed elements must make
        // the whole document an error instead of a shorter list.
        QTest::newRow("cut short") << QByteArray("<rss><channel><item><version>1.2.0</version>");
        QTest::newRow("not xml") << QByteArray("{\"version\": \"1.2.0\"}");
    }

    void refusesWhatIsNotAFeed() {
        QFETCH(QByteArray, document);
        QVERIFY(std::holds_alternative<QString>(Appcast::read(document)));
    }
};

ORMIVA_TEST_GUILESS_MAIN(AppcastTest)
#include "appcast_test.moc"
