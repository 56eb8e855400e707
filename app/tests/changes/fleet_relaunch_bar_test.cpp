#include <QDir>
#include <QFile>
#include <QtTest>

#include "changes/ChangesPanelModel.h"
#include "changes/FleetRelaunchBarModel.h"
#include "changes/WorktreeFinishBarModel.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "lanes/PaneModels.h"
#include "sessionrecords/FleetSessions.h"
#include "support/ChangesPanelScene.h"
#include "support/ChatLaneSupport.h"
#include "support/GitRepository.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

using namespace chatlanes;

namespace {

const Engine claude(Engine::claudeCode);

const QByteArray kScene = changesPanelScene(400, 520);

// Every seat's engine answers its first prompt and exits with 0.
json answersOnceAndExits() {
    return json::array({out({{"type", "system"}, {"subtype", "init"}, {"session_id", "S1"}}),
                        {{"await", 2}},
                        out({{"type", "result"}, {"subtype", "success"}}),
                        {{"exit", 0}}});
}

// The presets posted on the command bus while it lives.
class PostedPresets {
public:
    PostedPresets() {
        QObject::connect(&CommandBus::shared(), &CommandBus::posted, &context_,
                         [this](const QString& name, const QVariant& object) {
                             if (name == QLatin1String(CommandBus::launchPreset))
                                 presets.append(object.value<SessionPreset>());
                         });
    }
    QList<SessionPreset> presets;

private:
    QObject context_;
};

}  // namespace

// The fleet relaunch bar over a real fleet of two chat seats branched from one base commit,
// the scripted engine in each seat's worktree; and the Changes panel of a seat with both bars.
class FleetRelaunchBarTest : public QObject {
    Q_OBJECT

    TreeFixture repo_;
    ChatLaneSetup setup_;
    LaneStore* store_ = nullptr;
    CoreClient* client_ = nullptr;
    QList<Lane*> seats_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;

    static void click(QmlScene& scene, const QString& objectName) {
        QQuickItem* item = scene.find(objectName);
        QVERIFY2(item && item->isVisible(), qPrintable(objectName));
        // A pointer resting on the button since the last click has opened its hover help, which
        // may cover the button near the window's top; the user moves away and back, as here.
        QTest::mouseMove(scene.window.get(), QPoint(1, scene.window->height() - 1));
        for (QObject* help : item->findChildren<QObject*>(QStringLiteral("help")))
            QTRY_VERIFY(!help->property("opened").toBool() && !help->property("visible").toBool());
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(item));
    }
    // Both appearances of the panel as it stands.
    void screenshots(QmlScene& scene, const QString& name) {
        for (const QString& appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            settings_->setAppearance(appearance);
            QTRY_VERIFY(QmlScene::fillsSettled(scene.window->contentItem()));
            scene.screenshot(QStringLiteral("changes-panel-bars-") + name + QLatin1Char('-') + appearance);
        }
        settings_->setAppearance(QStringLiteral("dark"));
    }

private slots:
    void initTestCase() {
        QVERIFY(makeRepository(repo_.root()));
        // Every seat's worktree gets the engine's script; what the engine writes about itself
        // is no change of the project's.
        QVERIFY(commitFile(repo_.root(), QStringLiteral(".gitignore"), "args.json\nreceived.log\n",
                           QStringLiteral("ignore engine files")));
        QVERIFY(commitFile(repo_.root(), QStringLiteral("script.json"),
                           QByteArray::fromStdString(answersOnceAndExits().dump()), QStringLiteral("engine script")));
        QVERIFY(setup_.open(repo_.root()));
        store_ = setup_.store.get();
        client_ = setup_.core.client.get();
        settings_ = std::make_unique<AppSettings>(setup_.core.home.filePath(QStringLiteral("settings")));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!client_->engines().isEmpty(), 30000);

        store_->newSession(setup_.core.workspace, {claude}, 2, true, true, QStringLiteral("Write docs"),
                           ApprovalMode::supervised);
        QTRY_COMPARE_WITH_TIMEOUT(store_->allLanes().size(), 2, 30000);
        seats_ = store_->allLanes();
        for (Lane* seat : seats_)
            QTRY_COMPARE_WITH_TIMEOUT(seat->thread()->status().kind, ThreadState::Status::exited, 30000);
    }
    void cleanupTestCase() { setup_.close(); }

    // Both seats exited 0 from one base; only the one with a diff qualifies, and its one-seat
    // preset goes on the bus with the fleet's workspace in front. Without a qualifying seat,
    // or with the workspace closed, the bar says why and posts nothing.
    void relaunchesTheSeatsThatWorked() {
        const std::optional<FleetSession> fleet = FleetSessions::shared().session(seats_[0]->id());
        QVERIFY(fleet);
        QCOMPARE(gitOutput(fleet->seats[0].path, {"rev-parse", "HEAD"}), fleet->baseCommit);
        QCOMPARE(gitOutput(fleet->seats[1].path, {"rev-parse", "HEAD"}), fleet->baseCommit);
        for (Lane* seat : seats_) QCOMPARE(seat->thread()->status().exitCode, 0);

        const std::unique_ptr<QmlScene> scene = std::make_unique<QmlScene>();
        QVERIFY2(scene->load(kScene, {{"client", QVariant::fromValue(client_)},
                                      {"lane", QVariant::fromValue(seats_[0])},
                                      {"store", QVariant::fromValue(store_)}}),
                 qPrintable(scene->error));
        auto* panel = scene->find(QStringLiteral("panel"));
        auto* bar = panel->property("fleetModel").value<FleetRelaunchBarModel*>();
        QCOMPARE(bar->fleetId(), fleet->id);
        QTRY_VERIFY(scene->find(QStringLiteral("fleetRelaunchBar"))->isVisible());
        QCOMPARE(scene->find(QStringLiteral("fleetTitle"))->property("text").toString(),
                 QStringLiteral("Fleet · 2 seats · Write docs"));
        QCOMPARE(bar->titleHelp(), QStringLiteral("Shared base: main"));
        PostedPresets posted;

        // No seat has a diff yet.
        click(*scene, QStringLiteral("relaunchButton"));
        QVERIFY(bar->checking());
        QCOMPARE(bar->buttonText(), QStringLiteral("Checking fleet results…"));
        QVERIFY(!scene->find(QStringLiteral("relaunchButton"))->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!bar->checking(), 30000);
        QCOMPARE(bar->failureText(),
                 QStringLiteral("No finished seats qualify: merge a branch, or finish with exit code 0 and a diff"));
        QTRY_VERIFY(scene->find(QStringLiteral("fleetFailure"))->isVisible());
        QVERIFY(posted.presets.isEmpty());

        // The first seat's engine left a file behind.
        QVERIFY(writeFile(fleet->seats[0].path + QStringLiteral("/docs.md"), "# Docs\n"));
        store_->setSelectedWorkspaceId(QStringLiteral("elsewhere"));
        CommandBus::shared().post(QLatin1String(CommandBus::newLane), 1);
        setup_.deliver();
        QCOMPARE(store_->sessionInsertion(), std::optional<int>(1));
        click(*scene, QStringLiteral("relaunchButton"));
        QVERIFY(bar->failureText().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!bar->checking(), 30000);
        QVERIFY2(bar->failureText().isEmpty(), qPrintable(bar->failureText()));
        QCOMPARE(posted.presets.size(), 1);
        const SessionPreset& preset = posted.presets.first();
        QCOMPARE(preset.name, QStringLiteral("Fleet · successful seats"));
        QCOMPARE(preset.seats, (QList<SessionPreset::Seat>{{QStringLiteral("claude"), 1}}));
        QCOMPARE(preset.prompt, QStringLiteral("Write docs"));
        QVERIFY(preset.asThread);
        QVERIFY(preset.worktree);
        QCOMPARE(store_->selectedWorkspaceId(), std::optional<QString>(setup_.core.workspace.id));
        QVERIFY(!store_->sessionInsertion());

        // The record names a workspace no lane is open in.
        FleetSession moved = *fleet;
        moved.workspacePath = repo_.path(QStringLiteral("elsewhere"));
        FleetSessions::shared().save(moved);
        click(*scene, QStringLiteral("relaunchButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!bar->checking(), 30000);
        QCOMPARE(bar->failureText(), QStringLiteral("Reopen the fleet's workspace before launching again"));
        QCOMPARE(posted.presets.size(), 1);
        FleetSessions::shared().save(*fleet);
    }

    // The panel of a seat with both bars: uncommitted changes, a merge stopped on conflicts,
    // and the discard control asking, each in both appearances.
    void panelWithBothBars() {
        Lane* seat = seats_[0];
        const QString worktree = *seat->worktreePath();
        const std::unique_ptr<QmlScene> scene = std::make_unique<QmlScene>();
        QVERIFY2(scene->load(kScene, {{"client", QVariant::fromValue(client_)},
                                      {"lane", QVariant::fromValue(seat)},
                                      {"store", QVariant::fromValue(store_)}}),
                 qPrintable(scene->error));
        auto* panel = scene->find(QStringLiteral("panel"));
        auto* finish = panel->property("finishModel").value<WorktreeFinishBarModel*>();
        auto* changes = panel->property("changes").value<ChangesPanelModel*>();
        QVERIFY(writeFile(worktree + QStringLiteral("/docs.md"), "# Docs\n\nShared intro.\n"));
        changes->reload();
        QTRY_VERIFY_WITH_TIMEOUT(
            finish->status() && finish->status()->dirty && !finish->loading() && !changes->loading(), 30000);
        QTRY_VERIFY(scene->find(QStringLiteral("fleetRelaunchBar"))->isVisible());
        QTRY_VERIFY(scene->find(QStringLiteral("worktreeFinishBar"))->isVisible());
        QCOMPARE(changes->fileCount(), 1);
        screenshots(*scene, QStringLiteral("dirty"));

        // Committed in the seat, while main took another version of the same file.
        QVERIFY(git(worktree, {"add", "-A"}) && git(worktree, {"commit", "-q", "-m", "docs"}));
        QVERIFY(commitFile(repo_.root(), QStringLiteral("docs.md"), "# Manual\n", QStringLiteral("manual")));
        changes->reload();
        QTRY_VERIFY_WITH_TIMEOUT(!finish->loading() && !finish->status()->dirty, 30000);
        QCOMPARE(finish->conflictTitle(), QStringLiteral("Would conflict with main"));
        finish->chooseMergeItem(0);
        QTRY_VERIFY_WITH_TIMEOUT(!finish->busy() && !finish->loading() && !changes->loading(), 30000);
        QCOMPARE(finish->mergeConflicts(), QStringList{QStringLiteral("docs.md")});
        QTRY_VERIFY(scene->find(QStringLiteral("conflictBlock"))->isVisible());
        screenshots(*scene, QStringLiteral("conflicts"));

        click(*scene, QStringLiteral("discardButton"));
        QVERIFY(finish->confirmingDiscard());
        QTRY_COMPARE(scene->find(QStringLiteral("discardConfirm"))->opacity(), 1.0);
        screenshots(*scene, QStringLiteral("confirming-discard"));
        finish->disarmDiscard();
    }
};

ORMIVA_TEST_MAIN(FleetRelaunchBarTest)
#include "fleet_relaunch_bar_test.moc"
