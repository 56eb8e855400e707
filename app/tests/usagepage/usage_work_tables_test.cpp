/*
 * Seeds the usage store with eleven turns placed around a fixed noon, renders the usage page in a
 * window, and compares the text of its tables, stat cards and tool chart with figures worked out
 * from those turns. The stores, lanes and usage rows are made once in initTestCase() and shared by
 * the tests, while show() builds a new page, scene and set of model testers that cleanup() takes
 * down again. The row helpers read the live items of that window, so they work only after show().
 * The click tests call resetWindow() after show(), because the shared stores keep whatever an
 * earlier test left in them, and then read the effect of a click from the stores and settings.
 */
#include <QAbstractItemModelTester>
#include <QFileSystemWatcher>
#include <QtTest>

#include "agents/AgentStore.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "foundation/UserDefaults.h"
#include "routines/RoutineStore.h"
#include "support/ChatLaneSupport.h"
#include "support/LaneStoreFixture.h"
#include "support/ManualClock.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"
#include "usagepage/UsagePage.h"
#include "usagepage/UsageScene.h"
#include "usagepage/UsageStore.h"

using usagescene::at;
using usagescene::noon;
using usagestore::Row;

namespace {

Routine routine(const QString& id, const QString& agentId, const QString& name) {
    Routine made = Routine::make(agentId);
    // The id is set by hand so that a chat's routineId can name this routine: "review" here is the
    // same "review" that addChat() stores on the lane.
    made.id = id;
    made.name = name;
    return made;
}

}  // namespace

// The usage tables that lead back to the work, over the real core's usage rows and the real lane,
// agent and routine stores: every section filled in both appearances, a session or turn row that
// focuses its chat and closes the page, a routine row that opens its agent, and the rows that
// lead nowhere.
class UsageWorkTablesTest : public QObject {
    Q_OBJECT

    ChatLaneSetup setup_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<AgentStore> agents_;
    std::unique_ptr<RoutineStore> routines_;
    ManualClock clock_{noon};
    // The page, its testers and the scene are declared in this order so that destruction, which
    // runs backwards, drops the scene first, then the testers, then the page they both use.
    // cleanup() follows the same order.
    std::unique_ptr<UsagePage> page_;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers_;
    std::unique_ptr<QmlScene> scene_;
    // The chats by title.
    QHash<QString, Lane*> chats_;

    LaneStore& store() const { return *setup_.store; }
    QString dataDir() const { return setup_.core.dataDir.path(); }
    QQuickWindow* window() const { return scene_->window.get(); }

    // Adds a chat to the store and returns a pointer the store goes on owning. Titles are the keys
    // of chats_, so they have to be unique: a second chat of the same title would replace the
    // first one there.
    Lane* addChat(const QString& title, const Engine& engine, const std::optional<QString>& routineId = std::nullopt,
                  const std::optional<QString>& agentId = std::nullopt) {
        std::unique_ptr<Lane> lane = makeLane(Lane::Kind::thread, setup_.core.workspace, title, engine);
        lane->routineId = routineId;
        lane->agentId = agentId;
        // Taken before the move, which leaves `lane` empty.
        Lane* added = lane.get();
        store().add(std::move(lane));
        chats_.insert(title, added);
        return added;
    }
    // Shows the page over the stores, in a window as tall as the page, once it has loaded.
    bool show() {
        scene_ = std::make_unique<QmlScene>();
        page_ = std::make_unique<UsagePage>(clock_);
        page_->setClient(setup_.core.client.get());
        page_->setStore(&store());
        page_->setAgents(agents_.get());
        page_->setRoutines(routines_.get());
        page_->setSettings(settings_.get());
        // The testers are attached before the scene loads, so the changes the models make from
        // then on are checked too, and a broken model contract fails the running test.
        testers_.clear();
        for (QAbstractItemModel* model : {page_->sessions(), page_->routineStats(), page_->busiestTurns()})
            testers_.push_back(std::make_unique<QAbstractItemModelTester>(
                model, QAbstractItemModelTester::FailureReportingMode::QtTest));
        // The spy exists before the scene loads, so a signal sent during loading is not missed.
        // That is also why the wait below comes only when the spy is still empty: waiting after
        // the signal has come would run into the timeout.
        QSignalSpy loaded(page_.get(), &UsagePage::loaded);
        if (!scene_->load(usagescene::source, {{QStringLiteral("page"), QVariant::fromValue(page_.get())}})) {
            qWarning("%s", qPrintable(scene_->error));
            return false;
        }
        if (loaded.isEmpty() && !loaded.wait(30000)) return false;
        if (!settle()) return false;
        const auto* scroller = scene_->find<QQuickItem>(QStringLiteral("usageScroll"));
        // With the window as tall as the content no row lies outside it, so a click at a row's
        // centre lands without scrolling. The new height lays the page out again, hence the second
        // settle().
        window()->setHeight(static_cast<int>(scroller->property("contentHeight").toReal()));
        return settle();
    }
    // Waits until no item of the window has a layout pass pending; positions read or clicked
    // before that may still move.
    bool settle() const { return QQuickTest::qWaitForPolish(window(), 30000); }
    // The shown rows of a table, top to bottom.
    QList<QQuickItem*> rows(const QString& name) const {
        QList<QQuickItem*> found;
        for (QQuickItem* row : QmlScene::findItems(window()->contentItem(), name))
            if (row->isVisible()) found.append(row);
        // The order of items in the tree need not be the order on screen, so the rows are sorted
        // by their height in the scene. The expected lists below, and indexes such as
        // rows(...)[3], depend on it.
        std::sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
        });
        return found;
    }
    // Every shown text of a row, left to right, the icons' glyphs left out.
    static QString rowText(QQuickItem* row) {
        QList<QQuickItem*> texts;
        // A std::function, because the lambda calls itself for the children. A hidden item is
        // skipped with all it contains.
        const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
            for (QQuickItem* child : item->childItems()) {
                if (!child->isVisible()) continue;
                // inherits() also accepts QML types built on Text. The parent's class is matched
                // by its beginning, since the class name of a QML type carries a generated suffix.
                if (child->inherits("QQuickText") &&
                    !QByteArray(child->parentItem()->metaObject()->className()).startsWith("QVIcon"))
                    texts.append(child);
                collect(child);
            }
        };
        collect(row);
        std::sort(texts.begin(), texts.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->mapToScene(QPointF()).x() < b->mapToScene(QPointF()).x();
        });
        QStringList read;
        for (QQuickItem* text : texts) read.append(text->property("text").toString());
        return read.join(QStringLiteral(" | "));
    }
    QStringList rowTexts(const QString& name) const {
        QStringList read;
        for (QQuickItem* row : rows(name)) read.append(rowText(row));
        return read;
    }
    // The shown row of a table that names `text`.
    QQuickItem* rowNaming(const QString& name, const QString& text) const {
        // Goes from the top and returns the first match, so of two "Closed session" rows the upper
        // one is found. The match is against the joined text, so `text` may span cells, as in
        // "Closed session | 1 | 5m | 9.0k"; null when no row matches.
        for (QQuickItem* row : rows(name))
            if (rowText(row).contains(text)) return row;
        return nullptr;
    }
    void click(QQuickItem* target) {
        // A failed check here ends only this helper, not the test that called it, so the callers
        // verify their row before they pass it.
        QVERIFY(target);
        QVERIFY(settle());
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(target));
    }
    // The window, the store and the agents as they were before a click.
    void resetWindow() {
        // The values are chosen to differ from what a working click leaves behind: the page open,
        // code mode rather than chat or agent mode, and no workspace, lane or agent chosen. A
        // click that does nothing therefore shows up in the checks.
        settings_->setProperty("showUsage", true);
        store().setMode(LaneStore::AppMode::code);
        store().setSelectedWorkspaceId(std::nullopt);
        store().clearFocusedLane();
        agents_->setSelectedAgentId(std::nullopt);
    }

private slots:
    void initTestCase() {
        QVERIFY(setup_.open());
        settings_ = std::make_unique<AppSettings>(dataDir());
        // Fixed, so that the colours read from theme_ do not depend on a default.
        settings_->setAppearance(QStringLiteral("dark"));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
        agents_ = std::make_unique<AgentStore>(dataDir());
        Agent ada;
        ada.id = QStringLiteral("ada");
        ada.name = QStringLiteral("Ada");
        ada.engine = QStringLiteral("claude");
        agents_->add(ada);
        routines_ = std::make_unique<RoutineStore>(dataDir());
        // The second routine belongs to an agent "gone" that is never added to the agent store; it
        // gives the "Deleted agent" row.
        routines_->setDefinitions(
            {routine(QStringLiteral("review"), QStringLiteral("ada"), QStringLiteral("Morning review")),
             routine(QStringLiteral("audit"), QStringLiteral("gone"), QStringLiteral("Dependency audit"))});

        // The ids are kept because the usage rows below refer to chats by id.
        const QString login = addChat(QStringLiteral("Fix the flaky login test"), Engine(Engine::claudeCode))->id();
        const QString billing = addChat(QStringLiteral("Refactor the billing module"), Engine(Engine::codex))->id();
        const QString docs = addChat(QStringLiteral("Write the API docs"), Engine(Engine::geminiCli))->id();
        const QString monday = addChat(QStringLiteral("Review on Monday"), Engine(Engine::claudeCode),
                                       QStringLiteral("review"), QStringLiteral("ada"))
                                   ->id();
        const QString friday = addChat(QStringLiteral("Review on Friday"), Engine(Engine::claudeCode),
                                       QStringLiteral("review"), QStringLiteral("ada"))
                                   ->id();
        const QString audit = addChat(QStringLiteral("Audit run"), Engine(Engine::claudeCode), QStringLiteral("audit"),
                                      QStringLiteral("gone"))
                                  ->id();
        // Clears the table first, since the totals below count only the rows inserted here.
        QVERIFY(usagestore::run(dataDir(), QStringLiteral("DELETE FROM usage")));
        // After the time and the engine, the tests read the second number as the tokens shown, the
        // third as seconds, and the last two as tool calls and failed calls. "closed-chat" is the
        // id of no lane and the opencode turn has no chat at all; both come out as "Closed
        // session", in rows of their own.
        QVERIFY(usagestore::insert(
            dataDir(), {{at(5, 9), QStringLiteral("claude"), 120000, 38000, 1260, login, 34, 2},
                        {at(5, 10), QStringLiteral("claude"), 90000, 21000, 3725, login, 12, 0},
                        {at(4, 14), QStringLiteral("codex"), 400000, 52000, 900, billing, 41, 5},
                        {at(3, 11), QStringLiteral("gemini"), 60000, 9000, 300, docs, 8, 0},
                        {at(3, 8), QStringLiteral("claude"), 30000, 4000, 240, monday, 6, 0},
                        {at(0, 8), QStringLiteral("claude"), 32000, 4500, 260, friday, 9, 1},
                        {at(0, 9), QStringLiteral("claude"), 8000, 1200, 45, friday, 2, 0},
                        {at(1, 7), QStringLiteral("claude"), 20000, 2500, 130, audit, 4, 0},
                        {at(2, 16), QStringLiteral("codex"), 150000, 30000, 700, QStringLiteral("closed-chat"), 19, 3},
                        {at(1, 18), QStringLiteral("opencode"), 10000, 800, 90, std::nullopt, 3, 0},
                        {at(0, 11, 59), QStringLiteral("claude"), 5000, 600, 20, login, 0, 0}}));
    }
    void cleanup() {
        // The scene goes first because its items are bound to the page, and the testers go before
        // the page whose models they watch.
        scene_.reset();
        testers_.clear();
        page_.reset();
    }
    void cleanupTestCase() {
        // Both stores were made on the data folder of setup_, so they are released before it
        // closes.
        routines_.reset();
        agents_.reset();
        setup_.close();
    }

    // The whole page with every section filled, in both appearances.
    void everySectionFilled() {
        QVERIFY(show());
        // Sorted by tokens, one row per chat. The login chat has three turns: 38000 + 21000 + 600
        // = 59600 tokens, shown as 59.6k, and 1260 + 3725 + 20 = 5005 seconds, shown as 1h 23m
        // with the rest cut off.
        QCOMPARE(rowTexts(QStringLiteral("sessionRow")),
                 (QStringList{"Fix the flaky login test | 3 | 1h 23m | 59.6k",
                              "Refactor the billing module | 1 | 15m | 52.0k", "Closed session | 1 | 11m | 30.0k",
                              "Write the API docs | 1 | 5m | 9.0k", "Review on Friday | 2 | 5m | 5.7k",
                              "Review on Monday | 1 | 4m | 4.0k", "Audit run | 1 | 2m | 2.5k",
                              "Closed session | 1 | 1m | 800"}));
        // The review counts 2 runs, one for each of its chats, though Friday's chat had two turns.
        // Its time is 240 + 260 + 45 = 545 seconds, or 9m, and its age comes from the latest turn:
        // 09:00 seen from noon is 3h ago.
        QCOMPARE(rowTexts(QStringLiteral("routineRow")),
                 (QStringList{"Morning review | Ada | 2 | 3h ago | 9m",
                              "Dependency audit | Deleted agent | 1 | 1d ago | 2m"}));
        // Single turns by tool calls, the five highest only, so the docs turn with 8 calls is left
        // out. The login chat appears twice because its turns are not added up here.
        QCOMPARE(rowTexts(QStringLiteral("turnRow")),
                 (QStringList{"Refactor the billing module | 41 | 5 | 15m", "Fix the flaky login test | 34 | 2 | 21m",
                              "Closed session | 19 | 3 | 11m", "Fix the flaky login test | 12 | 0 | 1h 2m",
                              "Review on Friday | 9 | 1 | 4m"}));
        const auto failed = [&](int row) {
            return QmlScene::shownItem(rows(QStringLiteral("turnRow"))[row], QStringLiteral("failed"))
                ->property("color")
                .value<QColor>()
                .name(QColor::HexArgb);
        };
        // Row 0 has 5 failed calls and takes the danger colour; row 3 has none and stays muted.
        QCOMPARE(failed(0), theme_->property("danger").value<QColor>().name(QColor::HexArgb));
        QCOMPARE(failed(3), theme_->property("textMuted").value<QColor>().name(QColor::HexArgb));

        const auto card = [&](const QString& title) {
            QQuickItem* shown = QmlScene::shownItem(window()->contentItem(), QStringLiteral("stat-") + title);
            // A readable text instead of a null item, so a missing card fails the comparison with
            // a clear message.
            if (!shown) return QStringLiteral("(not shown)");
            return QmlScene::shownItem(shown, QStringLiteral("statValue"))->property("text").toString() +
                   QStringLiteral(" | ") +
                   QmlScene::shownItem(shown, QStringLiteral("statDetail"))->property("text").toString();
        };
        // The eleven turns hold 138 calls, 11 of them failed: 11 / 138 is 8.0%, and 138 / 11 is
        // 12.5 calls per turn. The turn without calls counts in that average.
        QCOMPARE(card(QStringLiteral("Tool calls")), QStringLiteral("138 | in 7 days"));
        QCOMPARE(card(QStringLiteral("Failure rate")), QStringLiteral("8.0% | 11 of 138 calls failed"));
        QCOMPARE(card(QStringLiteral("Calls per turn")), QStringLiteral("12.5 | average over 11 turns"));

        QQuickItem* chart = QmlScene::shownItem(window()->contentItem(), QStringLiteral("toolChart"));
        QVERIFY(chart);
        // Bottom bar first: the engine with most calls on top.
        QCOMPARE(chart->property("engines").toStringList(),
                 (QStringList{"OpenCode", "Gemini CLI", "Codex", "Claude Code"}));
        // A function written in QML returns its result as a QVariant, so the call has to ask for
        // that type.
        QVariant segments;
        QVERIFY(QMetaObject::invokeMethod(chart, "segments", Q_RETURN_ARG(QVariant, segments)));
        // The first series is the calls that succeeded, the second those that failed, in the
        // engine order above. Codex made 41 + 19 = 60 calls with 5 + 3 = 8 failures, so 52 and 8;
        // Claude Code made 67 with 3 failures, so 64 and 3.
        QCOMPARE(segments.toList().value(0).toList(), (QVariantList{3, 8, 52, 64}));
        QCOMPARE(segments.toList().value(1).toList(), (QVariantList{0, 0, 8, 3}));
        // The axis has to reach the longest bar, 67 calls, without stretching to 100.
        QVERIFY2(chart->property("callsShown").toReal() >= 67 && chart->property("callsShown").toReal() < 100,
                 qPrintable(chart->property("callsShown").toString()));
        QCOMPARE(chart->height(), 208.0);
        QVERIFY(!QmlScene::shownItem(window()->contentItem(), QStringLiteral("routinesEmpty")));
        QVERIFY(!QmlScene::shownItem(window()->contentItem(), QStringLiteral("toolsEmpty")));
        qInfo() << usagescene::screenshots(window(), *settings_, QStringLiteral("every-section"));
    }

    // A session or turn row of an open chat focuses it (its workspace, its mode, its unread mark
    // cleared) and closes the page; a closed chat's row is no button and takes no click.
    void aRowOfAnOpenChatFocusesIt_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("chat");
        QTest::newRow("busiest session") << QStringLiteral("sessionRow")
                                         << QStringLiteral("Refactor the billing module");
        QTest::newRow("busiest turn") << QStringLiteral("turnRow") << QStringLiteral("Fix the flaky login test");
    }
    void aRowOfAnOpenChatFocusesIt() {
        QFETCH(QString, table);
        QFETCH(QString, chat);
        Lane* lane = chats_.value(chat);
        QVERIFY(show());
        resetWindow();
        // Set so that the click has a mark to clear.
        lane->setUnread(true);

        // The closed row comes first, while the page is still open: a click on the open chat's row
        // ends with the page closed.
        QQuickItem* closed = rowNaming(table, QStringLiteral("Closed session"));
        QVERIFY(closed);
        QCOMPARE(closed->property("actionable").toBool(), false);
        click(closed);
        QCOMPARE(settings_->property("showUsage").toBool(), true);
        QVERIFY(!store().focusedLaneId());
        QCOMPARE(store().mode(), LaneStore::AppMode::code);

        QQuickItem* open = rowNaming(table, chat);
        QVERIFY(open);
        QCOMPARE(open->property("actionable").toBool(), true);
        click(open);
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(lane->id()));
        QCOMPARE(store().selectedWorkspaceId(), std::optional<QString>(setup_.core.workspace.id));
        QCOMPARE(store().mode(), LaneStore::AppMode::chat);
        QCOMPARE(lane->unread(), false);
        // Focus given by a mouse click shows no keyboard ring.
        QCOMPARE(store().keyboardRingVisible(), false);
        QCOMPARE(settings_->property("showUsage").toBool(), false);
    }

    // A routine row whose agent exists opens that agent: selected and remembered, agent mode, the
    // page closed, and the layout saved once the save's delay has passed. A row whose agent was
    // deleted has no help and takes no click.
    void aRoutineRowOpensItsAgent() {
        QVERIFY(show());
        resetWindow();

        QQuickItem* orphan = rowNaming(QStringLiteral("routineRow"), QStringLiteral("Deleted agent"));
        QVERIFY(orphan);
        QCOMPARE(orphan->property("actionable").toBool(), false);
        QCOMPARE(orphan->property("help").toString(), QString());
        click(orphan);
        QCOMPARE(settings_->property("showUsage").toBool(), true);
        QVERIFY(!agents_->selectedAgentId());

        QQuickItem* review = rowNaming(QStringLiteral("routineRow"), QStringLiteral("Morning review"));
        QVERIFY(review);
        QCOMPARE(review->property("actionable").toBool(), true);
        QCOMPARE(review->property("help").toString(), QStringLiteral("Open Ada"));
        // Hovering shows the help.
        QTest::mouseMove(window(), QmlScene::centre(review));
        QTRY_VERIFY_WITH_TIMEOUT(QmlScene::showsText(window()->contentItem(), QStringLiteral("Open Ada")), 30000);

        // Writing the layout now makes sure there is a file to remove. After the removal, a layout
        // file in the folder can only come from a later save.
        store().saveNow();
        QVERIFY(QFile::remove(store().layoutPath()));
        // The folder is watched, not the file, because a path that does not exist yet cannot be
        // watched. Other writes in the folder raise the signal as well, so the loop below looks
        // for the file again after each one. The watch starts before the click so that the save
        // cannot slip past it.
        QFileSystemWatcher watcher({dataDir()});
        QSignalSpy folderChanged(&watcher, &QFileSystemWatcher::directoryChanged);
        click(review);
        QCOMPARE(agents_->selectedAgentId(), std::optional<QString>(QStringLiteral("ada")));
        QCOMPARE(UserDefaults::standard()->value(QStringLiteral("qv.selectedAgent")).toString(), QStringLiteral("ada"));
        QCOMPARE(store().mode(), LaneStore::AppMode::agent);
        QCOMPARE(settings_->property("showUsage").toBool(), false);
        // Saved after the delay, not at once.
        QVERIFY(!QFile::exists(store().layoutPath()));
        while (!QFile::exists(store().layoutPath())) QVERIFY(folderChanged.wait(30000));
        QFile layout(store().layoutPath());
        QVERIFY(layout.open(QIODevice::ReadOnly));
        // The quotes make the match a whole JSON string, so a longer key that merely contains the
        // word does not count.
        QVERIFY(layout.readAll().contains("\"Agent\""));
    }

    // A chat closed while the page is shown becomes a closed session at once, and its rows no
    // longer lead anywhere.
    void aChatClosedWhileShown() {
        const QString title = QStringLiteral("Write the API docs");
        QVERIFY(show());
        QVERIFY(rowNaming(QStringLiteral("sessionRow"), title));
        // The lane now belongs to this test. It is handed back below as the same object, which
        // keeps the pointer in chats_ valid and the shared store complete.
        std::unique_ptr<Lane> taken = store().take(chats_.value(title)->id());
        QVERIFY(taken);
        QVERIFY(settle());
        QVERIFY(!rowNaming(QStringLiteral("sessionRow"), title));
        // Only the name changes; the turn's 300 seconds and 9000 tokens are still counted without
        // the chat.
        QVERIFY(rowNaming(QStringLiteral("sessionRow"), QStringLiteral("Closed session | 1 | 5m | 9.0k")));
        store().add(std::move(taken));
        QVERIFY(settle());
        QVERIFY(rowNaming(QStringLiteral("sessionRow"), title));
    }
};

// The class is declared in a source file rather than a header, so the output of moc has to be
// included after it.
ORMIVA_TEST_MAIN(UsageWorkTablesTest)
#include "usage_work_tables_test.moc"
