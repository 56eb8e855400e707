#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QtTest>

#include "foundation/DockBadge.h"
#include "foundation/Notifier.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "support/LaneStoreFixture.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "window/KelvaranApp.h"

namespace {

const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationsInterface = QStringLiteral("org.freedesktop.Notifications");

// The desktop's side of the private bus: a notification service that records what it is
// asked to show and lets the test click a notification, and a launcher that records badges.
class Desktop : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        uint id;
        QString title;
        // A flat list in which a key and its label alternate, so the first entry is the key of the
        // first action.
        QStringList actions;
        QVariantMap hints;
    };
    QList<Shown> shown;
    QList<QVariantMap> badges;

    explicit Desktop(QDBusConnection bus) : bus_(bus) {}

    // What the notification server sends when the user clicks notification `id`.
    void click(uint id, const QString& action = QStringLiteral("default")) {
        QDBusMessage signal =
            QDBusMessage::createSignal(notificationsPath, notificationsInterface, QStringLiteral("ActionInvoked"));
        signal << id << action;
        bus_.send(signal);
    }

public slots:
    // QtDBus matches an incoming call by these parameter types and sends the return value back as
    // the reply, so changing a type here makes the service unreachable for callers.
    uint Notify(const QString&, uint, const QString&, const QString& title, const QString&, const QStringList& actions,
                const QVariantMap& hints, int) {
        // The size is read before the append: the first notification gets 100, the second 101.
        const uint id = uint(shown.size()) + 100;
        shown.append({id, title, actions, hints});
        return id;
    }
    void launcherUpdate(const QString& application, const QVariantMap& properties) {
        // The signal subscription accepts any sender, so updates for another application are
        // dropped here.
        if (application == QLatin1String(DockBadge::applicationURI)) badges.append(properties);
    }

private:
    QDBusConnection bus_;
};

}  // namespace

// System notifications and the badge against a notification service on a private session bus.
class WindowNotificationsTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    QProcess bus_;
    std::unique_ptr<Desktop> desktop_;

private slots:
    void initTestCase() {
        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        // The daemon prints its address once it can be reached, so the first output also marks it
        // as ready.
        QVERIFY(bus_.waitForReadyRead(10000));
        const QByteArray address = bus_.readLine().trimmed();
        // Before anything in this process reaches for the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QDBusConnection desktop = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("desktop"));
        QVERIFY(desktop.isConnected());
        desktop_ = std::make_unique<Desktop>(desktop);
        QVERIFY(desktop.registerObject(notificationsPath, desktop_.get(), QDBusConnection::ExportAllSlots));
        QVERIFY(desktop.registerService(QStringLiteral("org.freedesktop.Notifications")));
        // An empty service name subscribes to the signal from whichever connection sends it.
        QVERIFY(desktop.connect(QString(), QLatin1String(DockBadge::objectPath),
                                QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"),
                                desktop_.get(), SLOT(launcherUpdate(QString, QVariantMap))));
    }

    void cleanupTestCase() {
        // The recorder holds a copy of the connection, which closes only when no reference is
        // left, so it goes before the disconnect, and both go before the daemon.
        desktop_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
        bus_.kill();
        bus_.waitForFinished();
    }

    // A notification carries its lane; clicking it focuses that lane in the window. Clicks on
    // other applications' notifications, and other actions, change nothing.
    void clickingANotificationFocusesItsLane() {
        KelvaranApp entry;
        QVERIFY(entry.start());
        LaneStore& store = *entry.laneStore();
        const WorkspaceInfo workspace{QStringLiteral("W1"), home_.filePath(QString()), QStringLiteral("scratch"),
                                      std::nullopt};
        auto first = makeLane(Lane::Kind::files, workspace, QStringLiteral("One"));
        auto second = makeLane(Lane::Kind::files, workspace, QStringLiteral("Two"));
        // The ids are copied now because the lanes are moved into the store below, and the
        // pointers can't be used after that.
        const QString firstId = first->id();
        const QString secondId = second->id();
        store.add(std::move(first));
        store.add(std::move(second));

        Notifier::shared().post(QStringLiteral("Done \u00B7 Codex"), QStringLiteral("Finished"), firstId);
        Notifier::shared().post(QStringLiteral("Needs you \u00B7 Codex"), QStringLiteral("Approve"), secondId);
        QTRY_COMPARE_WITH_TIMEOUT(desktop_->shown.size(), 2, 10000);
        QCOMPARE(desktop_->shown[0].hints.value(QLatin1String(Notifier::laneHint)).toString(), firstId);
        QCOMPARE(desktop_->shown[1].hints.value(QLatin1String(Notifier::laneHint)).toString(), secondId);
        QCOMPARE(desktop_->shown[0].actions.first(), QLatin1String(Notifier::openAction));

        // Listening starts before the first click, so an activation caused by one of the wrong
        // clicks would be counted too.
        QSignalSpy activated(&Notifier::shared(), &Notifier::activated);
        // Nothing was given the id 999; the two notifications above hold 100 and 101.
        desktop_->click(999);
        desktop_->click(desktop_->shown[1].id, QStringLiteral("other"));
        // The valid click goes last. Signals from one connection arrive in the order sent, so once
        // this one has activated its lane the two before it have been handled, and a count of 1
        // shows that they were ignored.
        desktop_->click(desktop_->shown[1].id);
        QVERIFY(activated.wait(10000));
        QCOMPARE(activated.size(), 1);
        QCOMPARE(activated[0][0].toString(), secondId);
        QCOMPARE(store.focusedLaneId(), std::optional<QString>(secondId));
    }

    // The badge reaches the launchers and the window title, and goes when nothing waits.
    void theBadgeCountsDecisionsWaiting() {
        KelvaranApp entry;
        QVERIFY(entry.start());
        DockBadge::shared().setCount(3);
        QTRY_COMPARE_WITH_TIMEOUT(desktop_->badges.size(), 1, 10000);
        QCOMPARE(desktop_->badges[0].value(QStringLiteral("count")).toLongLong(), 3);
        QVERIFY(desktop_->badges[0].value(QStringLiteral("count-visible")).toBool());
        QTRY_COMPARE(entry.mainWindow()->title(), QStringLiteral("Ormiva (3)"));
        // Setting the same count again must send nothing. If it did, that update would become the
        // second entry, with its count still visible, and the checks below would fail.
        DockBadge::shared().setCount(3);
        DockBadge::shared().setCount(0);
        QTRY_COMPARE_WITH_TIMEOUT(desktop_->badges.size(), 2, 10000);
        QVERIFY(!desktop_->badges[1].value(QStringLiteral("count-visible")).toBool());
        QCOMPARE(entry.mainWindow()->title(), QStringLiteral("Ormiva"));
    }
};

ORMIVA_TEST_MAIN(WindowNotificationsTest)
#include "window_notifications_test.moc"
