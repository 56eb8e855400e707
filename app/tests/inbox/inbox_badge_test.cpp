#include <QDBusConnection>
#include <QDBusMessage>
#include <QtTest>

#include "foundation/AppSettings.h"
#include "foundation/DockBadge.h"
#include "inbox/InboxTestSupport.h"
#include "support/TestRegistry.h"
#include "window/CommandBar.h"
#include "window/MainWindowState.h"

using namespace inboxtests;

namespace {

const QString launcherInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");
const QString markPath = QStringLiteral("/test/mark");
const QString markInterface = QStringLiteral("app.ormiva.test");

// A dock on the session bus: it records the badge updates sent for Ormiva's launcher entry, and
// the test's own mark, sent after the updates on the same connection, tells it has seen them all.
class Dock : public QObject {
    Q_OBJECT
public:
    QList<QVariantMap> badges;
    bool marked = false;

public slots:
    void update(const QString& application, const QVariantMap& properties) {
        if (application == QLatin1String(DockBadge::applicationURI)) badges.append(properties);
    }
    void mark() { marked = true; }
};

}  // namespace

// The badge as docks see it: the inbox's decision count over the session bus of a private D-Bus
// session, sent only when it changes, and the main window's title with it.
class InboxBadgeTest : public QObject {
    Q_OBJECT

    InboxWorld world_;
    Dock dock_;

    // Everything the application sent before this call has reached the dock.
    bool dockCaughtUp() {
        dock_.marked = false;
        QDBusConnection::sessionBus().send(QDBusMessage::createSignal(markPath, markInterface, QStringLiteral("Mark")));
        return QTest::qWaitFor([&] { return dock_.marked; }, 10000);
    }

private slots:
    void initTestCase() {
        const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        QVERIFY2(!address.isEmpty(), "the test runs in its own D-Bus session");
        QDBusConnection dock = QDBusConnection::connectToBus(address, QStringLiteral("dock"));
        QVERIFY(dock.isConnected());
        QVERIFY(dock.connect(QString(), QLatin1String(DockBadge::objectPath), launcherInterface,
                             QStringLiteral("Update"), &dock_, SLOT(update(QString, QVariantMap))));
        QVERIFY(dock.connect(QString(), markPath, markInterface, QStringLiteral("Mark"), &dock_, SLOT(mark())));
        QVERIFY(world_.open());
    }
    void cleanupTestCase() {
        world_.close();
        QDBusConnection::disconnectFromBus(QStringLiteral("dock"));
    }

    // Decision counts 0, 3, 3, 0 over four rebuilds: one visible 3, then one hidden 0.
    void theBadgeFollowsTheDecisionsWaiting() {
        AppSettings settings(world_.core.dataDir.path());
        MainWindowState window(*world_.core.client, *world_.lanes, settings);
        window.setInbox(world_.inbox.get());
        QSignalSpy titles(&window, &MainWindowState::windowTitleChanged);
        QSignalSpy counts(world_.inbox.get(), &InboxStore::needsYouCountChanged);

        Lane* chat = world_.chat(QStringLiteral("Build"));
        world_.inbox->recompute();
        QCOMPARE(world_.inbox->needsYouCount(), 0);
        QCOMPARE(window.windowTitle(), QStringLiteral("Ormiva"));

        InboxWorld::feed(*chat, {approval(*chat, QStringLiteral("1")), approval(*chat, QStringLiteral("2")),
                                 approval(*chat, QStringLiteral("3"))});
        world_.inbox->recompute();
        QCOMPARE(window.windowTitle(), QStringLiteral("Ormiva (3)"));
        world_.inbox->recompute();
        QCOMPARE(window.windowTitle(), QStringLiteral("Ormiva (3)"));

        InboxWorld::feed(*chat, {turnEnd()});
        world_.inbox->recompute();
        QCOMPARE(window.windowTitle(), QStringLiteral("Ormiva"));
        QCOMPARE(counts.size(), 2);
        QCOMPARE(titles.size(), 2);

        QVERIFY(dockCaughtUp());
        QCOMPARE(dock_.badges.size(), 2);
        QCOMPARE(dock_.badges[0].value(QStringLiteral("count")).metaType(), QMetaType::fromType<qint64>());
        QCOMPARE(dock_.badges[0].value(QStringLiteral("count")).toLongLong(), 3);
        QCOMPARE(dock_.badges[0].value(QStringLiteral("count-visible")).toBool(), true);
        QCOMPARE(dock_.badges[1].value(QStringLiteral("count")).toLongLong(), 0);
        QCOMPARE(dock_.badges[1].value(QStringLiteral("count-visible")).toBool(), false);

        // The palette's Inbox row reads the same counts.
        InboxWorld::feed(*chat, {approval(*chat, QStringLiteral("4"))});
        world_.inbox->recompute();
        QCOMPARE(window.commandBar()->sources().inboxNeedsYou, 1);
        QCOMPARE(window.commandBar()->sources().inboxItems, 1);
    }
};

ORMIVA_TEST_MAIN(InboxBadgeTest)
#include "inbox_badge_test.moc"
