#include <QFutureWatcher>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "bridge/CoreProxies.h"
#include "coreclient/CoreClient.h"
#include "coreclient/CoreClientSink.h"
#include "foundation/CommandBus.h"
#include "support/ChatTestSupport.h"
#include "support/RecordingThreadState.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

namespace {

// The scripted Claude engine's steps, as lines of JSON.
QByteArray script(std::initializer_list<const char*> steps) {
    QByteArray text = "[";
    for (const char* step : steps) text += QByteArray(step) + ',';
    text.chop(text.size() > 1 ? 1 : 0);
    return text + ']';
}

const char* const kInit =
    "{\"out\": \"{\\\"type\\\":\\\"system\\\",\\\"subtype\\\":\\\"init\\\",\\\"session_id\\\":\\\"S1\\\"}\"}";
const char* const kWait = "{\"await_eof\": true}";

template <class T>
T resultOf(QFuture<T> future) {
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 30000)) qFatal("the start never answered");
    return future.result();
}

// Set in the child process that quits while an engine starts.
const char* const kQuitWhileStarting = "ORMIVA_TEST_QUIT_WHILE_STARTING";

// The child: a prompt to a dormant chat starts its engine, and the user quits at once. The
// main thread stays busy until the engine has spoken, which it does only after the core
// handed it over, so the start's answer is queued ahead of what the client's end adds
// when the client, the chat and then the application object go.
int quitWhileAnEngineStarts(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    {
        CoreChatFixture fixture;
        if (!fixture.open()) return 2;
        ScriptedFolder folder(script({kInit, kWait}));
        ThreadConfig config;
        config.workspaceId = fixture.workspace.id;
        config.engine = Engine(Engine::claudeCode);
        config.cwd = folder.path();
        auto state = std::make_shared<ThreadState>(config, fixture.workspace);
        fixture.client->registerThread(state);
        state->setDraft(QStringLiteral("hello"));
        state->send();
        QDeadlineTimer deadline(30000);
        while ((fixture.client->core()->threads().isEmpty() || fixture.client->queuedEventCount() == 0) &&
               !deadline.hasExpired())
            QThread::msleep(10);
        if (deadline.hasExpired()) return 3;
    }
    return 0;
}

}  // namespace

// Chats on a real core whose Claude engine is the scripted fixture; each chat works in
// a folder of its own with its script.
class CoreClientThreadsTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    QTemporaryDir runtimeDir_;
    QTemporaryDir dataDir_;
    QTemporaryDir workspaceDir_;
    std::unique_ptr<CoreClient> client_;
    WorkspaceInfo workspace_;
    std::shared_ptr<QStringList> log_ = std::make_shared<QStringList>();
    std::vector<std::unique_ptr<ScriptedFolder>> chatFolders_;
    QMetaObject::Connection busLog_;

    std::shared_ptr<RecordingThreadState> chat(const QByteArray& steps, std::optional<QString> persistKey = {},
                                               const QString& workspaceId = {}) {
        auto& folder = chatFolders_.emplace_back(std::make_unique<ScriptedFolder>(steps));
        ThreadConfig config;
        config.workspaceId = workspaceId.isEmpty() ? workspace_.id : workspaceId;
        config.engine = Engine(Engine::claudeCode);
        config.cwd = folder->path();
        config.persistKey = std::move(persistKey);
        return std::make_shared<RecordingThreadState>(log_, config);
    }
    QString received(const std::shared_ptr<RecordingThreadState>& state) {
        for (const auto& folder : chatFolders_)
            if (folder->path() == state->config().cwd) return folder->received();
        return {};
    }
    qsizetype coreThreads() { return client_->core()->threads().size(); }

private slots:
    void initTestCase() {
        qputenv("XDG_RUNTIME_DIR", runtimeDir_.path().toLocal8Bit());
        useScriptedClaudeEngine();
        client_ = std::make_unique<CoreClient>(dataDir_.path());
        const std::optional<WorkspaceInfo> opened = openWorkspaceNow(*client_, workspaceDir_.path());
        QVERIFY(opened);
        workspace_ = *opened;
        busLog_ = connect(&CommandBus::shared(), &CommandBus::posted, this,
                          [this](const QString& name, const QVariant& object) {
                              log_->append(QStringLiteral("post %1").arg(name) +
                                           (object.isValid() ? QLatin1Char(' ') + object.toString() : QString()));
                          });
    }
    void init() {
        log_->clear();
        client_->setLastError(std::nullopt);
    }
    void cleanupTestCase() {
        disconnect(busLog_);
        client_.reset();
    }

    void registeringInstallsTheHooks() {
        QList<QString> restored;
        client_->restoreDelegationCards = [&](ThreadState& state, const QString& key) {
            restored.append(state.id() + key);
        };
        auto keyed = chat(script({}), QStringLiteral("LANE-1"));
        auto plain = chat(script({}));
        client_->registerThread(keyed);
        client_->registerThread(plain);
        client_->restoreDelegationCards = nullptr;
        QCOMPARE(restored, QList<QString>{keyed->id() + QStringLiteral("LANE-1")});
        QCOMPARE(client_->threads().value(keyed->id()), keyed);

        keyed->reportError(QStringLiteral("prompt refused"));
        QCOMPARE(client_->lastError(), std::optional<QString>(QStringLiteral("prompt refused")));

        // The start hook holds its chat weakly.
        const auto start = plain->startProcess;
        QVERIFY(client_->closeThread(plain->id(), std::nullopt));
        QVERIFY(!plain->startProcess);
        plain.reset();
        QCOMPARE(resultOf(start()), false);
        QVERIFY(client_->closeThread(keyed->id(), std::nullopt));
    }

    void ensureRunningAnswersAtOnceWithoutTheCore() {
        const qsizetype before = coreThreads();
        auto state = chat(script({}));
        QCOMPARE(resultOf(client_->ensureRunning(state)), false);  // not registered

        client_->registerThread(state);
        auto twin = std::make_shared<RecordingThreadState>(log_, state->config(), state->id());
        QCOMPARE(resultOf(client_->ensureRunning(twin)), false);  // another object under its id

        state->setProcess({ThreadState::ProcessState::running});
        QFuture<bool> running = client_->ensureRunning(state);
        QVERIFY(running.isFinished());
        QCOMPARE(running.result(), true);
        QCOMPARE(coreThreads(), before);
        state->setProcess({ThreadState::ProcessState::dormant});
        QVERIFY(client_->closeThread(state->id(), std::nullopt));
    }

    // Two prompts to a dormant chat at nearly the same time start the engine once.
    void concurrentStartsShareOneEngine() {
        const qsizetype before = coreThreads();
        auto state = chat(script({kInit, kWait}));
        client_->registerThread(state);
        QFuture<bool> first = state->startProcess();
        QFuture<bool> second = client_->ensureRunning(state);
        QCOMPARE(state->process().kind, ThreadState::ProcessState::starting);
        QCOMPARE(resultOf(first), true);
        QCOMPARE(resultOf(second), true);
        QCOMPARE(coreThreads(), before + 1);
        QCOMPARE(log_->filter(QStringLiteral("connect ")).size(), 1);
        QVERIFY(client_->closeThread(state->id(), std::nullopt));
        QCOMPARE(coreThreads(), before);
    }

    // Events that arrive while the start is in flight are parked, then applied right
    // after the connect, before the lane state notice; a replayed exit makes the start
    // answer false.
    void earlyEventsAreReplayedAfterConnect() {
        auto state = chat(script({kInit, "{\"exit\": 3}"}));
        client_->registerThread(state);
        QTRY_COMPARE(client_->queuedEventCount(), 0);
        // A drain queued ahead of the start's answer, and a main thread busy until the
        // engine has spoken and gone, so that this drain finds its events.
        client_->sink()->onEvent(CoreEvent::diagnostic{DiagLevel::info, QStringLiteral("ahead")});
        QFuture<bool> started = client_->ensureRunning(state);
        QDeadlineTimer deadline(20000);
        while (client_->queuedEventCount() < 3 && !deadline.hasExpired()) QThread::msleep(10);
        QVERIFY(client_->queuedEventCount() >= 3);

        QCOMPARE(resultOf(started), false);
        const QStringList order =
            log_->filter(QRegularExpression(QStringLiteral("^(connect|apply|post qv.laneStateChanged)")));
        QCOMPARE(order.value(0), QStringLiteral("connect ") + state->id());
        QVERIFY2(order.value(1).startsWith(QStringLiteral("apply ") + state->id() + QStringLiteral(" started")),
                 qPrintable(order.join('|')));
        QVERIFY(order.value(1).endsWith(QStringLiteral("exited")));
        QCOMPARE(order.mid(2), QStringList(3, QStringLiteral("post qv.laneStateChanged")));
        QCOMPARE(state->process().kind, ThreadState::ProcessState::exited);
        QVERIFY(client_->closeThread(state->id(), std::nullopt));
    }

    // The chat is closed while its engine starts: the start answers false and the new
    // engine is closed in the core.
    void engineOfAChatClosedDuringItsStartIsClosed() {
        const qsizetype before = coreThreads();
        auto state = chat(script({kInit, kWait}));
        client_->registerThread(state);
        QFuture<bool> started = client_->ensureRunning(state);
        QVERIFY(client_->closeThread(state->id(), std::nullopt));
        QCOMPARE(resultOf(started), false);
        QCOMPARE(coreThreads(), before);
        QVERIFY(!client_->lastError());
        QCOMPARE(state->process().kind, ThreadState::ProcessState::dormant);
        QVERIFY(log_->filter(QStringLiteral("connect ")).isEmpty());
    }

    // Quitting while a chat's engine starts ends the application: the start's queued answer
    // holds no chat for Qt's clean-up to release.
    void quittingWhileAnEngineStartsEnds() {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(kQuitWhileStarting), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), ormiva::test::selfArguments());
        const bool ended = child.waitForFinished(60000);
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        QVERIFY2(ended, "the application hung at exit");
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, child.readAll().constData());
    }

    // The user switched the mode while the engine started: the new mode reaches the engine.
    void modeChangedDuringTheStartIsApplied() {
        auto state = chat(script({kInit, kWait}));
        client_->registerThread(state);
        QFuture<bool> started = client_->ensureRunning(state);
        state->setMode(ApprovalMode::acceptEdits);
        QCOMPARE(resultOf(started), true);
        QVERIFY(log_->contains(QStringLiteral("applyMode %1 %2").arg(state->id()).arg(int(ApprovalMode::acceptEdits))));
        QTRY_VERIFY(received(state).contains(QStringLiteral("\"mode\":\"acceptEdits\"")));
        QVERIFY(client_->closeThread(state->id(), std::nullopt));
    }

    void failedStartLeavesTheChatDormant() {
        auto state = chat(script({}), std::nullopt, QStringLiteral("no-such-workspace"));
        client_->registerThread(state);
        QCOMPARE(resultOf(client_->ensureRunning(state)), false);
        QCOMPARE(state->process().kind, ThreadState::ProcessState::dormant);
        QVERIFY(client_->lastError());
        QVERIFY(client_->threads().contains(state->id()));

        client_->setLastError(std::nullopt);
        QVERIFY(!client_->startThreadNow(state));
        QCOMPARE(state->process().kind, ThreadState::ProcessState::dormant);
        QVERIFY(client_->lastError());
        QVERIFY(client_->closeThread(state->id(), std::nullopt));
    }

    // Stopping keeps the engine's session id for the next start.
    void stopKeepsTheResumeId() {
        const qsizetype before = coreThreads();
        auto state = chat(script({kInit, kWait}));
        client_->registerThread(state);
        QVERIFY(client_->startThreadNow(state));
        QCOMPARE(state->process().kind, ThreadState::ProcessState::running);
        QTRY_COMPARE(state->thread()->resumeId(), std::optional<QString>(QStringLiteral("S1")));
        QVERIFY(client_->stopThread(state));
        QCOMPARE(state->config().resumeId, std::optional<QString>(QStringLiteral("S1")));
        QCOMPARE(state->process().kind, ThreadState::ProcessState::dormant);
        QVERIFY(!state->thread());
        QCOMPARE(coreThreads(), before);

        // Without an engine, stopping answers whether the chat is dormant.
        QVERIFY(client_->stopThread(state));
        state->setProcess({ThreadState::ProcessState::starting});
        QVERIFY(!client_->stopThread(state));
        QVERIFY(client_->closeThread(state->id(), std::nullopt));
    }

    // A persist key's stored events go, also when no chat is registered under the id.
    void closingDeletesTheStoredHistory() {
        auto state = chat(script({kInit, kWait}), QStringLiteral("LANE-2"));
        client_->registerThread(state);
        QVERIFY(client_->startThreadNow(state));
        state->thread()->prompt(QStringLiteral("hi"), {});
        QTRY_VERIFY(!client_->core()->threadHistory(QStringLiteral("LANE-2")).isEmpty());
        QVERIFY(client_->closeThread(state->id(), std::nullopt));
        QVERIFY(!client_->threads().contains(state->id()));
        QVERIFY(!client_->core()->threadHistory(QStringLiteral("LANE-2")).isEmpty());
        QVERIFY(client_->closeThread(QStringLiteral("not-registered"), QStringLiteral("LANE-2")));
        QVERIFY(client_->core()->threadHistory(QStringLiteral("LANE-2")).isEmpty());
    }

    void approvalsAndModelSwitchesReportFailures() {
        QVERIFY(!client_->decide(QStringLiteral("nobody:1"), ApprovalDecision::allowOnce));
        QVERIFY(client_->lastError()->startsWith(QStringLiteral("NotFound(what: \"approval")));

        auto state = chat(script({kInit, kWait}));
        client_->registerThread(state);
        QVERIFY(client_->startThreadNow(state));
        client_->setModel(state, QStringLiteral("opus"));
        QCOMPARE(client_->lastError(),
                 std::optional<QString>(QStringLiteral("This agent has not reported an available model list.")));

        state->setSessionModels(QList<SessionModel>{{QStringLiteral("opus"), QStringLiteral("Opus"), {}, {}}});
        state->setChangingModel(true);
        client_->setModel(state, QStringLiteral("sonnet"));
        QVERIFY(state->changingModel());  // untouched when the model is not listed

        state->setChangingModel(false);
        client_->setLastError(std::nullopt);
        client_->setModel(state, QStringLiteral("opus"));
        QVERIFY(!state->changingModel());
        QCOMPARE(client_->lastError(), std::optional<QString>(QStringLiteral(
                                           "Invalid(msg: \"This engine does not advertise live model selection\")")));
        QVERIFY(!state->pendingModelSelection());
        QVERIFY(client_->closeThread(state->id(), std::nullopt));
    }
};

static int runCoreClientThreadsTest(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kQuitWhileStarting)) return quitWhileAnEngineStarts(argc, argv);
    QCoreApplication application(argc, argv);
    CoreClientThreadsTest test;
    QTest::setMainSourcePath(__FILE__);
    return QTest::qExec(&test, argc, argv);
}

ORMIVA_TEST_ENTRY(runCoreClientThreadsTest)
#include "core_client_threads_test.moc"
