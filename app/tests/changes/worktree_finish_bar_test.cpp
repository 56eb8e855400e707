#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtQuickTest/quicktest.h>
#include <QtTest>

#include "changes/ChangesPanelModel.h"
#include "changes/WorktreeFinishBarModel.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "lanes/PaneModels.h"
#include "support/ChangesPanelScene.h"
#include "support/ChatLaneSupport.h"
#include "support/GitRepository.h"
#include "support/QmlScene.h"
#include "support/ScriptedGit.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

using namespace chatlanes;

namespace {

const Engine claude(Engine::claudeCode);

const QByteArray kScene = changesPanelScene(420, 560);

// The status line after the branch, as the user reads it; a count drawn in the text colour
// (rather than muted) is marked with "*".
QString statusLine(const WorktreeFinishBarModel& bar) {
    QStringList parts;
    for (const QVariant& part : bar.statusSegments()) {
        const QVariantMap segment = part.toMap();
        const bool strong = segment.value(QStringLiteral("tone")).toString() == QLatin1String("text");
        parts.append(segment.value(QStringLiteral("text")).toString() + (strong ? QStringLiteral("*") : QString()));
    }
    return parts.join(QLatin1Char(' '));
}

// The merge menu's entries as "title" (with "[off]" when disabled), dividers as "--".
QStringList menu(const WorktreeFinishBarModel& bar) {
    QStringList entries;
    for (const QVariant& item : bar.mergeItems()) {
        const QVariantMap row = item.toMap();
        if (row.value(QStringLiteral("divider")).toBool()) {
            entries.append(QStringLiteral("--"));
            continue;
        }
        entries.append(row.value(QStringLiteral("title")).toString() +
                       (row.value(QStringLiteral("disabled")).toBool() ? QStringLiteral(" [off]") : QString()));
    }
    return entries;
}

}  // namespace

// The worktree finish bar over the real core, real repositories and chats of the scripted
// engine moved into worktrees of their own; git runs behind a wrapper that can hold a status
// call or act as a git older than 2.38.
class WorktreeFinishBarTest : public QObject {
    Q_OBJECT

    QTemporaryDir tools_;
    QTemporaryDir control_;
    TreeFixture repo_;
    TreeFixture remote_;
    ChatLaneSetup setup_;
    LaneStore* store_ = nullptr;
    CoreClient* client_ = nullptr;
    QString root_;
    QList<QUrl> opened_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;

    // A chat moved into a new worktree named after `task`.
    Lane* chatInWorktree(const QString& task) {
        writeScript(root_, claudeAnswers({}));
        return chatlanes::chatInWorktree(*store_, setup_.core.workspace, claude, task);
    }
    // A bar of the lane, not on screen, once its first status read is in.
    std::unique_ptr<WorktreeFinishBarModel> barOf(Lane& lane) {
        auto bar = std::make_unique<WorktreeFinishBarModel>();
        bar->setClient(client_);
        bar->setStore(store_);
        bar->setLane(&lane);
        if (!QTest::qWaitFor([&] { return bar->status() && !bar->loading(); }, 30000)) return nullptr;
        return bar;
    }
    // Reads the status again and waits for it.
    static bool reread(WorktreeFinishBarModel& bar) {
        QSignalSpy settled(&bar, &WorktreeFinishBarModel::statusSettled);
        bar.load();
        return QTest::qWaitFor([&] { return !bar.loading(); }, 30000) && !settled.isEmpty();
    }
    static bool idle(WorktreeFinishBarModel& bar) {
        return QTest::qWaitFor([&] { return !bar.busy() && !bar.loading(); }, 30000);
    }
    void control(const QString& name, bool on) {
        const QString path = control_.filePath(name);
        if (on)
            QVERIFY(writeFile(path, {}));
        else
            QFile::remove(path);
    }
    std::unique_ptr<QmlScene> panelOf(Lane& lane) {
        auto scene = std::make_unique<QmlScene>();
        if (!scene->load(kScene, {{"client", QVariant::fromValue(client_)},
                                  {"lane", QVariant::fromValue(&lane)},
                                  {"store", QVariant::fromValue(store_)}})) {
            qWarning() << scene->error;
            return nullptr;
        }
        return scene;
    }
    static void click(QmlScene& scene, const QString& objectName) {
        QQuickItem* item = scene.find(objectName);
        QVERIFY2(item, qPrintable(objectName));
        // A control that has just come back is clicked once its row is laid out again and it
        // takes input: before that its place is the old one.
        QTRY_VERIFY2(item->isVisible() && item->isEnabled(), qPrintable(objectName));
        QVERIFY(QQuickTest::qWaitForPolish(scene.window.get(), 30000));
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(item));
    }
    // Opens the merge menu as the user does and clicks the entry with that title.
    static void chooseFromMenu(QmlScene& scene, const QString& title) {
        click(scene, QStringLiteral("mergeMenu"));
        QQuickItem* entry = nullptr;
        QTRY_VERIFY((entry = [&]() -> QQuickItem* {
            for (QQuickItem* item : QmlScene::findItems(scene.window->contentItem(), QStringLiteral("rowButton")))
                if (item->parentItem()->parentItem()->property("title").toString() == title) return item;
            return nullptr;
        }()));
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(entry));
    }

private slots:
    void initTestCase() {
        QVERIFY(useScriptedGit(tools_.path(), control_.path()));
        QVERIFY(makeRepository(repo_.root()));
        // What the scripted engine leaves in its folder is no change of the project's.
        QVERIFY(commitFile(repo_.root(), QStringLiteral(".gitignore"), "args.json\nreceived.log\nscript.json\n",
                           QStringLiteral("ignore engine files")));
        QVERIFY(git(remote_.root(), {"init", "-q", "--bare"}));
        QVERIFY(setup_.open(repo_.root()));
        store_ = setup_.store.get();
        client_ = setup_.core.client.get();
        root_ = setup_.core.workspace.path;
        store_->openURL = [this](const QUrl& url) { opened_.append(url); };
        settings_ = std::make_unique<AppSettings>(setup_.core.home.filePath(QStringLiteral("settings")));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!client_->engines().isEmpty(), 30000);
    }
    void cleanupTestCase() { setup_.close(); }
    void cleanup() {
        for (Lane* lane : store_->allLanes()) store_->remove(*lane);
    }

    // The status line through the states a worktree goes through, read from the real
    // repository each time; the base it read is remembered for the lane.
    void statusLineAsATable() {
        Lane* lane = chatInWorktree(QStringLiteral("Table"));
        QVERIFY(lane);
        const QString worktree = *lane->worktreePath();
        WorktreeFinishBarModel fresh;
        fresh.setStore(store_);
        fresh.setLane(lane);
        // Before any read: the lane's branch, the remembered base, and nothing after the branch.
        QCOMPARE(fresh.branch(), QStringLiteral("qv/table"));
        QCOMPARE(fresh.mergeLabel(), QStringLiteral("Merge into main"));
        QVERIFY(fresh.statusSegments().isEmpty());

        const std::unique_ptr<WorktreeFinishBarModel> bar = barOf(*lane);
        QVERIFY(bar);
        QCOMPARE(store_->baseBranches.value(lane->id()), QStringLiteral("main"));
        struct Step {
            const char* name;
            std::function<bool()> act;
            QString line;
            bool merged;
        };
        const QList<Step> steps{
            {"clean", [] { return true; }, QStringLiteral("· 0 ahead · clean"), false},
            {"dirty", [&] { return writeFile(worktree + "/draft.txt", "draft\n"); },
             QStringLiteral("· 0 ahead · uncommitted changes*"), false},
            {"ahead", [&] { return git(worktree, {"add", "-A"}) && git(worktree, {"commit", "-q", "-m", "draft"}); },
             QStringLiteral("· 1 ahead* · clean"), false},
            {"3 behind",
             [&] {
                 return commitFile(root_, "one.txt", "1\n", "one") && commitFile(root_, "two.txt", "2\n", "two") &&
                        commitFile(root_, "three.txt", "3\n", "three");
             },
             QStringLiteral("· 1 ahead* · 3 behind · clean"), false},
            {"merged",
             [&] {
                 lane->setWorktreeMerged(true);
                 return true;
             },
             QStringLiteral("· 1 ahead* · 3 behind · clean"), true},
        };
        for (const Step& step : steps) {
            QVERIFY2(step.act(), step.name);
            QVERIFY2(reread(*bar), step.name);
            QVERIFY2(bar->statusFailureText().isEmpty(), qPrintable(bar->statusFailureText()));
            QCOMPARE(statusLine(*bar), step.line);
            QCOMPARE(bar->merged(), step.merged);
            QCOMPARE(bar->branch(), QStringLiteral("qv/table"));
        }
        // A merged lane offers no merge menu; the discard help speaks of the merged worktree.
        QCOMPARE(bar->discardHelp(),
                 QStringLiteral("Remove the merged worktree and its branch; the chat moves back to ") +
                     setup_.core.workspace.name);
    }

    // At the panel's ideal width of 380 points, a typical delegation branch with every count
    // shown fits: the status line wraps under the branch, the discard control keeps its whole
    // title on a line of its own, and nothing runs past the bar's edge. A branch name holding
    // markup is shown as the characters it is in the merge menu.
    void fitsAtTheIdealWidth() {
        Lane* lane = chatInWorktree(QStringLiteral("Fix the login timeout on slow networks"));
        QVERIFY(lane);
        const QString worktree = *lane->worktreePath();
        QVERIFY(commitFile(worktree, "retry.txt", "1\n", "retry"));
        QVERIFY(commitFile(worktree, "timeout.txt", "2\n", "timeout"));
        QVERIFY(writeFile(worktree + "/draft.txt", "draft\n"));
        QVERIFY(commitFile(root_, "elsewhere.txt", "3\n", "elsewhere"));
        auto scene = std::make_unique<QmlScene>();
        QVERIFY2(scene->load(changesPanelScene(380, 560), {{"client", QVariant::fromValue(client_)},
                                                           {"lane", QVariant::fromValue(lane)},
                                                           {"store", QVariant::fromValue(store_)}}),
                 qPrintable(scene->error));
        auto* bar = scene->find(QStringLiteral("panel"))->property("finishModel").value<WorktreeFinishBarModel*>();
        QTRY_VERIFY_WITH_TIMEOUT(bar->status() && !bar->loading(), 30000);
        QCOMPARE(statusLine(*bar), QStringLiteral("· 2 ahead* · 1 behind · uncommitted changes*"));
        QVERIFY(QQuickTest::qWaitForPolish(scene->window.get(), 30000));
        QQuickItem* band = scene->find(QStringLiteral("worktreeFinishBar"));
        const auto inside = [&](QQuickItem* item) {
            const QRectF box = item->mapRectToItem(band, QRectF(0, 0, item->width(), item->height()));
            return box.left() >= 0 && box.right() <= band->width() + 0.5;
        };
        QList<QQuickItem*> shown{scene->find(QStringLiteral("branchName")), scene->find(QStringLiteral("mergeMenu")),
                                 scene->find(QStringLiteral("pushButton")),
                                 scene->find(QStringLiteral("discardButton"))};
        shown += QmlScene::findItems(band, QStringLiteral("statusSegment"));
        QCOMPARE(shown.size(), 7);
        for (QQuickItem* item : shown) {
            QVERIFY2(item->isVisible(), qPrintable(item->objectName()));
            QVERIFY2(inside(item), qPrintable(item->objectName() + QStringLiteral(" runs off the bar")));
        }
        for (QQuickItem* segment : QmlScene::findItems(band, QStringLiteral("statusSegment")))
            QVERIFY(!segment->property("truncated").toBool());
        QQuickItem* discard = scene->find(QStringLiteral("discardButton"));
        QVERIFY(discard->width() >= discard->implicitWidth());
        QCOMPARE(discard->property("text").toString(), QStringLiteral("Discard worktree"));
        scene->screenshot(QStringLiteral("worktree-finish-bar-380"));

        // Wider, the actions share one line again.
        scene->window->setWidth(560);
        QQuickItem* push = scene->find(QStringLiteral("pushButton"));
        QTRY_VERIFY(discard->mapToItem(band, QPointF()).y() < push->mapToItem(band, QPointF()).y() + push->height());

        // A branch named with markup: the menu's header shows its characters.
        scene->window->setWidth(380);
        const QString marked = QStringLiteral("qv/<u>fix</u>-login");
        QVERIFY(git(worktree, {"branch", "-m", marked}));
        QVERIFY(reread(*bar));
        QCOMPARE(bar->branch(), marked);
        click(*scene, QStringLiteral("mergeMenu"));
        QQuickItem* header = nullptr;
        QTRY_VERIFY(
            (header = QmlScene::findItems(scene->window->contentItem(), QStringLiteral("dropdownHeader")).value(0)) &&
            header->isVisible());
        QQuickItem* headerText = header->childItems().value(0);
        QCOMPARE(headerText->property("text").toString(),
                 QStringLiteral("Merge ") + marked + QStringLiteral(" into main"));
        QCOMPARE(headerText->property("textFormat").toInt(), int(Qt::PlainText));
        scene->screenshot(QStringLiteral("worktree-finish-bar-markup-branch"));
        QTest::keyClick(scene->window.get(), Qt::Key_Escape);
    }

    // Commit from the merge menu, as the user does it on screen: the row opens with the chat's
    // title, the commit lands, and the panel reloads so the committed file no longer shows.
    void commitFromTheMenu() {
        Lane* lane = chatInWorktree(QStringLiteral("Greeting"));
        QVERIFY(lane);
        store_->rename(*lane, QStringLiteral("Add a greeting"));
        const QString worktree = *lane->worktreePath();
        QVERIFY(writeFile(worktree + "/greeting.txt", "hello\n"));
        const std::unique_ptr<QmlScene> scene = panelOf(*lane);
        QVERIFY(scene);
        auto* panel = scene->find(QStringLiteral("panel"));
        auto* bar = panel->property("finishModel").value<WorktreeFinishBarModel*>();
        auto* changes = panel->property("changes").value<ChangesPanelModel*>();
        QTRY_VERIFY_WITH_TIMEOUT(bar->status() && bar->status()->dirty && !bar->loading(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(changes->fileCount(), 1, 30000);
        QCOMPARE(menu(*bar),
                 (QStringList{"Merge (keep history) [off]", "Squash merge [off]", "--", "Commit changes first…"}));
        QCOMPARE(bar->mergeItems().first().toMap().value(QStringLiteral("help")).toString(),
                 QStringLiteral("Commit the worktree changes first"));

        chooseFromMenu(*scene, QStringLiteral("Commit changes first…"));
        QTRY_VERIFY(scene->find(QStringLiteral("commitRow"))->isVisible());
        auto* field = scene->find(QStringLiteral("commitField"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("Add a greeting"));
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(scene->window.get(), Qt::Key_End);
        QmlScene::type(scene->window.get(), QStringLiteral(" file"));
        QCOMPARE(bar->commitMessage(), QStringLiteral("Add a greeting file"));
        const int tick = changes->reloadTick();
        click(*scene, QStringLiteral("commitButton"));
        QCOMPARE(bar->busyText(), QStringLiteral("Committing…"));
        QTRY_VERIFY_WITH_TIMEOUT(!bar->busy() && !bar->loading() && !changes->loading(), 30000);
        QCOMPARE(gitOutput(worktree, {"log", "-1", "--format=%s"}), QStringLiteral("Add a greeting file"));
        QVERIFY(!bar->commitPrompt());
        QVERIFY(!scene->find(QStringLiteral("commitRow"))->isVisible());
        QCOMPARE(statusLine(*bar), QStringLiteral("· 1 ahead* · clean"));
        QVERIFY(changes->reloadTick() > tick);
        QCOMPARE(changes->fileCount(), 0);

        // "New chat" opens an empty field; blanks keep "Commit" off, and line breaks alone
        // commit nothing.
        lane->setTitle(QStringLiteral("New chat"));
        bar->openCommitRow();
        QCOMPARE(bar->commitMessage(), QString());
        QVERIFY(!bar->commitEnabled());
        bar->setCommitMessage(QStringLiteral(" \t "));
        QVERIFY(!bar->commitEnabled());
        bar->setCommitMessage(QStringLiteral("\n\n"));
        QVERIFY(bar->commitEnabled());
        bar->commitNow();
        QVERIFY(!bar->busy());
        // Escape closes the row.
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(scene->window.get(), Qt::Key_Escape);
        QVERIFY(!bar->commitPrompt());
    }

    // Merging with history makes a merge commit; a squash one plain commit. A second merge
    // asked while one runs is ignored. The merged lane shows its badge and no merge menu.
    void mergeWithHistoryAndSquash() {
        Lane* lane = chatInWorktree(QStringLiteral("History"));
        QVERIFY(lane);
        QVERIFY(commitFile(*lane->worktreePath(), "history.txt", "h\n", "history"));
        const std::unique_ptr<QmlScene> scene = panelOf(*lane);
        QVERIFY(scene);
        auto* bar = scene->find(QStringLiteral("panel"))->property("finishModel").value<WorktreeFinishBarModel*>();
        QTRY_VERIFY_WITH_TIMEOUT(bar->status() && !bar->loading(), 30000);
        QCOMPARE(menu(*bar), (QStringList{"Merge (keep history)", "Squash merge"}));
        chooseFromMenu(*scene, QStringLiteral("Merge (keep history)"));
        QCOMPARE(bar->busyText(), QStringLiteral("Merging…"));
        bar->chooseMergeItem(1);
        QCOMPARE(bar->busyText(), QStringLiteral("Merging…"));
        QTRY_VERIFY_WITH_TIMEOUT(!bar->busy(), 30000);
        QCOMPARE(gitOutput(root_, {"rev-list", "--parents", "-n", "1", "HEAD"}).split(QLatin1Char(' ')).size(), 3);
        QCOMPARE(gitOutput(root_, {"log", "--format=%s", "-2"}).split(QLatin1Char('\n')).last(),
                 QStringLiteral("history"));
        QVERIFY(lane->worktreeMerged());
        QVERIFY(bar->mergeConflicts().isEmpty());
        QTRY_VERIFY(scene->find(QStringLiteral("mergedBadge"))->isVisible());
        QVERIFY(!scene->find(QStringLiteral("mergeMenu"))->isVisible());

        Lane* squashed = chatInWorktree(QStringLiteral("Squashed"));
        QVERIFY(squashed);
        QVERIFY(commitFile(*squashed->worktreePath(), "s.txt", "one\n", "one"));
        QVERIFY(commitFile(*squashed->worktreePath(), "s.txt", "two\n", "two"));
        const std::unique_ptr<WorktreeFinishBarModel> second = barOf(*squashed);
        QVERIFY(second);
        second->chooseMergeItem(1);
        QCOMPARE(second->busyText(), QStringLiteral("Squash merging…"));
        QVERIFY(idle(*second));
        QCOMPARE(gitOutput(root_, {"rev-list", "--parents", "-n", "1", "HEAD"}).split(QLatin1Char(' ')).size(), 2);
        QCOMPARE(gitOutput(root_, {"show", "HEAD:s.txt"}), QStringLiteral("two"));
        QVERIFY(squashed->worktreeMerged());
    }

    // A predicted conflict leaves both merge entries on; the merge then stops on the file,
    // and the list stays across reloads until a dry run finds no conflict. "Resolve in" sends
    // the chat the exact prompt, and the draft the user had not sent comes back.
    void conflictsKeptUntilResolved() {
        Notices notices;
        Lane* lane = chatInWorktree(QStringLiteral("Reword"));
        QVERIFY(lane);
        const QString worktree = *lane->worktreePath();
        QVERIFY(commitFile(worktree, "README", "theirs\n", "theirs"));
        QVERIFY(commitFile(root_, "README", "ours\n", "ours"));
        const std::unique_ptr<QmlScene> scene = panelOf(*lane);
        QVERIFY(scene);
        auto* bar = scene->find(QStringLiteral("panel"))->property("finishModel").value<WorktreeFinishBarModel*>();
        QTRY_VERIFY_WITH_TIMEOUT(bar->status() && !bar->loading(), 30000);
        QCOMPARE(bar->status()->conflictsWithBase, std::optional<QStringList>(QStringList{"README"}));
        QCOMPARE(bar->conflictTitle(), QStringLiteral("Would conflict with main"));
        QCOMPARE(menu(*bar), (QStringList{"Merge (keep history)", "Squash merge"}));
        QTRY_VERIFY(scene->find(QStringLiteral("conflictBlock"))->isVisible());

        chooseFromMenu(*scene, QStringLiteral("Merge (keep history)"));
        QTRY_VERIFY_WITH_TIMEOUT(!bar->busy() && !bar->loading(), 30000);
        QCOMPARE(bar->mergeConflicts(), QStringList{"README"});
        QCOMPARE(bar->conflictTitle(), QStringLiteral("Merge stopped on conflicts"));
        QVERIFY(notices.toasts.contains(
            QStringLiteral("Merge stopped on 1 conflict | The main checkout was left as it was. "
                           "Resolve in the chat, then merge again.")));
        for (int i = 0; i < 2; ++i) {
            scene->find(QStringLiteral("panel"))->property("changes").value<ChangesPanelModel*>()->reload();
            QTRY_VERIFY_WITH_TIMEOUT(!bar->loading(), 30000);
            QCOMPARE(bar->conflictTitle(), QStringLiteral("Merge stopped on conflicts"));
        }
        const QList<QQuickItem*> paths =
            QmlScene::findItems(scene->window->contentItem(), QStringLiteral("conflictPath"));
        QCOMPARE(paths.size(), 1);
        QCOMPARE(paths.first()->property("text").toString(), QStringLiteral("README"));

        // The hand-back, with a draft the user had not sent yet.
        const std::shared_ptr<ThreadState> chat = lane->thread();
        chat->setDraft(QStringLiteral("and also rename the helper"));
        auto* resolve = scene->find(QStringLiteral("resolveButton"));
        QCOMPARE(resolve->property("text").toString(), QStringLiteral("Resolve in Claude Code"));
        QTRY_VERIFY(resolve->isEnabled());
        click(*scene, QStringLiteral("resolveButton"));
        const QString prompt = QStringLiteral("Rebase `qv/reword` onto `main` and resolve the conflicts in: `README`. "
                                              "Keep the intent of both sides, then commit the result on `qv/reword`.");
        QTRY_COMPARE_WITH_TIMEOUT(userTexts(*chat), QStringList{prompt}, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(chat->draft(), QStringLiteral("and also rename the helper"), 30000);
        const auto received = [&] {
            QFile log(worktree + QStringLiteral("/received.log"));
            return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(received().contains(prompt), 30000);
        // The turn now runs: no second hand-back.
        QTRY_VERIFY(!resolve->isEnabled());

        // The chat's fix: once the dry run reports no conflict, the list goes.
        QVERIFY(commitFile(worktree, "README", "ours\n", "resolved"));
        QVERIFY(reread(*bar));
        QVERIFY(bar->mergeConflicts().isEmpty());
        QVERIFY(!bar->conflictBlockShown());
    }

    // Only a merge notice for this lane's own worktree reads the status again.
    void mergeNoticesOfOtherWorktrees() {
        Lane* lane = chatInWorktree(QStringLiteral("Notices"));
        QVERIFY(lane);
        const std::unique_ptr<WorktreeFinishBarModel> bar = barOf(*lane);
        QVERIFY(bar);
        QSignalSpy settled(bar.get(), &WorktreeFinishBarModel::statusSettled);
        CommandBus::shared().post(QLatin1String(CommandBus::worktreeMerged),
                                  root_ + QStringLiteral("/.qv/worktrees/other"));
        QVERIFY(!bar->loading());
        CommandBus::shared().post(QLatin1String(CommandBus::worktreeMerged), QVariant());
        QVERIFY(!bar->loading());
        CommandBus::shared().post(QLatin1String(CommandBus::worktreeMerged), *lane->worktreePath());
        QVERIFY(bar->loading());
        QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 1, 30000);
    }

    // The push is real: origin is fetched from GitHub and pushed to a local bare repository;
    // without gh the button reads "Push" and the compare page is built.
    void pushWithoutGh() {
        Lane* lane = chatInWorktree(QStringLiteral("Ship it"));
        QVERIFY(lane);
        const QString worktree = *lane->worktreePath();
        QVERIFY(commitFile(worktree, "ship.txt", "ship\n", "ship"));
        QVERIFY(git(root_, {"remote", "add", "origin", QStringLiteral("https://github.com/team/app.git")}));
        QVERIFY(git(root_, {"remote", "set-url", "--push", "origin", remote_.root()}));
        const std::unique_ptr<WorktreeFinishBarModel> bar = barOf(*lane);
        QVERIFY(bar);
        QVERIFY(!client_->ghAvailable().value_or(false));
        QCOMPARE(bar->pushTitle(), QStringLiteral("Push"));
        QCOMPARE(bar->pushHelp(), QStringLiteral("Push qv/ship-it to origin and open the compare page (install gh to "
                                                 "create the PR here)"));
        opened_.clear();
        Notices notices;
        bar->createPR();
        QCOMPARE(bar->busyText(), QStringLiteral("Pushing…"));
        QVERIFY(idle(*bar));
        QVERIFY2(client_->lastError().value_or(QString()).isEmpty(),
                 qPrintable(client_->lastError().value_or(QString())));
        QCOMPARE(gitOutput(remote_.root(), {"rev-parse", "refs/heads/qv/ship-it"}),
                 gitOutput(worktree, {"rev-parse", "HEAD"}));
        const QString compare = QStringLiteral("https://github.com/team/app/compare/main...qv/ship-it?expand=1");
        QCOMPARE(opened_, QList<QUrl>{QUrl(compare)});
        QCOMPARE(notices.toasts, QStringList{QStringLiteral("Pushed qv/ship-it | ") + compare});
        QVERIFY(git(root_, {"remote", "remove", "origin"}));
    }

    // Discarding takes two clicks; arming again replaces the token, so only the latest
    // arming's timer disarms; "Yes" removes the worktree and the chat is back in the checkout.
    void discardInTwoClicks() {
        Lane* lane = chatInWorktree(QStringLiteral("Throw away"));
        QVERIFY(lane);
        const QString worktree = *lane->worktreePath();
        const std::unique_ptr<QmlScene> scene = panelOf(*lane);
        QVERIFY(scene);
        auto* bar = scene->find(QStringLiteral("panel"))->property("finishModel").value<WorktreeFinishBarModel*>();
        QTRY_VERIFY_WITH_TIMEOUT(bar->status() && !bar->loading(), 30000);
        QCOMPARE(bar->discardDelayMs(), 4000);

        // The user arms, says "No", and arms again before the first timer is due.
        bar->setDiscardDelayMs(50);
        QSignalSpy fired(bar, &WorktreeFinishBarModel::discardTimerFired);
        bar->armDiscard();
        const QUuid first = bar->confirmToken();
        bar->disarmDiscard();
        bar->armDiscard();
        QVERIFY(bar->confirmingDiscard());
        QVERIFY(bar->confirmToken() != first);
        // The first arming's timer finds another token and leaves the control armed; only
        // the second disarms it.
        QTRY_COMPARE_WITH_TIMEOUT(fired.size(), 2, 30000);
        QCOMPARE(fired[0][0].toBool(), false);
        QCOMPARE(fired[1][0].toBool(), true);
        QVERIFY(!bar->confirmingDiscard());

        // On screen, with the real delay, so a slow click cannot outlast the arming: the first
        // click asks, "No" takes it back.
        bar->setDiscardDelayMs(WorktreeFinishBarModel::defaultDiscardDelayMs);
        click(*scene, QStringLiteral("discardButton"));
        QVERIFY(bar->confirmingDiscard());
        QTRY_VERIFY(scene->find(QStringLiteral("discardNo"))->isVisible());
        click(*scene, QStringLiteral("discardNo"));
        QVERIFY(!bar->confirmingDiscard());
        QTRY_VERIFY(scene->find(QStringLiteral("discardButton"))->isVisible());

        click(*scene, QStringLiteral("discardButton"));
        QTRY_VERIFY(scene->find(QStringLiteral("discardYes"))->isVisible());
        click(*scene, QStringLiteral("discardYes"));
        QCOMPARE(bar->busyText(), QStringLiteral("Discarding…"));
        QTRY_VERIFY_WITH_TIMEOUT(!lane->worktreePath(), 30000);
        QTRY_VERIFY(!bar->busy());
        QCOMPARE(lane->cwd(), root_);
        QCOMPARE(lane->thread()->config().cwd, root_);
        QVERIFY(!QFileInfo::exists(worktree));
        QVERIFY(!git(root_, {"rev-parse", "--verify", "--quiet", "refs/heads/qv/throw-away"}));
        QTRY_VERIFY(!scene->find(QStringLiteral("worktreeFinishBar"))->isVisible());
    }

    // Two status reads finishing out of order: the earlier one saw a dirty tree, the later
    // one the commit; the later-started read is what stays.
    void laterStartedReadWins() {
        Lane* lane = chatInWorktree(QStringLiteral("Race"));
        QVERIFY(lane);
        const QString worktree = *lane->worktreePath();
        QVERIFY(writeFile(worktree + "/race.txt", "race\n"));
        const std::unique_ptr<WorktreeFinishBarModel> bar = barOf(*lane);
        QVERIFY(bar);
        QVERIFY(bar->status()->dirty);
        QSignalSpy settled(bar.get(), &WorktreeFinishBarModel::statusSettled);

        control(QStringLiteral("hold"), true);
        bar->load();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(control_.filePath(QStringLiteral("holding"))), 30000);
        control(QStringLiteral("hold"), false);
        QVERIFY(git(worktree, {"add", "-A"}) && git(worktree, {"commit", "-q", "-m", "race"}));
        bar->load();
        QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 1, 30000);
        QCOMPARE(settled[0][0].toBool(), true);
        QVERIFY(!bar->loading());
        QCOMPARE(statusLine(*bar), QStringLiteral("· 1 ahead* · clean"));

        control(QStringLiteral("release"), true);
        QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 2, 30000);
        QCOMPARE(settled[1][0].toBool(), false);
        QCOMPARE(statusLine(*bar), QStringLiteral("· 1 ahead* · clean"));
        QVERIFY(QDir(control_.filePath(QStringLiteral("held"))).removeRecursively());
        control(QStringLiteral("holding"), false);
        control(QStringLiteral("release"), false);
    }

    // A git that cannot do the dry run: the menu says so in a disabled entry after a divider,
    // and no conflict is predicted.
    void gitWithoutTheDryRun() {
        Lane* lane = chatInWorktree(QStringLiteral("Old git"));
        QVERIFY(lane);
        QVERIFY(commitFile(*lane->worktreePath(), "README", "old git\n", "old"));
        control(QStringLiteral("old-git"), true);
        const std::unique_ptr<WorktreeFinishBarModel> bar = barOf(*lane);
        control(QStringLiteral("old-git"), false);
        QVERIFY(bar);
        QVERIFY(!bar->status()->conflictsWithBase);
        QCOMPARE(menu(*bar), (QStringList{"Merge (keep history)", "Squash merge", "--",
                                          "Conflict check needs git 2.38 or newer [off]"}));
        const QVariantMap last = bar->mergeItems().last().toMap();
        QCOMPARE(last.value(QStringLiteral("detail")).toString(),
                 QStringLiteral("A merge that conflicts is undone and the files are listed"));
        QVERIFY(!last.contains(QStringLiteral("help")));
        QVERIFY(!bar->conflictBlockShown());
    }
};

ORMIVA_TEST_MAIN(WorktreeFinishBarTest)
#include "worktree_finish_bar_test.moc"
