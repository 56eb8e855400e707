#include <QDir>
#include <QtTest>

#include "coreclient/CoreClient.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "lanes/PaneModels.h"
#include "sessionrecords/FleetSessions.h"
#include "support/ChatLaneSupport.h"
#include "support/GitRepository.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

using namespace chatlanes;

namespace {

const Engine claude(Engine::claudeCode);
const Engine codex(Engine::codex);

QStringList worktreeFolders(const QString& root) {
    return QDir(root + QStringLiteral("/.qv/worktrees")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

}  // namespace

// Sessions on several seats: one by one in the shared checkout, or as a fleet of worktrees
// branched from one base commit; and the check of which seats worked, over the real core.
class FleetsTest : public QObject {
    Q_OBJECT

    TreeFixture repo_;
    ChatLaneSetup setup_;
    LaneStore* store_ = nullptr;
    CoreClient* client_ = nullptr;
    QString root_;

    // Relaunches `session`, waiting for the answer.
    std::pair<std::optional<SessionPreset>, std::optional<QString>> relaunch(const FleetSession& session) {
        std::optional<std::pair<std::optional<SessionPreset>, std::optional<QString>>> answered;
        store_->prepareFleetRelaunch(session, [&](std::optional<SessionPreset> preset, std::optional<QString> message) {
            answered = {std::move(preset), std::move(message)};
        });
        if (!QTest::qWaitFor([&] { return answered.has_value(); }, 30000)) return {};
        return *answered;
    }

private slots:
    void initTestCase() {
        QVERIFY(makeRepository(repo_.root()));
        QVERIFY(setup_.open(repo_.root()));
        store_ = setup_.store.get();
        client_ = setup_.core.client.get();
        root_ = setup_.core.workspace.path;
        QTRY_VERIFY_WITH_TIMEOUT(client_->engines().size() >= 1, 30000);
    }
    void cleanupTestCase() { setup_.close(); }
    void cleanup() {
        for (Lane* lane : store_->allLanes()) store_->remove(*lane);
    }

    // Four terminals in the workspace folder, numbered on across the engines, placed from the
    // slot the menu asked for.
    void aSessionInTheSharedCheckout() {
        store_->newFilesLane(setup_.core.workspace, std::nullopt, std::nullopt);
        store_->newFilesLane(setup_.core.workspace, std::nullopt, std::nullopt);
        CommandBus::shared().post(QLatin1String(CommandBus::newLane), 1);
        setup_.deliver();
        QCOMPARE(store_->sessionInsertion(), std::optional<int>(1));
        store_->newSession(setup_.core.workspace, {claude, codex}, 2, false, false, QStringLiteral("Refactor"),
                           ApprovalMode::supervised);
        QVERIFY(!store_->sessionInsertion());
        QStringList titles;
        for (const Lane* lane : store_->lanes(setup_.core.workspace.id)) titles << lane->title();
        // The seats are told apart where a narrow list cuts a title: engine and number first.
        QCOMPARE(titles, (QStringList{"Files", "Claude Code 1 \u00b7 Refactor", "Claude Code 2 \u00b7 Refactor",
                                      "Codex 1 \u00b7 Refactor", "Codex 2 \u00b7 Refactor", "Files"}));
        const QList<Lane*> lanes = store_->lanes(setup_.core.workspace.id);
        QCOMPARE(lanes[3]->engine(), codex);
        QCOMPARE(lanes[1]->cwd(), root_);
        QCOMPARE(lanes[1]->terminal()->args, QStringList{QStringLiteral("Refactor")});
        QCOMPARE(store_->mode(), LaneStore::AppMode::code);
    }

    // Three seats, three worktrees from one commit named with the fleet id; each engine gets
    // the coordination preamble and the task as its one argument; the record comes first.
    void aFleetOfThreeTerminals() {
        Notices notices;
        const QString head = gitOutput(root_, {"rev-parse", "HEAD"});
        store_->setMode(LaneStore::AppMode::chat);
        store_->newSession(setup_.core.workspace, {claude}, 3, false, true, QStringLiteral("Fix login"),
                           ApprovalMode::supervised);
        QTRY_COMPARE_WITH_TIMEOUT(store_->allLanes().size(), 3, 30000);
        QVERIFY(notices.toasts.isEmpty());
        const QList<Lane*> seats = store_->allLanes();
        const std::optional<FleetSession> fleet = FleetSessions::shared().session(seats[0]->id());
        QVERIFY(fleet);
        QCOMPARE(fleet->baseBranch, QStringLiteral("main"));
        QCOMPARE(fleet->baseCommit, head);
        QCOMPARE(fleet->seats.size(), 3);
        const QString prefix = QStringLiteral("fix-login-") + fleet->id.left(8).toLower();
        QCOMPARE(worktreeFolders(root_), (QStringList{prefix + "-1", prefix + "-2", prefix + "-3"}));
        for (qsizetype i = 0; i < 3; ++i) {
            const Lane* lane = seats[i];
            const FleetSession::Seat& seat = fleet->seats[i];
            QCOMPARE(lane->id(), seat.laneId);
            // The seats share the task and are told apart by their engine and number, which
            // come first, where a narrow list does not cut them.
            QCOMPARE(lane->title(), QStringLiteral("Claude Code %1 \u00b7 Fix login").arg(i + 1));
            QCOMPARE(lane->cwd(), seat.path);
            QCOMPARE(lane->branch(),
                     std::optional<QString>(QStringLiteral("qv/") + prefix + "-" + QString::number(i + 1)));
            QCOMPARE(gitOutput(seat.path, {"rev-parse", "HEAD"}), head);
            QCOMPARE(lane->terminal()->args,
                     QStringList{fleet->preamble(seat) + QStringLiteral("\n\n## Task\n\nFix login")});
            QCOMPARE(store_->baseLabel(*lane), QStringLiteral("main"));
        }
        QVERIFY(seats[1]->terminal()->args.first().contains(QStringLiteral("Sibling branches:\n- Claude Code: `qv/") +
                                                            prefix + "-1`\n- Claude Code: `qv/" + prefix + "-3`"));
        QCOMPARE(store_->mode(), LaneStore::AppMode::code);
        // The layout was saved at once.
        QVERIFY(QFile(setup_.core.dataDir.filePath(QStringLiteral("layout.json"))).size() > 0);
    }

    // Chat seats start in their worktrees and send the seat prompt as their first message.
    void aFleetOfChats() {
        Notices notices;
        store_->newSession(setup_.core.workspace, {claude}, 2, true, true, QStringLiteral("Write docs"),
                           ApprovalMode::acceptEdits);
        QTRY_COMPARE_WITH_TIMEOUT(store_->allLanes().size(), 2, 30000);
        QVERIFY(notices.toasts.isEmpty());
        const std::optional<FleetSession> fleet = FleetSessions::shared().session(store_->allLanes()[0]->id());
        QVERIFY(fleet && fleet->asThread);
        for (qsizetype i = 0; i < 2; ++i) {
            const Lane* lane = store_->allLanes()[i];
            const std::shared_ptr<ThreadState> chat = lane->thread();
            QVERIFY(chat);
            QCOMPARE(chat->config().cwd, fleet->seats[i].path);
            QCOMPARE(chat->config().persistKey, std::optional<QString>(lane->id()));
            QCOMPARE(chat->mode(), ApprovalMode::acceptEdits);
            QCOMPARE(userTexts(*chat),
                     QStringList{fleet->preamble(fleet->seats[i]) + QStringLiteral("\n\n## Task\n\nWrite docs")});
        }
        QCOMPARE(store_->mode(), LaneStore::AppMode::chat);
    }

    // A fleet whose worktrees cannot be made (the repository's ".qv" is a file) hands all its
    // seats and its prompt back for the sheet, and the notice says which folder is not one.
    void aFleetThatCannotStartHandsItsSeatsBack() {
        TreeFixture blocked;
        QVERIFY(makeRepository(blocked.root()));
        blocked.file(QStringLiteral(".qv"), "not a folder\n");
        const std::optional<WorkspaceInfo> workspace = openWorkspaceNow(*client_, blocked.root());
        QVERIFY(workspace);
        Notices notices;
        QList<SessionPreset> handedBack;
        QObject context;
        connect(store_, &LaneStore::sessionNotStarted, &context,
                [&](const SessionPreset& seats) { handedBack.append(seats); });
        const QString prompt = QStringLiteral("Fix the login form");
        store_->newSession(*workspace, {claude, codex}, 2, true, true, prompt, ApprovalMode::supervised);
        QTRY_COMPARE_WITH_TIMEOUT(handedBack.size(), 1, 30000);
        const SessionPreset& seats = handedBack.first();
        QCOMPARE(seats.seats,
                 (QList<SessionPreset::Seat>{{QStringLiteral("claude"), 2}, {QStringLiteral("codex"), 2}}));
        QCOMPARE(seats.prompt, prompt);
        QVERIFY(seats.asThread && seats.worktree);
        QCOMPARE(notices.toasts.size(), 1);
        const QString toast = notices.toasts.first();
        QVERIFY2(toast.startsWith(
                     QStringLiteral("Fleet could not start | Could not make the worktree \u201cfix-the-login-form-")),
                 qPrintable(toast));
        const QString root = workspace->gitRoot.value_or(QString());
        QVERIFY2(toast.endsWith(QStringLiteral("\u201d: ") + root + QStringLiteral("/.qv is not a folder.")),
                 qPrintable(toast));
        QVERIFY(store_->lanes(workspace->id).isEmpty());
        client_->closeWorkspace(workspace->id);
    }

    // A detached HEAD has no base branch: nothing is made and the notice says why.
    void aFleetNeedsABaseBranch() {
        Notices notices;
        const QStringList before = worktreeFolders(root_);
        QVERIFY(git(root_, {"checkout", "-q", "--detach"}));
        store_->newSession(setup_.core.workspace, {claude, codex}, 1, false, true, QStringLiteral("Detached"),
                           ApprovalMode::supervised);
        QTRY_VERIFY_WITH_TIMEOUT(!notices.toasts.isEmpty(), 30000);
        QVERIFY(git(root_, {"checkout", "-q", "main"}));
        QVERIFY(notices.toasts.first().startsWith(
            QStringLiteral("Fleet could not start | Could not read the shared base branch and commit: ")));
        QVERIFY(store_->allLanes().isEmpty());
        QCOMPARE(worktreeFolders(root_), before);
    }

    // A seat whose program exited 0 and whose branch has commits counts; the base commit goes on
    // the command line only when it is a full commit id.
    void relaunchChecksTheSeats() {
        std::optional<WorktreeInfo> worktree;
        client_->createWorktree(setup_.core.workspace, QStringLiteral("seat one"),
                                [&](std::optional<WorktreeInfo> info) { worktree = info; });
        QTRY_VERIFY_WITH_TIMEOUT(worktree, 30000);
        QFile work(worktree->path + QStringLiteral("/work.txt"));
        QVERIFY(work.open(QIODevice::WriteOnly));
        work.write("done\n");
        work.close();
        QVERIFY(git(worktree->path, {"add", "work.txt"}) && git(worktree->path, {"commit", "-q", "-m", "work"}));

        Lane* seatLane = store_->newTerminalLane(setup_.core.workspace, std::nullopt, worktree->path, std::nullopt);
        QVERIFY(!seatLane->terminal()->startForAPI(client_->core()));
        QVERIFY(!seatLane->terminal()->apiInput("exit 0\n"));
        QTRY_VERIFY_WITH_TIMEOUT(seatLane->terminal()->exitCode(), 30000);
        QCOMPARE(*seatLane->terminal()->exitCode(), 0);

        FleetSession session;
        session.id = QStringLiteral("F");
        session.workspacePath = root_;
        session.baseBranch = QStringLiteral("main");
        session.baseCommit = gitOutput(root_, {"rev-parse", "HEAD"});
        session.prompt = QStringLiteral("Again");
        session.seats = {{seatLane->id(), QStringLiteral("codex"), worktree->branch, worktree->path, false},
                         {QStringLiteral("closed"), QStringLiteral("claude"), QStringLiteral("qv/x"), root_, true}};
        const auto [preset, message] = relaunch(session);
        QVERIFY2(preset, qPrintable(message.value_or(QString())));
        QCOMPARE(preset->seats, (QList<SessionPreset::Seat>{{QStringLiteral("codex"), 1}}));
        QCOMPARE(preset->prompt, QStringLiteral("Again"));

        // Nothing but a full commit id reaches the diff command.
        const QString marker = repo_.path(QStringLiteral("ran"));
        for (const QString& base : {QStringLiteral("HEAD --output=") + marker, QStringLiteral("abc123"),
                                    QString(39, QLatin1Char('a')) + QStringLiteral(";touch ") + marker}) {
            session.baseCommit = base;
            const auto [none, why] = relaunch(session);
            QVERIFY(!none);
            QCOMPARE(why,
                     std::optional<QString>(QStringLiteral(
                         "Could not check fleet results: The fleet record's base commit is not a full commit id.")));
        }
        QVERIFY(!QFile::exists(marker));

        // A clean seat at the base does not count.
        session.baseCommit = gitOutput(worktree->path, {"rev-parse", "HEAD"});
        const auto [nothing, reason] = relaunch(session);
        QVERIFY(!nothing);
        QCOMPARE(reason, std::optional<QString>(QStringLiteral(
                             "No finished seats qualify: merge a branch, or finish with exit code 0 and a diff")));
    }
};

ORMIVA_TEST_MAIN(FleetsTest)
#include "fleets_test.moc"
