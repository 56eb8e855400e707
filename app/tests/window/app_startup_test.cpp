#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge/BindingCheck.h"
#include "chatstate/ThreadState.h"
#include "connectors/ConnectorStore.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegationCoding.h"
#include "delegation/DelegationStore.h"
#include "design/ToastCenter.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "inbox/InboxStore.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "panes/QVTerminalView.h"
#include "panes/TerminalPaneModel.h"
#include "sessionrecords/LayoutRecord.h"
#include "support/ChatLaneSupport.h"
#include "support/GitRepository.h"
#include "support/OtherUsers.h"
#include "support/PageServer.h"
#include "support/QmlScene.h"
#include "support/SavedLayout.h"
#include "support/ScratchHome.h"
#include "support/SignInProbes.h"
#include "support/TestRegistry.h"
#include "test_paths.h"
#include "window/CommandBar.h"
#include "window/KelvaranApp.h"
#include "window/MainWindowState.h"

class AppStartupTest : public QObject {
    Q_OBJECT

    ScratchHome home_;

    // Starts the executable on a data folder of its own and waits until that folder exists: the
    // application makes it right after it takes over SIGTERM, however long a loaded machine
    // takes to get there. False when the application ended first.
    bool startUntilReady(QProcess& app, const QString& program, const QStringList& extra = {}) {
        const QString dataDir = home_.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        app.start(program, QStringList{QStringLiteral("--data-dir"), dataDir} + extra);
        if (!app.waitForStarted()) return false;
        const bool ready =
            QTest::qWaitFor([&] { return QFileInfo(dataDir).isDir() || app.state() == QProcess::NotRunning; }, 120000);
        return ready && app.state() == QProcess::Running;
    }

    // Waits for the executable to end, as an event: a loaded machine may take a while to quit.
    static bool exits(QProcess& app) {
        return QTest::qWaitFor([&] { return app.state() == QProcess::NotRunning; }, 120000);
    }

    // The data folder of the application started in this process.
    QString appDataDir() const { return home_.filePath(QStringLiteral("data/Ormiva")); }

    // Leaves the session as the previous run saved it.
    bool saveSession(const LayoutRecord& layout) const {
        return QDir().mkpath(appDataDir()) && savedlayout::write(appDataDir() + QStringLiteral("/layout.json"), layout);
    }

    // Leaves a workspace at path with one files lane, "Worker", and a delegation in the given
    // status working in that lane, as the previous run saved them; none when they could not be written.
    std::optional<Delegation> saveWorkerDelegation(const QString& path, const Delegation::Status& status) const {
        LayoutRecord layout;
        layout.workspaces = {path};
        layout.lanes = {
            savedlayout::lane(QStringLiteral("files"), path, QStringLiteral("files"), QStringLiteral("Worker"))};
        Delegation delegation;
        delegation.id = newUuidText();
        delegation.workspacePath = path;
        delegation.title = QStringLiteral("Tidy notes");
        delegation.workerEngine = QStringLiteral("claude");
        delegation.reviewerEngine = QStringLiteral("claude");
        delegation.workerLaneId = layout.lanes.first().id;
        delegation.status = status;
        delegation.createdAt = QDateTime::currentDateTimeUtc();
        QFile file(appDataDir() + QStringLiteral("/delegations.json"));
        if (!saveSession(layout) || !file.open(QIODevice::WriteOnly) ||
            file.write(DelegationCoding::encodeList({delegation})) < 0 || !file.flush()) {
            return std::nullopt;
        }
        return delegation;
    }

private slots:
    void libraryMatchesTheApplication() { QCOMPARE(BindingCheck::initializationResult(), BindingCheck::Result::Ok); }

    // The chat history file's first page is damaged: instead of ending with a line on standard
    // error, the application shows a window naming the file and its fault; setting it aside
    // keeps it beside under a new name and starts with a new one.
    void aDamagedHistoryFileIsNamedAndCanBeSetAside() {
        QVERIFY(QDir().mkpath(appDataDir()));
        const QString file = appDataDir() + QStringLiteral("/kelvaran.sqlite");
        QVERIFY(CoreClient::openCore(appDataDir()).value.has_value());
        {
            QFile damaged(file);
            QVERIFY(damaged.open(QIODevice::ReadWrite));
            QVERIFY(damaged.seek(100));
            QCOMPARE(damaged.write(QByteArray(3996, '\xff')), 3996);
        }
        const qint64 damagedSize = QFileInfo(file).size();
        // A file left damaged would stop every later start of this test's data folder.
        const auto leaveNoDamage = qScopeGuard([&] {
            if (QDir(appDataDir()).entryList({QStringLiteral("kelvaran.sqlite.damaged-*")}).isEmpty())
                for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                    QFile::remove(file + suffix);
        });

        KelvaranApp entry;
        QVERIFY(entry.start());
        QVERIFY(!entry.mainWindow());
        QQuickWindow* window = entry.damagedStoreWindow();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const auto text = [&](const char* name) {
            QQuickItem* found = QmlScene::findItems(window->contentItem(), QLatin1String(name)).value(0);
            return found ? found->property("text").toString() : QString();
        };
        QCOMPARE(text("damagedFile"), file);
        QVERIFY2(text("damagedReason").contains(QStringLiteral("malformed")), qPrintable(text("damagedReason")));
        window->grabWindow().save(
            QDir(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR)).filePath(QStringLiteral("damaged-history-file.png")));

        QQuickItem* setAside = QmlScene::findItems(window->contentItem(), QStringLiteral("damagedSetAside")).value(0);
        QVERIFY(setAside);
        QTest::mouseClick(window, Qt::LeftButton, {}, QmlScene::centre(setAside));
        QTRY_VERIFY_WITH_TIMEOUT(entry.mainWindow(), 60000);
        QVERIFY(!entry.damagedStoreWindow());
        QVERIFY(QTest::qWaitForWindowExposed(entry.mainWindow()));
        QTRY_VERIFY_WITH_TIMEOUT(entry.startedUp(), 60000);

        const QStringList aside =
            QDir(appDataDir()).entryList({QStringLiteral("kelvaran.sqlite.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(QFileInfo(appDataDir() + QLatin1Char('/') + aside.first()).size(), damagedSize);
        QVERIFY(QFileInfo(file).exists());
        QVERIFY(entry.coreClient()->core()->threadHistory(QStringLiteral("any chat")).isEmpty());
    }

    // The engine checks (a login shell for the engine list and gh, then a sign-in probe per
    // engine) would compete with the window's first frame for the processor: none has started
    // when the window first draws, and afterwards they report the engines and their sign-in.
    // The first application of this process: no earlier one's background work starts a login
    // shell meanwhile.
    void engineChecksStartAfterTheFirstFrame() {
        SignInProbes probes;
        QVERIFY(probes.answer(QStringLiteral("auth-status"), R"({"loggedIn": true})"));
        const QByteArray shellBefore = qgetenv("SHELL");
        const QByteArray engineBefore = qgetenv("QV_ENGINE_BINARY_CLAUDE");
        SignInProbes::install("QV_ENGINE_BINARY_CLAUDE");
        // The user's login shell, which notes each start before it runs.
        QTemporaryDir folder;
        const QString started = folder.filePath(QStringLiteral("started"));
        QFile shell(folder.filePath(QStringLiteral("login-shell")));
        QVERIFY(shell.open(QIODevice::WriteOnly));
        shell.write("#!/bin/sh\n: >> '" + started.toLocal8Bit() + "'\nexec /bin/sh \"$@\"\n");
        shell.close();
        QVERIFY(shell.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        qputenv("SHELL", shell.fileName().toLocal8Bit());

        {
            KelvaranApp entry;
            QVERIFY(entry.start());
            QQuickWindow* window = entry.mainWindow();
            QVERIFY(window);
            std::atomic_bool framed = false;
            std::atomic_bool shellBeforeFrame = false;
            // On the thread that swaps the frame, at the moment it does.
            connect(
                window, &QQuickWindow::frameSwapped, window,
                [&] {
                    if (!framed.exchange(true)) shellBeforeFrame = QFile::exists(started);
                },
                Qt::DirectConnection);
            QTRY_VERIFY_WITH_TIMEOUT(framed.load(), 60000);
            QVERIFY(!shellBeforeFrame.load());

            const CoreClient& client = *entry.coreClient();
            QTRY_VERIFY_WITH_TIMEOUT(client.auth().contains(QStringLiteral("claude")), 60000);
            QVERIFY(QFile::exists(started));
            QCOMPARE(client.ghAvailable().has_value(), true);
            QVERIFY(client.auth().value(QStringLiteral("claude")).is<AuthStatus::signedIn>());
        }
        for (const auto& [name, value] :
             {std::pair("SHELL", shellBefore), std::pair("QV_ENGINE_BINARY_CLAUDE", engineBefore)})
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
    }

    // The shared stores come in their fixed order, the core client first, so the data
    // folder exists before the lane store, the preferences and the delegations read from it.
    void storesAreCreatedInTheirOrder() {
        KelvaranApp entry;
        QVERIFY(entry.start());
        const QObjectList made = entry.children();
        const qsizetype client = made.indexOf(entry.coreClient());
        const qsizetype lanes = made.indexOf(entry.laneStore());
        const qsizetype settings = made.indexOf(entry.settings());
        const qsizetype delegations = made.indexOf(entry.delegations());
        QVERIFY(client >= 0 && client < lanes && lanes < settings && settings < delegations);
        QCOMPARE(entry.connectors(), &ConnectorStore::shared());
        // The wiring waits for the window's first frame.
        QVERIFY(QTest::qWaitForWindowExposed(entry.mainWindow()));
        QTRY_VERIFY(entry.startedUp());
        QCOMPARE(entry.laneStore()->client(), entry.coreClient());
    }

    // The delegation store reads delegations.json of the data folder and is attached to the
    // lane store and the core client: chats get their cards back through the client's hook,
    // and closing a delegation's worker lane fails it.
    void delegationsAreWiredAtStart() {
        QTemporaryDir folder;
        const QString path = QDir(folder.path()).canonicalPath();
        const std::optional<Delegation> saved =
            saveWorkerDelegation(path, Delegation::Status{Delegation::Status::working});
        QVERIFY(saved);
        const Delegation& delegation = *saved;

        KelvaranApp entry;
        QVERIFY(entry.start());
        LaneStore& store = *entry.laneStore();
        QTRY_VERIFY_WITH_TIMEOUT(entry.startedUp() && !store.restoring() && store.lane(delegation.workerLaneId), 60000);
        DelegationStore& delegations = *entry.delegations();
        QCOMPARE(delegations.delegations().size(), 1);
        QVERIFY(entry.coreClient()->restoreDelegationCards);

        // The running delegation is counted where the user looks: the sidebar's Delegations
        // entry and the palette's.
        QQuickWindow* window = entry.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->requestActivate();
        QTRY_VERIFY(window->isActive());
        QQuickItem* row = QmlScene::findItems(window->contentItem(), QStringLiteral("delegationsRow")).value(0);
        QVERIFY(row);
        QQuickItem* badge = QmlScene::findItems(row, QStringLiteral("counterBadge")).value(0);
        QTRY_VERIFY(badge && badge->isVisible());
        QCOMPARE(badge->property("count").toInt(), 1);
        QTest::keySequence(window, QKeySequence(QStringLiteral("Ctrl+K")));
        QTRY_VERIFY(entry.windowState()->showCommandBar());
        QmlScene::type(window, QStringLiteral("delegations"));
        CommandBar& bar = *entry.windowState()->commandBar();
        const qsizetype at = [&] {
            for (qsizetype i = 0; i < bar.rows().size(); ++i)
                if (bar.rows()[i].id == QLatin1String("a:delegations")) return i;
            return qsizetype(-1);
        }();
        QVERIFY(at >= 0);
        QCOMPARE(bar.rows()[at].subtitle, std::optional<QString>(QStringLiteral("1 running")));
        QTest::keyClick(window, Qt::Key_Escape);

        store.remove(*store.lane(delegation.workerLaneId));
        QTRY_COMPARE_WITH_TIMEOUT(delegations.delegation(delegation.id)->status,
                                  Delegation::Status::failedFor(QStringLiteral("worker closed")), 30000);
        QFile::remove(appDataDir() + QStringLiteral("/layout.json"));
        QFile::remove(appDataDir() + QStringLiteral("/delegations.json"));
    }

    // The inbox is attached once the session is back: a ready delegation from the last run is
    // listed, and a chat asking for approval counts in the sidebar's Inbox entry, the palette and
    // the window title.
    void theInboxIsWiredAtStart() {
        QTemporaryDir folder;
        const QString path = QDir(folder.path()).canonicalPath();
        const std::optional<Delegation> saved =
            saveWorkerDelegation(path, Delegation::Status::readyWith(QStringLiteral("approve")));
        QVERIFY(saved);
        const Delegation& delegation = *saved;

        KelvaranApp entry;
        QVERIFY(entry.start());
        LaneStore& store = *entry.laneStore();
        InboxStore& inbox = *entry.inbox();
        QCOMPARE(entry.windowState()->inbox(), &inbox);
        QTRY_VERIFY_WITH_TIMEOUT(entry.startedUp() && !store.restoring() && inbox.count() == 1, 60000);
        QCOMPARE(inbox.items().first().id(), QStringLiteral("delegation:") + delegation.id);

        QQuickWindow* window = entry.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto chat = makeLane(Lane::Kind::thread, store.lane(delegation.workerLaneId)->workspace(),
                             QStringLiteral("Asking"), Engine(Engine::claudeCode));
        ThreadState& state = *chat->thread();
        store.add(std::move(chat));
        ApprovalRequest request;
        request.threadId = state.id();
        request.id = state.id() + QStringLiteral(":r1");
        request.toolCall.title = QStringLiteral("Run tests");
        state.apply(ThreadEvent::approvalRequested{request}, false);
        QTRY_COMPARE_WITH_TIMEOUT(inbox.needsYouCount(), 1, 10000);
        QQuickItem* row = QmlScene::findItems(window->contentItem(), QStringLiteral("inboxRow")).value(0);
        QVERIFY(row);
        QQuickItem* badge = QmlScene::findItems(row, QStringLiteral("counterBadge")).value(0);
        QTRY_VERIFY(badge && badge->isVisible());
        QCOMPARE(badge->property("count").toInt(), 1);
        QCOMPARE(window->title(), QStringLiteral("Ormiva (1)"));
        QCOMPARE(entry.windowState()->commandBar()->sources().inboxNeedsYou, 1);
        QCOMPARE(entry.windowState()->commandBar()->sources().inboxItems, 2);

        state.removeApproval(request.id);
        QTRY_COMPARE_WITH_TIMEOUT(window->title(), QStringLiteral("Ormiva"), 10000);
        QVERIFY(!badge->isVisible());
        QFile::remove(appDataDir() + QStringLiteral("/layout.json"));
        QFile::remove(appDataDir() + QStringLiteral("/delegations.json"));
    }

    // A delegations.json that cannot be read (damaged, or written by a newer version) is kept
    // byte for byte, and the user is told so at start: a toast naming the file it will be set
    // aside as, and the delegations page (opened with its key) says it instead of "nothing yet".
    void unreadableDelegationsAreToldAtStart_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("damaged") << QByteArray("[{\"id\": \"D1\", \"title\": ");
        QTest::newRow("newer version") << QByteArray(
            "[{\"id\":\"D1\",\"workspacePath\":\"/w\",\"title\":\"T\",\"status\":{\"archived\":{}}}]");
    }
    void unreadableDelegationsAreToldAtStart() {
        QFETCH(QByteArray, content);
        QVERIFY(QDir().mkpath(appDataDir()));
        const QString path = appDataDir() + QStringLiteral("/delegations.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // A returning user: the onboarding is behind them.
        QFile onboarding(appDataDir() + QStringLiteral("/onboarding"));
        QVERIFY(onboarding.open(QIODevice::WriteOnly));
        onboarding.write("done");
        onboarding.close();
        QList<ToastCenter::Toast> toasts;
        const QMetaObject::Connection watch =
            connect(&CommandBus::shared(), &CommandBus::posted, this, [&](const QString& name, const QVariant& object) {
                if (name == QLatin1String(CommandBus::toast)) toasts.append(object.value<ToastCenter::Toast>());
            });

        KelvaranApp entry;
        QVERIFY(entry.start());
        QQuickWindow* window = entry.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY_WITH_TIMEOUT(entry.startedUp(), 60000);
        disconnect(watch);
        const auto told = std::find_if(toasts.begin(), toasts.end(), [](const ToastCenter::Toast& toast) {
            return toast.title == QLatin1String("delegations.json could not be read");
        });
        QVERIFY(told != toasts.end());
        QCOMPARE(told->kind, ToastCenter::Toast::Kind::error);
        QVERIFY2(told->body.startsWith(QStringLiteral("Kept as it is; set aside as delegations.unreadable-")),
                 qPrintable(told->body));
        const QString error = entry.delegations()->error();
        QVERIFY2(error.contains(path), qPrintable(error));
        QVERIFY2(error.contains(appDataDir() + QStringLiteral("/delegations.unreadable-")), qPrintable(error));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
        file.close();

        QTest::keyClick(window, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
        QQuickItem* empty = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (empty = QmlScene::findItems(window->contentItem(), QStringLiteral("emptyDelegations")).value(0)) &&
                empty->isVisible(),
            30000);
        QCOMPARE(empty->property("subtitle").toString(), error);
        window->grabWindow().save(QDir(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR))
                                      .filePath(QStringLiteral("startup-unreadable-delegations.png")));
        QFile::remove(path);
        onboarding.remove();
    }

    // A saved session of two workspaces and five lanes comes back when the window first shows.
    void theSavedSessionComesBack() {
        QTemporaryDir first;
        QTemporaryDir second;
        const QString one = QDir(first.path()).canonicalPath();
        const QString two = QDir(second.path()).canonicalPath();
        LayoutRecord layout;
        layout.workspaces = {one, two};
        layout.selectedWorkspace = one;
        layout.mode = QStringLiteral("Code");
        layout.gridLayout = QStringLiteral("columns");
        layout.lanes = {
            savedlayout::lane(QStringLiteral("thread"), one, QStringLiteral("claude"), QStringLiteral("Plan")),
            savedlayout::lane(QStringLiteral("terminal"), one, QStringLiteral("shell"), QStringLiteral("Shell")),
            savedlayout::lane(QStringLiteral("files"), one, QStringLiteral("files"), QStringLiteral("Files")),
            savedlayout::lane(QStringLiteral("thread"), two, QStringLiteral("codex"), QStringLiteral("Review")),
            savedlayout::lane(QStringLiteral("terminal"), two, QStringLiteral("shell"), QStringLiteral("Build"))};
        QVERIFY(saveSession(layout));

        KelvaranApp entry;
        QVERIFY(entry.start());
        QVERIFY(QTest::qWaitForWindowExposed(entry.mainWindow()));
        LaneStore& store = *entry.laneStore();
        QTRY_VERIFY_WITH_TIMEOUT(entry.startedUp() && !store.restoring(), 60000);
        QCOMPARE(entry.coreClient()->workspaces().size(), 2);
        QStringList titles;
        for (Lane* lane : store.allLanes()) titles << lane->title();
        QCOMPARE(titles.size(), 5);
        for (const char* title : {"Plan", "Shell", "Files", "Review", "Build"})
            QVERIFY2(titles.contains(QLatin1String(title)), qPrintable(titles.join(QLatin1Char(','))));
        QCOMPARE(store.gridLayout(), LaneStore::GridLayout::columns);
        QCOMPARE(entry.windowState()->selectedWorkspacePath(), one);
        QCOMPARE(entry.windowState()->page(), QStringLiteral("code"));
        QVERIFY(!entry.windowState()->onboarding());

        // Shown again, the window neither restores the session nor wires the stores a second time.
        entry.mainWindow()->hide();
        entry.mainWindow()->show();
        QVERIFY(QTest::qWaitForWindowExposed(entry.mainWindow()));
        QVERIFY(!store.restoring());
        QCOMPARE(store.allLanes().size(), 5);
        const QDir output(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
        output.mkpath(QStringLiteral("."));
        QVERIFY(entry.mainWindow()->grabWindow().save(output.filePath(QStringLiteral("window_after_start.png"))));
        QFile::remove(appDataDir() + QStringLiteral("/layout.json"));
    }

    // The pictures at the top of the README, typed into as a user would right after start with
    // two workspaces open: a terminal in the Code-mode grid, then a chat answering in Chat mode.
    void windowAfterStartShowsATerminalAndAChat() {
        useScriptedClaudeEngine();
        QTemporaryDir projects;
        const QString root = QDir(projects.path()).canonicalPath();
        const QString station = root + QStringLiteral("/weather-station");
        const QString notes = root + QStringLiteral("/field-notes");
        QVERIFY(QDir().mkpath(station) && QDir().mkpath(notes));
        QVERIFY(makeScriptedRepository(station));
        QVERIFY(commitFile(station, QStringLiteral("readings.py"), "def load(path):\n    ...\n",
                           QStringLiteral("Read station readings from CSV")));
        QVERIFY(commitFile(station, QStringLiteral("cli.py"), "def forecast(days=7):\n    ...\n",
                           QStringLiteral("Add a seven-day forecast command")));
        QVERIFY(commitFile(station, QStringLiteral("format.py"), "def format_day(day):\n    ...\n",
                           QStringLiteral("Show wind speed in the forecast")));
        QFile exclude(station + QStringLiteral("/.git/info/exclude"));
        QVERIFY(exclude.open(QIODevice::Append) && exclude.write("script.json\n") > 0);
        exclude.close();
        // The engine streams its answer, then holds the turn open until the test is done.
        const QStringList chunks = {
            QStringLiteral("I'll add a `--units` flag to `forecast`, keeping metric as the default.\n\n"),
            QStringLiteral("**Plan**\n\n1. Parse `--units metric|imperial` in `cli.py`.\n"),
            QStringLiteral("2. Convert temperatures and wind speeds in `format_day()`.\n"),
            QStringLiteral("3. Cover both unit systems in `test_forecast.py`.\n\nStarting with the parser in"),
        };
        chatlanes::json steps = chatlanes::json::array();
        steps.push_back(chatlanes::out({{"type", "system"}, {"subtype", "init"}, {"session_id", "S1"}}));
        steps.push_back({{"await", 2}});
        for (const QString& chunk : chunks)
            steps.push_back(
                chatlanes::out({{"type", "stream_event"},
                                {"event", {{"delta", {{"type", "text_delta"}, {"text", chunk.toStdString()}}}}}}));
        steps.push_back({{"await_file", "done"}});
        steps.push_back({{"await_eof", true}});
        chatlanes::writeScript(station, steps);

        LayoutRecord layout;
        layout.workspaces = {station, notes};
        layout.selectedWorkspace = station;
        layout.mode = QStringLiteral("Code");
        layout.gridLayout = QStringLiteral("columns");
        // Chat mode shows the most recently active chat: this one.
        const double now = double(QDateTime::currentSecsSinceEpoch());
        LayoutRecord::LaneRecord chatRecord = savedlayout::lane(QStringLiteral("thread"), station,
                                                                QStringLiteral("claude"), QStringLiteral("Units flag"));
        chatRecord.createdAt = now - 60;
        LayoutRecord::LaneRecord olderChat =
            savedlayout::lane(QStringLiteral("thread"), notes, QStringLiteral("claude"), QStringLiteral("Outline"));
        olderChat.createdAt = now - 86400;
        const LayoutRecord::LaneRecord shellRecord =
            savedlayout::lane(QStringLiteral("terminal"), station, QStringLiteral("shell"), QStringLiteral("Shell"));
        layout.lanes = {
            chatRecord, shellRecord, olderChat,
            savedlayout::lane(QStringLiteral("files"), notes, QStringLiteral("files"), QStringLiteral("Files"))};
        QVERIFY(saveSession(layout));

        KelvaranApp entry;
        QVERIFY(entry.start());
        QQuickWindow* window = entry.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->requestActivate();
        QTRY_VERIFY(window->isActive());
        LaneStore& store = *entry.laneStore();
        QTRY_VERIFY_WITH_TIMEOUT(entry.startedUp() && !store.restoring(), 60000);
        QCOMPARE(entry.coreClient()->workspaces().size(), 2);
        const auto find = [window](const QString& name) {
            return QmlScene::findItems(window->contentItem(), name).value(0);
        };

        // In the terminal: the project's history.
        const std::shared_ptr<TerminalPaneModel> terminal = store.lane(shellRecord.id)->terminal();
        QTRY_VERIFY_WITH_TIMEOUT(terminal->terminalView() && terminal->session(), 60000);
        // Keys go to the terminal only once it holds the focus a click gives it. On a loaded machine
        // the grid can still be placing its panes when the first click lands, so click again, as a
        // user would, until the terminal has it.
        QTRY_VERIFY_WITH_TIMEOUT(
            terminal->terminalView()->hasActiveFocus() ||
                [&] {
                    QTest::mouseClick(window, Qt::LeftButton, {}, QmlScene::centre(terminal->terminalView()), 300);
                    return false;
                }(),
            60000);
        const auto screen = [&terminal] {
            const auto lines = terminal->apiScreen();
            return std::holds_alternative<QVariantMap>(lines) ? std::get<QVariantMap>(lines)
                                                                    .value(QStringLiteral("lines"))
                                                                    .toStringList()
                                                                    .join(QLatin1Char('\n'))
                                                              : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!screen().trimmed().isEmpty(), 60000);
        QmlScene::type(window, QStringLiteral("git log --oneline"));
        // Return only once the shell has echoed the whole command line.
        QTRY_VERIFY_WITH_TIMEOUT(screen().contains(QStringLiteral("git log --oneline")), 60000);
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(screen().contains(QStringLiteral("Read station readings from CSV")), 60000);

        const QDir output(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
        output.mkpath(QStringLiteral("."));
        QVERIFY(window->grabWindow().save(output.filePath(QStringLiteral("readme_code_mode.png"))));

        // Chats have the Chat mode to themselves: a request there, answered while the screenshot is taken.
        QQuickItem* chatMode = find(QStringLiteral("modeChat"));
        QVERIFY(chatMode);
        QTest::mouseClick(window, Qt::LeftButton, {}, QmlScene::centre(chatMode));
        QCOMPARE(store.mode(), LaneStore::AppMode::chat);
        QQuickItem* editor = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((editor = find(QStringLiteral("editor"))), 30000);
        QTest::mouseClick(window, Qt::LeftButton, {}, QmlScene::centre(editor));
        QTRY_VERIFY(editor->hasActiveFocus());
        QmlScene::type(window, QStringLiteral("Add a --units flag to the forecast command"));
        QTest::keyClick(window, Qt::Key_Return);
        const std::shared_ptr<ThreadState> chat = store.lane(chatRecord.id)->thread();
        QTRY_VERIFY_WITH_TIMEOUT(!chat->items().isEmpty() &&
                                     chat->items().last().kind == ThreadState::Item::assistant &&
                                     chat->items().last().text.endsWith(QStringLiteral("the parser in")),
                                 60000);
        QCOMPARE(chat->status().kind, ThreadState::Status::running);

        QVERIFY(window->grabWindow().save(output.filePath(QStringLiteral("readme_chat_mode.png"))));

        QFile done(station + QStringLiteral("/done"));
        QVERIFY(done.open(QIODevice::WriteOnly));
        QFile::remove(appDataDir() + QStringLiteral("/layout.json"));
    }

    void mainWindowOpens() {
        KelvaranApp entry;
        QVERIFY(entry.start());
        QQuickWindow* window = entry.mainWindow();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->title(), QStringLiteral("Ormiva"));
        QCOMPARE(window->minimumSize(), QSize(1100, 680));
        QCOMPARE(QLocale().name(), QStringLiteral("en_US"));
        QVERIFY(QFileInfo(home_.filePath(QStringLiteral("data/Ormiva"))).isDir());
    }

    // Every error the core client publishes becomes one "Engine error" toast and is
    // cleared; an empty text raises none and stays.
    void coreErrorsBecomeErrorToasts() {
        KelvaranApp entry;
        QVERIFY(entry.start());
        CoreClient* client = entry.coreClient();
        QVERIFY(client);
        client->setLastError(QStringLiteral("NotFound(what: \"abc\")"));
        QCOMPARE(entry.toasts()->toasts().size(), 1);
        const ToastCenter::Toast toast = entry.toasts()->toasts().first();
        QCOMPARE(toast.title, QStringLiteral("Engine error"));
        QCOMPARE(toast.body, QStringLiteral("NotFound(what: \"abc\")"));
        QCOMPARE(toast.kind, ToastCenter::Toast::Kind::error);
        QVERIFY(!toast.laneId);
        QVERIFY(!client->lastError());

        client->setLastError(QString());
        QCOMPARE(entry.toasts()->toasts().size(), 1);
        QCOMPARE(client->lastError(), std::optional<QString>(QString()));
    }

    // The real executable, started as a user would: it loads the core beside it,
    // shows its window and ends cleanly on SIGTERM.
    void executableStartsAndQuitsCleanly() {
        QProcess app;
        app.setProcessChannelMode(QProcess::MergedChannels);
        QVERIFY(startUntilReady(app, QString::fromStdString(ORMIVA_EXECUTABLE)));
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        QVERIFY(exits(app));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    // Ctrl+Q ends the application the way the window's close button does: the process ends
    // normally, and a change whose saving was still waiting (Chat mode, chosen just before) is in
    // layout.json, written on the way out.
    void ctrlQQuitsThroughTheOrderlyClose() {
        QTemporaryDir folder;
        const QString dataDir = home_.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QProcess app;
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QString::fromStdString(ORMIVA_HELPER_WINDOW_START),
                  {QStringLiteral("quit-after-chat-mode"), QStringLiteral("--data-dir"), dataDir,
                   QStringLiteral("--workspace"), folder.path()});
        QVERIFY(app.waitForStarted());
        const bool ended = exits(app);
        if (!ended) app.kill();
        QVERIFY2(ended, app.readAll().constData());
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QFile layout(dataDir + QStringLiteral("/layout.json"));
        QVERIFY(layout.open(QIODevice::ReadOnly));
        const LayoutRecord saved = LayoutRecord::decode(layout.readAll());
        QCOMPARE(saved.mode, std::optional<QString>(QStringLiteral("Chat")));
        QCOMPARE(saved.workspaces, QStringList{QDir(folder.path()).canonicalPath()});
    }

    // A start that cannot go on says why in a message box, naming the folder and the reason, and
    // prints the same sentence; dismissing the box ends the application with a failure. The
    // roads: a data folder that cannot be made (under a file, or in a home the user may not
    // write), and one the store cannot open.
    void aStartThatCannotUseItsDataFolderSaysWhy_data() {
        QTest::addColumn<QString>("road");
        QTest::newRow("XDG_DATA_HOME names a file") << "file";
        QTest::newRow("a read-only home, as an ordinary user") << "read-only home";
        QTest::newRow("the store's file is a folder") << "store";
    }
    void aStartThatCannotUseItsDataFolderSaysWhy() {
        QFETCH(QString, road);
        QTemporaryDir scratch;
        QVERIFY(QFile::setPermissions(scratch.path(), QFile::permissions(scratch.path()) | QFileDevice::ExeOther |
                                                          QFileDevice::ReadOther));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Where the helper draws the box it saw.
        environment.insert(QStringLiteral("ORMIVA_TEST_OUTPUT_DIR"), QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
        QString program = QString::fromStdString(ORMIVA_HELPER_WINDOW_START);
        QStringList arguments{QStringLiteral("dismiss-message-boxes")};
        QString expected;
        if (road == QLatin1String("file")) {
            const QString file = scratch.filePath(QStringLiteral("data"));
            QFile blocker(file);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            environment.insert(QStringLiteral("XDG_DATA_HOME"), file);
            expected = QStringLiteral("Ormiva cannot create its data folder %1/Ormiva: Not a directory").arg(file);
        } else if (road == QLatin1String("read-only home")) {
            const passwd* nobody = ::getpwnam("nobody");
            const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            if (::geteuid() != 0 || !nobody || setpriv.isEmpty())
                QSKIP("switching to an ordinary user needs root, the user nobody and setpriv");
            // A home of root's that the user may read but not write.
            const QString homeFolder = scratch.filePath(QStringLiteral("home"));
            QVERIFY(QDir().mkpath(homeFolder));
            QVERIFY(::chmod(QFile::encodeName(homeFolder).constData(), 0755) == 0);
            if (!openToOtherUsers(scratch.path()))
                QSKIP("the temporary folder is closed to other users, so no copy of the program can be started "
                      "as one");
            const QString appFolder = scratch.filePath(QStringLiteral("app"));
            QVERIFY(QDir().mkpath(appFolder));
            const QString copy = copyOpenToOtherUsers(appFolder, program);
            QVERIFY2(!copy.isEmpty(), "the program could not be copied for the other user");
            for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
                environment.remove(QLatin1String(name));
            environment.insert(QStringLiteral("HOME"), homeFolder);
            arguments = QStringList{QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                                    QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups"),
                                    QStringLiteral("--"), copy} +
                        arguments;
            program = setpriv;
            expected = QStringLiteral("Ormiva cannot create its data folder ~/.local/share/Ormiva: Permission denied");
        } else {
            const QString dataDir = scratch.filePath(QStringLiteral("data"));
            QVERIFY(QDir().mkpath(dataDir + QStringLiteral("/kelvaran.sqlite")));
            arguments << QStringLiteral("--data-dir") << dataDir;
            expected = QStringLiteral("Ormiva cannot open its data in %1: ").arg(dataDir);
        }
        QProcess app;
        app.setProcessEnvironment(environment);
        app.start(program, arguments);
        QVERIFY(app.waitForStarted());
        const bool ended = exits(app);
        if (!ended) app.kill();
        const QString output = QString::fromUtf8(app.readAllStandardOutput());
        const QString errors = QString::fromLocal8Bit(app.readAllStandardError());
        QVERIFY2(ended, qPrintable(output + errors));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 1);
        const QStringList boxes = output.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^box: ")));
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith(QStringLiteral("box: ") + expected), qPrintable(boxes.first()));
        QVERIFY2(errors.contains(boxes.first().mid(5)), qPrintable(errors));
    }

    // With "QV_SNAPSHOT_DIR", SIGUSR1 writes a PNG of the window and the application goes on;
    // without it the signal keeps its ordinary meaning. "QV_TRACE" prints the memory line once
    // the start-up has run, which is when the signal is taken over.
    void snapshotsOnSignal() {
        QTemporaryDir shots;
        for (const bool requested : {true, false}) {
            QProcess app;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QV_TRACE"), QStringLiteral("1"));
            if (requested) environment.insert(QStringLiteral("QV_SNAPSHOT_DIR"), shots.path());
            app.setProcessEnvironment(environment);
            QVERIFY(startUntilReady(app, QString::fromStdString(ORMIVA_EXECUTABLE)));
            QByteArray errors;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    errors += app.readAllStandardError();
                    return errors.contains(" lanes=") || app.state() == QProcess::NotRunning;
                },
                120000));
            QVERIFY2(errors.contains("lanes=0 threads=0 items=0 terminals=0 ptys=0 pending=0B rows=0 blocks=0 events="),
                     errors.constData());
            ::kill(static_cast<pid_t>(app.processId()), SIGUSR1);
            if (!requested) {
                QVERIFY(exits(app));
                QCOMPARE(app.exitStatus(), QProcess::CrashExit);
                continue;
            }
            const QString index = shots.filePath(QStringLiteral("latest.txt"));
            QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(index); }, 30000));
            QFile list(index);
            QVERIFY(list.open(QIODevice::ReadOnly));
            const QString image = QString::fromUtf8(list.readLine()).trimmed();
            QVERIFY2(image.endsWith(QStringLiteral("-Ormiva.png")), qPrintable(image));
            QVERIFY(QImage(image).width() >= 1100);
            QCOMPARE(app.state(), QProcess::Running);
            ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
            QVERIFY(exits(app));
            QCOMPARE(app.exitCode(), 0);
        }
    }

    // Folders given with "--workspace" open at start, and such a launch never shows the onboarding.
    void launchFoldersSkipTheOnboarding() {
        QTemporaryDir folder;
        QProcess app;
        const QString dataDir = home_.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        app.start(QString::fromStdString(ORMIVA_EXECUTABLE),
                  {QStringLiteral("--data-dir"), dataDir, QStringLiteral("--workspace"), folder.path()});
        QVERIFY(app.waitForStarted());
        const QString marker = dataDir + QStringLiteral("/onboarding");
        QVERIFY(
            QTest::qWaitFor([&] { return QFileInfo::exists(marker) || app.state() == QProcess::NotRunning; }, 120000));
        QFile file(marker);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("done"));
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        QVERIFY(exits(app));
        QCOMPARE(app.exitCode(), 0);
    }

    // A browser pane opens in the application run as a new user meets it: as root, as the
    // README's commands run on a fresh machine, and as an ordinary user; with default settings
    // and without the tests' own sandbox switch. The pane's page loads from 127.0.0.1 and is
    // drawn in the window (the engine, loaded with its first view, draws through the contexts the
    // application shared at start), and the application goes on and ends cleanly.
    void aBrowserPaneOpensAsRootAndAsAnOrdinaryUser_data() {
        QTest::addColumn<bool>("ordinaryUser");
        QTest::newRow("as this process's user") << false;
        QTest::newRow("as an ordinary user") << true;
    }
    void aBrowserPaneOpensAsRootAndAsAnOrdinaryUser() {
        QFETCH(bool, ordinaryUser);
        const passwd* nobody = ::getpwnam("nobody");
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (ordinaryUser && (::geteuid() != 0 || !nobody || setpriv.isEmpty()))
            QSKIP("switching to an ordinary user needs root, the user nobody and setpriv");
        if (!ordinaryUser && ::geteuid() != 0) qWarning("not running as root: the root case is not covered here");

        const QColor pageColor(30, 144, 255);
        PageServer server{{{"/", "<html><head><title>Dev server</title></head>"
                                 "<body style=\"background: rgb(30, 144, 255)\">up</body></html>"}}};
        QTemporaryDir home;
        const QString project = home.filePath(QStringLiteral("project"));
        const QString dataDir = home.filePath(QStringLiteral("data"));
        const QString shots = home.filePath(QStringLiteral("shots"));
        QVERIFY(QDir().mkpath(project) && QDir().mkpath(dataDir) && QDir().mkpath(shots));
        LayoutRecord layout;
        layout.workspaces = {project};
        layout.selectedWorkspace = project;
        layout.mode = QStringLiteral("Code");
        LayoutRecord::LaneRecord browser =
            savedlayout::lane(QStringLiteral("browser"), project, QStringLiteral("browser"), QStringLiteral("Browser"));
        browser.url = server.url(QStringLiteral("/"));
        layout.lanes = {browser};
        QVERIFY(savedlayout::write(dataDir + QStringLiteral("/layout.json"), layout));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("QV_SNAPSHOT_DIR"), shots);
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            environment.remove(QLatin1String(name));
        QString program = QString::fromStdString(ORMIVA_EXECUTABLE);
        QStringList arguments{QStringLiteral("--data-dir"), dataDir};
        QTemporaryDir installed;
        if (ordinaryUser) {
            if (!openToOtherUsers(QFileInfo(installed.path()).path()))
                QSKIP("the temporary folder is closed to other users, so no copy of the application can be "
                      "started as one");
            program = copyOpenToOtherUsers(installed.path());
            QVERIFY2(!program.isEmpty(), "the application could not be copied for the other user");
            QDirIterator files(home.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                               QDirIterator::Subdirectories);
            QVERIFY(::chown(qPrintable(home.path()), nobody->pw_uid, nobody->pw_gid) == 0);
            while (files.hasNext()) QVERIFY(::chown(qPrintable(files.next()), nobody->pw_uid, nobody->pw_gid) == 0);
            arguments = QStringList{QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                                    QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups"),
                                    QStringLiteral("--"), program} +
                        arguments;
            program = setpriv;
        }
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(program, arguments);
        QVERIFY(app.waitForStarted());
        QByteArray output;
        const bool loaded = QTest::qWaitFor(
            [&] {
                output += app.readAll();
                return server.requests("/") > 0 || app.state() == QProcess::NotRunning;
            },
            180000);
        output += app.readAll();
        QVERIFY2(loaded && server.requests("/") > 0, output.right(3000).constData());
        QVERIFY2(app.state() == QProcess::Running, output.right(3000).constData());
        // The window is photographed until the page's colour shows (the page paints after its load).
        const QString index = QDir(shots).filePath(QStringLiteral("latest.txt"));
        const auto showsPage = [&] {
            QFile list(index);
            if (!list.open(QIODevice::ReadOnly)) return false;
            const QImage shot(QString::fromUtf8(list.readLine()).trimmed());
            list.close();
            QFile::remove(index);
            const auto near = [](int a, int b) { return std::abs(a - b) <= 3; };
            for (int y = 0; y < shot.height(); y += 4)
                for (int x = 0; x < shot.width(); x += 4) {
                    const QColor seen = shot.pixelColor(x, y);
                    if (near(seen.red(), pageColor.red()) && near(seen.green(), pageColor.green()) &&
                        near(seen.blue(), pageColor.blue()))
                        return true;
                }
            return false;
        };
        bool drawn = false;
        bool asked = false;
        QTest::qWaitFor(
            [&] {
                output += app.readAll();
                if (app.state() != QProcess::Running) return true;
                if (!asked) {
                    ::kill(static_cast<pid_t>(app.processId()), SIGUSR1);
                    asked = true;
                    return false;
                }
                if (!QFileInfo::exists(index)) return false;
                asked = false;
                drawn = showsPage();
                return drawn;
            },
            120000);
        QVERIFY2(drawn, output.right(3000).constData());
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(30000));
        output += app.readAll();
        QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0, output.right(3000).constData());
    }

    // The core is found by its install name next to the executable, not by a build path.
    void coreLibraryIsLoadedFromBesideTheExecutable() {
        QTemporaryDir alone;
        QTemporaryDir together;
        const QString executable = QFileInfo(QString::fromStdString(ORMIVA_EXECUTABLE)).fileName();
        const QString library = QFileInfo(QString::fromStdString(KELVARAN_CORE_LIBRARY)).fileName();
        QVERIFY(QFile::copy(QString::fromStdString(ORMIVA_EXECUTABLE), alone.filePath(executable)));
        QVERIFY(QFile::copy(QString::fromStdString(ORMIVA_EXECUTABLE), together.filePath(executable)));
        QVERIFY(QFile::copy(QString::fromStdString(KELVARAN_CORE_LIBRARY), together.filePath(library)));

        QProcess missing;
        missing.setProcessChannelMode(QProcess::MergedChannels);
        missing.start(alone.filePath(executable), {});
        QVERIFY(exits(missing));
        QVERIFY(missing.exitCode() != 0);
        QVERIFY(missing.readAll().contains("libkelvaran_core"));

        QProcess found;
        QVERIFY(startUntilReady(found, together.filePath(executable)));
        ::kill(static_cast<pid_t>(found.processId()), SIGTERM);
        QVERIFY(exits(found));
        QCOMPARE(found.exitCode(), 0);
    }
};

ORMIVA_TEST_MAIN(AppStartupTest)
#include "app_startup_test.moc"
