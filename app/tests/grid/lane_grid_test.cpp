#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QSignalSpy>
#include <QtTest>

#include "bridge/CoreProxies.h"
#include "coreclient/CoreClient.h"
#include "foundation/CommandBus.h"
#include "foundation/UserDefaults.h"
#include "foundation/WebEngineSharing.h"
#include "grid/GridGeometry.h"
#include "grid/LaneGridModel.h"
#include "grid/SlotTabsModel.h"
#include "lanes/ReaderModeKey.h"
#include "panes/QVTerminalView.h"
#include "panes/TerminalPaneModel.h"
#include "panes/TerminalScreen.h"
#include "sessionrecords/FleetSessions.h"
#include "support/LaneStoreFixture.h"
#include "support/QmlScene.h"
#include "support/TerminalTestCore.h"
#include "support/TestRegistry.h"

namespace {

constexpr int patience = 60000;

const QByteArray kScene = R"(
import QtQuick
import Ormiva
Window {
    id: window
    required property LaneStore laneStore
    required property CoreClient coreClient
    required property string workspaceId
    required property string workspacePath
    width: 1200
    height: 800
    color: Theme.surface0
    DropdownHost {
        anchors.fill: parent
        LaneGrid {
            objectName: "grid"
            anchors.fill: parent
            store: window.laneStore
            client: window.coreClient
            workspaceId: window.workspaceId
            workspacePath: window.workspacePath
            workspaceName: "project"
        }
    }
}
)";

}  // namespace

// The grid in a real window over a real lane store: cards in every layout, lanes dragged
// onto gutters, tab bars and headers, Control-Tab cycling, and the cards' identity.
class LaneGridTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TerminalTestCore> fixture_;
    std::unique_ptr<CoreClient> client_;
    std::unique_ptr<FixtureLaneStore> store_;
    std::unique_ptr<QTemporaryDir> data_;
    std::unique_ptr<QmlScene> scene_;
    WorkspaceInfo workspace_;

    Lane& add(Lane::Kind kind, const QString& title, const QString& group = {}) {
        auto lane = makeLane(kind, workspace_, title);
        if (!group.isEmpty()) lane->setGroupId(group);
        Lane& added = *lane;
        store_->add(std::move(lane));
        return added;
    }

    static bool terminalShows(Lane& lane, const QString& text) {
        return screenRows(lane.terminal()->terminalView()->screen()).join(u'\n').contains(text);
    }
    // The shell prints the word with a number it worked out, so only its output matches.
    void typeIntoTerminal(Lane& lane, const QByteArray& word) const {
        QTRY_VERIFY(lane.terminal()->terminalView() && lane.terminal()->terminalView()->hasActiveFocus());
        QTRY_VERIFY_WITH_TIMEOUT(terminalShows(lane, u"ready>"_qs), patience);
        for (const char key : "echo " + word + "-$((6*7))") QTest::keyClick(scene_->window.get(), key);
        QTest::keyClick(scene_->window.get(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(terminalShows(lane, QString::fromLatin1(word + "-42")), patience);
    }

    bool show() {
        store_->setSelectedWorkspaceId(workspace_.id);
        scene_ = std::make_unique<QmlScene>();
        return scene_->load(kScene, {{u"laneStore"_qs, QVariant::fromValue(static_cast<LaneStore*>(store_.get()))},
                                     {u"coreClient"_qs, QVariant::fromValue(client_.get())},
                                     {u"workspaceId"_qs, workspace_.id},
                                     {u"workspacePath"_qs, workspace_.path}});
    }

    QQuickItem* grid() const { return scene_->find(u"grid"_qs); }
    LaneGridModel& model() const { return *grid()->property("model").value<LaneGridModel*>(); }
    QQuickItem* slotItem(const QString& slotId) const { return scene_->find(u"slot-"_qs + slotId); }
    QQuickItem* laneCard(const Lane& lane) const { return scene_->find(u"laneCard-"_qs + lane.id()); }
    // The named item inside `within`.
    static QQuickItem* inside(QQuickItem* within, const QString& name) {
        return within ? QmlScene::findItems(within, name).value(0) : nullptr;
    }
    // The grid's own area lies below the relaunch bars.
    QPoint inWindow(const QPointF& gridPoint) const {
        return scene_->find(u"gridArea"_qs)->mapToScene(gridPoint).toPoint();
    }
    static QRectF frame(const QQuickItem* item) { return QRectF(item->x(), item->y(), item->width(), item->height()); }
    // Presses at `from`, moves by `by` in steps and releases there; `during` runs before the release.
    void pull(const QPoint& from, const QPoint& by, const std::function<void()>& during = {}) {
        QQuickWindow* window = scene_->window.get();
        QTest::mouseMove(window, from);
        QTest::mousePress(window, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 10; ++step) QTest::mouseMove(window, from + by * step / 10);
        if (during) during();
        QTest::mouseRelease(window, Qt::LeftButton, {}, from + by);
    }
    // Presses the accessible element named `name` inside `within`.
    static bool pressAccessible(QQuickItem* within, const QString& name) {
        QList<QQuickItem*> items{within};
        while (!items.isEmpty()) {
            QQuickItem* item = items.takeFirst();
            items += item->childItems();
            QAccessibleInterface* element = QAccessible::queryAccessibleInterface(item);
            if (!element || element->text(QAccessible::Name) != name || !element->actionInterface()) continue;
            element->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            return true;
        }
        return false;
    }
    // An engine terminal lane whose program prints a line and waits, or runs `script` when given.
    Lane& addEngineTerminal(const QString& title, const QString& program = u"fakeengine"_qs,
                            const QByteArray& script = "#!/bin/sh\necho engine says hello\nexec sleep 600\n") {
        fixture_->writeFile(u"bin/fakeengine"_qs, "#!/bin/sh\necho engine says hello\nexec sleep 600\n", true);
        if (program != u"fakeengine"_qs && !script.isEmpty()) fixture_->writeFile(u"bin/"_qs + program, script, true);
        auto model = std::make_shared<TerminalPaneModel>(workspace_, Engine(Engine::other, program), workspace_.path,
                                                         QStringList());
        auto lane = std::make_unique<Lane>(newUuidText(), workspace_, model, Engine(Engine::other, program),
                                           workspace_.path, std::nullopt, std::nullopt, title);
        Lane& added = *lane;
        store_->add(std::move(lane));
        return added;
    }

    // Presses at `from`, moves past the drag threshold in steps and releases at `to`.
    void drag(const QPoint& from, const QPoint& to) {
        QQuickWindow* window = scene_->window.get();
        QTest::mousePress(window, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 12; ++step) QTest::mouseMove(window, from + (to - from) * step / 12);
        QTest::mouseMove(window, to);
        QTest::mouseRelease(window, Qt::LeftButton, {}, to);
    }
    // A point on a card's header away from its title and controls.
    QPoint headerHandle(const Lane& lane) const {
        QQuickItem* header = inside(laneCard(lane), u"cardHeader"_qs);
        return header ? header->mapToScene(QPointF(14, header->height() / 2)).toPoint() : QPoint();
    }
    QStringList order() const {
        QStringList titles;
        for (const Lane* lane : store_->lanes(workspace_.id)) titles << lane->title();
        return titles;
    }

private slots:
    static void initMain() { WebEngineSharing::prepare(); }

    void init() {
        fixture_ = std::make_unique<TerminalTestCore>();
        client_ = std::make_unique<CoreClient>(fixture_->home.filePath(u"client"_qs));
        workspace_ = client_->core()->openWorkspace(fixture_->folder.path());
        QFile readme(fixture_->folder.filePath(u"README.md"_qs));
        QVERIFY(readme.open(QIODevice::WriteOnly));
        readme.write("# project\n");
        readme.close();
        data_ = std::make_unique<QTemporaryDir>();
        store_ = std::make_unique<FixtureLaneStore>(data_->path());
    }

    void cleanup() {
        if (store_)
            for (Lane* lane : store_->allLanes())
                if (auto terminal = lane->terminal()) terminal->kill();
        scene_.reset();
        store_.reset();
        client_.reset();
        fixture_.reset();
    }

    // Four cards of mixed kinds (a shell, a files pane, a browser pane and a tab group of a
    // shell and a files pane) in each layout: every card stands where the geometry puts it,
    // and the same card items, lane cards and terminal views live on through every change
    // of layout and through maximising. A picture of each layout goes to the test output.
    void layoutsMoveCardsWithoutRemakingThem() {
        Lane& shell = add(Lane::Kind::terminal, u"Shell"_qs);
        add(Lane::Kind::files, u"Files"_qs);
        Lane& browser = add(Lane::Kind::browser, u"Browser"_qs);
        Lane& build = add(Lane::Kind::terminal, u"Build"_qs, u"G1"_qs);
        add(Lane::Kind::files, u"Docs"_qs, u"G1"_qs);
        QVERIFY2(show(), qPrintable(scene_->error));
        store_->focus(shell, LaneStore::FocusSource::pointer);

        const QList<LaneStore::Slot> slotList = store_->slotsFor(workspace_.id);
        QCOMPARE(slotList.size(), 4);
        QVERIFY(shell.terminal()->session() && build.terminal()->session());
        QTRY_VERIFY_WITH_TIMEOUT(!browser.browser()->loading(), patience);

        // The focused card shows its header's controls; the others keep them hidden until hovered.
        QTRY_COMPARE(inside(laneCard(shell), u"cardControls"_qs)->opacity(), 1.0);
        QCOMPARE(inside(laneCard(browser), u"cardControls"_qs)->opacity(), 0.0);

        QHash<QString, QQuickItem*> cards;
        for (const LaneStore::Slot& slot : slotList) cards.insert(slot.id, slotItem(slot.id));
        QList<QQuickItem*> laneCards;
        for (Lane* lane : store_->lanes(workspace_.id)) laneCards.append(laneCard(*lane));
        QVERIFY(!laneCards.contains(nullptr));
        QVTerminalView* shellView = shell.terminal()->terminalView();
        QVTerminalView* buildView = build.terminal()->terminalView();
        QVERIFY(shellView && buildView);

        const QList<std::pair<LaneStore::GridLayout, QString>> layouts = {
            {LaneStore::GridLayout::columns, u"columns"_qs},
            {LaneStore::GridLayout::rows, u"rows"_qs},
            {LaneStore::GridLayout::focusLeft, u"focusLeft"_qs},
            {LaneStore::GridLayout::focusRight, u"focusRight"_qs},
            {LaneStore::GridLayout::auto_, u"auto"_qs}};
        for (const auto& [layout, name] : layouts) {
            store_->setGridLayout(layout);
            const QList<QRectF> expected = GridGeometry::cards(layout, 4, 0, QSizeF(1200, 800));
            for (qsizetype i = 0; i < slotList.size(); ++i) {
                QQuickItem* card = slotItem(slotList[i].id);
                QCOMPARE(card, cards.value(slotList[i].id));
                QTRY_COMPARE(QRectF(card->x(), card->y(), card->width(), card->height()), expected[i]);
            }
            QList<QQuickItem*> now;
            for (Lane* lane : store_->lanes(workspace_.id)) now.append(laneCard(*lane));
            QCOMPARE(now, laneCards);
            QCOMPARE(shell.terminal()->terminalView(), shellView);
            QCOMPARE(build.terminal()->terminalView(), buildView);
            QVERIFY(QTest::qWaitForWindowExposed(scene_->window.get()));
            scene_->screenshot(u"grid-four-lanes-"_qs + name);
        }

        // Maximised: the card covers the grid less 12 points, the others stay, hidden.
        store_->toggleExpanded(browser);
        QQuickItem* browserCard = slotItem(browser.id());
        QTRY_COMPARE(QRectF(browserCard->x(), browserCard->y(), browserCard->width(), browserCard->height()),
                     GridGeometry::maximised(QSizeF(1200, 800)));
        QCOMPARE(cards.value(slotList[0].id)->opacity(), 0.0);
        QCOMPARE(laneCard(shell), laneCards[0]);
        QCOMPARE(shell.terminal()->presentation(), TerminalPaneModel::Presentation::hidden);
        store_->toggleExpanded(browser);
        QTRY_COMPARE(cards.value(slotList[0].id)->opacity(), 1.0);
        QCOMPARE(shell.terminal()->terminalView(), shellView);
    }

    // The pointer resting on the gap between two cards shows the "+" there after a moment,
    // with the menu header naming both cards; leaving the gap hides it at once; the "+" of the
    // left edge names the first card. A maximised card leaves no gutter at all.
    void gutterPlusFollowsThePointer() {
        add(Lane::Kind::files, u"Left"_qs);
        Lane& right = add(Lane::Kind::files, u"Right"_qs);
        store_->setGridLayout(LaneStore::GridLayout::columns);
        QVERIFY2(show(), qPrintable(scene_->error));
        QTRY_VERIFY(model().gutters().size() == 5);
        const LaneStore::Gutter between = model().gutters().first();
        QCOMPARE(between.placement.kind, LaneStore::Gutter::Placement::between);

        QQuickWindow* window = scene_->window.get();
        QTest::mouseMove(window, inWindow(QPointF(300, 400)));
        QTest::mouseMove(window, inWindow(between.center));
        QCOMPARE(model().plusGutter(), QVariant());
        QTRY_COMPARE(model().plusGutter().toMap().value(u"header"_qs).toString(), u"between Left and Right"_qs);
        // The shown "+" stays while the pointer is within 13 points of its centre, past the gap.
        QTest::mouseMove(window, inWindow(between.center + QPointF(12, 0)));
        QVERIFY(model().plusGutter().isValid());
        QTest::mouseMove(window, inWindow(QPointF(300, 400)));
        QCOMPARE(model().plusGutter(), QVariant());

        QTest::mouseMove(window, inWindow(QPointF(4, 400)));
        QTRY_COMPARE(model().plusGutter().toMap().value(u"header"_qs).toString(), u"left of Left"_qs);
        QVERIFY(scene_->find(u"gutterPlus"_qs));
        QTest::mouseMove(window, inWindow(QPointF(300, 400)));
        QCOMPARE(model().plusGutter(), QVariant());

        store_->toggleExpanded(right);
        QVERIFY(model().gutters().isEmpty());
        QVERIFY(!model().dropOnGutter(right.id(), between.center.x(), between.center.y()));
    }

    // A card dragged by its header onto the gap between two others becomes the card there;
    // a tab dragged onto the left edge leaves its group as the first card.
    void dragIntoAGutter() {
        Lane& a = add(Lane::Kind::files, u"A"_qs);
        add(Lane::Kind::files, u"B"_qs);
        add(Lane::Kind::files, u"C"_qs);
        Lane& d = add(Lane::Kind::files, u"D"_qs, u"G1"_qs);
        add(Lane::Kind::files, u"E"_qs, u"G1"_qs);
        store_->setGridLayout(LaneStore::GridLayout::columns);
        QVERIFY2(show(), qPrintable(scene_->error));
        QTRY_VERIFY(laneCard(a) && laneCard(a)->width() > 0);

        std::optional<LaneStore::Gutter> between;
        for (const LaneStore::Gutter& gutter : model().gutters())
            if (gutter.placement.kind == LaneStore::Gutter::Placement::between && gutter.insertIndex == 2)
                between = gutter;
        QVERIFY(between);
        drag(headerHandle(a), inWindow(between->center));
        QTRY_COMPARE(order(), (QStringList{u"B"_qs, u"A"_qs, u"C"_qs, u"D"_qs, u"E"_qs}));
        QCOMPARE(model().dropGutter(), QVariant());

        QQuickItem* tab = scene_->find(u"tab-"_qs + d.id());
        QVERIFY(tab);
        drag(tab->mapToScene(QPointF(12, tab->height() / 2)).toPoint(), inWindow(QPointF(4, 400)));
        QTRY_COMPARE(order(), (QStringList{u"D"_qs, u"B"_qs, u"A"_qs, u"C"_qs, u"E"_qs}));
        QVERIFY(!d.groupId());
        QCOMPARE(store_->slotsFor(workspace_.id).size(), 5);
    }

    // A card dropped on a group's tab bar becomes its active tab; one dropped on a lone
    // card's header makes the two a group; text that names no lane changes nothing.
    void dragOntoATabBarAndAHeader() {
        Lane& a = add(Lane::Kind::files, u"A"_qs, u"G1"_qs);
        Lane& b = add(Lane::Kind::files, u"B"_qs, u"G1"_qs);
        Lane& c = add(Lane::Kind::files, u"C"_qs);
        Lane& d = add(Lane::Kind::files, u"D"_qs);
        store_->setGridLayout(LaneStore::GridLayout::columns);
        QVERIFY2(show(), qPrintable(scene_->error));
        QTRY_VERIFY(laneCard(c) && laneCard(c)->width() > 0);
        // The cards and the group's tabs change row by row as lanes move between them.
        QAbstractItemModelTester cardsTester(&model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto* tabs = slotItem(u"G1"_qs)->property("tabs").value<SlotTabsModel*>();
        QVERIFY(tabs);
        QAbstractItemModelTester tabsTester(tabs, QAbstractItemModelTester::FailureReportingMode::QtTest);

        QQuickItem* tabBar = inside(slotItem(u"G1"_qs), u"tabBar"_qs);
        QVERIFY(tabBar && tabBar->isVisible());
        drag(headerHandle(c), tabBar->mapToScene(QPointF(tabBar->width() - 60, tabBar->height() / 2)).toPoint());
        QTRY_COMPARE(c.groupId(), std::optional<QString>(u"G1"_qs));
        QCOMPARE(store_->activeTab().value(u"G1"_qs), c.id());
        QCOMPARE(store_->focusedLaneId(), std::optional<QString>(c.id()));
        QVERIFY(model().dragTargetLaneId().isEmpty());

        // D onto B's header: B is now in a group of three; drag B out first, onto D's header.
        QQuickItem* bTab = scene_->find(u"tab-"_qs + b.id());
        QVERIFY(bTab);
        QTRY_VERIFY(headerHandle(d) != QPoint());
        drag(bTab->mapToScene(QPointF(12, bTab->height() / 2)).toPoint(), headerHandle(d) + QPoint(40, 0));
        QTRY_VERIFY(b.groupId() && b.groupId() == d.groupId());
        QVERIFY(b.groupId() != a.groupId());
        QTRY_VERIFY(inside(slotItem(*d.groupId()), u"tabBar"_qs));
        QCOMPARE(store_->slotsFor(workspace_.id).size(), 2);

        model().dropOnTabs(u"not a lane"_qs, a.id());
        model().dropOnCard(u"not a lane"_qs, a.id());
        model().dropOnGutter(u"not a lane"_qs, 4, 400);
        QCoreApplication::processEvents();
        QCOMPARE(store_->slotsFor(workspace_.id).size(), 2);
    }

    // Control-Tab and Control-Shift-Tab post "qv.cycleTab" (+1, -1) and swallow the key;
    // answered as the main window does, the focused group shows its next or previous tab,
    // wrapping, with the keyboard ring on. Other modifiers pass the key on.
    void controlTabCycles() {
        Lane& a = add(Lane::Kind::files, u"A"_qs, u"G1"_qs);
        Lane& b = add(Lane::Kind::files, u"B"_qs, u"G1"_qs);
        Lane& c = add(Lane::Kind::files, u"C"_qs, u"G1"_qs);
        Lane& lone = add(Lane::Kind::files, u"Lone"_qs);
        QVERIFY2(show(), qPrintable(scene_->error));
        QList<int> steps;
        QObject context;
        connect(&CommandBus::shared(), &CommandBus::posted, &context, [&](const QString& name, const QVariant& object) {
            if (name != QLatin1String("qv.cycleTab")) return;
            steps << object.toInt();
            if (store_->mode() == LaneStore::AppMode::code) store_->cycleTab(object.toInt());
        });
        store_->showTab(c);
        QQuickWindow* window = scene_->window.get();
        QQuickItem* ring = inside(slotItem(u"G1"_qs), u"keyboardFocusRing"_qs);
        QVERIFY(ring);

        const auto active = [&] { return store_->activeTab().value(u"G1"_qs); };
        QTest::keyClick(window, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(active(), a.id());
        QCOMPARE(store_->focusedLaneId(), std::optional<QString>(a.id()));
        QVERIFY(store_->keyboardRingVisible());
        QTRY_COMPARE(ring->opacity(), 1.0);
        QQuickItem* aCard = laneCard(a);
        QCOMPARE(aCard->opacity(), 1.0);
        QCOMPARE(laneCard(c)->opacity(), 0.0);
        QTest::keyClick(window, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(active(), c.id());
        QTest::keyClick(window, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(active(), b.id());
        QCOMPARE(steps, (QList<int>{1, -1, -1}));
        QCOMPARE(laneCard(a), aCard);

        // A card of one lane changes nothing, yet the key is still taken.
        store_->focus(lone, LaneStore::FocusSource::pointer);
        QTest::keyClick(window, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(steps.size(), 4);
        QCOMPARE(store_->focusedLaneId(), std::optional<QString>(lone.id()));
        // Further modifiers and plain Tab are not the grid's.
        QTest::keyClick(window, Qt::Key_Tab, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyClick(window, Qt::Key_Tab, Qt::ControlModifier | Qt::MetaModifier);
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(steps.size(), 4);
    }

    // An engine's terminal whose program is not installed says so in its card's header, as a
    // failure, with the reason as its help.
    void anEngineThatCannotStartSaysSo() {
        Lane& missing = addEngineTerminal(u"Missing"_qs, u"no-such-engine"_qs, QByteArray());
        QVERIFY2(show(), qPrintable(scene_->error));
        TerminalPaneModel* model = missing.terminal().get();
        QTRY_VERIFY_WITH_TIMEOUT(model->startError(), patience);
        QVERIFY(!model->session());
        QQuickItem* status = inside(laneCard(missing), u"terminalStatus"_qs);
        QVERIFY(status);
        const QObject* words = status->property("status").value<QObject*>();
        QTRY_COMPARE(words->property("terminalLabel").toString(), u"Could not start"_qs);
        QVERIFY(words->property("terminalFailed").toBool());
        QCOMPARE(words->property("terminalHelp").toString(), *model->startError());
        scene_->screenshot(u"grid-engine-could-not-start"_qs);
    }

    // A program's title of any length becomes a lane title no longer than a first prompt's,
    // without its control characters: the card's buttons stay in reach, the layout file small.
    void aProgramsLongTitleIsCut() {
        Lane& lane = addEngineTerminal(u"claude"_qs, u"titleengine"_qs,
                                       "#!/bin/sh\nprintf '\\033]0;Refactor the\\001 parser '\n"
                                       "head -c 200000 /dev/zero | tr '\\0' x\nprintf '\\007'\nexec sleep 600\n");
        QVERIFY2(show(), qPrintable(scene_->error));
        QTRY_VERIFY_WITH_TIMEOUT(lane.title().startsWith(u"Refactor the parser x"_qs), patience);
        QCOMPARE(lane.title(), u"Refactor the parser "_qs + QString(60, u'x'));
        QQuickItem* card = laneCard(lane);
        QQuickItem* close = inside(card, u"closeButton"_qs);
        QVERIFY(close);
        const QRectF cardArea = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        QTRY_VERIFY(cardArea.contains(close->mapRectToScene(QRectF(0, 0, close->width(), close->height()))));
        store_->saveNow();
        QVERIFY(QFileInfo(store_->layoutPath()).size() < 20000);
        scene_->screenshot(u"grid-long-program-title"_qs);
    }

    // A program's title of 80 wide characters wrapped in a right-to-left override and zero-width
    // marks, on a card half the window wide: the lane takes the title without the marks, the
    // header cuts it to the room it has, and the card's menu, maximise, new-pane and close buttons
    // stay inside the card, where a click reaches them.
    void aWideTitleLeavesTheCardsButtonsInReach() {
        const QString wide(80, QChar(0x5B57));
        Lane& lane = addEngineTerminal(u"claude"_qs, u"wideengine"_qs,
                                       "#!/bin/sh\nprintf '\\033]0;\\342\\200\\256" + wide.toUtf8() +
                                           "\\342\\200\\213\\342\\200\\217\\007'\nexec sleep 600\n");
        add(Lane::Kind::files, u"Files"_qs);
        QVERIFY2(show(), qPrintable(scene_->error));
        store_->focus(lane, LaneStore::FocusSource::pointer);
        QTRY_COMPARE_WITH_TIMEOUT(lane.title(), wide, patience);
        QQuickItem* card = laneCard(lane);
        QTRY_VERIFY(card->width() < 700);
        const QRectF cardArea = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        QQuickItem* title = inside(card, u"cardTitle"_qs);
        QVERIFY(title);
        QTRY_VERIFY(title->property("truncated").toBool());
        for (const QString& name : {u"cardMenu"_qs, u"maximiseButton"_qs, u"newPaneButton"_qs, u"closeButton"_qs}) {
            QQuickItem* button = inside(card, name);
            QVERIFY2(button, qPrintable(name));
            QTRY_VERIFY2(cardArea.contains(button->mapRectToScene(QRectF(0, 0, button->width(), button->height()))),
                         qPrintable(name));
        }
        scene_->screenshot(u"grid-wide-title"_qs);
        QTest::mouseClick(scene_->window.get(), Qt::LeftButton, {}, QmlScene::centre(inside(card, u"closeButton"_qs)));
        QTRY_COMPARE(store_->lanes(workspace_.id).size(), 1);
    }

    // Closing the focused card with its close button hands the keyboard to the card shown next in
    // its place, whose shell then takes what is typed; closing the last card hands it to the one
    // before.
    void closingACardFocusesTheCardShownNext() {
        Lane& first = add(Lane::Kind::terminal, u"First"_qs);
        Lane& second = add(Lane::Kind::terminal, u"Second"_qs);
        Lane& third = add(Lane::Kind::terminal, u"Third"_qs);
        QVERIFY2(show(), qPrintable(scene_->error));
        QQuickWindow* window = scene_->window.get();
        const auto closeWithItsButton = [&](Lane& lane) {
            QQuickItem* close = inside(laneCard(lane), u"closeButton"_qs);
            QVERIFY(close);
            QTRY_VERIFY(close->opacity() == 1);
            QTest::mouseClick(window, Qt::LeftButton, {}, QmlScene::centre(close));
        };
        QTest::mouseClick(window, Qt::LeftButton, {}, headerHandle(second));
        QCOMPARE(store_->focusedLaneId(), std::optional<QString>(second.id()));
        store_->focus(second, LaneStore::FocusSource::keyboard);
        typeIntoTerminal(second, "second");

        closeWithItsButton(second);
        QTRY_COMPARE(store_->focusedLaneId(), std::optional<QString>(third.id()));
        typeIntoTerminal(third, "third");
        scene_->screenshot(u"grid-card-closed"_qs);

        closeWithItsButton(third);
        QTRY_COMPARE(store_->focusedLaneId(), std::optional<QString>(first.id()));
        typeIntoTerminal(first, "first");
    }

    // Dragging the divider between two cards moves only a preview line over the grid; on
    // release the cards move, the same card items and terminal view live on, and no card gets
    // narrower than 300 points. The accessibility increment moves the divider too.
    void dragDividersBetweenCards() {
        Lane& shell = add(Lane::Kind::terminal, u"Shell"_qs);
        Lane& files = add(Lane::Kind::files, u"Files"_qs);
        store_->setGridLayout(LaneStore::GridLayout::columns);
        QVERIFY2(show(), qPrintable(scene_->error));
        QQuickItem* first = slotItem(shell.id());
        QQuickItem* second = slotItem(files.id());
        QTRY_VERIFY(first && second && first->width() > 0);
        QTRY_VERIFY(shell.terminal()->terminalView());
        QVTerminalView* shellView = shell.terminal()->terminalView();
        QQuickItem* shellCard = laneCard(shell);
        const QRectF firstBefore = frame(first);
        const QRectF secondBefore = frame(second);
        QQuickItem* divider = scene_->find(u"gridDivider-columns-0"_qs);
        QVERIFY(divider);
        QCOMPARE(divider->x(), firstBefore.right() + 8);
        QQuickItem* preview = scene_->find(u"gridSplitPreview"_qs);
        QVERIFY(preview && !preview->isVisible());

        // Away from the middle, where the gutter's "+" may show.
        const QPoint grip = divider->mapToScene(QPointF(divider->width() / 2, divider->height() / 4)).toPoint();
        pull(grip, QPoint(100, 0), [&] {
            QVERIFY(preview->isVisible());
            QCOMPARE(preview->x(), divider->x() + 3 + 100);
            QCOMPARE(frame(first), firstBefore);
            scene_->screenshot(u"grid-divider-preview"_qs);
        });
        QTRY_COMPARE(first->width(), firstBefore.width() + 100);
        QCOMPARE(second->x(), secondBefore.x() + 100);
        QCOMPARE(second->width(), secondBefore.width() - 100);
        QVERIFY(!preview->isVisible());
        QCOMPARE(slotItem(shell.id()), first);
        QCOMPARE(laneCard(shell), shellCard);
        QCOMPARE(shell.terminal()->terminalView(), shellView);
        QCOMPARE(store_->slotFrames.value(shell.id()), frame(first));
        scene_->screenshot(u"grid-divider-moved"_qs);

        // Far to the left: the card stops at its minimum width.
        QQuickItem* moved = scene_->find(u"gridDivider-columns-0"_qs);
        pull(moved->mapToScene(QPointF(4, moved->height() / 4)).toPoint(), QPoint(-600, 0));
        QTRY_COMPARE(first->width(), 300.0);
        QCOMPARE(laneCard(shell), shellCard);

        QQuickItem* next = scene_->find(u"gridDivider-columns-0"_qs);
        QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(next);
        QVERIFY(slider && slider->actionInterface());
        slider->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
        QTRY_COMPARE(first->width(), 324.0);

        // Maximised, no divider is left to drag.
        store_->toggleExpanded(files);
        QTRY_VERIFY(!scene_->find(u"gridDivider-columns-0"_qs));
    }

    // Resting the pointer low on the divider between two cards shows its help there, beside the
    // pointer, not over the top of a divider as tall as the grid.
    void dividerHelpShowsAtThePointer() {
        add(Lane::Kind::files, u"Left"_qs);
        add(Lane::Kind::files, u"Right"_qs);
        store_->setGridLayout(LaneStore::GridLayout::columns);
        QVERIFY2(show(), qPrintable(scene_->error));
        QQuickItem* divider = nullptr;
        QTRY_VERIFY((divider = scene_->find(u"gridDivider-columns-0"_qs)));
        auto* gridHelp = divider->findChild<QQuickItem*>(u"gridDividerHelp"_qs);
        QVERIFY(gridHelp);
        const QPoint pointer = divider->mapToScene(QPointF(divider->width() / 2, divider->height() * 0.8)).toPoint();
        QTest::mouseMove(scene_->window.get(), pointer - QPoint(0, 10));
        QTest::mouseMove(scene_->window.get(), pointer);
        // The theme's help box, made when the pointer first rests there.
        QObject* help = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (help = gridHelp->findChild<QObject*>(u"help"_qs)) && help->property("opened").toBool(), patience);
        QCOMPARE(help->property("contentItem").value<QQuickItem*>()->property("text").toString(),
                 u"Drag to resize panes"_qs);
        QQuickItem* grip = gridHelp->parentItem();
        QVERIFY(grip);
        const QPointF at = grip->mapToScene(QPointF(help->property("x").toReal(), help->property("y").toReal()));
        QVERIFY2(QLineF(at, pointer).length() < 48, qPrintable(u"%1,%2"_qs.arg(at.x()).arg(at.y())));
        scene_->screenshot(u"grid-divider-help"_qs);
    }

    // The reader of an engine terminal on a wide card stands beside the terminal as a split:
    // it asks for 380 points, its divider moves with the pointer, and the terminal view is the
    // same one throughout. Turning the reader off gives the terminal the whole card again.
    void readerBesideTheTerminalIsASplit() {
        Lane& engine = addEngineTerminal(u"Engine"_qs);
        QVERIFY2(show(), qPrintable(scene_->error));
        store_->focus(engine, LaneStore::FocusSource::pointer);
        QTRY_VERIFY(engine.terminal()->terminalView());
        QVTerminalView* view = engine.terminal()->terminalView();
        QQuickItem* card = laneCard(engine);
        QTRY_VERIFY(card->width() >= 700);

        QQuickItem* readerButton = inside(card, u"readerButton"_qs);
        QVERIFY(readerButton);
        QTest::mouseClick(
            scene_->window.get(), Qt::LeftButton, {},
            readerButton->mapToScene(QPointF(readerButton->width() / 2, readerButton->height() / 2)).toPoint());
        QTRY_VERIFY(inside(card, u"sideReader"_qs));
        QQuickItem* reader = inside(card, u"sideReader"_qs);
        QQuickItem* pane = reader->parentItem();
        QQuickItem* split = inside(card, u"readerSplit"_qs);
        QTRY_COMPARE(pane->width(), 380.0);
        QCOMPARE(pane->x() + pane->width(), split->width());
        QVERIFY(!inside(card, u"segmentRow"_qs)->isVisible());

        pull(pane->mapToScene(QPointF(-4, pane->height() / 2)).toPoint(), QPoint(-100, 0));
        QTRY_COMPARE(pane->width(), 480.0);
        QCOMPARE(reader->width(), 480.0);
        QCOMPARE(engine.terminal()->terminalView(), view);
        QCOMPARE(laneCard(engine), card);
        scene_->screenshot(u"grid-reader-beside"_qs);

        // Narrowed by the pointer below 300 points, the reader keeps 300 and is cut at its edge.
        pull(pane->mapToScene(QPointF(-4, pane->height() / 2)).toPoint(), QPoint(300, 0));
        QTRY_COMPARE(pane->width(), 200.0);
        QCOMPARE(reader->width(), 300.0);

        QTest::mouseClick(
            scene_->window.get(), Qt::LeftButton, {},
            readerButton->mapToScene(QPointF(readerButton->width() / 2, readerButton->height() / 2)).toPoint());
        QTRY_VERIFY(!inside(card, u"sideReader"_qs));
        QQuickItem* terminalView = inside(card, u"terminalView"_qs);
        QTRY_COMPARE(terminalView->width(), split->width() - 16);
        QCOMPARE(engine.terminal()->terminalView(), view);
    }

    // A fleet of this folder launched as terminals, with a live lane, has its relaunch bar
    // above the grid, and the grid's cards stand below it; a fleet launched as chats or of
    // another folder has none. Each fleet has a seat of its own: a lane belongs to one fleet.
    void relaunchBarsAboveTheGrid() {
        Lane& seat = add(Lane::Kind::terminal, u"Seat"_qs);
        const auto fleet = [&](const QString& id, const QString& path, bool asThread, const Lane& seat) {
            FleetSession session;
            session.id = id;
            session.workspacePath = path;
            session.prompt = u"Fix the build"_qs;
            session.asThread = asThread;
            session.seats = {{seat.id(), u"claude"_qs, u"fleet/"_qs + id, workspace_.path, false}};
            FleetSessions::shared().save(session);
        };
        fleet(u"F-CHATS"_qs + newUuidText(), workspace_.path, true, add(Lane::Kind::terminal, u"Chat seat"_qs));
        fleet(u"F-ELSEWHERE"_qs + newUuidText(), u"/nowhere"_qs, false, add(Lane::Kind::terminal, u"Other seat"_qs));
        QVERIFY2(show(), qPrintable(scene_->error));
        QQuickItem* bars = scene_->find(u"relaunchBars"_qs);
        QVERIFY(bars);
        QCOMPARE(model().relaunchFleets(), QStringList());
        QCOMPARE(bars->height(), 0.0);

        const QString id = u"F-HERE"_qs + newUuidText();
        fleet(id, workspace_.path, false, seat);
        QTRY_COMPARE(model().relaunchFleets(), QStringList{id});
        QTRY_VERIFY(bars->height() > 0);
        QQuickItem* title = inside(bars, u"fleetTitle"_qs);
        QVERIFY(title && title->property("text").toString().contains(u"Fix the build"_qs));
        QQuickItem* card = slotItem(seat.id());
        QTRY_COMPARE(card->mapToScene(QPointF(0, 0)).y(), bars->height() + 16);
        QTRY_COMPARE(card->height(), 800 - bars->height() - 32);
        scene_->screenshot(u"grid-relaunch-bar"_qs);

        // Once its last lane is archived the bar goes.
        seat.setArchived(true);
        emit store_->lanesChanged();
        QTRY_COMPARE(model().relaunchFleets(), QStringList());
    }

    // Both shell cards show their shell's prompt and the focused one takes typing; the header's
    // accessibility actions maximise the card and open its title editor; closing the editor
    // hands the keyboard back to the terminal.
    void focusedShellShowsItsPromptAndTakesKeys() {
        Lane& shell = add(Lane::Kind::terminal, u"Shell"_qs);
        Lane& other = add(Lane::Kind::terminal, u"Other"_qs);
        QVERIFY2(show(), qPrintable(scene_->error));
        store_->focus(shell, LaneStore::FocusSource::pointer);
        QTRY_VERIFY(shell.terminal()->terminalView() && other.terminal()->terminalView());
        QTRY_VERIFY_WITH_TIMEOUT(terminalShows(shell, u"ready>"_qs), patience);
        QTRY_VERIFY_WITH_TIMEOUT(terminalShows(other, u"ready>"_qs), patience);
        QTRY_VERIFY(shell.terminal()->terminalView()->hasActiveFocus());
        for (const char key : QByteArray("echo typed-$((6*7))")) QTest::keyClick(scene_->window.get(), key);
        QTest::keyClick(scene_->window.get(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(terminalShows(shell, u"typed-42"_qs), patience);
        scene_->screenshot(u"grid-focused-shell"_qs);

        QQuickItem* header = inside(laneCard(shell), u"cardHeader"_qs);
        QVERIFY(pressAccessible(header, u"Maximize lane"_qs));
        QCOMPARE(store_->expandedLaneId(), std::optional<QString>(shell.id()));
        QVERIFY(pressAccessible(header, u"Maximize lane"_qs));
        QCOMPARE(store_->expandedLaneId(), std::nullopt);
        QVERIFY(pressAccessible(header, u"Rename lane"_qs));
        QTRY_VERIFY(inside(laneCard(shell), u"cardTitleEditor"_qs));
        QTRY_VERIFY(!shell.terminal()->terminalView()->hasActiveFocus());
        QTest::keyClick(scene_->window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!inside(laneCard(shell), u"cardTitleEditor"_qs));
        QTRY_VERIFY(shell.terminal()->terminalView()->hasActiveFocus());
    }

    // Closing the focused tab, with its close button or its menu, hands the keyboard to the
    // tab its card shows next, whose shell then takes what is typed; closing the last but one
    // leaves a lone card whose shell has the keyboard.
    void closingATabFocusesItsNeighbour() {
        Lane& first = add(Lane::Kind::terminal, u"First"_qs, u"G1"_qs);
        Lane& second = add(Lane::Kind::terminal, u"Second"_qs, u"G1"_qs);
        Lane& third = add(Lane::Kind::terminal, u"Third"_qs, u"G1"_qs);
        Lane& fourth = add(Lane::Kind::terminal, u"Fourth"_qs, u"G1"_qs);
        QVERIFY2(show(), qPrintable(scene_->error));
        QQuickWindow* window = scene_->window.get();
        const auto tab = [&](const Lane& lane) { return scene_->find(u"tab-"_qs + lane.id()); };
        QTest::mouseClick(window, Qt::LeftButton, {}, QmlScene::centre(tab(second)));
        QCOMPARE(store_->focusedLaneId(), std::optional<QString>(second.id()));
        typeIntoTerminal(second, "second");

        QQuickItem* close = inside(tab(second), u"tabClose"_qs);
        QVERIFY(close && close->opacity() > 0);
        QTest::mouseClick(window, Qt::LeftButton, {}, QmlScene::centre(close));
        QTRY_COMPARE(store_->focusedLaneId(), std::optional<QString>(first.id()));
        QCOMPARE(store_->activeTab().value(u"G1"_qs), first.id());
        typeIntoTerminal(first, "first");
        scene_->screenshot(u"grid-tab-closed"_qs);

        QTest::mouseClick(window, Qt::RightButton, {}, QmlScene::centre(tab(first)));
        QQuickItem* entry = nullptr;
        QTRY_VERIFY((entry = QmlScene::menuEntry(window->contentItem(), u"Close"_qs)));
        QTest::mouseClick(window, Qt::LeftButton, {}, QmlScene::centre(entry));
        QTRY_COMPARE(store_->focusedLaneId(), std::optional<QString>(third.id()));
        typeIntoTerminal(third, "third");

        close = inside(tab(third), u"tabClose"_qs);
        QVERIFY(close);
        QTest::mouseClick(window, Qt::LeftButton, {}, QmlScene::centre(close));
        QTRY_COMPARE(store_->focusedLaneId(), std::optional<QString>(fourth.id()));
        QTRY_VERIFY(!fourth.groupId());
        typeIntoTerminal(fourth, "fourth");
    }

    // The rename command opens the title editor of a lone card's header and of a tab alike;
    // a lane's reader mode is kept under "qv.reader.<id>" and goes with the lane.
    void renameCommandAndReaderMode() {
        Lane& a = add(Lane::Kind::files, u"A"_qs, u"G1"_qs);
        Lane& b = add(Lane::Kind::files, u"B"_qs, u"G1"_qs);
        Lane& lone = add(Lane::Kind::files, u"Lone"_qs);
        QVERIFY2(show(), qPrintable(scene_->error));
        QTRY_VERIFY(laneCard(lone));

        CommandBus::shared().post(u"qv.renameLane"_qs, lone.id());
        QTRY_VERIFY(inside(laneCard(lone), u"cardTitleEditor"_qs));
        QQuickItem* field = inside(laneCard(lone), u"titleField"_qs);
        QVERIFY(field);
        field->setProperty("text", u"  Renamed \n"_qs);
        QTest::keyClick(scene_->window.get(), Qt::Key_Return);
        QTRY_COMPARE(lone.title(), u"Renamed"_qs);
        QVERIFY(lone.titleLocked());

        CommandBus::shared().post(u"qv.renameLane"_qs, b.id());
        QTRY_VERIFY(inside(scene_->find(u"tab-"_qs + b.id()), u"tabTitleEditor"_qs));
        QVERIFY(!inside(scene_->find(u"tab-"_qs + a.id()), u"tabTitleEditor"_qs));

        const QString key = readerModeKey(a.id());
        UserDefaults::store(*UserDefaults::standard(), key, true);
        QVERIFY(UserDefaults::standard()->contains(key));
        store_->remove(a);
        QVERIFY(!UserDefaults::standard()->contains(key));
    }
};

ORMIVA_TEST_MAIN(LaneGridTest)
#include "lane_grid_test.moc"
