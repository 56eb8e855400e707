#include <QAbstractItemModelTester>
#include <QDir>
#include <QtQuickTest/quicktest.h>
#include <QtTest>

#include "agents/AgentStore.h"
#include "coreclient/CoreClient.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "foundation/UserDefaults.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "sessions/NewSessionSheet.h"
#include "support/ChatTestSupport.h"
#include "support/LaneStoreFixture.h"
#include "support/MainWindowRun.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "test_paths.h"
#include "window/CommandBar.h"
#include "window/CommandBarItems.h"
#include "window/KelvaranApp.h"
#include "window/MainWindowState.h"

// The command palette in the real main window, offscreen, opened and driven from the
// keyboard and the pointer as a user does, over the application's own stores.
class CommandPaletteTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    std::unique_ptr<KelvaranApp> entry_;
    const WorkspaceInfo workspace_{QStringLiteral("W1"), QStringLiteral("/tmp"), QStringLiteral("scratch"),
                                   std::nullopt};

    QQuickWindow* window() const { return entry_->mainWindow(); }
    MainWindowState& state() const { return *entry_->windowState(); }
    CommandBar& bar() const { return *state().commandBar(); }
    LaneStore& store() const { return *entry_->laneStore(); }
    AppSettings& settings() const { return *entry_->settings(); }

    QQuickItem* item(const QString& name) const {
        const QList<QQuickItem*> found = QmlScene::findItems(window()->contentItem(), name);
        return found.isEmpty() ? nullptr : found.first();
    }

    Lane* addLane(Lane::Kind kind, const QString& title) const {
        auto lane = makeLane(kind, workspace_, title);
        Lane* added = lane.get();
        store().add(std::move(lane));
        return added;
    }

    QStringList rowIds() const {
        QStringList ids;
        for (const CommandBarItem& row : bar().rows()) ids << row.id;
        return ids;
    }

    void type(const QString& text) const {
        for (const QChar c : text) QTest::keyClick(window(), c.toLatin1());
    }

    void openWithKeys() const {
        QTest::keySequence(window(), QKeySequence(QStringLiteral("Ctrl+K")));
        QTRY_VERIFY(state().showCommandBar());
        QTRY_VERIFY(item(QStringLiteral("commandBarSearch")) &&
                    item(QStringLiteral("commandBarSearch"))->hasActiveFocus());
    }

private slots:
    void init() { startMainWindow(entry_); }

    void cleanup() { entry_.reset(); }

    // Typing ranks, the arrows move the highlight without wrapping, Return runs the
    // highlighted row and closes; each opening starts afresh; Escape always closes.
    void theKeyboardDrivesThePalette() {
        QAbstractItemModelTester tester(&bar(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        addLane(Lane::Kind::files, QStringLiteral("Files of the app"));
        addLane(Lane::Kind::terminal, QStringLiteral("Build shell"));
        openWithKeys();
        QCOMPARE(rowIds().first(), QStringLiteral("lane:") + store().allLanes().first()->id());
        QCOMPARE(bar().selection(), 0);
        QVERIFY(item(QStringLiteral("commandBarRow:") + rowIds().first())->isVisible());

        const QString path =
            QDir(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR)).filePath(QStringLiteral("command_palette.png"));
        QDir().mkpath(QFileInfo(path).path());
        QVERIFY(window()->grabWindow().save(path));

        type(QStringLiteral("sett"));
        QCOMPARE(bar().query(), QStringLiteral("sett"));
        QCOMPARE(rowIds().first(), QStringLiteral("a:settings"));
        QTest::keyClick(window(), Qt::Key_Up);
        QCOMPARE(bar().selection(), 0);
        QTest::keyClick(window(), Qt::Key_Down);
        QCOMPARE(bar().selection(), std::min<int>(1, bar().rowCount() - 1));
        for (int i = 0; i < bar().rowCount() + 2; ++i) QTest::keyClick(window(), Qt::Key_Down);
        QCOMPARE(bar().selection(), bar().rowCount() - 1);
        // Typing again puts the highlight back on the best row.
        QTest::keyClick(window(), Qt::Key_I);
        QCOMPARE(bar().selection(), 0);
        QCOMPARE(rowIds().first(), QStringLiteral("a:settings"));
        QTest::keyClick(window(), Qt::Key_Return);
        QVERIFY(!state().showCommandBar());
        QVERIFY(settings().property("showSettings").toBool());

        openWithKeys();
        QCOMPARE(bar().query(), QString());
        QCOMPARE(bar().selection(), 0);
        type(QStringLiteral("qqqq"));
        QCOMPARE(bar().rowCount(), 0);
        QTRY_VERIFY(item(QStringLiteral("commandBarNothing"))->isVisible());
        QTest::keyClick(window(), Qt::Key_Return);
        QVERIFY(state().showCommandBar());
        QTest::keyClick(window(), Qt::Key_Escape);
        QVERIFY(!state().showCommandBar());
        QVERIFY(!bar().shown());
    }

    // "New session…" opens the New-session sheet in Chat mode as in Code mode, as its title
    // says, and makes no chat by itself. It names Ctrl+N only where that key opens the sheet:
    // in Chat mode Ctrl+N makes a blank chat.
    void newSessionOpensTheSheetInEveryMode() {
        const std::optional<WorkspaceInfo> opened =
            openSelectedWorkspace(*entry_, home_.filePath(QStringLiteral("project")));
        QVERIFY(opened);
        for (const LaneStore::AppMode mode : {LaneStore::AppMode::chat, LaneStore::AppMode::code}) {
            store().setMode(mode);
            openWithKeys();
            type(QStringLiteral("new session"));
            QCOMPARE(rowIds().first(), QStringLiteral("a:session"));
            const QString key = mode == LaneStore::AppMode::code ? QStringLiteral("Ctrl+N") : QString();
            QCOMPARE(bar().rows().first().shortcut.value_or(QString()), key);
            QQuickItem* row = nullptr;
            QTRY_VERIFY((row = item(QStringLiteral("commandBarRow:a:session"))));
            QQuickItem* shortcut = QmlScene::shownItem(row, QStringLiteral("paletteShortcut"));
            QCOMPARE(shortcut ? shortcut->property("text").toString() : QString(), key);
            QVERIFY(window()->grabWindow().save(
                QDir(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR))
                    .filePath(QStringLiteral("command_palette_new_session_%1.png").arg(LaneStore::modeName(mode)))));
            QTest::keyClick(window(), Qt::Key_Return);
            QTRY_VERIFY(state().newSession());
            QCOMPARE(state().newSession()->asThread(), mode == LaneStore::AppMode::chat);
            QVERIFY(store().allLanes().isEmpty());
            state().dismissNewSession();
            QTRY_VERIFY(!state().newSession());
        }
    }

    // When a store changes under the open palette and its list shrinks, the highlight moves
    // onto the last row that is left, so Return runs the row the user sees highlighted.
    void theHighlightStaysInsideAShrinkingList() {
        QList<Lane*> lanes;
        for (const char* title : {"zeta 1", "zeta 2", "zeta 3"})
            lanes << addLane(Lane::Kind::files, QString::fromUtf8(title));
        openWithKeys();
        type(QStringLiteral("zeta"));
        QCOMPARE(rowIds(),
                 (QStringList{QStringLiteral("lane:") + lanes[0]->id(), QStringLiteral("lane:") + lanes[1]->id(),
                              QStringLiteral("lane:") + lanes[2]->id()}));
        QTest::keyClick(window(), Qt::Key_Down);
        QTest::keyClick(window(), Qt::Key_Down);
        QCOMPARE(bar().selection(), 2);

        store().take(lanes[2]->id());
        store().take(lanes[1]->id());
        QCOMPARE(rowIds(), QStringList{QStringLiteral("lane:") + lanes[0]->id()});
        QCOMPARE(bar().selection(), 0);
        QTRY_COMPARE(item(QStringLiteral("commandBarRow:") + rowIds().first())->property("selected").toBool(), true);

        QTest::keyClick(window(), Qt::Key_Return);
        QVERIFY(!state().showCommandBar());
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(lanes[0]->id()));
    }

    // The pointer highlights the row under it and a click runs it.
    void thePointerHighlightsAndRuns() {
        openWithKeys();
        type(QStringLiteral("usage"));
        const QString id = QStringLiteral("a:usage");
        const int index = int(rowIds().indexOf(id));
        QVERIFY(index >= 0);
        QQuickItem* row = item(QStringLiteral("commandBarRow:") + id);
        QTRY_VERIFY(row && row->isVisible());
        QQuickItem* fill = QmlScene::findItems(row, QStringLiteral("commandBarRowFill")).value(0);
        QTest::mouseMove(window(), QmlScene::centre(fill));
        QTRY_COMPARE(bar().selection(), index);
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(fill));
        QVERIFY(!state().showCommandBar());
        QVERIFY(settings().property("showUsage").toBool());
    }

    // Rows that open under a pointer resting on the window do not take the highlight: Return
    // runs the first row, as the user saw it highlighted (a moving pointer still moves it, as
    // the test before shows).
    void aRestingPointerLeavesTheHighlight() {
        const QList<Lane*> lanes{addLane(Lane::Kind::files, QStringLiteral("First files")),
                                 addLane(Lane::Kind::files, QStringLiteral("Second files")),
                                 addLane(Lane::Kind::terminal, QStringLiteral("Third shell"))};
        // The row the list shows at `row` now (rows of an earlier list may linger until deleted).
        const auto fillOf = [this](int row) -> QQuickItem* {
            QQuickItem* entry = nullptr;
            QQuickItem* list = item(QStringLiteral("commandBarList"));
            if (!list ||
                !QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, row)) ||
                !entry)
                return nullptr;
            return QmlScene::findItems(entry, QStringLiteral("commandBarRowFill")).value(0);
        };
        openWithKeys();
        QTRY_VERIFY(fillOf(2) && fillOf(2)->isVisible());
        const QPoint resting = QmlScene::centre(fillOf(2));
        QTest::keyClick(window(), Qt::Key_Escape);
        QVERIFY(!state().showCommandBar());

        // The pointer comes to rest where the third row will appear, then the palette opens.
        QTest::mouseMove(window(), resting);
        openWithKeys();
        QTRY_VERIFY(fillOf(2) && fillOf(2)->isVisible());
        // Drawn, with the rows under the pointer as the user sees them.
        QVERIFY(!window()->grabWindow().isNull());
        QCOMPARE(QmlScene::centre(fillOf(2)), resting);
        QCOMPARE(bar().selection(), 0);
        QTest::keyClick(window(), Qt::Key_Return);
        QVERIFY(!state().showCommandBar());
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(lanes[0]->id()));
    }

    // "Pause all agents" and each agent's row act on the application's agent store, which the
    // window holds: pausing flips it (and stores it) and the next opening offers to resume; an
    // agent's row selects that agent and shows the agents.
    void agentRowsUseTheAgentStore() {
        AgentStore& agents = *entry_->agents();
        QCOMPARE(state().agents(), &agents);
        Agent reviewer =
            Agent::create(QStringLiteral("Reviewer"), QString(), QStringLiteral("claude"), std::nullopt, std::nullopt);
        agents.add(reviewer);
        agents.setSelectedAgentId(std::nullopt);
        // The lanes find an agent's prompt through the same store.
        QCOMPARE(store().agentSystemPrompt(reviewer.id), std::optional<QString>(agents.systemPrompt(reviewer)));

        const struct {
            const char* query;
            const char* title;
            const char* symbol;
            bool pausedAfter;
        } toggles[] = {{"pause all", "Pause all agents", "pause.fill", true},
                       {"resume", "Resume agents", "play.fill", false}};
        for (const auto& toggle : toggles) {
            openWithKeys();
            type(QString::fromLatin1(toggle.query));
            QCOMPARE(rowIds().first(), QStringLiteral("a:pauseAgents"));
            QCOMPARE(bar().data(bar().index(0), CommandBar::TitleRole).toString(), QString::fromLatin1(toggle.title));
            QCOMPARE(bar().data(bar().index(0), CommandBar::SymbolRole).toString(), QString::fromLatin1(toggle.symbol));
            QTest::keyClick(window(), Qt::Key_Return);
            QCOMPARE(agents.paused(), toggle.pausedAfter);
            QCOMPARE(UserDefaults::boolValue(QStringLiteral("qv.agents.paused"), !toggle.pausedAfter),
                     toggle.pausedAfter);
        }

        openWithKeys();
        type(QStringLiteral("reviewer"));
        QCOMPARE(rowIds().first(), QStringLiteral("agent:") + reviewer.id);
        QTest::keyClick(window(), Qt::Key_Return);
        QCOMPARE(agents.selectedAgentId(), std::optional<QString>(reviewer.id));
        QCOMPARE(store().mode(), LaneStore::AppMode::agent);
        agents.remove(reviewer.id);
    }

    // A short subtitle reads whole where its row has room for it; only a long one is cut.
    void subtitlesAreCutOnlyWhenLong() {
        QTemporaryDir home;
        const QByteArray ownHome = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        const auto restoreHome = qScopeGuard([&] { qputenv("HOME", ownHome); });
        const QString shortPath = home.filePath(QStringLiteral("weather-station"));
        const QString longPath =
            home.filePath(QStringLiteral("clients/northwind/infrastructure/weather-station-firmware-and-dashboards"));
        QStringList ids;
        for (const QString& folder : {shortPath, longPath}) {
            QVERIFY(QDir().mkpath(folder));
            const std::optional<WorkspaceInfo> opened = openWorkspaceNow(*entry_->coreClient(), folder);
            QVERIFY(opened);
            ids << QStringLiteral("ws:") + opened->id;
        }
        openWithKeys();
        type(QStringLiteral("weather"));
        const auto subtitle = [&](const QString& id) -> QQuickItem* {
            QQuickItem* row = item(QStringLiteral("commandBarRow:") + id);
            return row ? QmlScene::shownItem(row, QStringLiteral("paletteSubtitle")) : nullptr;
        };
        QTRY_VERIFY(subtitle(ids[0]) && subtitle(ids[1]));
        QCOMPARE(subtitle(ids[0])->property("text").toString(), QStringLiteral("~/weather-station"));
        QVERIFY(!subtitle(ids[0])->property("truncated").toBool());
        QVERIFY(subtitle(ids[1])->property("truncated").toBool());
        const QString path = QDir(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR))
                                 .filePath(QStringLiteral("command_palette_subtitles.png"));
        QVERIFY(window()->grabWindow().save(path));
    }

    // Rows with a subtitle stay inside the panel: a title that leaves no room for the subtitle
    // and the shortcut is cut with "…" (and reads whole on hover), never the shortcut at the
    // panel's edge. Every row of the list, for a focused lane with a long title.
    void rowsWithASubtitleStayInsideThePanel() {
        Lane* lane = addLane(Lane::Kind::files,
                             QStringLiteral("Forecast command with imperial and metric units, wind and rain"));
        store().setSelectedWorkspaceId(workspace_.id);
        store().setMode(LaneStore::AppMode::code);
        store().focus(*lane, LaneStore::FocusSource::pointer);
        openWithKeys();
        type(QStringLiteral("focused"));
        QTRY_VERIFY(item(QStringLiteral("commandBarRow:a:max")) &&
                    item(QStringLiteral("commandBarRow:a:max"))->isVisible());
        QVERIFY(QQuickTest::qWaitForPolish(window()));
        for (const QString& id : rowIds()) {
            QQuickItem* row = item(QStringLiteral("commandBarRow:") + id);
            QVERIFY2(row, qPrintable(id));
            const QRectF inside = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
            for (const char* part : {"paletteTitle", "paletteSubtitle", "paletteShortcut"}) {
                QQuickItem* text = QmlScene::shownItem(row, QLatin1String(part));
                if (!text) continue;
                const QRectF drawn = text->mapRectToScene(
                    QRectF(0, 0, std::min(text->width(), text->property("contentWidth").toReal()), text->height()));
                QVERIFY2(drawn.right() <= inside.right() - 8 + 1,
                         qPrintable(QStringLiteral("%1 of %2 ends at %3, the row at %4")
                                        .arg(QLatin1String(part), id)
                                        .arg(drawn.right())
                                        .arg(inside.right())));
            }
        }
        QQuickItem* maximize = item(QStringLiteral("commandBarRow:a:max"));
        QQuickItem* title = QmlScene::shownItem(maximize, QStringLiteral("paletteTitle"));
        QQuickItem* subtitle = QmlScene::shownItem(maximize, QStringLiteral("paletteSubtitle"));
        QQuickItem* shortcut = QmlScene::shownItem(maximize, QStringLiteral("paletteShortcut"));
        QVERIFY(title && subtitle && shortcut);
        QCOMPARE(shortcut->property("text").toString(), QStringLiteral("Ctrl+Return"));
        QVERIFY(title->property("truncated").toBool() || subtitle->property("truncated").toBool());
        const QString path = QDir(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR))
                                 .filePath(QStringLiteral("command_palette_long_subtitle.png"));
        QVERIFY(window()->grabWindow().save(path));
    }

    // "Quit Ormiva" closes the window as its close button does (the application then ends).
    void quitClosesTheWindow() {
        // The ending itself is the close button's, which the start-up test sees the application go
        // through; this process goes on to its next test.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        const auto restore = qScopeGuard([] { QGuiApplication::setQuitOnLastWindowClosed(true); });
        openWithKeys();
        type(QStringLiteral("quit"));
        QCOMPARE(rowIds().first(), QStringLiteral("a:quit"));
        QCOMPARE(bar().rows().first().shortcut, std::optional<QString>(QStringLiteral("Ctrl+Q")));
        QTest::keyClick(window(), Qt::Key_Return);
        QTRY_VERIFY(!window()->isVisible());
    }

    // What the list offers follows the lanes, the focus and the mode.
    void theRowsFollowTheStores() {
        CommandBarItems items({entry_->coreClient(), &store(), &settings()});
        QCOMPARE(items.allItems().first().id, QStringLiteral("a:session"));

        Lane* pane = addLane(Lane::Kind::files, QStringLiteral("Tree"));
        Lane* chat = addLane(Lane::Kind::thread, QStringLiteral("Talk"));
        Lane* old = addLane(Lane::Kind::thread, QStringLiteral("Old talk"));
        old->setArchived(true);
        const auto find = [&](const QString& id) -> std::optional<CommandBarItem> {
            for (const CommandBarItem& row : items.allItems())
                if (row.id == id) return row;
            return std::nullopt;
        };
        QCOMPARE(find(QStringLiteral("lane:") + old->id())->subtitle,
                 std::optional<QString>(QStringLiteral("Archived · scratch")));
        QVERIFY(!find(QStringLiteral("a:rename")));

        store().setMode(LaneStore::AppMode::code);
        store().focus(*pane, LaneStore::FocusSource::pointer);
        QCOMPARE(find(QStringLiteral("a:rename"))->title, QStringLiteral("Rename lane"));
        for (const char* id : {"a:pin", "a:max", "a:close"}) QVERIFY2(find(QString::fromUtf8(id)), id);
        for (const char* id : {"a:markdown", "a:archive", "a:tab.next"}) QVERIFY2(!find(QString::fromUtf8(id)), id);
        QCOMPARE(find(QStringLiteral("a:max"))->shortcut, std::optional<QString>(QStringLiteral("Ctrl+Return")));

        store().setMode(LaneStore::AppMode::chat);
        store().focus(*chat, LaneStore::FocusSource::pointer);
        QCOMPARE(find(QStringLiteral("a:rename"))->title, QStringLiteral("Rename chat"));
        QVERIFY(find(QStringLiteral("a:markdown")));
        QVERIFY(find(QStringLiteral("a:archive")));
        QVERIFY(find(QStringLiteral("a:unarchive:") + old->id()));
        QVERIFY(!find(QStringLiteral("a:wt.pr")));

        // Pinning flips what the row read when the list was built, and the next list says so.
        find(QStringLiteral("a:pin"))->run();
        QVERIFY(chat->pinned());
        QCOMPARE(find(QStringLiteral("a:pin"))->title, QStringLiteral("Unpin focused lane"));

        // "Delegate…" carries the focused lane.
        QSignalSpy posted(&CommandBus::shared(), &CommandBus::posted);
        find(QStringLiteral("a:delegate"))->run();
        QCOMPARE(posted.first().at(0).toString(), QStringLiteral("qv.delegate"));
        QCOMPARE(posted.first().at(1).toString(), chat->id());
    }

    void countSubtitles_data() {
        QTest::addColumn<int>("needsYou");
        QTest::addColumn<int>("items");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("one decision") << 1 << 3 << "1 needs you";
        QTest::newRow("two decisions") << 2 << 3 << "2 need you";
        QTest::newRow("only waiting items") << 0 << 4 << "4 waiting";
        QTest::newRow("empty") << 0 << 0 << "Nothing waiting";
    }

    void countSubtitles() {
        QFETCH(int, needsYou);
        QFETCH(int, items);
        QFETCH(QString, subtitle);
        QCOMPARE(CommandBarItems::inboxSubtitle(needsYou, items), subtitle);
        QCOMPARE(CommandBarItems::delegationsSubtitle(0), QStringLiteral("Briefs, verification, reviews"));
        QCOMPARE(CommandBarItems::delegationsSubtitle(3), QStringLiteral("3 running"));
    }
};

ORMIVA_TEST_MAIN(CommandPaletteTest)
#include "command_palette_test.moc"
