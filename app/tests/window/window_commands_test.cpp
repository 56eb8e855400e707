#include <QDir>
#include <QtTest>

#include "coreclient/CoreClient.h"
#include "delegation/DelegatePrefill.h"
#include "design/ToastCenter.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "sessions/NewSessionSheet.h"
#include "support/ChatTestSupport.h"
#include "support/GitRepository.h"
#include "support/LaneStoreFixture.h"
#include "support/MainWindowRun.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "window/KelvaranApp.h"
#include "window/MainWindowState.h"
#include "window/MenuCommands.h"

// The menu bar's keys pressed on the real main window, the messages they post on the
// command bus, and what the window's observers make of them.
class WindowCommandsTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    std::unique_ptr<KelvaranApp> entry_;
    const WorkspaceInfo workspace_{QStringLiteral("W1"), QStringLiteral("/tmp"), QStringLiteral("scratch"),
                                   std::nullopt};

    QQuickWindow* window() const { return entry_->mainWindow(); }
    MainWindowState& state() const { return *entry_->windowState(); }
    LaneStore& store() const { return *entry_->laneStore(); }
    AppSettings& settings() const { return *entry_->settings(); }

    void press(const QString& keys) const { QTest::keySequence(window(), QKeySequence(keys)); }

    bool page(const char* flag) const { return settings().property(flag).toBool(); }

    QList<Lane*> addPanes(int count) const {
        QList<Lane*> panes;
        for (int i = 0; i < count; ++i) {
            auto lane = makeLane(Lane::Kind::files, workspace_, QStringLiteral("Pane %1").arg(i + 1));
            panes << lane.get();
            store().add(std::move(lane));
        }
        store().setSelectedWorkspaceId(workspace_.id);
        store().setMode(LaneStore::AppMode::code);
        return panes;
    }

private slots:
    void init() { startMainWindow(entry_); }

    void cleanup() { entry_.reset(); }

    // Every menu key reaches the bus with its name and object.
    void eachMenuKeyPostsItsCommand_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("object");
        const QVariant none;
        QTest::newRow("Add Workspace") << "Ctrl+O" << "qv.openWorkspace" << none;
        QTest::newRow("New Session") << "Ctrl+N" << "qv.newLane" << none;
        QTest::newRow("New Agent") << "Ctrl+Alt+N" << "qv.newAgent" << none;
        QTest::newRow("Last Pane Again") << "Ctrl+T" << "qv.paneAgain" << none;
        QTest::newRow("New Terminal") << "Ctrl+Shift+T" << "qv.newTerminal" << none;
        QTest::newRow("New Tab in This Card") << "Ctrl+Alt+T" << "qv.newTab" << none;
        QTest::newRow("New Files Pane") << "Ctrl+Shift+F" << "qv.newFiles" << none;
        QTest::newRow("New Browser Pane") << "Ctrl+Shift+B" << "qv.newBrowser" << none;
        QTest::newRow("Delegate, nothing focused") << "Ctrl+Shift+D" << "qv.delegate" << none;
        QTest::newRow("Agent") << "Ctrl+1" << "qv.setMode" << QVariant::fromValue(LaneStore::AppMode::agent);
        QTest::newRow("Code") << "Ctrl+2" << "qv.setMode" << QVariant::fromValue(LaneStore::AppMode::code);
        QTest::newRow("Chat") << "Ctrl+3" << "qv.setMode" << QVariant::fromValue(LaneStore::AppMode::chat);
        QTest::newRow("Next Lane") << "Ctrl+]" << "qv.cycleLane" << QVariant(1);
        QTest::newRow("Previous Lane") << "Ctrl+[" << "qv.cycleLane" << QVariant(-1);
        QTest::newRow("Focus Card Left") << "Alt+Shift+Left" << "qv.moveFocus"
                                         << QVariant::fromValue(LaneStore::FocusDirection::left);
        QTest::newRow("Focus Card Right")
            << "Alt+Shift+Right" << "qv.moveFocus" << QVariant::fromValue(LaneStore::FocusDirection::right);
        QTest::newRow("Focus Card Above")
            << "Alt+Shift+Up" << "qv.moveFocus" << QVariant::fromValue(LaneStore::FocusDirection::up);
        QTest::newRow("Focus Card Below")
            << "Alt+Shift+Down" << "qv.moveFocus" << QVariant::fromValue(LaneStore::FocusDirection::down);
        QTest::newRow("Toggle Maximize") << "Ctrl+Return" << "qv.toggleMaximize" << none;
        QTest::newRow("Usage") << "Ctrl+Shift+U" << "qv.showUsage" << none;
        QTest::newRow("Inbox") << "Ctrl+Shift+I" << "qv.showInbox" << none;
        QTest::newRow("Delegations") << "Ctrl+Alt+D" << "qv.showDelegations" << none;
        QTest::newRow("Command Bar") << "Ctrl+K" << "qv.commandBar" << none;
    }

    void eachMenuKeyPostsItsCommand() {
        QFETCH(QString, keys);
        QFETCH(QString, name);
        QFETCH(QVariant, object);
        QSignalSpy posted(&CommandBus::shared(), &CommandBus::posted);
        press(keys);
        // What the command sets off (a folder request) may be recorded before it.
        const auto sent = std::find_if(posted.cbegin(), posted.cend(), [&](const QList<QVariant>& message) {
            return message.at(0).toString() == name;
        });
        QVERIFY2(sent != posted.cend(), qPrintable(keys));
        QCOMPARE(sent->at(1), object);
    }

    // The entries that change a setting themselves, and "Search Chats", which works in Chat mode only.
    void menuKeysThatActThemselves() {
        settings().setTerminalFontSize(19);
        press(QStringLiteral("Ctrl++"));
        press(QStringLiteral("Ctrl++"));
        QCOMPARE(settings().terminalFontSize(), 20.0);
        settings().setTerminalFontSize(11);
        press(QStringLiteral("Ctrl+-"));
        press(QStringLiteral("Ctrl+-"));
        QCOMPARE(settings().terminalFontSize(), 10.0);

        settings().setAppearance(QStringLiteral("system"));
        press(QStringLiteral("Ctrl+Shift+A"));
        QCOMPARE(settings().appearance(), QStringLiteral("dark"));
        press(QStringLiteral("Ctrl+Shift+A"));
        QCOMPARE(settings().appearance(), QStringLiteral("light"));

        press(QStringLiteral("Ctrl+,"));
        QVERIFY(page("showSettings"));

        QSignalSpy posted(&CommandBus::shared(), &CommandBus::posted);
        store().setMode(LaneStore::AppMode::code);
        press(QStringLiteral("Ctrl+F"));
        QVERIFY(posted.isEmpty());
        store().setMode(LaneStore::AppMode::chat);
        press(QStringLiteral("Ctrl+F"));
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().at(0).toString(), QStringLiteral("qv.focusSidebarSearch"));
    }

    void fontStepsClampOnlyInTheirDirection_data() {
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("up");
        QTest::addColumn<double>("down");
        QTest::newRow("inside") << 13.0 << 14.0 << 12.0;
        QTest::newRow("at the top") << 20.0 << 20.0 << 19.0;
        QTest::newRow("at the bottom") << 10.0 << 11.0 << 10.0;
        QTest::newRow("above the range") << 22.0 << 20.0 << 21.0;
        QTest::newRow("below the range") << 8.0 << 9.0 << 10.0;
    }

    void fontStepsClampOnlyInTheirDirection() {
        QFETCH(double, size);
        QFETCH(double, up);
        QFETCH(double, down);
        QCOMPARE(MenuCommands::increasedFontSize(size), up);
        QCOMPARE(MenuCommands::decreasedFontSize(size), down);
    }

    void paneAgainTitle() {
        QCOMPARE(MenuCommands::paneAgainTitle(std::nullopt), QStringLiteral("Last Pane Again"));
        QCOMPARE(
            MenuCommands::paneAgainTitle(AppSettings::LastPane{QStringLiteral("codex"), AppSettings::PaneTarget::chat}),
            QStringLiteral("Codex Chat Again"));
        QCOMPARE(MenuCommands::paneAgainTitle(
                     AppSettings::LastPane{QStringLiteral("claude"), AppSettings::PaneTarget::terminal}),
                 QStringLiteral("Claude Code Terminal Again"));
    }

    // The palette toggles, but never opens over a sheet; the maximise key does nothing while it is up.
    void thePaletteKeyToggles() {
        press(QStringLiteral("Ctrl+K"));
        QVERIFY(state().showCommandBar());
        press(QStringLiteral("Ctrl+K"));
        QVERIFY(!state().showCommandBar());

        QList<Lane*> panes = addPanes(2);
        store().focus(*panes[0], LaneStore::FocusSource::pointer);
        press(QStringLiteral("Ctrl+K"));
        press(QStringLiteral("Ctrl+Return"));
        QCOMPARE(store().expandedLaneId(), std::nullopt);
        press(QStringLiteral("Escape"));
        QVERIFY(!state().showCommandBar());
        press(QStringLiteral("Ctrl+Return"));
        QCOMPARE(store().expandedLaneId(), std::optional<QString>(panes[0]->id()));

        state().setShowNewLane(true);
        CommandBus::shared().post(QLatin1String(CommandBus::commandBar));
        QVERIFY(!state().showCommandBar());
    }

    // Next and previous lane wrap around; with nothing focused "Previous Lane" goes to the
    // last lane; a maximised card follows the focus.
    void lanesCycle() {
        const QList<Lane*> panes = addPanes(3);
        press(QStringLiteral("Ctrl+["));
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(panes[2]->id()));
        QCOMPARE(store().focusSource(), LaneStore::FocusSource::keyboard);
        press(QStringLiteral("Ctrl+]"));
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(panes[0]->id()));
        press(QStringLiteral("Ctrl+["));
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(panes[2]->id()));
        store().focus(*panes[1], LaneStore::FocusSource::pointer);
        press(QStringLiteral("Ctrl+["));
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(panes[0]->id()));

        store().focus(*panes[1], LaneStore::FocusSource::pointer);
        store().toggleExpanded(*panes[1]);
        press(QStringLiteral("Ctrl+]"));
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(panes[2]->id()));
        QCOMPARE(store().expandedLaneId(), std::optional<QString>(panes[2]->id()));

        // With nothing focused, "Next Lane" starts at the first.
        auto chat = makeLane(Lane::Kind::thread, workspace_, QStringLiteral("Talk"));
        Lane* talk = chat.get();
        store().add(std::move(chat));
        store().focus(*panes[0], LaneStore::FocusSource::pointer);
        store().setMode(LaneStore::AppMode::chat);
        press(QStringLiteral("Ctrl+]"));
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(talk->id()));
    }

    // The page keys toggle their page and close any other; the mode keys close pages.
    void pagesToggle() {
        press(QStringLiteral("Ctrl+,"));
        press(QStringLiteral("Ctrl+Shift+I"));
        QVERIFY(page("showInbox"));
        QVERIFY(!page("showSettings"));
        press(QStringLiteral("Ctrl+Shift+I"));
        QVERIFY(!page("showInbox"));

        press(QStringLiteral("Ctrl+Shift+U"));
        QVERIFY(page("showUsage"));
        press(QStringLiteral("Ctrl+Alt+D"));
        QVERIFY(page("showDelegations"));
        QVERIFY(!page("showUsage"));

        settings().setProperty("showPrompts", true);
        press(QStringLiteral("Ctrl+3"));
        QCOMPARE(store().mode(), LaneStore::AppMode::chat);
        QVERIFY(!page("showPrompts"));

        // During the onboarding only the usage page still toggles.
        settings().setOnboardingDone(false);
        QVERIFY(state().onboarding());
        CommandBus::shared().post(QLatin1String(CommandBus::showInbox));
        QVERIFY(!page("showInbox"));
        CommandBus::shared().post(QLatin1String(CommandBus::showUsage));
        QVERIFY(page("showUsage"));
    }

    // "Delegate…" opens the Delegate sheet for the focused lane, closing the palette; with
    // nothing focused and no workspace it asks for a folder first.
    void delegateRequests() {
        const QList<Lane*> panes = addPanes(1);
        store().focus(*panes[0], LaneStore::FocusSource::pointer);
        press(QStringLiteral("Ctrl+K"));
        press(QStringLiteral("Ctrl+Shift+D"));
        QVERIFY(state().showDelegate());
        QVERIFY(!state().showCommandBar());
        const DelegatePrefill prefill = state().delegatePrefill().value<DelegatePrefill>();
        QCOMPARE(prefill.sourceLaneId.value_or(QString()), panes[0]->id());
        QCOMPARE(prefill.workspace.id, workspace_.id);
        QCOMPARE(prefill.goal, QString());
        state().dismissDelegate();

        QSignalSpy chooser(&state(), &MainWindowState::workspaceChooserRequested);
        CommandBus::shared().post(QLatin1String(CommandBus::delegate), QStringLiteral("no such lane"));
        QCOMPARE(chooser.size(), 1);
        QVERIFY(!state().showDelegate());
    }

    // New session by mode: the New-session sheet in Code mode, a new agent in Agent mode;
    // without a workspace the folder panel opens instead. The creation keys need a workspace.
    void newSessionByMode() {
        store().setMode(LaneStore::AppMode::code);
        press(QStringLiteral("Ctrl+Shift+F"));
        QVERIFY(store().allLanes().isEmpty());

        const QString folder = home_.filePath(QStringLiteral("project"));
        QVERIFY(QDir().mkpath(folder));
        std::optional<WorkspaceInfo> opened;
        entry_->coreClient()->openWorkspace(folder,
                                            [&](std::optional<WorkspaceInfo> workspace) { opened = workspace; });
        QTRY_VERIFY(opened);
        store().setSelectedWorkspaceId(opened->id);

        press(QStringLiteral("Ctrl+N"));
        QVERIFY(state().showNewLane());
        state().dismissNewSession();
        press(QStringLiteral("Ctrl+Shift+F"));
        QCOMPARE(store().allLanes().size(), 1);
        QCOMPARE(store().allLanes().first()->kind(), Lane::Kind::files);
        QCOMPARE(store().allLanes().first()->cwd(), folder);

        press(QStringLiteral("Ctrl+K"));
        store().setMode(LaneStore::AppMode::agent);
        QVERIFY(!state().showCommandBar());
        press(QStringLiteral("Ctrl+K"));
        press(QStringLiteral("Ctrl+N"));
        QVERIFY(state().showNewAgent());
        QVERIFY(!state().showCommandBar());

        QSignalSpy chooser(&state(), &MainWindowState::workspaceChooserRequested);
        store().setSelectedWorkspaceId(std::nullopt);
        CommandBus::shared().post(QLatin1String(CommandBus::newLane));
        QCOMPARE(chooser.size(), 1);
    }

    // With the sidebar's search holding the keyboard, Ctrl+N makes a chat whose composer takes
    // the keys: what the user types next is the new chat's prompt, not a search. So it is for
    // the first chat of a workspace and for one made while another chat is shown.
    void aNewChatTakesTheKeysFromTheSearch() {
        useScriptedClaudeEngine();
        QVERIFY(openSelectedWorkspace(*entry_, home_.filePath(QStringLiteral("typed"))));
        store().setMode(LaneStore::AppMode::chat);
        QQuickItem* search = nullptr;
        QTRY_VERIFY((search = QmlScene::shownItem(window()->contentItem(), QStringLiteral("sidebarSearchField"))) &&
                    search->width() > 0);
        for (const QString& prompt : {QStringLiteral("fix the login"), QStringLiteral("and the logout")}) {
            QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(search));
            QTRY_VERIFY(search->hasActiveFocus());
            const qsizetype before = store().allLanes().size();
            press(QStringLiteral("Ctrl+N"));
            QTRY_COMPARE(store().allLanes().size(), before + 1);
            const std::optional<QString> made = store().focusedLaneId();
            QVERIFY(made);
            QTRY_VERIFY(!search->hasActiveFocus());
            for (const char key : prompt.toLatin1()) QTest::keyClick(window(), key);
            QTRY_COMPARE(store().lane(*made)->thread()->draft(), prompt);
            QCOMPARE(search->property("text").toString(), QString());
        }
    }

    // A session whose chat does not start opens the New-session sheet again with the prompt the
    // user typed, so nothing typed is lost.
    void aSessionThatDidNotStartKeepsItsPrompt() {
        const std::optional<WorkspaceInfo> opened =
            openSelectedWorkspace(*entry_, home_.filePath(QStringLiteral("unstarted")));
        QVERIFY(opened);
        store().setMode(LaneStore::AppMode::chat);
        const QString prompt = QStringLiteral("исправить вход \U0001F525");
        // As the sheet starts a session: the hand-over, then the sheet closes. The engine is
        // one no test machine has installed, so the start fails during the hand-over.
        state().setShowNewLane(true);
        QVERIFY(state().newSession());
        store().newSession(*opened, {Engine(Engine::museCode)}, 1, true, false, prompt, ApprovalMode::supervised);
        state().dismissNewSession();
        QVERIFY(!state().newSession());
        QTRY_VERIFY_WITH_TIMEOUT(state().newSession(), 30000);
        QCOMPARE(state().newSession()->task(), prompt);
        QVERIFY(state().newSession()->asThread());
        QVERIFY(!state().newSession()->useWorktree());
        QCOMPARE(state().newSession()->presetTitle(), QStringLiteral("Presets"));
        // The chat that did not start leaves its workspace (chats earlier functions left in the
        // shared data folder may come back with the window elsewhere).
        QTRY_VERIFY(store().lanes(opened->id).isEmpty());
        state().dismissNewSession();
    }

    // A fleet whose worktrees cannot be made (the repository's ".qv" is a file) opens the sheet
    // again with all its seats and the prompt, and its notice says in a sentence which folder is
    // not one; so does a one-seat session whose own worktree cannot be made.
    void aSessionWhoseWorktreesCannotBeMadeKeepsItsSeatsAndPrompt() {
        const QString folder = home_.filePath(QStringLiteral("blocked repo"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(makeRepository(folder));
        {
            QFile blocker(folder + QStringLiteral("/.qv"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.write("not a folder\n");
        }
        const std::optional<WorkspaceInfo> opened = openSelectedWorkspace(*entry_, folder);
        QVERIFY(opened && opened->gitRoot);
        store().setMode(LaneStore::AppMode::chat);
        const QString prompt = QStringLiteral("Fix the login form");
        const QString reason = *opened->gitRoot + QStringLiteral("/.qv is not a folder.");
        struct Case {
            const char* name;
            int seats;
            QString title;
        };
        for (const Case& c : {Case{"fleet", 2, QStringLiteral("Fleet could not start")},
                              Case{"one seat", 1, QStringLiteral("Engine error")}}) {
            ToastCenter& toasts = *state().toasts();
            while (!toasts.toasts().isEmpty()) toasts.dismiss(toasts.toasts().first().id);
            // As the sheet starts a session: the hand-over, then the sheet closes.
            state().setShowNewLane(true);
            QVERIFY(state().newSession());
            store().newSession(*opened, {Engine(Engine::claudeCode)}, c.seats, true, true, prompt,
                               ApprovalMode::supervised);
            state().dismissNewSession();
            QTRY_VERIFY_WITH_TIMEOUT(state().newSession(), 30000);
            NewSessionSheet& sheet = *state().newSession();
            QCOMPARE(sheet.task(), prompt);
            QCOMPARE(sheet.counts().value(QStringLiteral("claude"), 1), c.seats);
            QVERIFY2(sheet.asThread() && sheet.useWorktree(), c.name);
            const auto shown = [&]() -> std::optional<ToastCenter::Toast> {
                for (const ToastCenter::Toast& toast : toasts.toasts())
                    if (toast.title == c.title) return toast;
                return std::nullopt;
            };
            QTRY_VERIFY(shown());
            const ToastCenter::Toast toast = *shown();
            QVERIFY2(toast.body.startsWith(QStringLiteral("Could not make the worktree \u201c")) &&
                         toast.body.endsWith(QStringLiteral("\u201d: ") + reason),
                     qPrintable(toast.body));
            const QDir output(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
            output.mkpath(QStringLiteral("."));
            QVERIFY(window()->grabWindow().save(
                output.filePath(QStringLiteral("session_not_started_%1.png").arg(c.seats))));
            state().dismissNewSession();
            QTRY_VERIFY(!state().newSession());
            QVERIFY(store().lanes(opened->id).isEmpty());
        }
    }

    // The local API's focus clears the window's pages, palette and sheets and raises it.
    void localAPIFocusClearsTheWindow() {
        QSignalSpy raised(&state(), &MainWindowState::raiseRequested);
        press(QStringLiteral("Ctrl+,"));
        press(QStringLiteral("Ctrl+K"));
        state().setShowNewLane(true);
        CommandBus::shared().post(QLatin1String(CommandBus::newAgent));
        QVERIFY(state().showNewAgent());
        CommandBus::shared().post(QStringLiteral("qv.localAPIFocus"));
        QVERIFY(!page("showSettings"));
        QVERIFY(!state().modalPresented());
        QCOMPARE(raised.size(), 1);
    }
};

ORMIVA_TEST_MAIN(WindowCommandsTest)
#include "window_commands_test.moc"
