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
    struct Shown {
        QString application;
        QString title;
        QString body;
        QVariantMap hints;
    };
    QList<Shown> shown;

public slots:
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

private slots:
    void bodiesAreCutToTheirFirst120Characters() {
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        QCOMPARE(Notifier::shownBody(QString(120, QLatin1Char('a'))), QString(120, QLatin1Char('a')));
        QCOMPARE(Notifier::shownBody(QString(119, QLatin1Char('a')) + family + QStringLiteral("tail")),
                 QString(119, QLatin1Char('a')) + family);
    }

    // A notification reaches the desktop's service with the lane id and the sound the
    // preference asks for.
    void postsToTheDesktopService() {
        QProcess bus;
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address")});
        QVERIFY(bus.waitForReadyRead(5000));
        const QByteArray address = bus.readLine().trimmed();
        QDBusConnection desktop = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("desktop"));
        NotificationService service;
        QVERIFY(desktop.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(desktop.registerService(QStringLiteral("org.freedesktop.Notifications")));
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        QSignalSpy posted(&Notifier::shared(), &Notifier::posted);
        Notifier::shared().post(QStringLiteral("Done \u00B7 Codex"), QString(130, QLatin1Char('b')), QStringLiteral("L1"));
        UserDefaults::store(*UserDefaults::standard(), QStringLiteral("qv.notifySound"), true);
        Notifier::shared().post(QStringLiteral("Needs you \u00B7 Codex"), QStringLiteral("Fix"), QStringLiteral("L2"));
        QCOMPARE(posted.size(), 2);
        QCOMPARE(posted[0][1].toString(), QString(120, QLatin1Char('b')));

        QTRY_COMPARE_WITH_TIMEOUT(service.shown.size(), 2, 10000);
        QCOMPARE(service.shown[0].application, QStringLiteral("Ormiva"));
        QCOMPARE(service.shown[0].title, QStringLiteral("Done \u00B7 Codex"));
        QCOMPARE(service.shown[0].body, QString(120, QLatin1Char('b')));
        QCOMPARE(service.shown[0].hints.value(QStringLiteral("x-ormiva-lane-id")).toString(), QStringLiteral("L1"));
        QVERIFY(service.shown[0].hints.value(QStringLiteral("suppress-sound")).toBool());
        QCOMPARE(service.shown[1].hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("message-new-instant"));

        QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
        bus.kill();
        bus.waitForFinished();
    }
};

ORMIVA_TEST_GUILESS_MAIN(NotifierTest)
#include "notifier_test.moc"
