/*
 * Builds the stores, scheduler and theme a routines page needs, shows the page in a window, and
 * offers helpers that read and click it by object name. A test calls `open`, then `start` if
 * routines should run, then `show` or `showAgentPage`, and ends with `close`. Both ways of showing
 * go through `load`, which hands the stores to QML and gives the page the same clock as the
 * scheduler. Time therefore moves only when a test advances that clock, while waits for the window
 * and the core run in real time.
 */
#pragma once

#include <QtQuickTest/quicktest.h>
#include <QtTest>
#include <chrono>
#include <ctime>
#include <memory>

#include "agents/AgentStore.h"
#include "bridge/CoreProxies.h"
#include "coreclient/CoreClient.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "routines/RoutineScheduler.h"
#include "routines/RoutineStore.h"
#include "routines/RoutinesPage.h"
#include "support/ChatLaneSupport.h"
#include "support/ManualClock.h"
#include "support/QmlScene.h"
#include "support/RoutineTestSupport.h"

// An agent's routines section in a window, over the real core, routine store, lane store and
// scheduler in a scratch data folder, with the scripted Claude engine and a clock moved by hand.
// Monday 3 March 2025, 10:00 UTC is "now" at the start.
class RoutinesScene {
public:
    static inline const QDateTime launch = QDateTime(QDate(2025, 3, 3), QTime(10, 0), Qt::UTC);

    ChatLaneSetup setup;
    std::unique_ptr<ManualClock> clock = std::make_unique<ManualClock>(launch);
    std::unique_ptr<AgentStore> agents;
    std::unique_ptr<RoutineStore> routines;
    std::unique_ptr<RoutineScheduler> scheduler;
    // The palette the scene draws with; its appearance is switched for screenshots.
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<Theme> theme;
    // Declared last so that it is destroyed first, while the stores its QML objects refer to still
    // exist.
    QmlScene scene;

    // Changes the time zone of the whole process; `tzset` makes the C library read the new value.
    // Call it before local times are worked out.
    static void useUtc() {
        qputenv("TZ", "UTC");
        tzset();
    }

    // The setup comes first because it provides the data folder the stores are built on. The
    // scheduler is created here but gets its stores only in `start`.
    bool open() {
        if (!setup.open()) return false;
        agents = std::make_unique<AgentStore>(dataDir());
        routinetests::addAda(*agents);
        routines = std::make_unique<RoutineStore>(dataDir());
        scheduler = std::make_unique<RoutineScheduler>(*clock);
        settings = std::make_unique<AppSettings>(dataDir());
        settings->setAppearance(QStringLiteral("dark"));
        theme = std::make_unique<Theme>(settings.get(), nullptr);
        return true;
    }
    // Users go before what they use: the window before the stores it shows, the scheduler before
    // the stores and client that `start` passed to it by reference, and the theme before the
    // settings it points to.
    void close() {
        scene.window.reset();
        scheduler.reset();
        setup.close();
        routines.reset();
        agents.reset();
        theme.reset();
        settings.reset();
    }

    QString dataDir() const { return setup.core.dataDir.path(); }
    QString folder() const { return setup.core.workspace.path; }
    CoreClient& client() const { return *setup.core.client; }
    void start() { scheduler->start(*routines, *agents, *setup.store, client()); }
    // Each poll advances the clock by zero, so work already due runs while the time stays put, at
    // 10:00 for instance. It gives up after 60 seconds.
    bool settle(const std::function<bool()>& done) { return routinetests::settle(*clock, done); }
    bool settled() {
        return settle([this] { return scheduler->active().isEmpty(); });
    }

    // A routine of Ada made at launch.
    static Routine routine(const QString& id, const QString& name, Routine::Cadence cadence,
                           const QDateTime& created = launch) {
        return routinetests::adaRoutine(id, name, std::move(cadence), created);
    }
    // Returns a copy of the definition as the store holds it now; later changes in the store need
    // a new call.
    std::optional<Routine> stored(const QString& id) const {
        for (const Routine& routine : routines->definitions())
            if (routine.id == id) return routine;
        return std::nullopt;
    }

    // Shows the routines section of Ada's page; `allowChat` on the window answers its
    // `prepareChat`, and `prepareCalls` counts the calls.
    bool show(const QByteArray& extra = {}) {
        // `extra` is placed inside the Window after the DropdownHost, and the closing brace
        // follows it, so it can add sibling items or properties but must balance its own braces.
        const QByteArray source = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 900
    height: 1100
    color: Theme.surface0
    required property QtObject routines
    required property QtObject agents
    required property LaneStore store
    property bool allowChat: true
    property int prepareCalls: 0
    property var client

    DropdownHost {
        anchors.fill: parent
        RoutinesView {
            x: 24
            y: 24
            width: parent.width - 48
            agentId: "ada"
            routines: window.routines
            agents: window.agents
            store: window.store
            prepareChat: () => { window.prepareCalls += 1; return window.allowChat }
        }
    }
)qml" + extra + "}\n";
        return load(source);
    }
    // Ada's whole page, its routines section below the chats.
    bool showAgentPage() {
        // This window declares neither `allowChat` nor `prepareCalls`, so `prepareCalls()` reads 0
        // here.
        return load(R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 1000
    height: 1500
    color: Theme.surface0
    required property QtObject routines
    required property QtObject agents
    required property LaneStore store
    required property CoreClient client

    DropdownHost {
        anchors.fill: parent
        AgentPage {
            anchors.fill: parent
            agentId: "ada"
            agents: window.agents
            store: window.store
            client: window.client
            routines: window.routines
        }
    }
}
)qml");
    }

    // The source must have a window as its root that declares all four properties set here. On
    // failure, `scene.error` tells of a QML error or a missing section.
    bool load(const QByteArray& source) {
        if (!scene.load(source, {{QStringLiteral("routines"), QVariant::fromValue<QObject*>(routines.get())},
                                 {QStringLiteral("agents"), QVariant::fromValue<QObject*>(agents.get())},
                                 {QStringLiteral("store"), QVariant::fromValue(setup.store.get())},
                                 {QStringLiteral("client"), QVariant::fromValue(&client())}}))
            return false;
        // The section may appear some time after the window does, and `page` needs it to be shown,
        // so wait before using the model.
        if (!QTest::qWaitFor([this] { return shown(QStringLiteral("routinesView")); }, 10000)) {
            scene.error = QStringLiteral("no routines section");
            return false;
        }
        page()->setClock(*clock);
        return true;
    }

    QQuickWindow* window() const { return scene.window.get(); }
    // Looks the model up afresh on each call, and requires a shown routines section, as `load`
    // ensures.
    RoutinesPage* page() const {
        return shown(QStringLiteral("routinesView"))->property("model").value<RoutinesPage*>();
    }
    QQuickItem* shown(const QString& name) const { return QmlScene::shownItem(window()->contentItem(), name); }
    // An empty result means either that no such item is shown or that its text is empty; use
    // `shown` to tell them apart.
    QString text(const QString& name) const {
        QQuickItem* item = shown(name);
        return item ? item->property("text").toString() : QString();
    }
    // The shown entry of the routine.
    QQuickItem* entry(const QString& id) const {
        // All entries share one object name, so `routineId` tells them apart.
        for (QQuickItem* item : QmlScene::findItems(window()->contentItem(), QStringLiteral("routineEntry")))
            if (item->isVisible() && item->property("routineId").toString() == id) return item;
        return nullptr;
    }
    // Searches only below that routine's entry, so equally named buttons or labels of other
    // routines are not picked up.
    QQuickItem* inEntry(const QString& id, const QString& name) const {
        QQuickItem* found = entry(id);
        return found ? QmlScene::shownItem(found, name) : nullptr;
    }
    QString entryText(const QString& id, const QString& name) const {
        QQuickItem* item = inEntry(id, name);
        return item ? item->property("text").toString() : QString();
    }
    void click(QQuickItem* item) const {
        QVERIFY(item);
        // A user clicks what the window shows: its layouts have placed the item first.
        QVERIFY(QQuickTest::qWaitForPolish(window(), 30000));
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(item));
    }
    void click(const QString& name) const { click(shown(name)); }
    void clickIn(const QString& id, const QString& name) const { click(inEntry(id, name)); }
    void clickMenuRow(const QString& title) const {
        QQuickItem* row = nullptr;
        // The menu may still be opening after the click that asked for it, so the row is looked up
        // again on each poll, for up to 10 seconds.
        QVERIFY2(QTest::qWaitFor([&] { return (row = QmlScene::menuEntry(window()->contentItem(), title)); }, 10000),
                 qPrintable(title));
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(row));
    }
    // Replaces the text of the field shown under this name by typing.
    void retype(const QString& name, const QString& text) const {
        click(name);
        // Key events go to the item with active focus, so typing before the field has it would
        // miss the field.
        QTRY_VERIFY(shown(name)->hasActiveFocus());
        // Select all and delete empties the field first; without this the new text would join the
        // old.
        QTest::keyClick(window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window(), Qt::Key_Delete);
        QmlScene::type(window(), text);
    }
    int prepareCalls() const { return window()->property("prepareCalls").toInt(); }
};
