#include <QSignalSpy>
#include <QtTest>

#include "coreclient/CoreClient.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "panes/QVTerminalView.h"
#include "panes/TerminalPaneModel.h"
#include "support/ChatTestSupport.h"
#include "support/LaneStoreFixture.h"
#include "support/MainWindowRun.h"
#include "support/TerminalTestCore.h"
#include "support/TestRegistry.h"
#include "test_paths.h"
#include "window/KelvaranApp.h"
#include "window/MainWindowState.h"

namespace {

constexpr int patience = 60000;

}  // namespace

// A terminal card focused in the real main window, its program reading raw keys: the Ctrl
// keys the window's menu also uses reach the program, the Ctrl+Shift forms run the commands,
// and the palette closed with Escape hands the keyboard back to the terminal.
class TerminalKeysTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    QTemporaryDir folder_;
    std::unique_ptr<KelvaranApp> entry_;
    Lane* lane_ = nullptr;

    QQuickWindow* window() const { return entry_->mainWindow(); }
    MainWindowState& state() const { return *entry_->windowState(); }
    LaneStore& store() const { return *entry_->laneStore(); }
    QVTerminalView* view() const { return lane_->terminal()->terminalView(); }

    // What the program reported it read, as hex, in order, the history included.
    QString received() const {
        TerminalScreen& screen = view()->screen();
        QString all;
        for (qint64 row = screen.droppedLines(); row < screen.firstScreenRow() + screen.rows(); ++row) {
            const auto line = screen.absoluteLine(row);
            const QString text = line ? line->text() : QString();
            const qsizetype at = text.indexOf(u"got:"_qs);
            if (at >= 0) all += text.sliced(at + 4).trimmed();
        }
        return all;
    }

private slots:
    // One window and one terminal for every case: the cases only add to what it read.
    void initTestCase() {
        qputenv("SHELL", QByteArray::fromStdString(KELVARAN_FIXTURES_DIR + "/terminal_input_dump.py"));
        startMainWindow(entry_);
        const std::optional<WorkspaceInfo> workspace = openWorkspaceNow(*entry_->coreClient(), folder_.path());
        QVERIFY(workspace);
        auto lane = makeLane(Lane::Kind::terminal, *workspace, u"Keys"_qs);
        lane_ = lane.get();
        store().add(std::move(lane));
        store().setSelectedWorkspaceId(workspace->id);
        store().setMode(LaneStore::AppMode::code);
        store().focus(*lane_, LaneStore::FocusSource::pointer);
        QTRY_VERIFY_WITH_TIMEOUT(view() && view()->hasActiveFocus(), patience);
        QTRY_VERIFY_WITH_TIMEOUT(screenRows(view()->screen()).join(u'\n').contains(u"dump-ready"_qs), patience);
    }

    // A command run by a case may have moved the mode or the focus.
    void init() {
        state().dismissCommandBar();
        state().dismissNewSession();
        store().setMode(LaneStore::AppMode::code);
        store().focus(*lane_, LaneStore::FocusSource::pointer);
        // The lane may have kept the store's focus while a sheet took the keyboard.
        QTRY_VERIFY_WITH_TIMEOUT(view()->isVisible(), patience);
        view()->forceActiveFocus();
        QTRY_VERIFY_WITH_TIMEOUT(view()->hasActiveFocus(), patience);
    }

    void cleanupTestCase() {
        entry_.reset();
        lane_ = nullptr;
    }

    // Each Ctrl key the menu also uses reaches the program as a terminal sends it; no command runs.
    void ctrlKeysReachTheProgram_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("bytes");
        QTest::newRow("Ctrl+K") << "Ctrl+K" << "0b";
        QTest::newRow("Ctrl+T") << "Ctrl+T" << "14";
        QTest::newRow("Ctrl+[") << "Ctrl+[" << "1b";
        QTest::newRow("Ctrl+]") << "Ctrl+]" << "1d";
        QTest::newRow("Ctrl+N") << "Ctrl+N" << "0e";
        QTest::newRow("Ctrl+O") << "Ctrl+O" << "0f";
        QTest::newRow("Ctrl+F") << "Ctrl+F" << "06";
        QTest::newRow("Ctrl+1") << "Ctrl+1" << "31";
        QTest::newRow("Ctrl+2") << "Ctrl+2" << "32";
        QTest::newRow("Ctrl+3") << "Ctrl+3" << "33";
        QTest::newRow("Ctrl+Return") << "Ctrl+Return" << "1b5b31333b3575";
        QTest::newRow("Ctrl+-") << "Ctrl+-" << "2d";
        QTest::newRow("Ctrl+Q") << "Ctrl+Q" << "11";
    }

    void ctrlKeysReachTheProgram() {
        QFETCH(QString, keys);
        QFETCH(QString, bytes);
        QSignalSpy posted(&CommandBus::shared(), &CommandBus::posted);
        const double fontSize = entry_->settings()->terminalFontSize();
        const QString before = received();
        QTest::keySequence(window(), QKeySequence(keys));
        QTRY_COMPARE_WITH_TIMEOUT(received(), before + bytes, patience);
        QVERIFY2(posted.isEmpty(), qPrintable(posted.value(0).value(0).toString()));
        QCOMPARE(entry_->settings()->terminalFontSize(), fontSize);
        QVERIFY(!state().showCommandBar());
        QVERIFY(view()->hasActiveFocus());
    }

    // The same commands with Shift added, from the focused terminal.
    void ctrlShiftRunsTheCommands_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("name");
        QTest::newRow("New Session") << "Ctrl+Shift+N" << "qv.newLane";
        QTest::newRow("Next Lane") << "Ctrl+Shift+]" << "qv.cycleLane";
        QTest::newRow("Previous Lane") << "Ctrl+Shift+[" << "qv.cycleLane";
        QTest::newRow("Agent") << "Ctrl+Shift+1" << "qv.setMode";
        QTest::newRow("Toggle Maximize") << "Ctrl+Shift+Return" << "qv.toggleMaximize";
        QTest::newRow("New Terminal") << "Ctrl+Shift+T" << "qv.newTerminal";
    }

    void ctrlShiftRunsTheCommands() {
        QFETCH(QString, keys);
        QFETCH(QString, name);
        QSignalSpy posted(&CommandBus::shared(), &CommandBus::posted);
        const QString before = received();
        QTest::keySequence(window(), QKeySequence(keys));
        const auto sent = std::find_if(posted.cbegin(), posted.cend(), [&](const QList<QVariant>& message) {
            return message.at(0).toString() == name;
        });
        QVERIFY2(sent != posted.cend(), qPrintable(keys));
        QCOMPARE(received(), before);
    }

    // Ctrl+Shift+K opens the palette over the terminal; Escape closes it and the terminal has
    // the keyboard again, so the next key reaches its program.
    void escapeFromThePaletteReturnsToTheTerminal() {
        const QString before = received();
        QTest::keySequence(window(), QKeySequence(u"Ctrl+Shift+K"_qs));
        QTRY_VERIFY(state().showCommandBar());
        QVERIFY(!view()->hasActiveFocus());
        QTest::keyClick(window(), Qt::Key_Escape);
        QVERIFY(!state().showCommandBar());
        QTRY_VERIFY_WITH_TIMEOUT(view()->hasActiveFocus(), patience);
        QTest::keyClick(window(), Qt::Key_X);
        QTRY_COMPARE_WITH_TIMEOUT(received(), before + u"78"_qs, patience);
    }
};

ORMIVA_TEST_MAIN(TerminalKeysTest)
#include "terminal_keys_test.moc"
