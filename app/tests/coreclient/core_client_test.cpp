#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <sys/stat.h>
#include <thread>

#include "bridge/CoreProxies.h"
#include "coreclient/CoreClient.h"
#include "coreclient/CoreClientSink.h"
#include "engines/EngineBinaryName.h"
#include "foundation/CommandBus.h"
#include "support/CoreEventTestSupport.h"
#include "support/GitRepository.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "test_paths.h"

using namespace testevents;

namespace {

// Waits for a completion handed to `start` and returns what it got.
template <class Value, class Start>
std::optional<Value> answerOf(Start&& start) {
    std::optional<Value> answer;
    start([&](Value value) { answer = std::move(value); });
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, 30000)) qFatal("no answer");
    return answer;
}

QStringList namesOf(const QList<WorkspaceInfo>& workspaces) {
    QStringList names;
    for (const WorkspaceInfo& workspace : workspaces) names.append(workspace.name);
    return names;
}

}  // namespace

// A real core in a scratch data folder; events come from the core's own calls on other
// threads and from the sink as the core would call it.
class CoreClientTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    QTemporaryDir runtimeDir_;
    QTemporaryDir dataDir_;
    std::unique_ptr<CoreClient> client_;

    std::optional<WorkspaceInfo> open(const QString& path) {
        std::optional<std::optional<WorkspaceInfo>> answer;
        client_->openWorkspace(path, [&](std::optional<WorkspaceInfo> workspace) { answer = workspace; });
        if (!QTest::qWaitFor([&] { return answer.has_value(); }, 10000)) return std::nullopt;
        return *answer;
    }
    void waitUntilDrained() {
        QVERIFY(QTest::qWaitFor([&] { return client_->queuedEventCount() == 0; }));
        QCoreApplication::processEvents();
    }

private slots:
    // One client for the whole run; tests that need a fresh one make their own.
    void initTestCase() {
        qputenv("XDG_RUNTIME_DIR", runtimeDir_.path().toLocal8Bit());
        // The core searches engines through a login shell; the user's own may be slow to start.
        qputenv("SHELL", "/bin/sh");
        client_ = std::make_unique<CoreClient>(dataDir_.path());
    }
    void init() {
        waitUntilDrained();
        for (const WorkspaceInfo& workspace : client_->workspaces()) client_->closeWorkspace(workspace.id);
        client_->setLastError(std::nullopt);
    }
    void cleanupTestCase() { client_.reset(); }

    void opensTheCoreInAFreshDataFolder() {
        QTemporaryDir parent;
        const QString nested = parent.filePath(QStringLiteral("a/b/data"));
        CoreClient client(nested);
        QVERIFY(QFileInfo(nested).isDir());
        QCOMPARE(client.core()->dataDir(), nested);
        // The "core subscribed" note is an info and never reaches the diagnostics.
        QVERIFY(QTest::qWaitFor([&] { return client.queuedEventCount() == 0; }));
        QCoreApplication::processEvents();
        QVERIFY(client.diagnostics().isEmpty());
        QVERIFY(!client.lastError());
    }

    void workspacesAreSortedByNameCaseSensitively() {
        QTemporaryDir folders;
        for (const char* name : {"beta", "alpha", "Zeta"}) QVERIFY(QDir(folders.path()).mkdir(QLatin1String(name)));
        QSignalSpy changed(client_.get(), &CoreClient::workspacesChanged);
        for (const char* name : {"beta", "alpha", "Zeta"}) {
            const std::optional<WorkspaceInfo> opened = open(folders.filePath(QLatin1String(name)));
            QVERIFY(opened);
            QCOMPARE(opened->name, QLatin1String(name));
        }
        QCOMPARE(namesOf(client_->workspaces()), (QStringList{"Zeta", "alpha", "beta"}));
        QVERIFY(changed.size() >= 3);
    }

    // A folder opened again, by the same name, through a link or while it still opens, is the
    // workspace already there: the list keeps one entry for it.
    void anOpenFolderIsNotOpenedAgain() {
        QTemporaryDir folders;
        const QString folder = folders.filePath(QStringLiteral("ws"));
        QVERIFY(QDir().mkdir(folder));
        const QString link = folders.filePath(QStringLiteral("link to ws"));
        QVERIFY(QFile::link(folder, link));
        QList<std::optional<WorkspaceInfo>> answers;
        const auto answered = [&](std::optional<WorkspaceInfo> workspace) { answers.append(workspace); };
        // Two launches handing the folder over at once.
        client_->openWorkspace(folder, answered);
        client_->openWorkspace(folder, answered);
        QTRY_COMPARE(answers.size(), 2);
        for (const std::optional<WorkspaceInfo>& again :
             {open(folder), open(link), open(folder + QStringLiteral("/."))})
            answers.append(again);
        QCOMPARE(client_->workspaces().size(), 1);
        for (const std::optional<WorkspaceInfo>& answer : std::as_const(answers)) {
            QVERIFY(answer);
            QCOMPARE(answer->id, client_->workspaces().first().id);
        }
    }

    void refusedFolderSetsLastErrorAndLeavesWorkspaces() {
        QTemporaryDir folders;
        QVERIFY(open(folders.path()));
        const QList<WorkspaceInfo> before = client_->workspaces();
        QSignalSpy errors(client_.get(), &CoreClient::lastErrorChanged);
        std::optional<std::optional<WorkspaceInfo>> answer;
        client_->openWorkspace(folders.filePath(QStringLiteral("missing")),
                               [&](std::optional<WorkspaceInfo> workspace) { answer = workspace; });
        QTRY_VERIFY(answer.has_value());
        QVERIFY(!answer->has_value());
        QCOMPARE(errors.size(), 1);
        QVERIFY2(client_->lastError()->startsWith(QStringLiteral("NotFound(what: \"")),
                 qPrintable(*client_->lastError()));
        waitUntilDrained();
        QCOMPARE(client_->workspaces(), before);
    }

    void closingAnUnknownWorkspaceIsQuietAndRereads() {
        QTemporaryDir folders;
        const std::optional<WorkspaceInfo> opened = open(folders.path());
        QVERIFY(opened);
        // Closed behind the client's back: the list is stale until the next re-read.
        client_->core()->closeWorkspace(opened->id);
        client_->closeWorkspace(QStringLiteral("no-such-id"));
        QVERIFY(!client_->lastError());
        QVERIFY(client_->workspaces().isEmpty());
    }

    // A workspace closed on another thread reaches the client only as the core's event.
    void eventsFromCoreThreadsReachTheMainThread() {
        QTemporaryDir folders;
        const std::optional<WorkspaceInfo> opened = open(folders.path());
        QVERIFY(opened);
        waitUntilDrained();
        QCOMPARE(client_->workspaces().size(), 1);
        std::thread([core = client_->core(), id = opened->id] { core->closeWorkspace(id); }).join();
        QTRY_VERIFY(client_->workspaces().isEmpty());
    }

    void warningsAndErrorsKeepTheLast200() {
        for (int i = 0; i < 201; ++i)
            client_->sink()->onEvent(
                CoreEvent::diagnostic{i % 2 ? DiagLevel::warn : DiagLevel::error, QString::number(i)});
        client_->sink()->onEvent(CoreEvent::diagnostic{DiagLevel::info, QStringLiteral("info")});
        waitUntilDrained();
        const QStringList diagnostics = client_->diagnostics();
        QCOMPARE(diagnostics.size(), 200);
        QCOMPARE(diagnostics.first(), QStringLiteral("1"));
        QCOMPARE(diagnostics.last(), QStringLiteral("200"));
    }

    void worktreeMergedIsPostedWithItsPath() {
        QSignalSpy posts(&CommandBus::shared(), &CommandBus::posted);
        client_->sink()->onEvent(CoreEvent::worktreeMerged{QStringLiteral("w"), QStringLiteral("/repo/.qv/wt")});
        QTRY_COMPARE(posts.size(), 1);
        QCOMPARE(posts.first().at(0).toString(), QStringLiteral("qv.worktreeMerged"));
        QCOMPARE(posts.first().at(1).toString(), QStringLiteral("/repo/.qv/wt"));
    }

    void shownTextsHaveCredentialsRedacted() {
        client_->setLastError(QStringLiteral("push failed: https://ann:s3cret@example.com/r.git"));
        QCOMPARE(*client_->lastError(), QStringLiteral("push failed: https://ann:[redacted]@example.com/r.git"));
        client_->sink()->onEvent(
            CoreEvent::diagnostic{DiagLevel::warn, QStringLiteral("engine said Authorization: Bearer abcdefghijkl")});
        waitUntilDrained();
        QCOMPARE(client_->diagnostics().last(), QStringLiteral("engine said Authorization: [redacted]"));
        client_->setLastError(std::nullopt);
        QVERIFY(!client_->lastError());
    }

    // A second refresh before the first answered: the first answer is dropped, so the
    // engine's entry appears once, from the second probe.
    void newestSignInProbeWins() {
        const Engine engine(Engine::other, QStringLiteral("ormiva-no-such-tool"));
        QSignalSpy changed(client_.get(), &CoreClient::authChanged);
        client_->refreshAuth(engine);
        client_->refreshAuth(engine);
        QVERIFY(!client_->auth().contains(binaryName(engine)));
        QTRY_VERIFY_WITH_TIMEOUT(client_->auth().contains(binaryName(engine)), 60000);
        QTest::qWait(500);
        QCOMPARE(changed.size(), 1);

        // A refresh removes the entry until its probe answers.
        client_->refreshAuth(engine);
        QVERIFY(!client_->auth().contains(binaryName(engine)));
        QCOMPARE(changed.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(client_->auth().contains(binaryName(engine)), 60000);
    }

    void startUpLoadPublishesEnginesAndGh() {
        QTemporaryDir folder;
        CoreClient client(folder.path());
        QSignalSpy engines(&client, &CoreClient::enginesChanged);
        QVERIFY(!client.ghAvailable());
        QTRY_VERIFY_WITH_TIMEOUT(client.ghAvailable(), 60000);
        QCOMPARE(engines.size(), 1);
        QCOMPARE(client.engines(), client.core()->engines());
        QCOMPARE(*client.ghAvailable(), client.core()->hasGh());
    }

    // A worktree's life through the client, on a real repository: failures reach
    // lastError (the status hands its error back instead), successes leave it alone.
    void worktreeOperations() {
        QTemporaryDir folder;
        QVERIFY(makeRepository(folder.path()));
        const std::optional<WorkspaceInfo> workspace = open(folder.path());
        QVERIFY(workspace);

        using Info = std::optional<WorktreeInfo>;
        const Info worktree =
            *answerOf<Info>([&](auto done) { client_->createWorktree(*workspace, QStringLiteral("fix"), done); });
        QVERIFY(worktree);
        QCOMPARE(worktree->branch, QStringLiteral("qv/fix"));

        using Status = CoreResult<WorktreeStatus>;
        const Status status =
            *answerOf<Status>([&](auto done) { client_->worktreeStatus(*workspace, worktree->path, done); });
        QVERIFY(status.value);
        QCOMPARE(status.value->base, QStringLiteral("main"));
        const Status missing = *answerOf<Status>(
            [&](auto done) { client_->worktreeStatus(*workspace, folder.filePath(QStringLiteral("nowhere")), done); });
        QVERIFY(!missing.value);
        QVERIFY(!missing.error.isEmpty());
        QVERIFY(!client_->lastError());

        using Text = std::optional<QString>;
        QVERIFY(!*answerOf<Text>(
            [&](auto done) { client_->commitWorktree(worktree->path, QStringLiteral("nothing"), done); }));
        QVERIFY(client_->lastError());
        client_->setLastError(std::nullopt);

        QFile change(worktree->path + QStringLiteral("/fix.txt"));
        QVERIFY(change.open(QIODevice::WriteOnly));
        change.write("fixed\n");
        change.close();
        const Text commit =
            *answerOf<Text>([&](auto done) { client_->commitWorktree(worktree->path, QStringLiteral("Fix"), done); });
        QVERIFY(commit && commit->size() >= 7);

        QSignalSpy posts(&CommandBus::shared(), &CommandBus::posted);
        using Merge = std::optional<MergeResult>;
        const Merge merged = *answerOf<Merge>([&](auto done) {
            client_->mergeWorktree(*workspace, worktree->path, MergeMode::merge, std::nullopt, done);
        });
        QVERIFY(merged && merged->commit && merged->conflicts.isEmpty());
        QTRY_VERIFY(std::any_of(posts.begin(), posts.end(), [&](const QList<QVariant>& post) {
            return post.at(0).toString() == QStringLiteral("qv.worktreeMerged") &&
                   post.at(1).toString() == worktree->path;
        }));

        QVERIFY(!*answerOf<Text>([&](auto done) {
            client_->pushAndPR(*workspace, worktree->path, QStringLiteral("Fix"), QString(), done);
        }));
        QVERIFY(client_->lastError());
        client_->setLastError(std::nullopt);

        QVERIFY(*answerOf<bool>([&](auto done) { client_->discardWorktree(*workspace, worktree->path, done); }));
        QVERIFY(!client_->lastError());
        QVERIFY(!QFileInfo::exists(worktree->path));
        QVERIFY(!*answerOf<bool>([&](auto done) { client_->discardWorktree(*workspace, worktree->path, done); }));
        QVERIFY(client_->lastError());
    }

    // The store's calls through the Core proxy, values and errors both ways.
    void storeCallsRoundTrip() {
        const Core& core = *client_->core();
        RoutineRun run;
        run.id = QStringLiteral("a");
        run.routineId = QStringLiteral("routine-1");
        run.scheduledAt = 200;
        run.startedAt = 201;
        run.laneId = QStringLiteral("LANE");
        run.outcome = RoutineRunOutcome::running;
        run.caughtUp = true;
        core.recordRoutineRun(run);
        run.outcome = RoutineRunOutcome::failed;
        run.finishedAt = 260;
        run.turnCount = 2;
        run.tokens = 900;
        run.error = QStringLiteral("late");
        core.updateRoutineRun(run);
        QCOMPARE(core.routineRuns(QStringLiteral("routine-1"), 10), QList<RoutineRun>{run});
        QVERIFY(core.routineRuns(QStringLiteral("other"), 10).isEmpty());
        run.id = QStringLiteral("zzz");
        try {
            core.updateRoutineRun(run);
            QFAIL("an unknown run was updated");
        } catch (const CoreError& error) { QCOMPARE(error.kind, CoreError::NotFound); }

        QVERIFY(core.threadHistory(QStringLiteral("LANE")).isEmpty());
        core.deleteThreadHistory(QStringLiteral("LANE"));
        QVERIFY(core.usage(0).isEmpty());
        QVERIFY(core.searchMessages(
                        QStringLiteral("hello"),
                        {SearchSession{QStringLiteral("LANE"), QStringLiteral("T"), QStringLiteral("claude"), {}}},
                        std::nullopt)
                    .isEmpty());
    }

    // The spill file lives in $XDG_RUNTIME_DIR, owner-only, and goes with the client.
    void spillFileIsRemovedWithTheClient() {
        for (int i = 0; i < 290; ++i) client_->sink()->onEvent(sized(i, 30'000));
        const QStringList files = spillFiles(runtimeDir_.path());
        QCOMPARE(files.size(), 1);
        struct stat info{};
        QCOMPARE(::stat(QFile::encodeName(runtimeDir_.filePath(files.first())).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);
        QCOMPARE(client_->queuedEventCount(), 290);
        client_.reset();
        QVERIFY(spillFiles(runtimeDir_.path()).isEmpty());
    }
};

ORMIVA_TEST_GUILESS_MAIN(CoreClientTest)
#include "core_client_test.moc"
