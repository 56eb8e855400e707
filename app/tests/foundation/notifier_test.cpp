/*
 * Sends real notifications over D-Bus to a recording service in this same process. A private bus
 * daemon is started once, the service takes the desktop's well-known name on it, and the session
 * address is pointed there before the notifier is first used. Each post shows up twice: at once as
 * the posted signal, and later, when the event loop runs, as a record in the service. Tests
 * therefore wait for the service's list and compare the two sides.
 */
#include <QDBusConnection>
#include <QProcess>
#include <QtTest>

#include "foundation/Notifier.h"
#include "foundation/UserDefaults.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

namespace {

// The desktop's notification service on a private bus: records what it is asked to show.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // The parts of a Notify call that the tests look at; the other arguments are dropped.
    struct Shown {
        QString application;
        QString title;
        QString body;
        QVariantMap hints;
    };
    // In order of arrival, so index 0 is the first post since init cleared the list.
    QList<Shown> shown;

public slots:
    // Qt derives the D-Bus signature from these parameter types, so the unused ones must stay in
    // place and in order or the call would not match. The result is the notification's id:
    // counting from the list's size makes it start at 1, as 0 is not a valid id.
    uint Notify(const QString& application, uint, const QString&, const QString& title, const QString& body,
                const QStringList&, const QVariantMap& hints, int) {
        shown.append({application, title, body, hints});
        return uint(shown.size());
    }
};

}  // namespace

class NotifierTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    // Runs from initTestCase to cleanupTestCase, so all the tests share one bus and one service.
    QProcess bus_;
    NotificationService service_;

private slots:
    // The desktop's service on a private bus, which the notifier reaches as the session bus.
    void initTestCase() {
        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        // The daemon prints its address once it is up, so output arriving also means that it can
        // be connected to. The line feed is trimmed off before the address is used.
        QVERIFY(bus_.waitForReadyRead(30000));
        const QByteArray address = bus_.readLine().trimmed();
        // A connection with its own name keeps the service's side apart from the session bus
        // connection that the notifier uses.
        QDBusConnection desktop = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("desktop"));
        QVERIFY(desktop.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service_,
                                       QDBusConnection::ExportAllSlots));
        // The object is registered before the name, so a caller that finds the name also finds
        // something to answer it.
        QVERIFY(desktop.registerService(QStringLiteral("org.freedesktop.Notifications")));
        // Has to come before the first use of the session bus in this process, because Qt keeps
        // that connection once it is made.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }
    void cleanupTestCase() {
        QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
        bus_.kill();
        // Waits for the killed daemon to end, so the QProcess is not destroyed while its program
        // still runs.
        bus_.waitForFinished();
    }
    void init() { service_.shown.clear(); }

    // A character here is what a reader sees, not a code unit. The family emoji is three pictures
    // held together by two joiners, eight UTF-16 units in all, yet it counts as one: 119 letters
    // and the emoji make 120, and "tail" is dropped. Cutting by units would split the emoji.
    void bodiesAreCutToTheirFirst120Characters() {
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        QCOMPARE(Notifier::shownBody(QString(120, QLatin1Char('a'))), QString(120, QLatin1Char('a')));
        QCOMPARE(Notifier::shownBody(QString(119, QLatin1Char('a')) + family + QStringLiteral("tail")),
                 QString(119, QLatin1Char('a')) + family);
    }

    // A notification reaches the desktop's service with the lane id and the sound the
    // preference asks for.
    void postsToTheDesktopService() {
        QSignalSpy posted(&Notifier::shared(), &Notifier::posted);
        Notifier::shared().post(QStringLiteral("Done \u00B7 Codex"), QString(130, QLatin1Char('b')),
                                QStringLiteral("L1"));
        // The preference is changed between the two posts, so it must be read at each post: the
        // first asks for silence and the second names a sound.
        UserDefaults::store(*UserDefaults::standard(), QStringLiteral("qv.notifySound"), true);
        Notifier::shared().post(QStringLiteral("Needs you \u00B7 Codex"), QStringLiteral("Fix"), QStringLiteral("L2"));
        // Checked without waiting, so the signal has to be emitted within post itself. Its
        // argument at index 1 is the body, already cut from 130 to 120 letters.
        QCOMPARE(posted.size(), 2);
        QCOMPARE(posted[0][1].toString(), QString(120, QLatin1Char('b')));

        // Waiting runs the event loop, which the service needs to receive its calls, as it lives
        // in this process too.
        QTRY_COMPARE_WITH_TIMEOUT(service_.shown.size(), 2, 10000);
        QCOMPARE(service_.shown[0].application, QStringLiteral("Ormiva"));
        QCOMPARE(service_.shown[0].title, QStringLiteral("Done \u00B7 Codex"));
        QCOMPARE(service_.shown[0].body, QString(120, QLatin1Char('b')));
        QCOMPARE(service_.shown[0].hints.value(QStringLiteral("x-ormiva-lane-id")).toString(), QStringLiteral("L1"));
        QVERIFY(service_.shown[0].hints.value(QStringLiteral("suppress-sound")).toBool());
        QCOMPARE(service_.shown[1].hints.value(QStringLiteral("sound-name")).toString(),
                 QStringLiteral("message-new-instant"));
    }

    // The service reads a body as markup: a chat's title reaches it with "&", "<" and ">"
    // escaped, so it shows as written, cut to 120 characters before the escaping.
    void bodiesReachTheServiceAsPlainText_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::newRow("plain") << QStringLiteral("Fix login") << QStringLiteral("Fix login");
        QTest::newRow("bold") << QStringLiteral("<b>Ship it</b>") << QStringLiteral("&lt;b&gt;Ship it&lt;/b&gt;");
        // Text that already looks escaped is escaped again, so "&amp;" becomes "&amp;amp;" and is
        // shown just as it was typed.
        QTest::newRow("ampersand") << QStringLiteral("Salt & pepper &amp;")
                                   << QStringLiteral("Salt &amp; pepper &amp;amp;");
        QTest::newRow("link") << QStringLiteral("<a href=\"https://example.com\">open</a>")
                              << QStringLiteral("&lt;a href=\"https://example.com\"&gt;open&lt;/a&gt;");
        QTest::newRow("image") << QStringLiteral("<img src=\"file:///etc/passwd\">")
                               << QStringLiteral("&lt;img src=\"file:///etc/passwd\"&gt;");
        // The order matters: 118 letters plus "<&" make the 120, and only then is the text
        // escaped, giving 127 characters. Cutting after escaping would leave a broken "&l" at the
        // end.
        QTest::newRow("long, cut before escaping") << QString(118, QLatin1Char('x')) + QStringLiteral("<&>tail")
                                                   << QString(118, QLatin1Char('x')) + QStringLiteral("&lt;&amp;");
        QTest::newRow("long, markup past the cut")
            << QString(120, QLatin1Char('y')) + QStringLiteral("<b>") << QString(120, QLatin1Char('y'));
    }
    void bodiesReachTheServiceAsPlainText() {
        QFETCH(QString, title);
        QFETCH(QString, body);
        QSignalSpy posted(&Notifier::shared(), &Notifier::posted);
        Notifier::shared().post(QStringLiteral("Done \u00B7 <Codex> & co"), title, QStringLiteral("L3"));
        QTRY_COMPARE_WITH_TIMEOUT(service_.shown.size(), 1, 10000);
        QCOMPARE(service_.shown[0].body, body);
        // The summary is plain text to the service; the window's own notices see the text unescaped.
        QCOMPARE(service_.shown[0].title, QStringLiteral("Done \u00B7 <Codex> & co"));
        // The signal carries the body cut but not escaped, so it is compared with shownBody of the
        // title and not with the expected markup.
        QCOMPARE(posted.first()[1].toString(), Notifier::shownBody(title));
    }
};

ORMIVA_TEST_GUILESS_MAIN(NotifierTest)
#include "notifier_test.moc"
