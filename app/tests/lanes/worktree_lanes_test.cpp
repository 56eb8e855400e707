#include <QDir>
#include <QtTest>

#include "chatpane/ChatBanners.h"
#include "coreclient/CoreClient.h"
#include "foundation/UserDefaults.h"
#include "lanes/Lane.h"
#include "support/ChatLaneSupport.h"
#include "support/GitRepository.h"
#include "support/SavedLayout.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

using namespace chatlanes;

namespace {

const Engine claude(Engine::claudeCode);

}  // namespace

// Chats moved into worktrees of their own and finished there: merged with history or squashed,
// handed their conflicts, pushed, and discarded with every lane that works in the worktree,
// on real repositories with the real core and the scripted engine.
class WorktreeLanesTest : public QObject {
    Q_OBJECT

    TreeFixture repo_;
    TreeFixture remote_;
    ChatLaneSetup setup_;
    LaneStore* store_ = nullptr;
    CoreClient* client_ = nullptr;
    QString root_;
    QList<QUrl> opened_;

    // A chat moved into a new worktree named after `task`.
    Lane* chatInWorktree(const QString& task) {
        writeScript(root_, claudeAnswers({}));
        return chatlanes::chatInWorktree(*store_, setup_.core.workspace, claude, task);
    }
    std::optional<MergeResult> merge(Lane& lane, MergeMode mode, const std::optional<QString>& message = std::nullopt) {
        std::optional<std::optional<MergeResult>> answered;
        store_->mergeWorktree(lane, mode, message, [&](std::optional<MergeResult> result) { answered = result; });
        if (!QTest::qWaitFor([&] { return answered.has_value(); }, 30000)) return std::nullopt;
        return *answered;
    }
    std::optional<bool> discard(Lane& lane) {
        std::optional<bool> answered;
        store_->discardWorktree(lane, [&](bool removed) { answered = removed; });
        if (!QTest::qWaitFor([&] { return answered.has_value(); }, 30000)) return std::nullopt;
        return answered;
    }

private slots:
    void initTestCase() {
        QVERIFY(makeRepository(repo_.root()));
        // What the scripted engine leaves in its folder is no change of the project's.
        QVERIFY(commitFile(repo_.root(), QStringLiteral(".gitignore"), "args.json\nreceived.log\nscript.json\n",
                           QStringLiteral("ignore engine files")));
        QVERIFY(git(remote_.root(), {"init", "-q", "--bare"}));
        QVERIFY(git(repo_.root(), {"remote", "add", "origin", QUrl::fromLocalFile(remote_.root()).toString()}));
        QVERIFY(setup_.open(repo_.root()));
        store_ = setup_.store.get();
        client_ = setup_.core.client.get();
        root_ = setup_.core.workspace.path;
        store_->openURL = [this](const QUrl& url) { opened_.append(url); };
        QTRY_VERIFY_WITH_TIMEOUT(!client_->engines().isEmpty(), 30000);
    }
    void cleanupTestCase() { setup_.close(); }
    void cleanup() {
        for (Lane* lane : store_->allLanes()) store_->remove(*lane);
    }

    // A merge keeps the branch's history in a merge commit; a squash puts it in one commit
    // with the given message. The lane stays in its worktree, marked merged.
    void mergeWithHistoryAndSquashed() {
        Notices notices;
        Lane* lane = chatInWorktree(QStringLiteral("Add greeting"));
        QVERIFY(lane);
        const QString worktree = repo_.path(QStringLiteral(".qv/worktrees/add-greeting"));
        QCOMPARE(lane->worktreePath(), std::optional<QString>(worktree));
        QVERIFY(commitFile(worktree, QStringLiteral("greeting.txt"), "hello\n", QStringLiteral("greet")));
        const std::optional<MergeResult> merged = merge(*lane, MergeMode::merge);
        QVERIFY(merged && merged->commit);
        QCOMPARE(*merged->commit, gitOutput(root_, {"rev-parse", "HEAD"}));
        QCOMPARE(gitOutput(root_, {"rev-list", "--parents", "-n", "1", "HEAD"}).split(QLatin1Char(' ')).size(), 3);
        QVERIFY(QFile::exists(repo_.path(QStringLiteral("greeting.txt"))));
        QVERIFY(lane->worktreeMerged());
        QCOMPARE(lane->worktreePath(), std::optional<QString>(worktree));
        QVERIFY(notices.toasts.contains(QStringLiteral("Merged qv/add-greeting into main | New chat")));

        Lane* squashed = chatInWorktree(QStringLiteral("Add farewell"));
        QVERIFY(squashed);
        const QString other = *squashed->worktreePath();
        QVERIFY(commitFile(other, QStringLiteral("farewell.txt"), "bye\n", QStringLiteral("one")));
        QVERIFY(commitFile(other, QStringLiteral("farewell.txt"), "bye now\n", QStringLiteral("two")));
        const std::optional<MergeResult> squash = merge(*squashed, MergeMode::squash, QStringLiteral("Say farewell"));
        QVERIFY(squash && squash->commit);
        QCOMPARE(gitOutput(root_, {"rev-list", "--parents", "-n", "1", "HEAD"}).split(QLatin1Char(' ')).size(), 2);
        QCOMPARE(gitOutput(root_, {"log", "-1", "--format=%s"}), QStringLiteral("Say farewell"));
        QCOMPARE(gitOutput(root_, {"show", "HEAD:farewell.txt"}), QStringLiteral("bye now"));
        QVERIFY(squashed->worktreeMerged());

        // Without a worktree nothing is asked of the core.
        Lane* plain = store_->newBlankChat(setup_.core.workspace, claude, ApprovalMode::supervised, std::nullopt,
                                           std::nullopt, std::nullopt, false);
        QVERIFY(plain);
        bool answered = false;
        store_->mergeWorktree(*plain, MergeMode::merge, std::nullopt, [&](std::optional<MergeResult> result) {
            answered = true;
            QVERIFY(!result);
        });
        QVERIFY(answered);
    }

    // A merge that stops on conflicts leaves the main checkout as it was and says so; the
    // conflicting files are then handed to the chat, whose engine receives the resolve prompt.
    void conflictsGoBackToTheChat() {
        Notices notices;
        Lane* lane = chatInWorktree(QStringLiteral("Reword readme"));
        QVERIFY(lane);
        const QString worktree = *lane->worktreePath();
        QVERIFY(commitFile(worktree, QStringLiteral("README"), "theirs\n", QStringLiteral("theirs")));
        QVERIFY(commitFile(root_, QStringLiteral("README"), "ours\n", QStringLiteral("ours")));
        const QString head = gitOutput(root_, {"rev-parse", "HEAD"});

        const std::optional<MergeResult> result = merge(*lane, MergeMode::merge);
        QVERIFY(result);
        QVERIFY(!result->commit);
        QCOMPARE(result->conflicts, QStringList{QStringLiteral("README")});
        QCOMPARE(gitOutput(root_, {"rev-parse", "HEAD"}), head);
        QCOMPARE(gitOutput(root_, {"status", "--porcelain", "--untracked-files=no"}), QString());
        QVERIFY(!lane->worktreeMerged());
        QCOMPARE(notices.toasts,
                 QStringList{QStringLiteral("Merge stopped on 1 conflict | The main checkout was left as "
                                            "it was. Resolve in the chat, then merge again.")});

        store_->handBackConflicts(*lane, *lane->branch(), store_->baseLabel(*lane), result->conflicts);
        const QString prompt = QStringLiteral("Rebase `qv/reword-readme` onto `main` and resolve the conflicts in: "
                                              "`README`. Keep the intent of both sides, then commit the result on "
                                              "`qv/reword-readme`.");
        QCOMPARE(userTexts(*lane->thread()), QStringList{prompt});
        QVERIFY(lane->thread()->draft().isEmpty());
        // The engine runs in the worktree and logs there what it receives.
        const auto received = [&] {
            QFile log(worktree + QStringLiteral("/received.log"));
            return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        };
        QTRY_VERIFY_WITH_TIMEOUT(received().contains("Rebase `qv/reword-readme` onto `main`"), 30000);
    }

    void conflictTitles() {
        QCOMPARE(
            LaneStore::resolvePrompt(QStringLiteral("qv/fix"), QStringLiteral("main"),
                                     {QStringLiteral("a.txt"), QStringLiteral("b/c.txt")}),
            QStringLiteral("Rebase `qv/fix` onto `main` and resolve the conflicts in: `a.txt`, `b/c.txt`. Keep the "
                           "intent of both sides, then commit the result on `qv/fix`."));
    }

    // Every lane in the worktree counts: while a shell runs there the worktree stays, and the
    // notice names it. Once it is stopped, the worktree and its branch go and every lane
    // (the chat, the shell and a files pane) works in the workspace folder again.
    void discardWaitsForTheTerminalsThere() {
        Notices notices;
        Lane* chat = chatInWorktree(QStringLiteral("Throw away"));
        QVERIFY(chat);
        const QString worktree = *chat->worktreePath();
        Lane* shell = store_->newTab(*chat);
        QCOMPARE(shell->cwd(), worktree);
        Lane* files = store_->newFilesLane(setup_.core.workspace, worktree, std::nullopt);
        QVERIFY(!shell->terminal()->startForAPI(client_->core()));
        QVERIFY(shell->terminal()->session());

        QCOMPARE(discard(*chat), std::optional<bool>(false));
        QCOMPARE(notices.toasts,
                 QStringList{QStringLiteral("Worktree is still in use | The terminal \u201cTerminal\u201d "
                                            "still runs there; stop it before discarding the worktree")});
        QVERIFY(QFileInfo::exists(worktree));
        QCOMPARE(chat->thread()->process().kind, ThreadState::ProcessState::running);

        notices.clear();
        shell->terminal()->kill();
        QCOMPARE(discard(*chat), std::optional<bool>(true));
        QVERIFY(!QFileInfo::exists(worktree));
        QVERIFY(!git(root_, {"rev-parse", "--verify", "--quiet", "refs/heads/qv/throw-away"}));
        for (Lane* lane : {chat, shell, files}) {
            QCOMPARE(lane->cwd(), root_);
            QVERIFY(!lane->worktreePath());
            QVERIFY(!lane->branch());
        }
        QCOMPARE(chat->thread()->config().cwd, root_);
        QCOMPARE(chat->thread()->process().kind, ThreadState::ProcessState::running);
        QCOMPARE(*shell->terminal()->cwd, root_);
        QVERIFY(!shell->terminal()->stopped());
        QCOMPARE(notices.toasts,
                 QStringList{QStringLiteral("Discarded qv/throw-away | Back in ") + setup_.core.workspace.name});

        // A terminal lane is not discarded itself.
        Lane* terminal = store_->newTerminalLane(setup_.core.workspace, std::nullopt, std::nullopt, std::nullopt);
        QCOMPARE(discard(*terminal), std::optional<bool>(false));
    }

    // A chat given more access for its own worktree does not keep it in the user's checkout
    // once the worktree is discarded: it comes back at most at the default mode, and says so.
    void aDiscardedWorktreesChatDropsToTheDefaultMode() {
        struct Case {
            const char* name;
            ApprovalMode before;
            const char* defaultMode;
            ApprovalMode after;
            QString note;
        };
        const QString back = QStringLiteral("The worktree was discarded; this chat now works in ") + root_;
        const QList<Case> cases{
            {"full access", ApprovalMode::fullAccess, "supervised", ApprovalMode::supervised,
             back + QStringLiteral(" with Supervised permissions, no longer Full access.")},
            {"auto, default accept edits", ApprovalMode::auto_, "acceptEdits", ApprovalMode::acceptEdits,
             back + QStringLiteral(" with Accept edits permissions, no longer Auto.")},
            {"already below the default", ApprovalMode::acceptEdits, "auto", ApprovalMode::acceptEdits,
             back + QLatin1Char('.')},
        };
        for (const Case& c : cases) {
            UserDefaults::store(*UserDefaults::standard(), QStringLiteral("qv.defaultMode"),
                                QString::fromLatin1(c.defaultMode));
            Lane* chat = chatInWorktree(QStringLiteral("Loose ") + QString::fromLatin1(c.name));
            QVERIFY2(chat, c.name);
            chat->thread()->setMode(c.before);
            QCOMPARE(chat->thread()->mode(), c.before);
            QCOMPARE(discard(*chat), std::optional<bool>(true));
            QCOMPARE(chat->cwd(), root_);
            QVERIFY2(chat->thread()->mode() == c.after, c.name);
            QVERIFY2(chat->thread()->config().approvalMode == c.after, c.name);
            QCOMPARE(chat->thread()->process().kind, ThreadState::ProcessState::running);
            QStringList notes;
            for (const ThreadState::Item& item : chat->thread()->items())
                if (item.kind == ThreadState::Item::note) notes.append(item.text);
            QCOMPARE(notes, QStringList{c.note});
            store_->remove(*chat);
        }
        UserDefaults::store(*UserDefaults::standard(), QStringLiteral("qv.defaultMode"), QVariant());
    }

    // The lower mode does not wait for the restart: when the chat cannot come back (the tools
    // server refuses its endpoint), the saved layout and the banner's Restart, which starts it
    // in the workspace, both run it Supervised, never at the Full access of its worktree.
    void aChatThatDoesNotComeBackAfterADiscardKeepsTheLowerMode() {
        Notices notices;
        Lane* chat = chatInWorktree(QStringLiteral("Restart fails"));
        QVERIFY(chat);
        chat->thread()->setMode(ApprovalMode::fullAccess);
        setup_.server.ready = false;
        QCOMPARE(discard(*chat), std::optional<bool>(true));
        setup_.server.ready = true;
        QVERIFY2(
            notices.toasts.contains(QStringLiteral("Chat could not restart | The worktree was discarded; reopen ") +
                                    chat->title() + QStringLiteral(" in the workspace")),
            qPrintable(notices.toasts.join(QLatin1Char('\n'))));
        QCOMPARE(chat->cwd(), root_);
        QCOMPARE(chat->thread()->mode(), ApprovalMode::supervised);
        store_->saveNow();
        const LayoutRecord saved = savedlayout::read(setup_.core.dataDir.filePath(QStringLiteral("layout.json")));
        const auto record = std::find_if(saved.lanes.cbegin(), saved.lanes.cend(),
                                         [&](const LayoutRecord::LaneRecord& lane) { return lane.id == chat->id(); });
        QVERIFY(record != saved.lanes.cend());
        QCOMPARE(record->approvalMode, std::optional<QString>(QStringLiteral("supervised")));

        ChatBanners banners(*chat, *store_, *client_);
        banners.restartExited();
        const std::shared_ptr<ThreadState> restarted = chat->thread();
        QCOMPARE(restarted->process().kind, ThreadState::ProcessState::running);
        QCOMPARE(restarted->config().cwd, root_);
        QCOMPARE(restarted->config().approvalMode, ApprovalMode::supervised);
        QCOMPARE(restarted->mode(), ApprovalMode::supervised);
        store_->remove(*chat);
    }

    // A worktree whose folder was deleted outside the app is discarded with its branch, and its
    // chat works in the workspace again. A discard that fails (a locked worktree) says which
    // folder, and its chat goes on in the worktree while that folder is there.
    void aWorktreeDeletedOutsideIsStillDiscarded() {
        Notices notices;
        Lane* chat = chatInWorktree(QStringLiteral("Deleted outside"));
        QVERIFY(chat);
        const QString worktree = *chat->worktreePath();
        QVERIFY(QDir(worktree).removeRecursively());
        QCOMPARE(discard(*chat), std::optional<bool>(true));
        QVERIFY(!git(root_, {"rev-parse", "--verify", "--quiet", "refs/heads/qv/deleted-outside"}));
        QVERIFY(!gitOutput(root_, {"worktree", "list"}).contains(worktree));
        QCOMPARE(chat->cwd(), root_);
        QVERIFY(!chat->worktreePath());
        QCOMPARE(chat->thread()->config().cwd, root_);
        QCOMPARE(chat->thread()->process().kind, ThreadState::ProcessState::running);
        QCOMPARE(notices.toasts,
                 QStringList{QStringLiteral("Discarded qv/deleted-outside | Back in ") + setup_.core.workspace.name});
        store_->remove(*chat);

        Lane* locked = chatInWorktree(QStringLiteral("Locked away"));
        QVERIFY(locked);
        const QString lockedPath = *locked->worktreePath();
        QVERIFY(git(root_, {"worktree", "lock", lockedPath}));
        client_->setLastError(std::nullopt);
        QCOMPARE(discard(*locked), std::optional<bool>(false));
        const QString error = client_->lastError().value_or(QString());
        QVERIFY2(error.contains(QStringLiteral("could not remove the worktree ") + lockedPath + QStringLiteral(": ")),
                 qPrintable(error));
        QCOMPARE(locked->worktreePath(), std::optional<QString>(lockedPath));
        QCOMPARE(locked->thread()->config().cwd, lockedPath);
        QCOMPARE(locked->thread()->process().kind, ThreadState::ProcessState::running);

        // Its folder deleted too: the error says so, and the chat is not started in a folder that
        // is gone, which would only put a failed start in the place of that error.
        QVERIFY(QDir(lockedPath).removeRecursively());
        QCOMPARE(discard(*locked), std::optional<bool>(false));
        const QString goneError = client_->lastError().value_or(QString());
        QVERIFY2(goneError.contains(QStringLiteral("could not remove the worktree ") + lockedPath +
                                    QStringLiteral(" (its folder no longer exists): ")),
                 qPrintable(goneError));
        QCOMPARE(locked->thread()->process().kind, ThreadState::ProcessState::dormant);
        QVERIFY(git(root_, {"worktree", "unlock", lockedPath}));
        QCOMPARE(discard(*locked), std::optional<bool>(true));
        QCOMPARE(locked->cwd(), root_);
        store_->remove(*locked);
    }

    // The branch is pushed; the answer opens in the browser only when it is a web address.
    void pushOpensOnlyWebAddresses() {
        Notices notices;
        Lane* lane = chatInWorktree(QStringLiteral("Ship it"));
        QVERIFY(lane);
        QVERIFY(commitFile(*lane->worktreePath(), QStringLiteral("ship.txt"), "ship\n", QStringLiteral("ship")));
        std::optional<std::optional<QString>> answered;
        const auto push = [&] {
            answered.reset();
            store_->createPR(*lane, [&](std::optional<QString> answer) { answered = answer; });
            return QTest::qWaitFor([&] { return answered.has_value(); }, 30000);
        };
        QVERIFY(push());
        const QString fileRemote = QUrl::fromLocalFile(remote_.root()).toString();
        QCOMPARE(**answered, fileRemote);
        QVERIFY(git(remote_.root(), {"rev-parse", "--verify", "--quiet", "refs/heads/qv/ship-it"}));
        QCOMPARE(notices.toasts, QStringList{QStringLiteral("Pushed qv/ship-it | ") + fileRemote});
        QVERIFY(opened_.isEmpty());

        // A web remote whose pushes go to the local one.
        const QString webRemote = QStringLiteral("https://example.invalid/team/app.git");
        QVERIFY(git(root_, {"remote", "set-url", "origin", webRemote}));
        QVERIFY(git(root_, {"config", QStringLiteral("url.%1.pushInsteadOf").arg(fileRemote), webRemote}));
        QVERIFY(push());
        QVERIFY2(*answered, qPrintable(client_->lastError().value_or(QString())));
        QCOMPARE(opened_, QList<QUrl>{QUrl(QStringLiteral("https://example.invalid/team/app.git"))});
        QVERIFY(git(root_, {"remote", "set-url", "origin", fileRemote}));
    }

    void browsableAddresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://github.com/o/r/pull/7" << true;
        QTest::newRow("http, padded") << "  http://127.0.0.1:8080/o/r/compare/main...qv%2Fx\n" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("scheme beginning with http") << "httpx://example.com/x" << false;
        QTest::newRow("another scheme") << "javascript:alert(1)" << false;
        QTest::newRow("no host") << "https:relative/path" << false;
        QTest::newRow("a local path") << "/srv/git/app.git" << false;
        QTest::newRow("ssh") << "ssh://git@example.com/o/r.git" << false;
    }
    void browsableAddresses() {
        QFETCH(QString, text);
        QFETCH(bool, opens);
        QCOMPARE(LaneStore::browsableAddress(text).has_value(), opens);
    }
};

ORMIVA_TEST_MAIN(WorktreeLanesTest)
#include "worktree_lanes_test.moc"
