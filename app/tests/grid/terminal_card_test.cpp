/*
 * Runs a real shell in a terminal lane inside a LaneGrid and works it through window events.
 * init() builds core, client, store and scene anew for each test and returns once the terminal has
 * focus and shows its prompt, since the tests start typing at once. The helpers turn screen cells
 * into window points and find items within this lane's card. Checks that depend on the shell's
 * output poll the screen, and cleanup() takes the objects down in the reverse order of their
 * dependence.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>

#include "bridge/CoreProxies.h"
#include "coreclient/CoreClient.h"
#include "design/DropdownController.h"
#include "design/DropdownScope.h"
#include "foundation/WebEngineSharing.h"
#include "panes/QVTerminalView.h"
#include "panes/TerminalPaneModel.h"
#include "support/LaneStoreFixture.h"
#include "support/QmlScene.h"
#include "support/TerminalTestCore.h"
#include "support/TestRegistry.h"

namespace {

// Milliseconds, as an upper limit only: the polling checks go on as soon as their condition holds.
constexpr int patience = 60000;

// The required properties are filled from the map that init() passes to load(), so names must
// match on both sides. menu() finds the drop-down host by its objectName "host".
const QByteArray kScene = R"(
import QtQuick
import Ormiva
Window {
    id: window
    required property LaneStore laneStore
    required property CoreClient coreClient
    required property string workspaceId
    required property string workspacePath
    width: 1100
    height: 700
    color: Theme.surface0
    DropdownHost {
        objectName: "host"
        anchors.fill: parent
        LaneGrid {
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

// One shell's card in a real grid, driven with the mouse: Copy in the card's menu, the way
// back from the history, the header's status words and the footer's folder.
class TerminalCardTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TerminalTestCore> fixture_;
    std::unique_ptr<CoreClient> client_;
    std::unique_ptr<FixtureLaneStore> store_;
    // Not reset in cleanup(); the next init() replaces it, when the store that used its path is
    // already gone.
    std::unique_ptr<QTemporaryDir> data_;
    std::unique_ptr<QmlScene> scene_;
    WorkspaceInfo workspace_;
    // Not owned: the store takes the lane over in init(), so this pointer is valid only while the
    // store lives.
    Lane* lane_ = nullptr;

    QQuickWindow* window() const { return scene_->window.get(); }
    QVTerminalView* view() const { return lane_->terminal()->terminalView(); }
    TerminalScreen& screen() const { return view()->screen(); }
    // Searches only below this lane's card; the result is null when nothing has the name.
    QQuickItem* item(const QString& name) const {
        return QmlScene::findItems(scene_->find(u"laneCard-"_qs + lane_->id()), name).value(0);
    }
    DropdownController* menu() const { return scene_->find<DropdownScope>(u"host"_qs)->controller(); }
    // Compares the whole trimmed row, so a typed command is not taken for its output: "copy-me
    // please" does not match the prompt line that also holds "echo". Returns -1 when no row
    // matches.
    int rowShowing(const QString& text) const {
        const QStringList rows = screenRows(screen());
        for (int row = 0; row < rows.size(); ++row)
            if (rows[row].trimmed() == text) return row;
        return -1;
    }
    // The keys go to the window, so they reach the shell only while the terminal has focus.
    // Latin-1 characters only.
    void type(const QString& line) {
        for (QChar c : line) QTest::keyClick(window(), c.toLatin1());
        QTest::keyClick(window(), Qt::Key_Return);
    }
    // Takes fractions of a cell: row + 0.5 is the middle of a row's height. The result is in
    // window coordinates, as the mouse functions expect.
    QPoint cellPoint(double column, double row) const {
        const QSizeF cell = view()->cellSize();
        return view()->mapToScene(QPointF(column * cell.width(), row * cell.height())).toPoint();
    }
    QStringList menuTitles() const {
        QStringList titles;
        for (const DropdownItem& row : menu()->items()) titles << row.title;
        return titles;
    }
    // Waits for the menu to open, because callers read its rows straight afterwards.
    void openCardMenu() {
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(item(u"cardMenu"_qs)));
        QTRY_VERIFY(menu()->isOpen());
    }

private slots:
    // Qt Test calls a static initMain() before it creates the application object, which is when
    // context sharing for Qt WebEngine has to be set.
    static void initMain() { WebEngineSharing::prepare(); }

    void init() {
        fixture_ = std::make_unique<TerminalTestCore>();
        client_ = std::make_unique<CoreClient>(fixture_->home.filePath(u"client"_qs));
        workspace_ = client_->core()->openWorkspace(fixture_->folder.path());
        data_ = std::make_unique<QTemporaryDir>();
        store_ = std::make_unique<FixtureLaneStore>(data_->path());
        auto lane = makeLane(Lane::Kind::terminal, workspace_, u"Shell"_qs);
        lane_ = lane.get();
        store_->add(std::move(lane));
        store_->setSelectedWorkspaceId(workspace_.id);
        scene_ = std::make_unique<QmlScene>();
        // The cast makes the QVariant hold a LaneStore*, the type the scene's property declares,
        // instead of the fixture's subclass.
        QVERIFY2(scene_->load(kScene, {{u"laneStore"_qs, QVariant::fromValue(static_cast<LaneStore*>(store_.get()))},
                                       {u"coreClient"_qs, QVariant::fromValue(client_.get())},
                                       {u"workspaceId"_qs, workspace_.id},
                                       {u"workspacePath"_qs, workspace_.path}}),
                 qPrintable(scene_->error));
        store_->focus(*lane_, LaneStore::FocusSource::pointer);
        // The view may not exist yet, hence the null check before the focus check.
        QTRY_VERIFY_WITH_TIMEOUT(view() && view()->hasActiveFocus(), patience);
        QTRY_VERIFY_WITH_TIMEOUT(screenRows(screen()).join(u'\n').contains(u"ready>"_qs), patience);
    }

    // The shell is killed while its lane still exists. The scene goes before the store and client
    // that its properties point to, and the client before the fixture that holds its home folder.
    void cleanup() {
        if (lane_ && lane_->terminal()) lane_->terminal()->kill();
        scene_.reset();
        store_.reset();
        client_.reset();
        fixture_.reset();
        lane_ = nullptr;
    }

    // The card's menu offers Copy while the terminal holds a selection, and copies it.
    void theCardMenuCopiesTheSelection() {
        type(u"echo copy-me please"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(u"copy-me please"_qs) >= 0, patience);
        openCardMenu();
        QVERIFY(!menuTitles().contains(u"Copy"_qs));
        menu()->close();
        const int row = rowShowing(u"copy-me please"_qs);
        const QPoint from = cellPoint(0.1, row + 0.5);
        // "copy-me" fills columns 0 to 6. Dragging from 0.1 to 7.1 crosses those seven cells and
        // ends a tenth into the eighth, which must stay out of the selection.
        const QPoint to = cellPoint(7.1, row + 0.5);
        QTest::mousePress(window(), Qt::LeftButton, {}, from);
        for (int step = 1; step <= 7; ++step) QTest::mouseMove(window(), from + (to - from) * step / 7);
        QTest::mouseRelease(window(), Qt::LeftButton, {}, to);
        QCOMPARE(view()->selectedText(), u"copy-me"_qs);
        // A known other text, so the last check passes only if Copy really wrote to the clipboard.
        QGuiApplication::clipboard()->setText(u"before"_qs);
        openCardMenu();
        QCOMPARE(menuTitles().value(0), u"Copy"_qs);
        menu()->activateRow(0);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"copy-me"_qs);
    }

    // Wheeled back into the history, the card shows the way back to the latest output.
    void theWayBackFromTheHistory() {
        type(u"seq 1 200"_qs);
        // 200 is the last number printed, so all the output has arrived and the earlier rows have
        // moved into the history.
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(u"200"_qs) >= 0, patience);
        QQuickItem* latest = item(u"terminalLatestButton"_qs);
        QVERIFY(latest);
        QVERIFY(!latest->isVisible());
        const QPoint over = cellPoint(3, 3);
        // An angle delta of 240 is two notches of 120, and positive means backwards into the
        // history. sendEvent() delivers it at once, so the offset can be checked without waiting.
        QWheelEvent wheel(over, window()->mapToGlobal(over), {}, QPoint(0, 240), Qt::NoButton, {}, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(window(), &wheel);
        QVERIFY(view()->scrollOffset() > 0);
        QTRY_VERIFY(latest->isVisible());
        QCOMPARE(latest->property("text").toString(), u"↓ Latest"_qs);
        scene_->screenshot(u"terminal_card_scrolled_back"_qs);
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(latest));
        QCOMPARE(view()->scrollOffset(), 0);
        QTRY_VERIFY(!latest->isVisible());
    }

    // The header words the terminal's state as the sidebar does; the footer's folder is whole
    // where the strip has room for it.
    void headerStatusAndFooterFolder() {
        QQuickItem* status = item(u"terminalStatus"_qs);
        QVERIFY(status);
        // Reads the property afresh on each call, so the polling check at the end sees the label
        // change.
        const auto label = [&] {
            return status->property("status").value<QObject*>()->property("terminalLabel").toString();
        };
        QCOMPARE(label(), u"Shell"_qs);
        QQuickItem* folder = item(u"footerFolder"_qs);
        QVERIFY(folder);
        QCOMPARE(folder->property("text").toString(), lane_->displayPath());
        // Waited for, because the text is known to fit only once the strip has been laid out.
        QTRY_VERIFY(!folder->property("truncated").toBool());
        type(u"exit 3"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(label(), u"Exited"_qs, patience);
    }
};

ORMIVA_TEST_MAIN(TerminalCardTest)
#include "terminal_card_test.moc"
