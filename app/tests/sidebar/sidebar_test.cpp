#include <QAbstractItemModelTester>
#include <QDir>
#include <QQuickItem>
#include <QtQuickTest/quicktest.h>
#include <QtTest>

#include "agents/AgentStore.h"
#include "coreclient/CoreClient.h"
#include "design/DropdownController.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "routines/Routine.h"
#include "routines/RoutineStore.h"
#include "sidebar/SidebarModel.h"
#include "sidebar/SidebarRows.h"
#include "support/LaneStoreFixture.h"
#include "support/MemoryAgents.h"
#include "support/QmlScene.h"
#include "support/SavedLayout.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

namespace {

constexpr int patience = 30000;

const QByteArray kScene = R"(
import QtQuick
import Ormiva
Window {
    id: window
    required property LaneStore laneStore
    required property CoreClient coreClient
    required property QtObject agentStore
    width: 480
    height: 720
    color: Theme.surface0
    DropdownHost {
        objectName: "host"
        anchors.fill: parent
        Sidebar {
            objectName: "sidebarColumn"
            width: 250
            height: parent.height
            store: window.laneStore
            client: window.coreClient
            agents: window.agentStore
        }
    }
}
)";

Agent agent(const QString& id, const QString& name, Agent::Face face) {
    Agent made;
    made.id = id;
    made.name = name;
    made.face = face;
    return made;
}

}  // namespace

// The sidebar column in a real offscreen window over a real core client and lane store: the
// rows of each mode, walked with the arrow keys and Return; the menus, the questions before
// closing deletes chat history, deleting an agent, the folder picker's paths and the search.
class SidebarTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScratchHome> home_;
    std::unique_ptr<QTemporaryDir> folders_;
    std::unique_ptr<CoreClient> client_;
    std::unique_ptr<FixtureLaneStore> store_;
    std::unique_ptr<MemoryAgents> agents_;
    std::unique_ptr<QmlScene> scene_;
    QByteArray savedHome_;

    // Opens a folder (made under the scratch folders) as a workspace through the client.
    WorkspaceInfo open(const QString& name) {
        const QString path = folders_->filePath(name);
        QDir().mkpath(path);
        std::optional<WorkspaceInfo> opened;
        bool answered = false;
        client_->openWorkspace(path, [&](std::optional<WorkspaceInfo> info) {
            opened = info;
            answered = true;
        });
        if (!QTest::qWaitFor([&] { return answered; }, patience) || !opened)
            qFatal("could not open %s", qPrintable(path));
        return *opened;
    }

    Lane& add(Lane::Kind kind, const WorkspaceInfo& workspace, const QString& title,
              const std::optional<QString>& agentId = std::nullopt) {
        auto lane = makeLane(kind, workspace, title);
        lane->agentId = agentId;
        Lane& added = *lane;
        store_->add(std::move(lane));
        return added;
    }

    bool show() {
        scene_ = std::make_unique<QmlScene>();
        return scene_->load(kScene, {{u"laneStore"_qs, QVariant::fromValue(static_cast<LaneStore*>(store_.get()))},
                                     {u"coreClient"_qs, QVariant::fromValue(client_.get())},
                                     {u"agentStore"_qs, QVariant::fromValue(static_cast<QObject*>(agents_.get()))}});
    }

    QQuickItem* item(const QString& name) const { return scene_->find(name); }
    SidebarModel& model() const { return *item(u"sidebarColumn"_qs)->property("model").value<SidebarModel*>(); }
    QQuickItem* row(const QString& key) const { return item(u"row-"_qs + key); }
    QString navigation() const { return model().navigationId().value_or(QString()); }
    void key(Qt::Key key) const { QTest::keyClick(scene_->window.get(), key); }
    // The keyboard ring drawn on a row's line (the row's own focus ring follows its focus).
    bool ringShown(const QString& key) const {
        if (!row(key)) return false;  // a row the mode does not list shows no ring
        for (QQuickItem* ring : QmlScene::findItems(row(key), u"navigationRing"_qs))
            if (ring->isVisible()) return true;
        return false;
    }
    static QQuickItem* textItem(QQuickItem* within, const QString& text) { return QmlScene::textItem(within, text); }
    // Clicks land where the user sees a control only once a row that just changed is laid out.
    void settle() const { QVERIFY(QQuickTest::qWaitForPolish(scene_->window.get(), patience)); }
    void rightClick(const QString& key) const {
        settle();
        QTest::mouseClick(scene_->window.get(), Qt::RightButton, {}, QmlScene::centre(row(key)));
    }
    // Chooses an entry of the open menu with the mouse.
    void choose(const QString& title) const {
        QQuickItem* menu = item(u"dropdownMenu"_qs);
        settle();
        QVERIFY2(menu && menu->isVisible(), "no menu is open");
        QQuickItem* entry = textItem(menu, title);
        QVERIFY2(entry, qPrintable(title));
        QTest::mouseClick(scene_->window.get(), Qt::LeftButton, {}, QmlScene::centre(entry));
    }
    void clickText(const QString& within, const QString& text) const {
        settle();
        QQuickItem* target = textItem(row(within), text);
        QVERIFY2(target, qPrintable(text));
        QTest::mouseClick(scene_->window.get(), Qt::LeftButton, {}, QmlScene::centre(target));
    }
    void clickItem(QQuickItem* target) const {
        settle();
        QVERIFY(target && target->isVisible());
        QTest::mouseClick(scene_->window.get(), Qt::LeftButton, {}, QmlScene::centre(target));
    }
    QQuickItem* inside(const QString& key, const QString& name) const {
        return row(key) ? QmlScene::findItems(row(key), name).value(0) : nullptr;
    }

private slots:
    void init() {
        home_ = std::make_unique<ScratchHome>();
        folders_ = std::make_unique<QTemporaryDir>();
        savedHome_ = qgetenv("HOME");
        client_ = std::make_unique<CoreClient>(home_->filePath(u"data"_qs));
        store_ = std::make_unique<FixtureLaneStore>(home_->filePath(u"layout"_qs));
        store_->attach(client_.get());
        agents_ = std::make_unique<MemoryAgents>();
        AppSettings::create(nullptr, nullptr)->closePages();
    }

    void cleanup() {
        scene_.reset();
        store_.reset();
        client_.reset();
        agents_.reset();
        qputenv("HOME", savedHome_);
        folders_.reset();
        home_.reset();
    }

    // Code mode: Down and Up walk the workspaces and the panes of the expanded ones, from the
    // selected workspace, without wrapping; Return selects a workspace (leaving it expanded or
    // not) or focuses a pane with the keyboard; the highlight stays and the next key goes on
    // from it; a change of mode drops it.
    void arrowsAndReturnWalkTheWorkspaces() {
        const WorkspaceInfo alpha = open(u"alpha"_qs);
        const WorkspaceInfo beta = open(u"beta"_qs);
        const WorkspaceInfo gamma = open(u"gamma"_qs);
        Lane& alphaFiles = add(Lane::Kind::files, alpha, u"Alpha files"_qs);
        Lane& alphaTerminal = add(Lane::Kind::terminal, alpha, u"Alpha shell"_qs);
        add(Lane::Kind::thread, alpha, u"Alpha chat"_qs);
        add(Lane::Kind::files, beta, u"Beta files"_qs);
        store_->setWorkspaceExpanded(beta.id, false);
        store_->setMode(LaneStore::AppMode::code);
        store_->setSelectedWorkspaceId(beta.id);
        QVERIFY2(show(), qPrintable(scene_->error));

        // The panes of the expanded workspace are listed; chats never are.
        QVERIFY(row(alphaFiles.id()) && row(alphaTerminal.id()));
        QVERIFY(!row(store_->lanes(beta.id).first()->id()));
        QCOMPARE(store_->threadLanes(alpha.id).size(), 1);
        QVERIFY(!row(store_->threadLanes(alpha.id).first()->id()));

        item(u"sidebarList"_qs)->forceActiveFocus();
        key(Qt::Key_Down);
        QCOMPARE(navigation(), gamma.id);
        QTRY_VERIFY_WITH_TIMEOUT(ringShown(gamma.id), patience);
        key(Qt::Key_Down);  // the last row stays
        QCOMPARE(navigation(), gamma.id);
        key(Qt::Key_Up);
        key(Qt::Key_Up);
        QCOMPARE(navigation(), alphaTerminal.id());
        QTRY_VERIFY_WITH_TIMEOUT(ringShown(alphaTerminal.id()), patience);
        QVERIFY(!ringShown(gamma.id));

        key(Qt::Key_Return);
        QCOMPARE(store_->focusedLaneId(), alphaTerminal.id());
        QCOMPARE(store_->focusSource(), LaneStore::FocusSource::keyboard);
        QCOMPARE(store_->selectedWorkspaceId(), alpha.id);
        QCOMPARE(navigation(), alphaTerminal.id());

        key(Qt::Key_Up);
        key(Qt::Key_Up);
        key(Qt::Key_Up);  // the first row stays
        QCOMPARE(navigation(), alpha.id);
        store_->setSelectedWorkspaceId(gamma.id);
        key(Qt::Key_Return);
        QCOMPARE(store_->selectedWorkspaceId(), alpha.id);
        QVERIFY(store_->expandedWorkspaces().contains(alpha.id));

        // A collapsed workspace's panes are no stop; expanding it from its chevron adds them.
        clickItem(inside(beta.id, u"workspaceChevron"_qs));
        QVERIFY(store_->expandedWorkspaces().contains(beta.id));
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        QCOMPARE(navigation(), store_->lanes(beta.id).first()->id());

        store_->setMode(LaneStore::AppMode::agent);
        QCOMPARE(navigation(), QString());
        QVERIFY(!ringShown(beta.id));
    }

    // Code mode: a pane renamed, one added above and one removed above change the list row by
    // row, never by a reset, so the row the list has current keeps its place and its delegate.
    void rowChangesKeepTheCurrentRow() {
        const WorkspaceInfo alpha = open(u"alpha"_qs);
        const WorkspaceInfo beta = open(u"beta"_qs);
        Lane& alphaFiles = add(Lane::Kind::files, alpha, u"Alpha files"_qs);
        Lane& betaFiles = add(Lane::Kind::files, beta, u"Beta files"_qs);
        const QString alphaFilesId = alphaFiles.id();
        store_->setMode(LaneStore::AppMode::code);
        QVERIFY2(show(), qPrintable(scene_->error));
        SidebarRows& rows = *model().rows();
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
        QQuickItem* list = item(u"sidebarList"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(row(betaFiles.id()), patience);
        list->setProperty("currentIndex", rows.indexOf(betaFiles.id()));
        QQuickItem* current = list->property("currentItem").value<QQuickItem*>();
        QCOMPARE(current, row(betaFiles.id()));

        QString shellId;
        const struct {
            const char* change;
            std::function<void()> make;
            std::function<bool()> shown;
        } changes[] = {
            {"renamed", [&] { betaFiles.setTitle(u"Beta sources"_qs); },
             [&] { return textItem(current, u"Beta sources"_qs) != nullptr; }},
            {"added above", [&] { shellId = add(Lane::Kind::terminal, alpha, u"Alpha shell"_qs).id(); },
             [&] { return row(shellId) != nullptr; }},
            {"removed above", [&] { store_->remove(alphaFiles); }, [&] { return rows.indexOf(alphaFilesId) < 0; }},
        };
        for (const auto& step : changes) {
            step.make();
            QVERIFY2(QTest::qWaitFor(step.shown, patience), step.change);
            settle();  // the list applies the model's changes when it lays out
            QVERIFY2(list->property("currentIndex").toInt() == rows.indexOf(betaFiles.id()), step.change);
            QCOMPARE(list->property("currentItem").value<QQuickItem*>(), current);
            QCOMPARE(row(betaFiles.id()), current);
        }
        QCOMPARE(resets.count(), 0);
    }

    // Agent mode: the agents and the selected agent's chats; Return on an agent selects it
    // and clears the focused lane, so the next Down walks into its chats. Chat mode leaves the
    // keys alone.
    void arrowsAndReturnWalkTheAgents() {
        const WorkspaceInfo alpha = open(u"alpha"_qs);
        agents_->list = {agent(u"A1"_qs, u"Ada"_qs, Agent::Face::brain), agent(u"B1"_qs, u"Bob"_qs, Agent::Face::leaf)};
        agents_->selected = u"A1"_qs;
        Lane& adaFirst = add(Lane::Kind::thread, alpha, u"Ada one"_qs, u"A1"_qs);
        Lane& adaPinned = add(Lane::Kind::thread, alpha, u"Ada pinned"_qs, u"A1"_qs);
        adaPinned.setPinned(true);
        Lane& bobChat = add(Lane::Kind::thread, alpha, u"Bob one"_qs, u"B1"_qs);
        store_->setMode(LaneStore::AppMode::agent);
        QVERIFY2(show(), qPrintable(scene_->error));
        QVERIFY(row(adaPinned.id()) && !row(bobChat.id()));

        item(u"sidebarList"_qs)->forceActiveFocus();
        key(Qt::Key_Down);
        QCOMPARE(navigation(), adaPinned.id());  // pinned first
        key(Qt::Key_Down);
        QCOMPARE(navigation(), adaFirst.id());
        key(Qt::Key_Return);
        QCOMPARE(store_->focusedLaneId(), adaFirst.id());
        QCOMPARE(store_->mode(), LaneStore::AppMode::agent);
        QCOMPARE(navigation(), adaFirst.id());

        key(Qt::Key_Down);
        QCOMPARE(navigation(), u"B1"_qs);
        key(Qt::Key_Return);
        QCOMPARE(agents_->selected, std::optional<QString>(u"B1"_qs));
        QCOMPARE(store_->focusedLaneId(), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(row(bobChat.id()), patience);
        QVERIFY(!row(adaFirst.id()));
        key(Qt::Key_Down);
        QCOMPARE(navigation(), bobChat.id());

        // The pause button holds the agents back and says so.
        clickItem(inside(u"section:Agents"_qs, u"pauseAgents"_qs));
        QVERIFY(agents_->paused_);
        QTRY_VERIFY_WITH_TIMEOUT(textItem(row(u"section:Agents"_qs), u"Paused"_qs), patience);

        store_->setMode(LaneStore::AppMode::chat);
        QVERIFY(!model().navigate(1));
        QVERIFY(!model().activate());
        key(Qt::Key_Down);
        QCOMPARE(navigation(), QString());
    }

    // Closing what deletes chat history asks first; closing a workspace with panes only, or
    // a pane, does not. A screenshot shows the column with its menu open.
    void closingThatDeletesHistoryAsksFirst() {
        const WorkspaceInfo alpha = open(u"alpha"_qs);
        const WorkspaceInfo beta = open(u"beta"_qs);
        const WorkspaceInfo gamma = open(u"gamma"_qs);
        add(Lane::Kind::files, alpha, u"Alpha files"_qs);
        add(Lane::Kind::terminal, alpha, u"Alpha shell"_qs);
        const QString betaChat = add(Lane::Kind::thread, beta, u"Beta chat"_qs).id();
        add(Lane::Kind::files, beta, u"Beta files"_qs);
        add(Lane::Kind::files, gamma, u"Gamma files"_qs);
        store_->setMode(LaneStore::AppMode::code);
        store_->setSelectedWorkspaceId(beta.id);
        QVERIFY2(show(), qPrintable(scene_->error));

        rightClick(beta.id);
        QTRY_VERIFY_WITH_TIMEOUT(item(u"dropdownMenu"_qs) && item(u"dropdownMenu"_qs)->isVisible(), patience);
        QVERIFY(QTest::qWaitForWindowExposed(scene_->window.get()));
        scene_->screenshot(u"sidebar-workspaces-menu"_qs);
        choose(u"Close workspace"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(model().closingId(), beta.id, patience);
        QVERIFY(textItem(row(beta.id), u"Close workspace?"_qs));
        QCOMPARE(client_->workspaces().size(), 3);
        clickText(beta.id, u"Cancel"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(model().closingId(), QString(), patience);
        QCOMPARE(client_->workspaces().size(), 3);
        QVERIFY(store_->lane(betaChat));

        rightClick(beta.id);
        QTRY_VERIFY_WITH_TIMEOUT(item(u"dropdownMenu"_qs)->isVisible(), patience);
        choose(u"Close workspace"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(textItem(row(beta.id), u"Close workspace?"_qs), patience);
        clickText(beta.id, u"Close workspace?"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(client_->workspaces().size(), 2, patience);
        QVERIFY(!store_->lane(betaChat));
        QVERIFY(store_->lanes(beta.id).isEmpty());
        QCOMPARE(store_->selectedWorkspaceId(), alpha.id);  // the first one left

        // No chat: closed at once, the selection kept.
        rightClick(gamma.id);
        QTRY_VERIFY_WITH_TIMEOUT(item(u"dropdownMenu"_qs)->isVisible(), patience);
        choose(u"Close workspace"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(client_->workspaces().size(), 1, patience);
        QCOMPARE(store_->selectedWorkspaceId(), alpha.id);

        // A pane's row closes at once.
        Lane* files = store_->terminalLanes(alpha.id).first();
        rightClick(files->id());
        QTRY_VERIFY_WITH_TIMEOUT(item(u"dropdownMenu"_qs)->isVisible(), patience);
        choose(u"Close"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(store_->terminalLanes(alpha.id).size(), 1, patience);
    }

    // An agent's chat row asks before closing; deleting the agent, asked as its page asks, makes
    // its chats ordinary chats, listed in the chat list. Screenshots show the agents and the
    // question.
    void agentChatsOutliveTheirAgent() {
        const WorkspaceInfo alpha = open(u"alpha"_qs);
        const WorkspaceInfo beta = open(u"beta"_qs);
        agents_->list = {agent(u"A1"_qs, u"Ada Lovelace"_qs, Agent::Face::brain),
                         agent(u"B1"_qs, u"Bob"_qs, Agent::Face::initials),
                         agent(u"C1"_qs, u"Cy"_qs, Agent::Face::bolt)};
        agents_->selected = u"A1"_qs;
        Lane& first = add(Lane::Kind::thread, alpha, u"Review the parser"_qs, u"A1"_qs);
        Lane& second = add(Lane::Kind::thread, beta, u"Weekly summary"_qs, u"A1"_qs);
        second.setUnread(true);
        add(Lane::Kind::thread, beta, u"Bob's chat"_qs, u"B1"_qs);
        store_->setMode(LaneStore::AppMode::agent);
        QVERIFY2(show(), qPrintable(scene_->error));
        QVERIFY(QTest::qWaitForWindowExposed(scene_->window.get()));
        scene_->screenshot(u"sidebar-agents"_qs);

        rightClick(first.id());
        QTRY_VERIFY_WITH_TIMEOUT(item(u"dropdownMenu"_qs) && item(u"dropdownMenu"_qs)->isVisible(), patience);
        choose(u"Close"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(textItem(row(first.id()), u"Close chat?"_qs), patience);
        clickText(first.id(), u"Cancel"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(model().closingId(), QString(), patience);
        QVERIFY(store_->lane(first.id()));

        // Deleting an agent takes its routines: the row asks the page's question first, and the
        // menu names what goes in full.
        RoutineStore routines(home_->filePath(u"data"_qs));
        Routine daily = Routine::make(u"A1"_qs);
        daily.name = u"Daily digest"_qs;
        Routine weekly = Routine::make(u"A1"_qs);
        weekly.name = u"Weekly review"_qs;
        routines.setDefinitions({daily, weekly});
        model().setProperty("routines", QVariant::fromValue<QObject*>(&routines));
        const QString title = u"Delete agent and its 2 routines"_qs;
        rightClick(u"A1"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(item(u"dropdownMenu"_qs)->isVisible(), patience);
        QQuickItem* entry = textItem(item(u"dropdownMenu"_qs), title);
        QVERIFY2(entry, qPrintable(title));
        QVERIFY2(!entry->property("truncated").toBool(), "the menu cuts the entry's title");
        choose(title);
        QTRY_VERIFY_WITH_TIMEOUT(textItem(row(u"A1"_qs), title + u"?"_qs), patience);
        QVERIFY(!textItem(row(u"A1"_qs), title + u"?"_qs)->property("truncated").toBool());
        scene_->screenshot(u"sidebar-delete-agent-question"_qs);
        QCOMPARE(agents_->list.size(), 3);
        clickText(u"A1"_qs, u"Cancel"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(model().closingId(), QString(), patience);
        QCOMPARE(agents_->list.size(), 3);
        QCOMPARE(routines.definitions().size(), 2);

        rightClick(u"A1"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(item(u"dropdownMenu"_qs)->isVisible(), patience);
        choose(title);
        clickText(u"A1"_qs, title + u"?"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(agents_->list.size(), 2, patience);
        QVERIFY(routines.definitions().isEmpty());
        model().setProperty("routines", QVariant::fromValue<QObject*>(nullptr));
        QCOMPARE(first.agentId, std::nullopt);
        QCOMPARE(second.agentId, std::nullopt);
        QCOMPARE(agents_->selected, std::optional<QString>(u"B1"_qs));

        store_->setMode(LaneStore::AppMode::chat);
        QTRY_VERIFY_WITH_TIMEOUT(row(first.id()) && row(second.id()), patience);
        // Two workspaces: each chat names its folder.
        QTRY_VERIFY_WITH_TIMEOUT(textItem(row(second.id()), u"beta"_qs), patience);
    }

    // The chat row's action bar is opaque: under the pointer, and while it asks "Close chat?",
    // the pixels of its area are the same whatever title runs underneath. A screenshot shows
    // both bars.
    void theChatRowsBarHidesWhatIsUnderIt() {
        const WorkspaceInfo alpha = open(u"alpha"_qs);
        const QString longTitle = u"Refactor the payment reconciliation service and its nightly export jobs"_qs;
        Lane& chat = add(Lane::Kind::thread, alpha, longTitle);
        add(Lane::Kind::thread, alpha, u"Another chat"_qs);
        store_->setMode(LaneStore::AppMode::chat);
        QVERIFY2(show(), qPrintable(scene_->error));
        QTRY_VERIFY_WITH_TIMEOUT(row(chat.id()), patience);
        QQuickItem* bar = inside(chat.id(), u"chatActions"_qs);
        QVERIFY(bar);
        // The bar's pixels, from where its fade ends to its trailing edge.
        const auto barPixels = [&] {
            settle();
            const QImage shot = scene_->window->grabWindow();
            const QRectF area = bar->mapRectToScene(QRectF(24, 0, bar->width() - 24, bar->height()));
            return shot.copy(area.toAlignedRect().intersected(shot.rect()));
        };
        const auto compareUnderTitles = [&](const QString& name) {
            QTRY_COMPARE_WITH_TIMEOUT(bar->opacity(), 1.0, patience);
            const QImage withLongTitle = barPixels();
            scene_->screenshot(name);
            chat.setTitle(u"A"_qs);
            QTRY_COMPARE_WITH_TIMEOUT(textItem(row(chat.id()), u"A"_qs) != nullptr, true, patience);
            QCOMPARE(barPixels(), withLongTitle);
            chat.setTitle(longTitle);
            QTRY_VERIFY_WITH_TIMEOUT(textItem(row(chat.id()), longTitle), patience);
        };

        QTest::mouseMove(scene_->window.get(), QmlScene::centre(row(chat.id())));
        compareUnderTitles(u"sidebar-chat-row-hover"_qs);

        clickItem(inside(chat.id(), u"closeChat"_qs));
        QCOMPARE(model().closingId(), chat.id());
        QTest::mouseMove(scene_->window.get(), QPoint(400, 700));
        compareUnderTitles(u"sidebar-chat-row-close-question"_qs);
        model().cancelClose();
    }

    // The Prompts entry lines up with the Inbox and Delegations entries above it: the same
    // icon column, the titles at the same indent.
    void thePageEntriesLineUp() {
        QVERIFY2(show(), qPrintable(scene_->error));
        const auto iconIn = [](QQuickItem* entry) -> QQuickItem* {
            QList<QQuickItem*> items{entry};
            while (!items.isEmpty()) {
                QQuickItem* next = items.takeFirst();
                if (QByteArray(next->metaObject()->className()).startsWith("QVIcon")) return next;
                items += next->childItems();
            }
            return nullptr;
        };
        settle();
        QList<QPointF> icons;
        QList<qreal> titles;
        for (const auto& [name, title] :
             {std::pair{u"inboxRow"_qs, u"Inbox"_qs}, std::pair{u"delegationsRow"_qs, u"Delegations"_qs},
              std::pair{u"promptsRow"_qs, u"Prompts"_qs}}) {
            QQuickItem* entry = item(name);
            QVERIFY2(entry && iconIn(entry) && textItem(entry, title), qPrintable(name));
            QQuickItem* icon = iconIn(entry);
            icons.append(icon->mapToScene(QPointF(icon->width() / 2, 0)));
            titles.append(textItem(entry, title)->mapToScene(QPointF(0, 0)).x());
        }
        QCOMPARE(icons[2].x(), icons[0].x());
        QCOMPARE(icons[1].x(), icons[0].x());
        QCOMPARE(titles[2], titles[0]);
        QCOMPARE(titles[1], titles[0]);
    }

    // Saved workspaces whose folders are gone come back as rows that say so, not as errors of
    // the core's. Removing one takes its saved lanes along: one with a chat asks first, one
    // with panes only goes at once from its menu. A screenshot shows the rows.
    void foldersThatAreGoneCanBeRemoved() {
        const QString alphaPath = folders_->filePath(u"alpha"_qs);
        QVERIFY(QDir().mkpath(alphaPath));
        const QString withChat = folders_->filePath(u"old-project"_qs);
        const QString withPanes = folders_->filePath(u"scratch"_qs);
        LayoutRecord saved;
        saved.workspaces = {alphaPath, withChat, withPanes};
        saved.selectedWorkspace = alphaPath;
        saved.lanes = {savedlayout::lane(u"thread"_qs, withChat, u"claude"_qs, u"Old plan"_qs),
                       savedlayout::lane(u"files"_qs, withChat, u"files"_qs, u"Files"_qs),
                       savedlayout::lane(u"files"_qs, withPanes, u"files"_qs, u"Files"_qs)};
        QVERIFY(QDir().mkpath(QFileInfo(store_->layoutPath()).path()));
        QVERIFY(savedlayout::write(store_->layoutPath(), saved));
        store_->restore({});
        QTRY_VERIFY_WITH_TIMEOUT(!store_->restoring(), patience);
        QVERIFY(!client_->lastError());
        QCOMPARE(client_->workspaces().size(), 1);
        const WorkspaceInfo alpha = client_->workspaces().first();
        store_->setMode(LaneStore::AppMode::code);
        QVERIFY2(show(), qPrintable(scene_->error));

        QTRY_VERIFY_WITH_TIMEOUT(row(withChat) && row(withPanes), patience);
        QVERIFY(textItem(row(withChat), u"old-project"_qs));
        QVERIFY(textItem(row(withChat), u"Not found"_qs));
        settle();
        scene_->screenshot(u"sidebar-missing-folder"_qs);

        clickItem(inside(withChat, u"removeMissingWorkspace"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(model().closingId(), withChat, patience);
        QTRY_VERIFY_WITH_TIMEOUT(textItem(row(withChat), u"Remove folder?"_qs), patience);
        clickText(withChat, u"Remove folder?"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(!row(withChat), patience);
        QCOMPARE(store_->missingWorkspaces(), QStringList{withPanes});

        rightClick(withPanes);
        QTRY_VERIFY_WITH_TIMEOUT(item(u"dropdownMenu"_qs) && item(u"dropdownMenu"_qs)->isVisible(), patience);
        choose(u"Remove folder"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(!row(withPanes), patience);
        QVERIFY(store_->missingWorkspaces().isEmpty());
        QVERIFY(row(alpha.id));

        store_->saveNow();
        const LayoutRecord after = savedlayout::read(store_->layoutPath());
        QCOMPARE(after.workspaces, QStringList{alpha.path});
        QVERIFY(after.lanes.isEmpty());
    }

    // Chat mode: the day groups, the folder picker with "~" only on a path boundary, and the
    // search as the user types it.
    void chatListPickerAndSearch() {
        const QString home = folders_->filePath(u"ann"_qs);
        QDir().mkpath(home);
        qputenv("HOME", home.toLocal8Bit());
        const WorkspaceInfo inside = open(u"ann/alpha"_qs);
        const WorkspaceInfo sibling = open(u"anna"_qs);
        Lane& today = add(Lane::Kind::thread, inside, u"Deploy the site"_qs);
        Lane& older = add(Lane::Kind::thread, sibling, u"Old notes"_qs);
        older.createdAt = QDateTime::currentDateTime().addDays(-30);
        Lane& archived = add(Lane::Kind::thread, sibling, u"Archived deploy"_qs);
        archived.setArchived(true);
        store_->setMode(LaneStore::AppMode::chat);
        store_->setSelectedWorkspaceId(u"gone"_qs);
        QVERIFY2(show(), qPrintable(scene_->error));

        QVERIFY(row(u"section:Today"_qs) && row(u"section:Older"_qs) && row(u"archivedHeader"_qs));
        QVERIFY(row(today.id()) && row(older.id()) && !row(archived.id()));
        // An unknown selection shows the first workspace, unchanged.
        QCOMPARE(item(u"pickerTitle"_qs)->property("text").toString(), inside.name);
        QCOMPARE(store_->selectedWorkspaceId(), std::optional<QString>(u"gone"_qs));
        const QList<DropdownItem> picker = model().menuItems(u"picker"_qs, {});
        QCOMPARE(picker.size(), 4);
        QCOMPARE(picker[0].detail, std::optional<QString>(u"~/alpha"_qs));
        QCOMPARE(picker[1].detail, std::optional<QString>(sibling.path));
        QVERIFY(picker[0].checked && !picker[1].checked);
        QVERIFY(picker[2].divider);
        QCOMPARE(picker[3].title, u"Add folder…"_qs);

        clickItem(item(u"sidebarSearchField"_qs));
        QmlScene::type(scene_->window.get(), u"DEPLOY"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(row(u"section:Results"_qs), patience);
        QTRY_VERIFY_WITH_TIMEOUT(row(archived.id()), patience);
        QVERIFY(row(today.id()) && !row(older.id()));
        QCOMPARE(model().rows()->rows().first().count, 2);
        scene_->screenshot(u"sidebar-chat-search"_qs);
        key(Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(model().query(), QString(), patience);
        QTRY_VERIFY_WITH_TIMEOUT(row(u"section:Today"_qs), patience);

        QmlScene::type(scene_->window.get(), u"zzz"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(textItem(row(u"note:No chats match"_qs), u"No chats match"_qs), patience);
    }
};

ORMIVA_TEST_MAIN(SidebarTest)
#include "sidebar_test.moc"
