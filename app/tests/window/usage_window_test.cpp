/*
 * Drives the usage page through a full application that is started once and shared by the test
 * functions in this class. Each function posts the show command on the shared bus and finds items
 * by name in the live scene, retrying until the window has caught up. Closing goes through the
 * showUsage setting or, in the last function, through a click on a row. The order of the functions
 * matters: the module check must come before anything else opens the page. State such as agents,
 * lanes and the chosen mode carries over from one function to the next.
 */
#include <QDir>
#include <QtQuickTest/quicktest.h>
#include <QtTest>

#include "agents/AgentStore.h"
#include "foundation/AppPaths.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "lanes/LaneStore.h"
#include "routines/RoutineStore.h"
#include "support/LaneStoreFixture.h"
#include "support/MainWindowRun.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "test_paths.h"
#include "usagepage/UsageStore.h"
#include "window/KelvaranApp.h"

// The usage page in the real main window: opened by its command, a new page for each opening, so
// a period chosen on one visit is gone on the next; a routine's row leaves it for the agent.
class UsageWindowTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    // Declared after home_, so even without the explicit reset the application is destroyed before
    // the scratch home.
    std::unique_ptr<KelvaranApp> entry_;

    QQuickWindow* window() const { return entry_->mainWindow(); }
    // A root narrows the search to one subtree, as for the detail line inside one stat; null means
    // the whole window.
    QQuickItem* shown(const QString& name, QQuickItem* root = nullptr) const {
        return QmlScene::shownItem(root ? root : window()->contentItem(), name);
    }
    // Gives an empty string while no detail is shown, so a retrying comparison keeps polling
    // instead of dereferencing null.
    QString turnsDetail() const {
        QQuickItem* detail = shown(QStringLiteral("statDetail"), shown(QStringLiteral("stat-Turns")));
        return detail ? detail->property("text").toString() : QString();
    }
    void click(const QString& name) const {
        // Layout has to settle first, or the centre computed below could be a stale position. A
        // failed check here leaves only this helper; the calling test runs on to its next line.
        QVERIFY(QQuickTest::qWaitForPolish(window(), 30000));
        QQuickItem* target = shown(name);
        QVERIFY2(target, qPrintable(name));
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(target));
    }

private slots:
    void initTestCase() { startMainWindow(entry_); }
    void cleanupTestCase() { entry_.reset(); }

    // The charts module is loaded with the page that draws charts, not with the window: the
    // first frame does without it.
    void theChartsModuleLoadsWithThePage() {
        // Looks for the library among the files mapped into this process. An unreadable map counts
        // as not loaded, which would fail the second check below.
        const auto chartsLoaded = [] {
            QFile maps(QStringLiteral("/proc/self/maps"));
            return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6ChartsQml");
        };
        // Holds only while no page has been opened in this process, hence the place of this
        // function before the others.
        QVERIFY(!chartsLoaded());
        CommandBus::shared().post(QLatin1String(CommandBus::showUsage));
        QTRY_VERIFY(shown(QStringLiteral("usagePage")));
        QVERIFY(chartsLoaded());
        entry_->settings()->setProperty("showUsage", false);
        QTRY_VERIFY(!shown(QStringLiteral("usagePage")));
    }

    void eachOpeningStartsOnSevenDays() {
        CommandBus::shared().post(QLatin1String(CommandBus::showUsage));
        QTRY_VERIFY(shown(QStringLiteral("usagePage")));
        QTRY_COMPARE(turnsDetail(), QStringLiteral("in 7 days"));
        QVERIFY(shown(QStringLiteral("segment-7"))->property("isSelected").toBool());

        // Moves away from the default, so that finding seven days after reopening proves a fresh
        // page.
        click(QStringLiteral("segment-30"));
        QTRY_COMPARE(turnsDetail(), QStringLiteral("in 30 days"));
        QVERIFY(shown(QStringLiteral("segment-30"))->property("isSelected").toBool());
        const QString path = QDir(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR)).filePath("usage-window.png");
        QDir().mkpath(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
        window()->grabWindow().save(path);
        qInfo() << path;

        entry_->settings()->setProperty("showUsage", false);
        // Waits for the old page to go; otherwise the next lookup could find it instead of the new
        // one.
        QTRY_VERIFY(!shown(QStringLiteral("usagePage")));
        CommandBus::shared().post(QLatin1String(CommandBus::showUsage));
        QTRY_VERIFY(shown(QStringLiteral("usagePage")));
        QTRY_COMPARE(turnsDetail(), QStringLiteral("in 7 days"));
        QVERIFY(shown(QStringLiteral("segment-7"))->property("isSelected").toBool());
        entry_->settings()->setProperty("showUsage", false);
    }

    // The application's routines name the run, and clicking its row closes the page for the
    // routine's agent in agent mode.
    void aRoutineRowLeavesForItsAgent() {
        Agent ada;
        ada.id = QStringLiteral("ada");
        ada.name = QStringLiteral("Ada");
        ada.engine = QStringLiteral("claude");
        entry_->agents()->add(ada);
        // Starts with no agent selected, so the selection checked at the end has to come from the
        // click.
        entry_->agents()->setSelectedAgentId(std::nullopt);
        Routine review = Routine::make(ada.id);
        review.name = QStringLiteral("Morning review");
        entry_->routines()->setDefinitions({review});
        std::unique_ptr<Lane> run =
            makeLane(Lane::Kind::files, {QStringLiteral("ws"), QDir::homePath(), QStringLiteral("home"), {}});
        run->routineId = review.id;
        run->agentId = ada.id;
        // Read before the move below, which leaves run null.
        const QString key = run->id();
        entry_->laneStore()->add(std::move(run));
        // The record carries the lane's id, and the lane names the routine: that chain puts
        // "Morning review" on the row. Stamped with the current time, it falls inside the seven
        // days a new page starts on.
        QVERIFY(usagestore::insert(AppPaths::dataDir(), {{QDateTime::currentSecsSinceEpoch(), QStringLiteral("claude"),
                                                          1000, 100, 60, key, 3, 0}}));

        CommandBus::shared().post(QLatin1String(CommandBus::showUsage));
        QTRY_VERIFY(shown(QStringLiteral("routineRow")));
        QQuickItem* row = shown(QStringLiteral("routineRow"));
        QCOMPARE(shown(QStringLiteral("routineName"), row)->property("text").toString(), review.name);
        // Scrolled so that the row is in the window.
        QQuickItem* scroller = shown(QStringLiteral("usageScroll"));
        // The row's offset within the scrolled content becomes the scroll position: a row 900 down
        // gives contentY 900, which puts its top at the top of the view.
        scroller->setProperty("contentY",
                              row->mapToItem(scroller->property("contentItem").value<QQuickItem*>(), QPointF()).y());
        QVERIFY(QQuickTest::qWaitForPolish(window(), 30000));
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(row));
        QTRY_VERIFY(!shown(QStringLiteral("usagePage")));
        QCOMPARE(entry_->agents()->selectedAgentId(), std::optional<QString>(ada.id));
        QCOMPARE(entry_->laneStore()->mode(), LaneStore::AppMode::agent);
        QTRY_VERIFY(shown(QStringLiteral("agentsPage")));
    }
};

ORMIVA_TEST_MAIN(UsageWindowTest)
#include "usage_window_test.moc"
