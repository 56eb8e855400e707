/*
 * Drives the worktree actions of a delegation against a real git repository, a running core and
 * scripted engines, checking both the model's answers and the buttons in a QML scene. Setup builds
 * the state the tests share: one chat per role, a list of stored delegations written to disk
 * before the store is made, and a second client that finds the GitHub tool. The test functions
 * then run in the order they are declared, and that order matters. The table test first occupies
 * the "held" delegation with a verification and then releases it, the scene tests show the same
 * delegation idle, and the last test uses up the "merge", "squash" and "discard" records by really
 * merging and discarding them.
 */
#include <QDir>
#include <QFile>
#include <QtTest>

#include "coreclient/CoreClient.h"
#include "delegation/DelegationCoding.h"
#include "delegation/DelegationStore.h"
#include "delegation/DelegationWorktreeActionsModel.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "lanes/Lane.h"
#include "support/ChatLaneSupport.h"
#include "support/GitRepository.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

using namespace chatlanes;

namespace {

using S = Delegation::Status;
const Engine claude(Engine::claudeCode);
// Milliseconds for the waits on engines, git and verification. These are upper limits: a QTRY wait
// ends as soon as its condition holds.
constexpr int deadline = 60000;
// Verification command that polls for a file named "hold" in the directory it runs in. A
// verification started with it stays busy until the test creates that file.
const QString waitCommand = QStringLiteral("while [ ! -f hold ]; do sleep 0.05; done");

// A Claude engine that answers its first prompt only once the file "go" exists, so a chat
// that was asked something stays running for as long as the test needs.
json heldAnswer() {
    // The steps run from top to bottom, and the result message that ends the turn comes after the
    // wait for "go". Nothing in this test creates "go", so a chat that has been asked something
    // stays running through all the tests.
    return json::array(
        {out({{"type", "system"}, {"subtype", "init"}, {"session_id", "S1"}}),
         {{"await", 2}},
         {{"await_file", "go"}},
         out({{"type", "result"}, {"subtype", "success"}, {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}}),
         {{"await_eof", true}}});
}

// Creates an empty file, because the waiting command tests for existence and not for content. A
// failed QVERIFY here returns from this helper only; the calling test goes on with the failure
// recorded.
void touch(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Picks the worker's lane for a row: idle takes "worker", running takes "busyWorker", which setup
// has already asked a question.
enum class Chat { idle, running };
// State of the reviewer's chat. With none the record names no reviewer lane at all, while closed
// gives it an id that belongs to no lane, so the two reach the model differently.
enum class Reviewer { none, idle, running, exited, closed };
// Whether the core found the GitHub tool: no, yes, or its detection has not finished.
enum class Gh { absent, found, undetected };

// One row of the table: the inputs first, then what the model must answer. Rows are filled by
// position, so a field added or moved here shifts the meaning of each row that reaches that far;
// trailing fields may be left out and take their defaults.
struct ActionsCase {
    const char* name;
    S status;
    Chat worker = Chat::idle;
    Reviewer reviewer = Reviewer::none;
    // Gives the record the id of the delegation whose verification is running at that moment.
    bool busy = false;
    // Set on the worker's lane, not on the record. It is separate from the merged status, and the
    // rows cover that status with the flag both on and off.
    bool merged = false;
    Gh gh = Gh::absent;
    // Expected.
    bool mergeShown = false;
    bool pushShown = false;
    // Also decides which of the two discard help texts the row expects.
    bool blocked = false;
    QString pushTitle = QStringLiteral("Push");
};

// The host window for the actions. Its required properties are filled in by sceneFor, and the
// actions bind to them, so a test can replace record, client or groupWidth on the window while the
// scene is live. The default groupWidth of 600 gives the row layout; 150 gives the column.
const QByteArray kScene = R"(
import QtQuick
import Ormiva

Window {
    id: window
    required property var record
    required property Lane worker
    required property DelegationStore delegations
    required property LaneStore store
    required property CoreClient client
    property real groupWidth: 600
    width: 620
    height: 260
    color: Theme.surface1

    DropdownHost {
        anchors.fill: parent
        DelegationWorktreeActions {
            objectName: "actions"
            x: 10
            y: 10
            width: window.groupWidth
            record: window.record
            worker: window.worker
            delegations: window.delegations
            store: window.store
            client: window.client
        }
    }
}
)";

// Expected discard help while the actions are refused.
const QString blockedHelp =
    QStringLiteral("Wait for the worker, verification and review to finish before discarding the worktree");
const QString freeHelp =
    QStringLiteral("Removes the worktree and its branch; keeps the delegation history and worker chat");

}  // namespace

// The worktree actions of a delegation over a real repository and the real core: which
// controls each status offers, when they are refused, what they read, and merge, squash and
// discard doing their git work.
class DelegationWorktreeActionsTest : public QObject {
    Q_OBJECT

    TreeFixture repo_;
    // Kept outside the repository, so the held script and the fake GitHub tool are not part of any
    // checkout.
    TreeFixture scripts_;
    // Data directory of ghClient_, apart from the one the main core uses. It is declared before
    // the client and therefore outlives it.
    QTemporaryDir ghData_;
    ChatLaneSetup setup_;
    std::unique_ptr<CoreClient> ghClient_;
    std::unique_ptr<DelegationStore> delegations_;
    QString root_;
    // Chats by role name. The pointers come from the lane store and are not deleted here. Looking
    // up an unknown name with [] inserts a null pointer instead of failing.
    QHash<QString, Lane*> lanes_;

    LaneStore& lanes() { return *setup_.store; }

    // Opens a chat in the workspace directory itself, without a worktree. Its engine follows the
    // script.json that lies in that directory, so the script has to be written before this is
    // called.
    Lane* workspaceChat() {
        return lanes().newBlankChat(setup_.core.workspace, claude, ApprovalMode::supervised, std::nullopt, std::nullopt,
                                    std::nullopt, false);
    }
    // The draft has to be set first, since send takes no text of its own.
    static void ask(Lane& lane) {
        lane.thread()->setDraft(QStringLiteral("Take your time."));
        lane.thread()->send();
    }
    // Accepts a null lane or a lane without a thread and answers false, so it can be polled while
    // a chat is still starting. It compares the kind alone and ignores whatever else the status
    // carries.
    static bool statusIs(const Lane* lane, ThreadState::Status::Kind kind) {
        return lane && lane->thread() && lane->thread()->status().kind == kind;
    }
    // Builds a delegation for the worker's workspace, with the id doubling as title. The reviewer
    // lane stays unset for the caller to fill in, and the verify command is the waiting one, so
    // verifying such a record lasts until "hold" exists in the worker's directory.
    static Delegation record(const QString& id, Lane& worker, const S& status) {
        Delegation delegation;
        delegation.id = id;
        delegation.workspacePath = worker.workspace().path;
        delegation.title = id;
        delegation.workerEngine = QStringLiteral("claude");
        delegation.reviewerEngine = QStringLiteral("claude");
        delegation.workerLaneId = worker.id();
        delegation.status = status;
        delegation.verify = {waitCommand};
        delegation.createdAt = QDateTime::currentDateTimeUtc();
        return delegation;
    }
    // Asks the store anew on each call, which lets a test poll the status of a record while the
    // work goes on.
    std::optional<Delegation> stored(const QString& id) const { return delegations_->delegation(id); }
    // Loads the scene for a stored delegation, with the main core's client unless another is
    // given. The record is handed over as a copy: when the store moves it on, the test must set
    // the window's record property again. Returns null when the QML does not load, so callers
    // check before use.
    std::unique_ptr<QmlScene> sceneFor(const QString& id, const QString& lane, CoreClient* client = nullptr) {
        auto scene = std::make_unique<QmlScene>();
        if (!scene->load(kScene, {{"record", QVariant::fromValue(*stored(id))},
                                  {"worker", QVariant::fromValue(lanes_[lane])},
                                  {"delegations", QVariant::fromValue(delegations_.get())},
                                  {"store", QVariant::fromValue(setup_.store.get())},
                                  {"client", QVariant::fromValue(client ? client : setup_.core.client.get())}})) {
            qWarning() << scene->error;
            return nullptr;
        }
        return scene;
    }
    static void click(QmlScene& scene, QQuickItem* item) {
        QVERIFY(item && item->isVisible());
        // Parks the pointer in the bottom left corner first, so it has left whatever it was
        // hovering before the press arrives.
        QTest::mouseMove(scene.window.get(), QPoint(1, scene.window->height() - 1));
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(item));
    }
    // Looks below the "discard" item instead of in the whole scene, so the button names need to be
    // unique only inside that control.
    static QQuickItem* destructive(QmlScene& scene, const QString& name) {
        return scene.find(QStringLiteral("discard"))->findChild<QQuickItem*>(name);
    }

private slots:
    // The order of the steps matters: the hook and the ignore list exist before the first
    // worktree, each script before the chat that plays it, and the record file before the store
    // that reads it.
    void initTestCase() {
        QVERIFY(makeRepository(repo_.root()));
        // Committed before any worktree is made, so each worktree has the list too and the files
        // of the scripted engine do not show up in git as untracked changes.
        QVERIFY(commitFile(repo_.root(), QStringLiteral(".gitignore"),
                           "args.json\nreceived.log\nscript.json\ngo\nhold\n", QStringLiteral("ignore engine files")));
        const QString held = scripts_.path(QStringLiteral("held.json"));
        scripts_.file(QStringLiteral("held.json"), QByteArray::fromStdString(heldAnswer().dump()));
        // Git runs post-checkout in a new worktree once its files are there. The hook puts the
        // held script into each worker's directory that way, which the test could not do itself
        // between creating the worktree and starting the chat in it.
        const QString hook = repo_.path(QStringLiteral(".git/hooks/post-checkout"));
        repo_.file(QStringLiteral(".git/hooks/post-checkout"), ("#!/bin/sh\ncp '" + held + "' script.json\n").toUtf8());
        // Git skips a hook that is not executable.
        QVERIFY(QFile::setPermissions(hook, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(setup_.open(repo_.root()));
        root_ = setup_.core.workspace.path;
        QTRY_VERIFY_WITH_TIMEOUT(!setup_.core.client->engines().isEmpty(), 30000);
        // Accepts both "not found" and "still looking". The table rows without the tool are
        // stricter and need a finished detection that answered no.
        QVERIFY(!setup_.core.client->ghAvailable().value_or(false));

        // A reviewer whose engine ends at once, then chats that wait when asked.
        writeScript(root_,
                    json::array({out({{"type", "system"}, {"subtype", "init"}, {"session_id", "S1"}}), {{"exit", 0}}}));
        lanes_[QStringLiteral("reviewerExited")] = workspaceChat();
        // The script in the workspace is replaced next. Waiting for the exit makes sure this
        // engine has played the short script and not the held one.
        QTRY_VERIFY_WITH_TIMEOUT(statusIs(lanes_[QStringLiteral("reviewerExited")], ThreadState::Status::exited),
                                 deadline);
        writeScript(root_, heldAnswer());
        lanes_[QStringLiteral("reviewerIdle")] = workspaceChat();
        lanes_[QStringLiteral("reviewerRunning")] = workspaceChat();
        // Each task gets a worktree and branch of its own, so merging or discarding one leaves the
        // others as they were.
        for (const QString& task :
             {QStringLiteral("worker"), QStringLiteral("busyWorker"), QStringLiteral("mergeWorker"),
              QStringLiteral("squashWorker"), QStringLiteral("discardWorker")})
            lanes_[task] = chatInWorktree(lanes(), setup_.core.workspace, claude, task);
        for (Lane* lane : std::as_const(lanes_)) QVERIFY(lane);
        // Of all the chats only this one and busyWorker are asked anything, and the script holds
        // both in the running state. Waiting for that state here keeps the table test from racing
        // the engines.
        ask(*lanes_[QStringLiteral("reviewerRunning")]);
        ask(*lanes_[QStringLiteral("busyWorker")]);
        QTRY_VERIFY_WITH_TIMEOUT(statusIs(lanes_[QStringLiteral("reviewerRunning")], ThreadState::Status::running),
                                 deadline);
        QTRY_VERIFY_WITH_TIMEOUT(statusIs(lanes_[QStringLiteral("busyWorker")], ThreadState::Status::running),
                                 deadline);

        // The records the store finds at launch.
        QList<Delegation> records{
            record(QStringLiteral("held"), *lanes_[QStringLiteral("worker")], S::readyWith("approve")),
            record(QStringLiteral("merge"), *lanes_[QStringLiteral("mergeWorker")], S::readyWith("approve")),
            record(QStringLiteral("squash"), *lanes_[QStringLiteral("squashWorker")], S{S::failed, 0, "x"}),
            record(QStringLiteral("discard"), *lanes_[QStringLiteral("discardWorker")], S{S::briefing})};
        // Index 3 is the "discard" record, so this depends on the order of the list above. A
        // reviewer whose engine has ended must not stand in the way of discarding.
        records[3].reviewerLaneId = lanes_[QStringLiteral("reviewerExited")]->id();
        QFile file(setup_.core.dataDir.path() + QStringLiteral("/delegations.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(DelegationCoding::encodeList(records));
        // Flushes the list to disk before the store below opens the same directory.
        file.close();
        delegations_ = std::make_unique<DelegationStore>(setup_.core.dataDir.path());
        delegations_->attach(setup_.store.get(), setup_.core.client.get());

        // The GitHub tool, as a client that finds it: an executable named gh, named by the
        // binary override until that client's detection, which runs in the background, is done.
        const QString gh = scripts_.path(QStringLiteral("bin/gh"));
        scripts_.file(QStringLiteral("bin/gh"), "#!/bin/sh\necho https://github.com/example/project/pull/1\n");
        // The tool has to be executable to be started.
        QVERIFY(QFile::setPermissions(gh, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The variable holds for the whole process, so any client created while it is set would
        // find the fake tool. It is removed as soon as this client has its answer.
        qputenv("QV_ENGINE_BINARY_GH", gh.toUtf8());
        ghClient_ = std::make_unique<CoreClient>(ghData_.path());
        QTRY_VERIFY_WITH_TIMEOUT(ghClient_->ghAvailable().has_value(), deadline);
        qunsetenv("QV_ENGINE_BINARY_GH");
        QCOMPARE(ghClient_->ghAvailable(), std::optional(true));
    }
    // The delegation store goes first because it was attached to the lane store and the client,
    // which setup_ closes last.
    void cleanupTestCase() {
        delegations_.reset();
        ghClient_.reset();
        setup_.close();
    }

    // Status, busy, the worker's and the reviewer's chats, merged and gh decide which controls
    // show, whether they are refused and what they read.
    void controlsByStatusAndChats() {
        // Columns follow ActionsCase: status, worker, reviewer, busy, merged, gh, then merge
        // shown, push shown, blocked and push title. For example, "merged, worktree merged, gh"
        // hides merge, keeps push, is not blocked and reads "Create PR". Working, verifying,
        // reviewing and changes requested hide both controls and block, whereas discarded hides
        // both without blocking. A running chat of either side blocks but leaves the controls
        // showing.
        const QList<ActionsCase> cases = {
            {"briefing", S{S::briefing}, Chat::idle, Reviewer::none, false, false, Gh::absent, true, true, false},
            {"briefing, gh", S{S::briefing}, Chat::idle, Reviewer::none, false, false, Gh::found, true, true, false,
             QStringLiteral("Create PR")},
            {"working", S{S::working}, Chat::idle, Reviewer::none, false, false, Gh::absent, false, false, true},
            {"verifying", S{S::verifying}, Chat::idle, Reviewer::none, false, false, Gh::absent, false, false, true},
            {"reviewing", S{S::reviewing}, Chat::idle, Reviewer::idle, false, false, Gh::absent, false, false, true},
            {"changes requested", S::changesRequestedIn(2), Chat::idle, Reviewer::idle, false, false, Gh::absent, false,
             false, true},
            {"ready, gh", S::readyWith("approve"), Chat::idle, Reviewer::idle, false, false, Gh::found, true, true,
             false, QStringLiteral("Create PR")},
            {"ready, no gh", S::readyWith("reject"), Chat::idle, Reviewer::idle, false, false, Gh::absent, true, true,
             false},
            {"ready, gh not detected yet", S::readyWith("approve"), Chat::idle, Reviewer::idle, false, false,
             Gh::undetected, true, true, false},
            {"ready, gh, worker running", S::readyWith("approve"), Chat::running, Reviewer::idle, false, false,
             Gh::found, true, true, true, QStringLiteral("Create PR")},
            {"failed", S::failedFor("worker closed"), Chat::idle, Reviewer::none, false, false, Gh::absent, true, true,
             false},
            {"failed, gh", S::failedFor("worker closed"), Chat::idle, Reviewer::none, false, false, Gh::found, true,
             true, false, QStringLiteral("Create PR")},
            {"merged, worktree merged, gh", S{S::merged}, Chat::idle, Reviewer::idle, false, true, Gh::found, false,
             true, false, QStringLiteral("Create PR")},
            {"merged, worktree merged", S{S::merged}, Chat::idle, Reviewer::idle, false, true, Gh::absent, false, true,
             false},
            {"merged, worktree not merged", S{S::merged}, Chat::idle, Reviewer::none, false, false, Gh::absent, true,
             true, false},
            {"discarded", S{S::discarded}, Chat::idle, Reviewer::none, false, false, Gh::absent, false, false, false},
            {"worker running", S::readyWith("approve"), Chat::running, Reviewer::idle, false, false, Gh::absent, true,
             true, true},
            {"reviewer running", S::readyWith("approve"), Chat::idle, Reviewer::running, false, false, Gh::absent, true,
             true, true},
            {"reviewer exited", S::readyWith("approve"), Chat::idle, Reviewer::exited, false, false, Gh::absent, true,
             true, false},
            {"reviewer closed", S::readyWith("approve"), Chat::idle, Reviewer::closed, false, false, Gh::absent, true,
             true, false},
            {"busy", S::readyWith("approve"), Chat::idle, Reviewer::none, true, false, Gh::absent, true, true, true},
        };
        Delegation held = *stored(QStringLiteral("held"));
        // Starts the waiting command in the worker's worktree. It keeps "held" busy for the whole
        // table, until "hold" is created after the loop.
        delegations_->rerunVerification(held);
        QCOMPARE(delegations_->busy().value(held.id), QStringLiteral("Verifying\u2026"));

        for (const ActionsCase& row : cases) {
            Lane* worker =
                lanes_[row.worker == Chat::running ? QStringLiteral("busyWorker") : QStringLiteral("worker")];
            worker->setWorktreeMerged(row.merged);
            // The record goes straight to the model and is not put in the store. The id "free" has
            // no work under way, so the other rows are not affected by the running verification.
            Delegation delegation = record(row.busy ? held.id : QStringLiteral("free"), *worker, row.status);
            switch (row.reviewer) {
                case Reviewer::none: break;
                case Reviewer::idle: delegation.reviewerLaneId = lanes_[QStringLiteral("reviewerIdle")]->id(); break;
                case Reviewer::running:
                    delegation.reviewerLaneId = lanes_[QStringLiteral("reviewerRunning")]->id();
                    break;
                case Reviewer::exited:
                    delegation.reviewerLaneId = lanes_[QStringLiteral("reviewerExited")]->id();
                    break;
                case Reviewer::closed:
                    // An id no lane has, as a record keeps it after its reviewer's chat is gone.
                    delegation.reviewerLaneId = QStringLiteral("9D0C2B1A-0000-4000-8000-00000000DEAD");
                    break;
            }
            // A client just made has not finished looking for the tool: nothing reaches it
            // before the event loop runs again.
            QTemporaryDir pendingData;
            // Declared after its data directory, so the client is destroyed before the directory
            // is removed.
            std::unique_ptr<CoreClient> pending;
            if (row.gh == Gh::undetected) pending = std::make_unique<CoreClient>(pendingData.path());
            CoreClient* client = row.gh == Gh::found ? ghClient_.get()
                                 : pending           ? pending.get()
                                                     : setup_.core.client.get();
            // Checks the premise of the row with all three states kept apart: no value means
            // detection is unfinished, false means it finished without finding the tool.
            QVERIFY2(client->ghAvailable() ==
                         (row.gh == Gh::undetected ? std::nullopt : std::optional(row.gh == Gh::found)),
                     row.name);
            // A new model for each row, so nothing carries over from the row before.
            DelegationWorktreeActionsModel actions;
            actions.setDelegations(delegations_.get());
            actions.setStore(setup_.store.get());
            actions.setClient(client);
            actions.setWorker(worker);
            actions.setRecord(QVariant::fromValue(delegation));
            QVERIFY2(actions.mergeShown() == row.mergeShown, row.name);
            QVERIFY2(actions.pushShown() == row.pushShown, row.name);
            QVERIFY2(actions.blocked() == row.blocked, row.name);
            QVERIFY2(actions.pushTitle() == row.pushTitle, row.name);
            QVERIFY2(actions.discardHelp() == (row.blocked ? blockedHelp : freeHelp), row.name);
            QCOMPARE(actions.mergeLabel(), QStringLiteral("Merge into main"));
            QCOMPARE(actions.mergeHeader(), QStringLiteral("Merge ") + *worker->branch());
            // The rows share the same two lanes, and the later scenes use "worker" as well, so the
            // flag is put back.
            worker->setWorktreeMerged(false);
        }
        // Ends the verification that kept "held" busy. The wait matters to the following tests,
        // which show the same delegation and expect its buttons to be enabled.
        touch(lanes_[QStringLiteral("worker")]->cwd() + QStringLiteral("/hold"));
        QTRY_VERIFY_WITH_TIMEOUT(delegations_->busy().isEmpty(), deadline);
    }

    // The push button reads "Push" while the core is still looking for the GitHub tool and
    // "Create PR" once it has found it.
    void pushReadsCreatePrOnceGhIsFound() {
        std::unique_ptr<QmlScene> scene = sceneFor(QStringLiteral("held"), QStringLiteral("worker"));
        QVERIFY(scene);
        QQuickItem* push = scene->find(QStringLiteral("pushButton"));
        QCOMPARE(push->property("text").toString(), QStringLiteral("Push"));
        // Must be set before the client is created and stay set until the button has changed,
        // because detection runs in the background in between.
        qputenv("QV_ENGINE_BINARY_GH", scripts_.path(QStringLiteral("bin/gh")).toUtf8());
        QTemporaryDir data;
        CoreClient detecting(data.path());
        // Swaps the client in the live scene, so the label has to follow both the change of client
        // and that client's later answer.
        scene->window->setProperty("client", QVariant::fromValue(&detecting));
        // No event loop has run since the client was made, so its answer cannot have arrived yet.
        QVERIFY(!detecting.ghAvailable());
        QCOMPARE(push->property("text").toString(), QStringLiteral("Push"));
        QTRY_COMPARE_WITH_TIMEOUT(push->property("text").toString(), QStringLiteral("Create PR"), deadline);
        qunsetenv("QV_ENGINE_BINARY_GH");
        QVERIFY(push->isVisible() && push->isEnabled());
        scene->screenshot(QStringLiteral("delegation-worktree-actions-create-pr"));
        // The scene still points at the local client, which would be destroyed before it at the
        // end of the function, being declared later. Dropping the scene here avoids that.
        scene.reset();
    }

    // One row when it fits, else a column in the same order; both palettes, with Discard armed.
    void rowOrColumn() {
        // Settings and theme are declared before the scene and so outlive it.
        AppSettings settings(setup_.core.home.filePath(QStringLiteral("settings")));
        Theme theme(&settings, nullptr);
        std::unique_ptr<QmlScene> scene = sceneFor(QStringLiteral("held"), QStringLiteral("worker"));
        QVERIFY(scene);
        QQuickItem* menu = scene->find(QStringLiteral("mergeMenu"));
        QQuickItem* push = scene->find(QStringLiteral("pushButton"));
        QQuickItem* discard = scene->find(QStringLiteral("discardArea"));
        // Compares centres in scene coordinates, since the controls may differ in height and in
        // parent.
        const auto centreY = [](QQuickItem* item) { return item->mapToScene(QPointF(0, item->height() / 2)).y(); };
        QVERIFY(scene->find(QStringLiteral("actionsRow")));
        QVERIFY(qAbs(centreY(menu) - centreY(push)) < 1);
        QVERIFY(qAbs(centreY(push) - centreY(discard)) < 1);
        QVERIFY(menu->x() < push->x() && push->x() < discard->x());
        // The first click only asks for confirmation; no second one follows, so the record is left
        // alone and the pictures show the armed state.
        click(*scene, destructive(*scene, QStringLiteral("destructiveButton")));
        for (const QString& appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            settings.setAppearance(appearance);
            // Lets the colours finish changing, so the picture does not catch them halfway between
            // the palettes.
            QTRY_VERIFY(QmlScene::fillsSettled(scene->window->contentItem()));
            scene->screenshot(QStringLiteral("delegation-worktree-actions-row-") + appearance);
        }
        // Too narrow for the three controls side by side. The pointers found earlier are used
        // again below, so the same items have to survive the change of layout.
        scene->window->setProperty("groupWidth", 150);
        QTRY_VERIFY(scene->find(QStringLiteral("actionsColumn")));
        QVERIFY(menu->y() < push->y() && push->y() < discard->y());
        QCOMPARE(menu->x(), push->x());
        QCOMPARE(push->x(), discard->x());
        for (const QString& appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            settings.setAppearance(appearance);
            QTRY_VERIFY(QmlScene::fillsSettled(scene->window->contentItem()));
            scene->screenshot(QStringLiteral("delegation-worktree-actions-column-") + appearance);
        }
        settings.setAppearance(QStringLiteral("dark"));
    }

    // The menu's entries, fresh ids on every build; a lane without a branch names "branch".
    void menuEntries() {
        DelegationWorktreeActionsModel actions;
        actions.setStore(setup_.store.get());
        // Neither a delegation store nor a client is set on this model: the header, entries and
        // help text have to work without them.
        std::unique_ptr<Lane> branchless = makeLane(Lane::Kind::thread, setup_.core.workspace);
        actions.setWorker(branchless.get());
        actions.setRecord(QVariant::fromValue(record(QStringLiteral("x"), *branchless, S::readyWith("approve"))));
        QCOMPARE(actions.mergeHeader(), QStringLiteral("Merge branch"));
        // The order is part of the contract, because chooseMergeItem takes an index: 0 keeps the
        // history, 1 squashes.
        const QVariantList items = actions.mergeItems();
        QCOMPARE(items.size(), 2);
        const QVariantMap first = items[0].toMap();
        const QVariantMap second = items[1].toMap();
        QCOMPARE(first.value("title").toString(), QStringLiteral("Merge (keep history)"));
        QCOMPARE(first.value("detail").toString(), QStringLiteral("One merge commit on main"));
        QCOMPARE(first.value("symbol").toString(), QStringLiteral("arrow.triangle.merge"));
        QCOMPARE(second.value("title").toString(), QStringLiteral("Squash merge"));
        QCOMPARE(second.value("detail").toString(), QStringLiteral("One commit with the whole diff"));
        QCOMPARE(second.value("symbol").toString(), QStringLiteral("rectangle.compress.vertical"));
        QVERIFY(first.value("id").toString() != actions.mergeItems()[0].toMap().value("id").toString());
        QCOMPARE(actions.pushHelp(), QStringLiteral("Push the branch and open a pull request or compare page"));
    }

    // Merge with history, squash and discard do their git work on the real repository and
    // move the records on; the merged worktree's menu goes, its push stays.
    void mergeSquashAndDiscard() {
        // Wires a model to the main core without a scene, for driving an action directly.
        const auto actionsFor = [this](const QString& id, const QString& lane) {
            auto actions = std::make_unique<DelegationWorktreeActionsModel>();
            actions->setDelegations(delegations_.get());
            actions->setStore(setup_.store.get());
            actions->setClient(setup_.core.client.get());
            actions->setWorker(lanes_[lane]);
            actions->setRecord(QVariant::fromValue(*stored(id)));
            return actions;
        };
        Lane* mergeWorker = lanes_[QStringLiteral("mergeWorker")];
        Lane* squashWorker = lanes_[QStringLiteral("squashWorker")];
        Lane* discardWorker = lanes_[QStringLiteral("discardWorker")];
        // Two commits to the same file in one worktree let the checks below tell the results
        // apart: the content must be that of the second commit, and the number of parents shows
        // which kind of merge was made.
        QVERIFY(commitFile(mergeWorker->cwd(), QStringLiteral("merged.txt"), "one\n", QStringLiteral("merged one")));
        QVERIFY(commitFile(mergeWorker->cwd(), QStringLiteral("merged.txt"), "two\n", QStringLiteral("merged two")));
        QVERIFY(commitFile(squashWorker->cwd(), QStringLiteral("squashed.txt"), "a\n", QStringLiteral("squash a")));
        QVERIFY(commitFile(squashWorker->cwd(), QStringLiteral("squashed.txt"), "b\n", QStringLiteral("squash b")));
        QVERIFY(commitFile(discardWorker->cwd(), QStringLiteral("thrown.txt"), "x\n", QStringLiteral("thrown away")));

        // The user opens the merge menu and picks the merge that keeps the history.
        std::unique_ptr<QmlScene> scene = sceneFor(QStringLiteral("merge"), QStringLiteral("mergeWorker"));
        QVERIFY(scene);
        auto* merge =
            scene->find(QStringLiteral("actions"))->property("model").value<DelegationWorktreeActionsModel*>();
        QVERIFY(merge && !merge->blocked());
        QCOMPARE(scene->find(QStringLiteral("mergeMenuLabel"))->property("text").toString(),
                 QStringLiteral("Merge into main"));
        QCOMPARE(scene->find(QStringLiteral("pushButton"))->property("text").toString(), QStringLiteral("Push"));
        click(*scene, scene->find(QStringLiteral("mergeMenu")));
        QQuickItem* entry = nullptr;
        // The menu may take a moment to open, so the search is repeated until the entry turns up.
        // The title sits on an item two levels above the clickable button, hence the two steps to
        // the parent.
        QTRY_VERIFY((entry = [&]() -> QQuickItem* {
            for (QQuickItem* item : QmlScene::findItems(scene->window->contentItem(), QStringLiteral("rowButton")))
                if (item->parentItem()->parentItem()->property("title").toString() ==
                    QStringLiteral("Merge (keep history)"))
                    return item;
            return nullptr;
        }()));
        QTest::mouseClick(scene->window.get(), Qt::LeftButton, {}, QmlScene::centre(entry));
        // The busy text is there as soon as the click returns, before any git work can report
        // back, so the three controls must already be disabled.
        QCOMPARE(delegations_->busy().value(QStringLiteral("merge")), QStringLiteral("Merging…"));
        QVERIFY(!scene->find(QStringLiteral("mergeMenu"))->isEnabled());
        QVERIFY(!scene->find(QStringLiteral("pushButton"))->isEnabled());
        QVERIFY(!destructive(*scene, QStringLiteral("destructiveButton"))->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("merge"))->status, S{S::merged}, deadline);
        QCOMPARE(gitOutput(root_, {"show", "HEAD:merged.txt"}), QStringLiteral("two"));
        // The output is the commit followed by its parents. Three words mean two parents, which is
        // a merge commit that keeps the history.
        QCOMPARE(gitOutput(root_, {"rev-list", "--parents", "-n", "1", "HEAD"}).split(QLatin1Char(' ')).size(), 3);
        // The scene holds the copy it was loaded with; without this it would go on showing the
        // status from before the merge.
        scene->window->setProperty("record", QVariant::fromValue(*stored(QStringLiteral("merge"))));
        QVERIFY(mergeWorker->worktreeMerged());
        QVERIFY(!scene->find(QStringLiteral("mergeMenu"))->isVisible());
        QVERIFY(scene->find(QStringLiteral("pushButton"))->isVisible());
        QVERIFY(scene->find(QStringLiteral("pushButton"))->isEnabled());
        QVERIFY(destructive(*scene, QStringLiteral("destructiveButton"))->isEnabled());
        scene.reset();

        auto squash = actionsFor(QStringLiteral("squash"), QStringLiteral("squashWorker"));
        // Index 1 is the squash entry.
        squash->chooseMergeItem(1);
        QCOMPARE(delegations_->busy().value(QStringLiteral("squash")), QStringLiteral("Squash merging\u2026"));
        QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("squash"))->status, S{S::merged}, deadline);
        QCOMPARE(gitOutput(root_, {"show", "HEAD:squashed.txt"}), QStringLiteral("b"));
        // Two words here: the commit and a single parent, so the branch's two commits arrived as
        // one ordinary commit.
        QCOMPARE(gitOutput(root_, {"rev-list", "--parents", "-n", "1", "HEAD"}).split(QLatin1Char(' ')).size(), 2);

        // Discard asks first; Cancel takes the question back; the second click discards.
        scene = sceneFor(QStringLiteral("discard"), QStringLiteral("discardWorker"));
        QVERIFY(scene);
        // Both are copied now because the lane gives up its worktree path once the discard is
        // done, and the checks at the end still need them.
        const QString worktree = *discardWorker->worktreePath();
        const QString branch = *discardWorker->branch();
        QQuickItem* button = destructive(*scene, QStringLiteral("destructiveButton"));
        QQuickItem* cancel = destructive(*scene, QStringLiteral("cancelButton"));
        QCOMPARE(button->property("text").toString(), QStringLiteral("Discard worktree"));
        QVERIFY(!cancel->isVisible());
        click(*scene, button);
        QCOMPARE(button->property("text").toString(), QStringLiteral("Discard worktree?"));
        QVERIFY(cancel->isVisible());
        click(*scene, cancel);
        QCOMPARE(button->property("text").toString(), QStringLiteral("Discard worktree"));
        QVERIFY(!cancel->isVisible());
        // Cancelling must not have touched the stored record.
        QCOMPARE(stored(QStringLiteral("discard"))->status, S{S::briefing});
        // After the cancel the button starts over, so it takes two clicks again: one to ask and
        // one to confirm.
        click(*scene, button);
        click(*scene, button);
        // The question is withdrawn at the second click, not when the discard finishes.
        QCOMPARE(button->property("text").toString(), QStringLiteral("Discard worktree"));
        QCOMPARE(delegations_->busy().value(QStringLiteral("discard")), QStringLiteral("Discarding\u2026"));
        QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("discard"))->status, S{S::discarded}, deadline);
        // The directory, the branch and the lane's own path must all be gone, and the committed
        // file must not have reached the main checkout.
        QVERIFY(!QDir(worktree).exists());
        QVERIFY(gitOutput(root_, {"branch", "--list", branch}).isEmpty());
        QVERIFY(!discardWorker->worktreePath());
        QVERIFY(!QFile::exists(root_ + QStringLiteral("/thrown.txt")));
    }
};

// The test class is defined in this source file, so the moc output has to be included at its end
// for the Q_OBJECT code to be compiled in.
ORMIVA_TEST_MAIN(DelegationWorktreeActionsTest)
#include "delegation_worktree_actions_test.moc"
