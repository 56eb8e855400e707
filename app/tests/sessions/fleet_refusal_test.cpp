/*
 * Stores a fleet record that lacks its base commit, then asks the lane store for a new fleet and
 * checks that the launch stops with one notice. The repository is made and opened first, so the
 * record is the one thing in the way of the launch.
 */
#include <QDir>
#include <QtTest>

#include "foundation/UserDefaults.h"
#include "sessionrecords/FleetSessions.h"
#include "support/ChatLaneSupport.h"
#include "support/GitRepository.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

using namespace chatlanes;

// Fleet records that cannot be read refuse every new fleet, for the whole run, and are kept.
class FleetRefusalTest : public QObject {
    Q_OBJECT

    TreeFixture repo_;
    ChatLaneSetup setup_;

private slots:
    void cleanupTestCase() { setup_.close(); }

    void anUnreadableRecordRefusesTheFleet() {
        QVERIFY(makeRepository(repo_.root()));
        QVERIFY(setup_.open(repo_.root()));
        // Well-formed JSON with no baseCommit field, so it is the content of the record that fails
        // to load, not its syntax.
        const QByteArray noBaseCommit =
            R"([{"id":"F","workspacePath":"/w","baseBranch":"main","prompt":"p","asThread":false,"seats":[]}])";
        {
            auto defaults = UserDefaults::standard();
            QVERIFY(UserDefaults::store(*defaults, QLatin1String(FleetSessions::key), noBaseCommit));
        }
        Notices notices;
        setup_.store->newSession(setup_.core.workspace, {Engine(Engine::claudeCode)}, 2, true, true,
                                 QStringLiteral("Task"), ApprovalMode::supervised);
        QCOMPARE(notices.toasts.size(), 1);
        QCOMPARE(notices.toasts.first(), QStringLiteral("Fleet could not start | ") + *FleetSessions::shared().error());
        QVERIFY(FleetSessions::shared().error()->startsWith(QStringLiteral("Fleet sessions could not be loaded: ")));
        // The refusal comes before any side effect: no lane is added and no worktree folder is
        // made.
        QVERIFY(setup_.store->allLanes().isEmpty());
        QVERIFY(!QDir(repo_.path(QStringLiteral(".qv/worktrees"))).exists());
        // Compared byte for byte, so an unreadable record is neither dropped nor rewritten.
        QCOMPARE(UserDefaults::standard()->value(QLatin1String(FleetSessions::key)).toByteArray(), noBaseCommit);
    }
};

ORMIVA_TEST_MAIN(FleetRefusalTest)
#include "fleet_refusal_test.moc"
