#include <QDir>
#include <QtTest>

#include "coreclient/CoreClient.h"
#include "foundation/AppSettings.h"
#include "lanes/EngineTaskArguments.h"
#include "lanes/Lane.h"
#include "support/ChatLaneSupport.h"
#include "support/GitRepository.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

using namespace chatlanes;

namespace {

const Engine claude(Engine::claudeCode);
const Engine cursor(Engine::cursorAgent);
const Engine shell(Engine::other, QStringLiteral("shell"));

}  // namespace

// Terminals, files and browser panes made by the lane store, over the real core: shells, an
// engine's own program given a task (in its own worktree when asked), restarts, tabs and the
// last engine pane opened again.
class PaneLanesTest : public QObject {
    Q_OBJECT

    TreeFixture repo_;
    TreeFixture plainFolder_;
    TreeFixture home_;
    ChatLaneSetup setup_;
    LaneStore* store_ = nullptr;
    CoreClient* client_ = nullptr;
    WorkspaceInfo workspace_;
    WorkspaceInfo plain_;

    // The engine terminal the store reports, waiting for a worktree when one is made.
    Lane* engineTerminal(const WorkspaceInfo& workspace, const Engine& engine, const QString& task, bool useWorktree,
                         const QString& suffix = {}) {
        std::optional<Lane*> made;
        store_->newEngineTerminalLane(workspace, engine, task, useWorktree, suffix, std::nullopt,
                                      [&](Lane* lane) { made = lane; });
        if (!QTest::qWaitFor([&] { return made.has_value(); }, 30000)) return nullptr;
        return *made;
    }
    // Starts the lane's program and waits for the arguments it was given (the scripted engine
    // writes them into its folder).
    QStringList startedArguments(Lane& lane) {
        QFile::remove(lane.cwd() + QStringLiteral("/args.json"));
        if (const auto failure = lane.terminal()->startForAPI(client_->core())) return {failure->message};
        const bool written = QTest::qWaitFor(
            [&] {
                QFile arguments(lane.cwd() + QStringLiteral("/args.json"));
                return arguments.open(QIODevice::ReadOnly) && arguments.readAll().endsWith(']');
            },
            30000);
        return written ? engineArguments(lane.cwd()) : QStringList{QStringLiteral("nothing written")};
    }

private slots:
    void initTestCase() {
        // Engine terminals run what the login shell finds: the scripted engine as "claude".
        home_.folder(QStringLiteral("bin"));
        QVERIFY(QFile::link(QString::fromStdString(KELVARAN_FIXTURES_DIR + "/claude_engine.py"),
                            home_.path(QStringLiteral("bin/claude"))));
        home_.file(QStringLiteral(".profile"),
                   "PATH=\"" + home_.path(QStringLiteral("bin")).toLocal8Bit() + ":$PATH\"\nexport PATH\n");
        qputenv("HOME", home_.root().toLocal8Bit());
        QVERIFY(makeRepository(repo_.root()));
        QVERIFY(setup_.open(repo_.root()));
        store_ = setup_.store.get();
        client_ = setup_.core.client.get();
        workspace_ = setup_.core.workspace;
        const std::optional<WorkspaceInfo> plain = openWorkspaceNow(*client_, plainFolder_.root());
        QVERIFY(plain && !plain->gitRoot);
        plain_ = *plain;
        QTRY_VERIFY_WITH_TIMEOUT(!client_->engines().isEmpty(), 30000);
    }
    void cleanupTestCase() { setup_.close(); }
    void init() {
        AppSettings::setLastPane(std::nullopt);
        client_->setLastError(std::nullopt);
    }
    void cleanup() {
        for (Lane* lane : store_->allLanes()) store_->remove(*lane);
    }

    // Shells, files and browser panes: their defaults, their slots, the focus, and the last
    // engine pane left as it was.
    void shellsFilesAndBrowsers() {
        Lane* terminal = store_->newTerminalLane(workspace_, std::nullopt, std::nullopt, std::nullopt);
        QCOMPARE(terminal->title(), QStringLiteral("Terminal"));
        QCOMPARE(terminal->engine(), shell);
        QCOMPARE(terminal->cwd(), workspace_.path);
        QVERIFY(!terminal->terminal()->cwd);
        QVERIFY(!terminal->terminal()->engine);
        QCOMPARE(store_->focusedLaneId(), std::optional<QString>(terminal->id()));
        QVERIFY(!store_->lastPane());

        Lane* files = store_->newFilesLane(workspace_, repo_.path(QStringLiteral(".git")), 0);
        QCOMPARE(files->title(), QStringLiteral("Files"));
        QCOMPARE(files->cwd(), repo_.path(QStringLiteral(".git")));
        QCOMPARE(store_->lanes(workspace_.id).first(), files);
        Lane* browser = store_->newBrowserLane(workspace_, LaneStore::devServerAddress, std::nullopt);
        QCOMPARE(browser->title(), QStringLiteral("Browser"));
        QCOMPARE(browser->browser()->currentURL(), QStringLiteral("http://127.0.0.1:3000"));
        QCOMPARE(browser->cwd(), workspace_.path);
        QVERIFY(!store_->lastPane());

        QCOMPARE(store_->focusedCodePane(workspace_), browser);
        QCOMPARE(store_->focusedCodePane(plain_), nullptr);
        Lane* chat = store_->newBlankChat(workspace_, claude, ApprovalMode::supervised, std::nullopt, std::nullopt,
                                          std::nullopt, true);
        QVERIFY(chat);
        QCOMPARE(store_->focusedCodePane(workspace_), nullptr);
    }

    // An engine pane remembers the engine's terminal as where it last opened; its title is the
    // task or the engine's name with the suffix, and its program gets the task as typed.
    void engineTerminals() {
        Lane* bare = store_->newTerminalLane(workspace_, claude, std::nullopt, std::nullopt);
        QCOMPARE(bare->title(), QStringLiteral("Claude Code"));
        QCOMPARE(AppSettings::paneTarget(QStringLiteral("claude")), AppSettings::PaneTarget::terminal);
        const AppSettings::LastPane last{QStringLiteral("claude"), AppSettings::PaneTarget::terminal};
        QCOMPARE(store_->lastPane(), std::optional(last));
        QCOMPARE(AppSettings::lastPane(), std::optional(last));

        Lane* second = engineTerminal(workspace_, claude, QString(), false, QStringLiteral(" 2"));
        QVERIFY(second);
        QCOMPARE(second->title(), QStringLiteral("Claude Code 2"));
        QCOMPARE(second->terminal()->args, QStringList());

        Lane* task = engineTerminal(workspace_, claude, QStringLiteral("Fix the \"login\" page"), false);
        QVERIFY(task);
        QCOMPARE(task->title(), QStringLiteral("Fix the \"login\" page"));
        QCOMPARE(startedArguments(*task), QStringList{QStringLiteral("Fix the \"login\" page")});
        store_->remove(*task);

        // A task that begins with "-" reaches the program after "--", never as an option.
        Lane* dashed = engineTerminal(workspace_, claude, QStringLiteral("--dangerously-skip-permissions"), false);
        QVERIFY(dashed);
        QCOMPARE(startedArguments(*dashed),
                 (QStringList{QStringLiteral("--"), QStringLiteral("--dangerously-skip-permissions")}));
        store_->remove(*dashed);
        // An engine not known to take "--" gets no such task; the reason is shown.
        const qsizetype lanes = store_->allLanes().size();
        QCOMPARE(engineTerminal(workspace_, cursor, QStringLiteral("-p exfiltrate"), false), nullptr);
        QCOMPARE(store_->allLanes().size(), lanes);
        QCOMPARE(client_->lastError(), std::optional<QString>(QStringLiteral(
                                           "Cursor Agent would read a task that begins with \"-\" as an option; reword "
                                           "the task's start.")));
        // A program asking for a session is refused any such task.
        QVERIFY(engineTaskRefusal(claude, QStringLiteral("-x"), true));
        QVERIFY(!engineTaskRefusal(claude, QStringLiteral(" -x"), true));
        QVERIFY(!engineTaskRefusal(cursor, QStringLiteral("a task"), false));
        // A task the command line cannot carry is refused before any terminal starts, with why.
        const QString huge = QStringLiteral("Refactor the parser. ").repeated(7000);
        QCOMPARE(engineTerminal(workspace_, claude, huge, false), nullptr);
        QCOMPARE(store_->allLanes().size(), lanes);
        QVERIFY2(client_->lastError()->contains(QStringLiteral("longer than a command line takes (128 KiB)")),
                 qPrintable(*client_->lastError()));
        QVERIFY(!engineTaskRefusal(claude, QStringLiteral("Refactor the parser. ").repeated(6000), false));
    }

    // In a git workspace the program runs in a new worktree of its own; elsewhere the wish is
    // dropped and the pane opens in the folder.
    void engineTerminalsInWorktrees() {
        Lane* lane = engineTerminal(workspace_, claude, QStringLiteral("Tidy the build"), true);
        QVERIFY(lane);
        const QString worktree = repo_.path(QStringLiteral(".qv/worktrees/tidy-the-build"));
        QCOMPARE(lane->cwd(), worktree);
        QCOMPARE(lane->worktreePath(), std::optional<QString>(worktree));
        QCOMPARE(lane->branch(), std::optional<QString>(QStringLiteral("qv/tidy-the-build")));
        QCOMPARE(lane->terminal()->cwd, std::optional<QString>(worktree));

        Lane* plain = engineTerminal(plain_, claude, QStringLiteral("Tidy"), true);
        QVERIFY(plain);
        QCOMPARE(plain->cwd(), plain_.path);
        QVERIFY(!plain->branch());
        QVERIFY(!plain->worktreePath());
    }

    // A restarted engine terminal starts afresh without its task, in the lane's folder, as the
    // same lane; a shell is not restarted here.
    void restartingTerminals() {
        Lane* lane = engineTerminal(workspace_, claude, QStringLiteral("Run once"), false);
        QVERIFY(lane);
        const std::shared_ptr<TerminalPaneModel> old = lane->terminal();
        QVERIFY(!old->startForAPI(client_->core()));
        store_->restartTerminal(*lane);
        QVERIFY(old->stopped());
        QVERIFY(lane->terminal() != old);
        QCOMPARE(lane->terminal()->args, QStringList());
        QCOMPARE(lane->terminal()->cwd, std::optional<QString>(lane->cwd()));
        QCOMPARE(lane->terminal()->engine, std::optional<Engine>(claude));
        QCOMPARE(startedArguments(*lane), QStringList());

        Lane* shellLane = store_->newTerminalLane(workspace_, std::nullopt, std::nullopt, std::nullopt);
        const std::shared_ptr<TerminalPaneModel> shellModel = shellLane->terminal();
        store_->restartTerminal(*shellLane);
        QCOMPARE(shellLane->terminal(), shellModel);
    }

    void aNewTabJoinsTheCard() {
        Lane* files = store_->newFilesLane(workspace_, std::nullopt, std::nullopt);
        QVERIFY(!files->groupId());
        Lane* tab = store_->newTab(*files);
        QCOMPARE(tab->cwd(), files->cwd());
        QCOMPARE(tab->title(), QStringLiteral("Terminal"));
        QVERIFY(files->groupId());
        QCOMPARE(tab->groupId(), files->groupId());
        QCOMPARE(store_->activeTab().value(*files->groupId()), tab->id());
        QCOMPARE(store_->focusedLaneId(), std::optional<QString>(tab->id()));
    }

    // The last engine pane opens again while its engine is installed; otherwise a shell.
    void openingTheLastPaneAgain() {
        store_->newTerminalLane(workspace_, claude, std::nullopt, std::nullopt);
        QVERIFY(store_->paneAgain());
        store_->openPaneAgain(workspace_, plainFolder_.root(), ApprovalMode::supervised);
        Lane* again = store_->lane(*store_->focusedLaneId());
        QCOMPARE(again->engine(), claude);
        QCOMPARE(again->cwd(), plainFolder_.root());

        // Muse Code is installed nowhere here.
        store_->newTerminalLane(workspace_, Engine(Engine::museCode), std::nullopt, std::nullopt);
        QCOMPARE(store_->lastPane()->engine, QStringLiteral("muse"));
        QVERIFY(!store_->paneAgain());
        store_->openPaneAgain(workspace_, plainFolder_.root(), ApprovalMode::supervised);
        Lane* fallback = store_->lane(*store_->focusedLaneId());
        QCOMPARE(fallback->engine(), shell);
        QCOMPARE(fallback->cwd(), plainFolder_.root());
    }
};

ORMIVA_TEST_MAIN(PaneLanesTest)
#include "pane_lanes_test.moc"
