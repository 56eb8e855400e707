#include <QDir>
#include <QSignalSpy>
#include <QtQuickTest/quicktest.h>
#include <QtTest>

#include "agents/Agent.h"
#include "agents/AgentStore.h"
#include "chatpane/ChatPane.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "support/GitRepository.h"
#include "support/LaneStoreFixture.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "test_paths.h"
#include "window/ChatPage.h"
#include "window/KelvaranApp.h"
#include "window/MainWindowState.h"

namespace {

// Waits are generous: a new split and its panel take seconds to appear on a loaded machine.
constexpr int patience = 60000;

void screenshot(QQuickWindow* window, const QString& name) {
    const QDir output(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
    output.mkpath(QStringLiteral("."));
    QVERIFY(window->grabWindow().save(output.filePath(name + QStringLiteral(".png"))));
}

}  // namespace

// The pages under the top bar in the real main window over real stores and a real workspace
// (a git repository with an edit): the chat page with its split and empty state, and the
// lane grid of Code mode with Control-Tab answered by the window.
class ChatPageTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    QTemporaryDir folder_;
    std::unique_ptr<KelvaranApp> entry_;
    WorkspaceInfo workspace_;

    QQuickWindow* window() const { return entry_->mainWindow(); }
    MainWindowState& state() const { return *entry_->windowState(); }
    LaneStore& store() const { return *entry_->laneStore(); }

    QQuickItem* item(const QString& name) const { return QmlScene::shownItem(window()->contentItem(), name); }

    void click(const QString& name) const { QmlScene::clickShown(window(), name); }

    ChatPage* page() const {
        QQuickItem* view = item(QStringLiteral("chatPage"));
        return view ? view->property("page").value<ChatPage*>() : nullptr;
    }

    Lane& addLane(Lane::Kind kind, const QString& title, int ageSeconds, const QString& group = {},
                  bool unread = false) {
        std::unique_ptr<Lane> lane = makeLane(
            kind, workspace_, title,
            kind == Lane::Kind::thread ? Engine(Engine::claudeCode) : Engine(Engine::other, QStringLiteral("shell")));
        lane->createdAt = QDateTime::currentDateTimeUtc().addSecs(-ageSeconds);
        if (!group.isEmpty()) lane->setGroupId(group);
        lane->setUnread(unread);
        Lane& added = *lane;
        store().add(std::move(lane));
        return added;
    }

    // The first text a visible item shows, looking depth first, an agent face's initials aside.
    static QString firstText(QQuickItem* item) {
        if (!item->isVisible() || item->objectName() == QLatin1String("initials")) return {};
        if (item->inherits("QQuickText")) return item->property("text").toString();
        for (QQuickItem* child : item->childItems())
            if (const QString text = firstText(child); !text.isEmpty()) return text;
        return {};
    }

    // The rows of the suggestion list a window shows that offer an agent (those with its face),
    // top to bottom.
    static QList<QQuickItem*> agentRows(QQuickWindow* window) {
        QList<QQuickItem*> rows;
        for (QQuickItem* row : QmlScene::findItems(window->contentItem(), QStringLiteral("suggestionRow")))
            if (row->isVisible() && !QmlScene::findItems(row, QStringLiteral("initials")).isEmpty()) rows << row;
        return rows;
    }

    // Clicks the shown composer's editor once its split has laid it out, then types once it has
    // the focus: a click before that lands beside it and the keys go elsewhere. The layouts place
    // their items at the next polish, so the click waits for that.
    static void typeInEditor(QQuickWindow* window, const QString& text) {
        QQuickItem* editor = nullptr;
        const auto shownEditor = [&] {
            for (QQuickItem* found : QmlScene::findItems(window->contentItem(), QStringLiteral("editor")))
                if (found->isVisible() && found->width() > 0 && found->height() > 0) return found;
            return static_cast<QQuickItem*>(nullptr);
        };
        QTRY_VERIFY_WITH_TIMEOUT((editor = shownEditor()) != nullptr, patience);
        QVERIFY(QQuickTest::qWaitForPolish(window, patience));
        QTRY_VERIFY_WITH_TIMEOUT(QRect(QPoint(), window->size()).contains(QmlScene::centre(editor)), patience);
        QTest::mouseClick(window, Qt::LeftButton, {}, QmlScene::centre(editor));
        QTRY_VERIFY_WITH_TIMEOUT(editor->hasActiveFocus(), patience);
        QmlScene::type(window, text);
    }

    static QStringList suggestedAgents(QQuickWindow* window) {
        QStringList names;
        for (QQuickItem* row : agentRows(window)) names << firstText(row);
        return names;
    }

    static Agent agentNamed(const QString& name) {
        return Agent::create(name, QStringLiteral("Reviews pull requests"), QStringLiteral("claude"), std::nullopt,
                             std::nullopt);
    }

    void theme(bool dark) {
        entry_->settings()->setAppearance(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase() {
        QVERIFY(makeRepository(folder_.path()));
        QFile edit(folder_.filePath(QStringLiteral("README")));
        QVERIFY(edit.open(QIODevice::Append));
        edit.write("a line the chat added\n");
    }

    void init() {
        QFile::remove(home_.filePath(QStringLiteral("data/Ormiva/layout.json")));
        QFile::remove(home_.filePath(QStringLiteral("data/Ormiva/agents/agents.json")));
        entry_ = std::make_unique<KelvaranApp>();
        QVERIFY(entry_->start());
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        entry_->settings()->setAppearance(QStringLiteral("dark"));
        entry_->settings()->closePages();
        entry_->settings()->setOnboardingDone(true);
        state().finishOnboarding();
        window()->requestActivate();
        QTRY_VERIFY_WITH_TIMEOUT(window()->isActive(), patience);
        QTRY_VERIFY_WITH_TIMEOUT(entry_->startedUp() && !store().restoring(), patience);
        state().addWorkspace(QUrl::fromLocalFile(folder_.path()));
        QTRY_VERIFY_WITH_TIMEOUT(state().selectedWorkspace().has_value(), 30000);
        workspace_ = *state().selectedWorkspace();
        store().setMode(LaneStore::AppMode::chat);
    }

    void cleanup() { entry_.reset(); }

    // The thread header's changes control opens the Changes panel beside the chat and closes
    // it again; another chat gets a split of its own and the panel stays open; each chat
    // shown, the newest as well as a focused one, loses its unread mark.
    void theChangesPanelSplitsThePage() {
        // The newer first: the older one, added next, is never shown.
        Lane& newer = addLane(Lane::Kind::thread, QStringLiteral("Write the notes"), 60, {}, true);
        Lane& older = addLane(Lane::Kind::thread, QStringLiteral("Fix the parser"), 600, {}, true);
        QTRY_VERIFY_WITH_TIMEOUT(page() && page()->lane() == &newer, patience);
        QVERIFY(!newer.unread());
        QVERIFY(older.unread());
        QQuickItem* split = item(QStringLiteral("chatSplit"));
        QVERIFY(split);
        QCOMPARE(split->property("count").toInt(), 1);
        QVERIFY(!item(QStringLiteral("chatChanges")));
        QVERIFY(!item(QStringLiteral("chatEmpty")));
        theme(true);
        screenshot(window(), QStringLiteral("chat_page_dark"));
        theme(false);
        screenshot(window(), QStringLiteral("chat_page_light"));

        click(QStringLiteral("changesButton"));
        QVERIFY(page()->showChanges());
        QCOMPARE(split->property("count").toInt(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("chatChanges")), patience);
        QQuickItem* changes = item(QStringLiteral("chatChanges"));
        QTRY_VERIFY_WITH_TIMEOUT(changes->width() >= 300 && changes->width() <= 560, patience);
        QVERIFY(item(QStringLiteral("chatThread"))->width() >= 420);
        QTRY_COMPARE_WITH_TIMEOUT(changes->property("changes").value<QObject*>()->property("fileCount").toInt(), 1,
                                  patience);
        screenshot(window(), QStringLiteral("chat_page_changes_light"));
        theme(true);
        screenshot(window(), QStringLiteral("chat_page_changes_dark"));

        store().focus(older, LaneStore::FocusSource::pointer);
        QTRY_VERIFY_WITH_TIMEOUT(page()->lane() == &older, patience);
        QVERIFY(!older.unread());
        QTRY_COMPARE_WITH_TIMEOUT(QmlScene::findItems(window()->contentItem(), QStringLiteral("chatSplit")).size(), 1,
                                  patience);
        QVERIFY(item(QStringLiteral("chatSplit")) != split);
        split = item(QStringLiteral("chatSplit"));
        QCOMPARE(split->property("count").toInt(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("chatChanges")), patience);

        // Once the new split is laid out, the header's control closes the panel.
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("chatThread"))->width() >= 420, patience);
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("changesButton"))->mapToScene(QPointF(0, 0)).x() > 300, patience);
        QVERIFY(item(QStringLiteral("changesButton"))->property("active").toBool());
        screenshot(window(), QStringLiteral("chat_page_second_chat_dark"));
        click(QStringLiteral("changesButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!page()->showChanges(), patience);
        QCOMPARE(split->property("count").toInt(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("chatChanges")), patience);
    }

    // The chat shown knows the application's named agents: "@" typed in its composer lists
    // them, one added meanwhile joins the list, and picking one puts its name in the draft. A
    // page handed the store only after it shows a chat gives that chat a pane that knows them.
    void theChatSuggestsTheNamedAgents() {
        // Room for the composer and the suggestion list under it. The window takes its new size
        // later: a click placed before that lands where the editor no longer is.
        window()->resize(1200, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(window()->width() == 1200 && window()->contentItem()->width() == 1200, patience);
        AgentStore& agents = *entry_->agents();
        agents.add(agentNamed(QStringLiteral("Reviewer")));
        Lane& chat = addLane(Lane::Kind::thread, QStringLiteral("Write the notes"), 60);
        // Chosen by the pointer, as a user opens it from the sidebar.
        store().focus(chat, LaneStore::FocusSource::pointer);
        QTRY_VERIFY_WITH_TIMEOUT(page() && page()->lane() == &chat && item(QStringLiteral("composerEditor")), patience);
        QCOMPARE(page()->agents(), &agents);

        typeInEditor(window(), QStringLiteral("@"));
        if (QTest::currentTestFailed()) return;
        QTRY_COMPARE_WITH_TIMEOUT(suggestedAgents(window()), QStringList{QStringLiteral("Reviewer")}, patience);
        agents.add(agentNamed(QStringLiteral("Scribe")));
        QTRY_COMPARE_WITH_TIMEOUT(suggestedAgents(window()),
                                  (QStringList{QStringLiteral("Reviewer"), QStringLiteral("Scribe")}), patience);
        theme(true);
        screenshot(window(), QStringLiteral("chat_page_agent_suggestions_dark"));
        QQuickItem* scribe = agentRows(window()).value(1);
        QVERIFY(scribe);
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(scribe));
        QTRY_COMPARE_WITH_TIMEOUT(chat.thread()->draft(), QStringLiteral("@Scribe "), patience);
        QTRY_VERIFY_WITH_TIMEOUT(suggestedAgents(window()).isEmpty(), patience);

        chat.thread()->setDraft(QString());
        QmlScene scene;
        QVERIFY2(scene.load(R"(
import QtQuick
import Ormiva
Window {
    required property LaneStore laneStore
    required property CoreClient coreClient
    property QtObject namedAgents: null
    width: 900
    height: 600
    ChatView { objectName: "laterView"; anchors.fill: parent; store: laneStore; client: coreClient; agents: namedAgents }
}
)",
                            {{QStringLiteral("laneStore"), QVariant::fromValue(&store())},
                             {QStringLiteral("coreClient"), QVariant::fromValue(entry_->coreClient())}}),
                 qPrintable(scene.error));
        auto* later = scene.find(QStringLiteral("laterView"))->property("page").value<ChatPage*>();
        QTRY_VERIFY_WITH_TIMEOUT(later->pane() && later->lane() == &chat, patience);
        QVERIFY(!later->agents());
        const QPointer<ChatPane> withoutAgents = later->pane();
        scene.window->setProperty("namedAgents", QVariant::fromValue<QObject*>(&agents));
        QCOMPARE(later->agents(), &agents);
        QVERIFY(later->pane() && later->pane() != withoutAgents);
        QCOMPARE(later->lane(), &chat);
        // The split of the pane made without the store goes, and the pane with it.
        QTRY_VERIFY_WITH_TIMEOUT(!withoutAgents, patience);
        typeInEditor(scene.window.get(), QStringLiteral("@"));
        if (QTest::currentTestFailed()) return;
        QTRY_COMPARE_WITH_TIMEOUT(suggestedAgents(scene.window.get()),
                                  (QStringList{QStringLiteral("Reviewer"), QStringLiteral("Scribe")}), patience);
        scene.window.reset();
    }

    // With no chat to show (only archived chats, an agent's chat and a pane) the page offers
    // to start one: "New chat" and "Add folder" post their notifications, "Session with
    // worktree…" opens the New-session sheet.
    void theEmptyStateOffersANewChat() {
        addLane(Lane::Kind::thread, QStringLiteral("Done"), 60).setArchived(true);
        addLane(Lane::Kind::thread, QStringLiteral("Agent's"), 30).agentId = QStringLiteral("agent-1");
        addLane(Lane::Kind::files, QStringLiteral("Files"), 10);
        store().setMode(LaneStore::AppMode::code);
        store().setMode(LaneStore::AppMode::chat);
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("chatEmpty")), patience);
        QVERIFY(!item(QStringLiteral("chatSplit")));
        QCOMPARE(item(QStringLiteral("chatEmpty"))->property("title").toString(),
                 QStringLiteral("What are we shipping?"));
        QVERIFY(!item(QStringLiteral("addFolderButton")));
        theme(true);
        screenshot(window(), QStringLiteral("chat_page_empty_dark"));

        QList<QPair<QString, QVariant>> posted;
        QObject context;
        connect(&CommandBus::shared(), &CommandBus::posted, &context,
                [&](const QString& name, const QVariant& object) { posted.append({name, object}); });
        click(QStringLiteral("newChatButton"));
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().first, QStringLiteral("qv.newLane"));
        QVERIFY(!posted.first().second.isValid());

        click(QStringLiteral("worktreeSessionButton"));
        QVERIFY(state().showNewLane());
        QCOMPARE(posted.size(), 1);
        state().dismissNewSession();

        // Shown without any open workspace (a client of its own data folder), the page asks
        // for a folder.
        QTemporaryDir otherData;
        CoreClient bare(otherData.path());
        QmlScene scene;
        QVERIFY2(scene.load(R"(
import QtQuick
import Ormiva
Window {
    required property LaneStore laneStore
    required property CoreClient coreClient
    width: 900
    height: 600
    ChatView { anchors.fill: parent; store: laneStore; client: coreClient }
}
)",
                            {{QStringLiteral("laneStore"), QVariant::fromValue(&store())},
                             {QStringLiteral("coreClient"), QVariant::fromValue(&bare)}}),
                 qPrintable(scene.error));
        QQuickItem* empty = scene.find(QStringLiteral("chatEmpty"));
        QCOMPARE(empty->property("title").toString(), QStringLiteral("Add a folder to start"));
        QVERIFY(!scene.find(QStringLiteral("newChatButton"))->isVisible());
        QQuickItem* addFolder = scene.find(QStringLiteral("addFolderButton"));
        QVERIFY(addFolder->isVisible());
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(addFolder));
        QCOMPARE(posted.size(), 2);
        QCOMPARE(posted.last().first, QStringLiteral("qv.openWorkspace"));
        QVERIFY(!posted.last().second.isValid());
        scene.window.reset();
    }

    // Code mode shows the lane grid of the selected workspace; Control-Tab in the window
    // cycles the focused card's tabs through the window's answer to "qv.cycleTab".
    void codeModeShowsTheGrid() {
        Lane& first = addLane(Lane::Kind::files, QStringLiteral("Sources"), 30, QStringLiteral("G1"));
        Lane& second = addLane(Lane::Kind::files, QStringLiteral("Docs"), 20, QStringLiteral("G1"));
        addLane(Lane::Kind::browser, QStringLiteral("Browser"), 10);
        click(QStringLiteral("modeCode"));
        QCOMPARE(state().page(), QStringLiteral("code"));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("codePage")), patience);
        QVERIFY(!item(QStringLiteral("chatPage")));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("slot-G1")), patience);
        store().focus(first, LaneStore::FocusSource::pointer);
        store().showTab(first);

        QTest::keyClick(window(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(second.id()));
        QTest::keyClick(window(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(first.id()));
        QTest::keyClick(window(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(second.id()));

        theme(true);
        screenshot(window(), QStringLiteral("code_page_dark"));
        theme(false);
        screenshot(window(), QStringLiteral("code_page_light"));

        // Outside Code mode the window leaves the tabs alone.
        store().setMode(LaneStore::AppMode::chat);
        CommandBus::shared().post(QStringLiteral("qv.cycleTab"), 1);
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(second.id()));
    }
};

ORMIVA_TEST_MAIN(ChatPageTest)
#include "chat_page_test.moc"
