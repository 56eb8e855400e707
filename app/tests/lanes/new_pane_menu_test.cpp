/*
 * Builds the store's new-pane menu as a plain list of dropdown items and checks both what the list
 * says and what running an entry's action does to the lanes. One store and one client, opened once
 * over a temporary git repository, serve the cases, except the one that makes a bare store. Since
 * they share that state, settings are reset before each case and lanes removed after it. Most
 * checks read the item list directly; the last case drives the same entries through a real window
 * with key presses.
 */
#include <QtQuickTest/quicktest.h>
#include <QtTest>

#include "coreclient/CoreClient.h"
#include "design/DropdownItem.h"
#include "design/DropdownScope.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "lanes/PaneModels.h"
#include "support/ChatLaneSupport.h"
#include "support/GitRepository.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

using namespace chatlanes;

namespace {

const Engine claude(Engine::claudeCode);

// Flattens a menu to one string per item, so order and grouping compare in a single check: a
// divider gives "--", a section titled Agents gives "#Agents", and other items give their id.
// Dividers keep their place, so an index here is also an index into the item list.
QStringList shape(const QList<DropdownItem>& items) {
    QStringList rows;
    for (const DropdownItem& item : items)
        rows << (item.divider ? QStringLiteral("--") : item.section ? QStringLiteral("#") + item.title : item.id);
    return rows;
}

// Returns a reference into the list passed in, so callers keep that list in a named variable while
// they use the row. An id that is not found yields a shared default item, which lives for the
// whole run.
const DropdownItem& row(const QList<DropdownItem>& items, const QString& id) {
    static const DropdownItem none;
    for (const DropdownItem& item : items)
        if (item.id == id) return item;
    return none;
}

// The dropdown case finds the host by its objectName, so "host" has to stay the same in both
// places.
const QByteArray scene = R"qml(
import QtQuick
import Ormiva

Window {
    width: 420
    height: 900
    color: Theme.surface0
    DropdownHost {
        objectName: "host"
        anchors.fill: parent
    }
}
)qml";

}  // namespace

// The menu that adds a pane to a workspace: its entries as the installed engines, the
// repository and the remembered pane make them, and what choosing one does.
class NewPaneMenuTest : public QObject {
    Q_OBJECT

    TreeFixture repo_;
    // Never made into a repository, unlike repo_; this is what turns the git-dependent entries
    // off.
    TreeFixture plainFolder_;
    ChatLaneSetup setup_;
    // Borrowed from setup_, which owns both the store and the client; set in initTestCase and not
    // to be used once setup_ is closed.
    LaneStore* store_ = nullptr;
    CoreClient* client_ = nullptr;
    WorkspaceInfo workspace_;
    WorkspaceInfo plain_;

    // Uses the workspace's own folder as the place for new panes. Without an anchor the menu has
    // no lane to add a tab to, and without insertAt no slot is asked for.
    QList<DropdownItem> items(const WorkspaceInfo& workspace, Lane* anchor = nullptr,
                              std::optional<int> insertAt = {}) {
        return store_->newPaneItems(workspace, workspace.path, anchor, ApprovalMode::supervised, insertAt);
    }

private slots:
    void initTestCase() {
        // Set before the core is opened, so the scripted Codex server is already named when
        // engines are looked for.
        qputenv("QV_ENGINE_BINARY_CODEX", QByteArray::fromStdString(KELVARAN_FIXTURES_DIR + "/codex_app_server.py"));
        QVERIFY(makeRepository(repo_.root()));
        QVERIFY(setup_.open(repo_.root()));
        store_ = setup_.store.get();
        client_ = setup_.core.client.get();
        workspace_ = setup_.core.workspace;
        const std::optional<WorkspaceInfo> plain = openWorkspaceNow(*client_, plainFolder_.root());
        QVERIFY(plain);
        plain_ = *plain;
        // The engine list fills in after the client opens. Building a menu earlier could show
        // installed engines as missing.
        QTRY_VERIFY_WITH_TIMEOUT(client_->engines().size() >= 2, 30000);
    }
    void cleanupTestCase() { setup_.close(); }
    // Both settings outlive a case and change the menu: a remembered pane adds an "again" row, and
    // the worktree switch alters headers and where engine panes open.
    void init() {
        AppSettings::setLastPane(std::nullopt);
        store_->setNewPaneInWorktree(false);
    }
    // Later cases count lanes and address them by slot, so none may be left over.
    void cleanup() {
        for (Lane* lane : store_->allLanes()) store_->remove(*lane);
    }

    void entriesInOrder() {
        QCOMPARE(shape(items(workspace_)), (QStringList{"worktree",      "--",
                                                        "terminal",      "files",
                                                        "browser",       "--",
                                                        "#Agents",       "engine:claude",
                                                        "engine:codex",  "engine:cursor-agent",
                                                        "engine:grok",   "engine:opencode",
                                                        "engine:droid",  "engine:copilot",
                                                        "engine:gemini", "engine:kimi",
                                                        "engine:muse",   "--",
                                                        "delegate",      "--",
                                                        "session"}));
        // The files lane becomes the anchor, which brings in "tab"; the Claude terminal opened
        // next becomes the remembered pane, which brings in "again".
        Lane* files = store_->newFilesLane(workspace_, std::nullopt, std::nullopt);
        store_->newTerminalLane(workspace_, claude, std::nullopt, std::nullopt);
        const QList<DropdownItem> full = items(workspace_, files);
        QCOMPARE(shape(full).mid(0, 4), (QStringList{"worktree", "--", "again", "terminal"}));
        // Counted from the end, so the check does not depend on how many engines are listed above.
        QCOMPARE(shape(full).mid(shape(full).size() - 3), (QStringList{"--", "tab", "session"}));
        const DropdownItem& again = row(full, QStringLiteral("again"));
        QCOMPARE(again.title, QStringLiteral("Claude Code again"));
        QCOMPARE(again.status, std::optional<QString>(QStringLiteral("Terminal")));
        QCOMPARE(again.palette, std::optional<QString>(again.title));
    }

    // Installed engines get pills and their first model; the others are hints that do nothing.
    void engineEntries() {
        // Chosen before the menu is built, because the row's help text names the preferred target.
        AppSettings::setPaneTarget(AppSettings::PaneTarget::chat, QStringLiteral("claude"));
        const QList<DropdownItem> menu = items(workspace_);
        const DropdownItem& claudeRow = row(menu, QStringLiteral("engine:claude"));
        QVERIFY(!claudeRow.disabled);
        QCOMPARE(claudeRow.trailing.size(), 2);
        QCOMPARE(claudeRow.trailing[0].title, QStringLiteral("Terminal"));
        QCOMPARE(claudeRow.trailing[1].title, QStringLiteral("Chat"));
        QCOMPARE(claudeRow.palette, std::optional<QString>(QStringLiteral("New Claude Code")));
        QCOMPARE(claudeRow.help, std::optional<QString>(QStringLiteral("Opens a chat \u2014 the pills pick either")));
        QVERIFY(claudeRow.status);
        QCOMPARE(claudeRow.statusTone, DropdownItem::StatusTone::Faint);

        const DropdownItem& muse = row(menu, QStringLiteral("engine:muse"));
        QVERIFY(muse.disabled);
        QCOMPARE(muse.status, std::optional<QString>(QStringLiteral("not installed")));
        QCOMPARE(muse.statusTone, DropdownItem::StatusTone::Muted);
        QVERIFY(muse.help->startsWith(QStringLiteral("Install: curl -fsSL")));
        QVERIFY(!muse.palette);
        const qsizetype lanes = store_->allLanes().size();
        // A disabled row still carries an action that can be called; the lane count before and
        // after shows that it opens nothing.
        muse.action();
        QCOMPARE(store_->allLanes().size(), lanes);
        QCOMPARE(row(menu, QStringLiteral("engine:copilot")).help,
                 std::optional<QString>(QStringLiteral("Install: npm i -g @github/copilot")));

        // The row opens the preferred target; the pills pick either.
        claudeRow.action();
        // A new pane takes the focus, so the focused lane is the one the action just opened.
        QCOMPARE(store_->lane(*store_->focusedLaneId())->kind(), Lane::Kind::thread);
        claudeRow.trailing[0].action();
        Lane* terminal = store_->lane(*store_->focusedLaneId());
        QCOMPARE(terminal->kind(), Lane::Kind::terminal);
        QCOMPARE(terminal->engine(), claude);
    }

    // Outside a repository the worktree switch and delegation are off, and engine panes open
    // in the folder even when new panes are to get worktrees.
    void aFolderWithoutGit() {
        store_->setNewPaneInWorktree(true);
        QCOMPARE(store_->newPaneHeader(plain_, plain_.path), plain_.name);
        QCOMPARE(store_->newPaneHeader(workspace_, workspace_.path),
                 workspace_.name + QStringLiteral(" \u00b7 new worktree"));
        // For a folder below the workspace root the header shows the folder's last name, here
        // "app" from src/app, instead of the workspace's name.
        QCOMPARE(store_->newPaneHeader(workspace_, repo_.path(QStringLiteral("src/app"))),
                 QStringLiteral("app \u00b7 new worktree"));
        store_->setNewPaneInWorktree(false);
        QCOMPARE(store_->newPaneHeader(workspace_, repo_.path(QStringLiteral("src/app"))), QStringLiteral("app"));
        store_->setNewPaneInWorktree(true);
        const QList<DropdownItem> menu = items(plain_);
        const DropdownItem& worktree = row(menu, QStringLiteral("worktree"));
        QVERIFY(worktree.disabled);
        // The toggle reads off although the setting was turned on above: the folder overrules it.
        QVERIFY(!worktree.toggle->isOn);
        QCOMPARE(worktree.help, std::optional<QString>(QStringLiteral("Not a git repository")));
        const DropdownItem& delegate = row(menu, QStringLiteral("delegate"));
        QVERIFY(delegate.disabled);
        QCOMPARE(delegate.detail, std::optional<QString>(QStringLiteral("Needs a git repository")));
        // The first pill is the terminal one. No worktree has to be made here, so the lane can be
        // read straight away.
        row(menu, QStringLiteral("engine:claude")).trailing[0].action();
        Lane* lane = store_->lane(*store_->focusedLaneId());
        QCOMPARE(lane->cwd(), plain_.path);
        QVERIFY(!lane->worktreePath());
    }

    // The switch is read when an entry is chosen: turned on after the menu was built, the
    // engine's terminal still gets its own worktree; panes land at the gutter's slot.
    void choosingEntries() {
        store_->newFilesLane(workspace_, std::nullopt, std::nullopt);
        store_->newFilesLane(workspace_, std::nullopt, std::nullopt);
        // Slot 1 lies between the two files lanes, and every entry of this menu keeps it.
        const QList<DropdownItem> menu = items(workspace_, nullptr, 1);
        QVERIFY(row(menu, QStringLiteral("worktree")).toggle);
        row(menu, QStringLiteral("worktree")).toggle->set(true);
        QVERIFY(store_->newPaneInWorktree());
        row(menu, QStringLiteral("terminal")).action();
        QCOMPARE(store_->lanes(workspace_.id)[1]->title(), QStringLiteral("Terminal"));
        // Also goes to slot 1, pushing the plain terminal to slot 2: files, Claude, terminal,
        // files. The worktree is made first, hence the wait for the fourth lane.
        row(menu, QStringLiteral("engine:claude")).trailing[0].action();
        QTRY_VERIFY_WITH_TIMEOUT(store_->lanes(workspace_.id).size() == 4, 30000);
        Lane* engine = store_->lanes(workspace_.id)[1];
        QCOMPARE(engine->engine(), claude);
        QCOMPARE(engine->worktreePath(),
                 std::optional<QString>(repo_.path(QStringLiteral(".qv/worktrees/claude-code"))));

        row(menu, QStringLiteral("session")).action();
        setup_.deliver();
        QCOMPARE(store_->sessionInsertion(), std::optional<int>(1));
    }

    void withoutACoreClient() {
        // Declared before the store, so the folder is deleted after the store that uses it is
        // gone.
        QTemporaryDir data;
        FixtureLaneStore bare(data.path());
        const QList<DropdownItem> menu =
            bare.newPaneItems(workspace_, workspace_.path, nullptr, ApprovalMode::supervised, {});
        for (const DropdownItem& item : menu)
            if (item.id.startsWith(QStringLiteral("engine:"))) {
                QVERIFY(item.disabled);
                QCOMPARE(item.status, std::optional<QString>(QStringLiteral("not installed")));
            }
    }

    // In the window's dropdown: the user moves down to "Files" and presses Return.
    void inTheDropdown() {
        QmlScene window;
        QVERIFY2(window.load(scene), qPrintable(window.error));
        DropdownController* dropdown = window.find<DropdownScope>(QStringLiteral("host"))->controller();
        // Built separately with matching arguments, to give the expected row count and the index
        // of "files".
        const QList<DropdownItem> menu = items(workspace_);
        store_->openNewPaneMenu(dropdown, QRectF(20, 20, 200, 24), workspace_.id, workspace_.path, QString(),
                                QStringLiteral("supervised"), QVariant());
        QVERIFY(dropdown->isOpen());
        QCOMPARE(dropdown->headerValue().toString(), workspace_.name);
        QCOMPARE(dropdown->items().size(), menu.size());
        const qsizetype files = shape(menu).indexOf(QStringLiteral("files"));
        // The number of presses is capped at the number of items, so a selection that never
        // reaches "files" fails the next check instead of looping forever.
        for (int presses = 0; presses < menu.size() && dropdown->selectedIndex() != files; ++presses)
            QTest::keyClick(window.window.get(), Qt::Key_Down);
        QCOMPARE(dropdown->selectedIndex(), files);
        // Every key hint shows whole inside the menu, the two-line "Delegate…" row's too: a
        // detail too long for the row is cut short instead.
        QQuickItem* shownMenu = window.find(QStringLiteral("dropdownMenu"));
        QVERIFY(shownMenu);
        // Item sizes and positions settle during polish; measuring before it could read stale
        // geometry.
        QVERIFY(QQuickTest::qWaitForPolish(window.window.get()));
        // Menu and hints are both mapped to scene coordinates, since each has its own local
        // origin.
        const QRectF bounds = shownMenu->mapRectToScene(shownMenu->boundingRect());
        QStringList hints;
        for (QQuickItem* hint : QmlScene::findItems(shownMenu, QStringLiteral("rowShortcut"))) {
            if (!hint->isVisible()) continue;
            hints.append(hint->property("text").toString());
            // A width below the implicit width means the hint's text does not fit.
            QVERIFY2(hint->width() >= hint->implicitWidth(), qPrintable(hints.last()));
            QVERIFY2(bounds.contains(hint->mapRectToScene(hint->boundingRect())), qPrintable(hints.last()));
        }
        // Shows that the loop really measured hints; with none found, its checks would pass
        // without testing anything.
        QVERIFY(hints.contains(QStringLiteral("Ctrl+Shift+D")));
        window.screenshot(QStringLiteral("new-pane-menu"));
        QTest::keyClick(window.window.get(), Qt::Key_Return);
        QTRY_VERIFY(!dropdown->isOpen());
        QTRY_COMPARE(store_->allLanes().size(), 1);
        QCOMPARE(store_->allLanes().first()->title(), QStringLiteral("Files"));
    }
};

// The Q_OBJECT class is defined in a .cpp, so its moc output has to be included after it.
ORMIVA_TEST_MAIN(NewPaneMenuTest)
#include "new_pane_menu_test.moc"
