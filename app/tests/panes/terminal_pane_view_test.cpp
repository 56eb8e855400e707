#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>

#include "bridge/CoreClient.h"
#include "bridge/CoreProxies.h"
#include "panes/QVTerminalView.h"
#include "panes/TerminalPalette.h"
#include "panes/TerminalPaneModel.h"
#include "panes/TerminalPaneView.h"
#include "support/TerminalTestCore.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"

namespace {

constexpr int patience = 60000;

const QByteArray kScene = R"(
import QtQuick
import Ormiva
Window {
    id: window
    required property TerminalPaneModel paneModel
    required property CoreClient coreClient
    property bool shown: true
    width: 900
    height: 420
    Loader {
        objectName: "host"
        anchors.fill: parent
        active: window.shown
        sourceComponent: TerminalPaneView {
            objectName: "pane"
            model: window.paneModel
            client: window.coreClient
            laneID: "0123456789AB"
            presentation: "focused"
        }
    }
}
)";

// The row that holds the text, counted from the top of the screen; -1 when none does.
int rowShowing(TerminalScreen& screen, const QString& text) {
    const QStringList rows = screenRows(screen);
    for (int row = 0; row < rows.size(); ++row)
        if (rows[row].trimmed() == text) return row;
    return -1;
}

}  // namespace

// A real shell in a terminal pane under the offscreen platform, driven with keys as a user does.
class TerminalPaneViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TerminalTestCore> fixture_;
    std::unique_ptr<CoreClient> client_;
    std::shared_ptr<TerminalPaneModel> model_;
    std::unique_ptr<QmlScene> scene_;

    TerminalScreen& screen() { return model_->terminalView()->screen(); }

    void keys(const QString& text) {
        for (QChar c : text) QTest::keyClick(scene_->window.get(), c.toLatin1());
    }
    void type(const QString& line) {
        keys(line);
        QTest::keyClick(scene_->window.get(), Qt::Key_Return);
    }

private slots:
    void init() {
        fixture_ = std::make_unique<TerminalTestCore>();
        client_ = std::make_unique<CoreClient>(fixture_->home.filePath(u"client"_qs));
        const WorkspaceInfo workspace = client_->core()->openWorkspace(fixture_->folder.path());
        model_ = std::make_shared<TerminalPaneModel>(workspace, std::nullopt, std::nullopt, QStringList());
        scene_ = std::make_unique<QmlScene>();
        QVERIFY2(scene_->load(kScene, {{u"paneModel"_qs, QVariant::fromValue(model_.get())},
                                       {u"coreClient"_qs, QVariant::fromValue(client_.get())}}),
                 qPrintable(scene_->error));
        QVERIFY(model_->session());
        QCOMPARE(model_->laneID, u"0123456789AB"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(model_->terminalView()->hasActiveFocus(), patience);
        QTRY_VERIFY_WITH_TIMEOUT(screenRows(screen()).join(u'\n').contains(u"ready>"_qs), patience);
    }

    void cleanup() {
        if (model_) model_->kill();
        scene_.reset();
        model_.reset();
        client_.reset();
        fixture_.reset();
    }

    void typingReachesTheShell() {
        type(u"echo typed-$((6*7))"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"typed-42"_qs) >= 0, patience);
        // Control keys reach the program as control characters: ^C abandons the line.
        keys(u"echo never"_qs);
        QTest::keyClick(scene_->window.get(), Qt::Key_C, Qt::ControlModifier);
        // The shell drops the line and prompts again; typing on before that races its signal handling.
        const auto interrupted = [&] {
            const QStringList rows = screenRows(screen());
            const qsizetype interrupt = rows.indexOf(QRegularExpression(u".*\\^C.*"_qs));
            return interrupt >= 0 && rows.lastIndexOf(u"ready>"_qs) > interrupt;
        };
        QTRY_VERIFY_WITH_TIMEOUT(interrupted(), patience);
        type(u"echo after-interrupt"_qs);
        QTRY_VERIFY2_WITH_TIMEOUT(rowShowing(screen(), u"after-interrupt"_qs) >= 0,
                                  qPrintable(screenRows(screen()).join(u'\n')), patience);
        QCOMPARE(rowShowing(screen(), u"never"_qs), -1);
    }

    void coloursFollowThePalette() {
        type(u"printf '\\033[31mRED\\033[0m \\033[42mGREEN\\033[0m\\n'"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"RED GREEN"_qs) >= 0, patience);
        const auto line = screen().screenLine(rowShowing(screen(), u"RED GREEN"_qs));
        QCOMPARE(screen().resolve(line->cells[0].fg, true), TerminalPalette::dark().at(1));
        QCOMPARE(screen().resolve(line->cells[4].bg, false), TerminalPalette::dark().at(2));
        QCOMPARE(screen().resolve(line->cells[3].bg, false), screen().resolve(TerminalCell::defaultColor, false));
        const QString shot = scene_->screenshot(u"terminal_colours"_qs);
        const QImage image(shot);
        QVERIFY(!image.isNull());
        // The green cell is painted green where the user sees it.
        const QSizeF cell = model_->terminalView()->cellSize();
        const int row = rowShowing(screen(), u"RED GREEN"_qs);
        const QPoint inGreen(int(cell.width() * 4.5 * image.devicePixelRatio()), int(cell.height() * (row + 0.1) * image.devicePixelRatio()));
        QCOMPARE(QColor(image.pixel(inGreen)), TerminalPalette::dark().at(2));
    }

    void scrollbackKeepsWhatLeftTheScreen() {
        type(u"seq 1 300"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"300"_qs) >= 0, patience);
        QVERIFY(screen().scrollbackCount() > 0);
        bool foundFirst = false;
        for (qint64 row = screen().droppedLines(); row < screen().firstScreenRow(); ++row)
            foundFirst = foundFirst || screen().absoluteLine(row)->text() == u"1"_qs;
        QVERIFY(foundFirst);
        QVERIFY(rowShowing(screen(), u"1"_qs) < 0);
        QTest::keyClick(scene_->window.get(), Qt::Key_PageUp, Qt::ShiftModifier);
        QVERIFY(model_->terminalView()->scrollOffset() > 0);
        scene_->screenshot(u"terminal_scrolled_back"_qs);
        // New output brings the live screen back.
        type(u"echo back"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(model_->terminalView()->scrollOffset(), 0, patience);
    }

    void resizeReachesTheProgram() {
        const int columnsBefore = model_->terminalView()->columns();
        scene_->window->resize(600, 300);
        QTRY_VERIFY_WITH_TIMEOUT(model_->terminalView()->columns() < columnsBefore, patience);
        const QVTerminalView* view = model_->terminalView();
        QCOMPARE(model_->size(), qMakePair(view->columns(), view->rows()));
        type(u"stty size"_qs);
        const QString expected = QString::number(view->rows()) + u' ' + QString::number(view->columns());
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), expected) >= 0, patience);
    }

    // A host laid out without area (a card being built, a group's hidden tab) leaves the grid
    // alone: squeezing the screen to a cell or two would cut every line the program printed,
    // and its prompt with them.
    void aHostWithoutAreaKeepsTheScreen() {
        type(u"echo kept-line"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"kept-line"_qs) >= 0, patience);
        QVTerminalView* view = model_->terminalView();
        const QSizeF full = view->size();
        const QPair<int, int> grid(view->columns(), view->rows());
        for (const QSizeF& squeezed : {QSizeF(0, 0), QSizeF(1, 1), QSizeF(full.width(), 0), QSizeF(3, full.height())}) {
            view->setSize(squeezed);
            QCOMPARE(qMakePair(view->columns(), view->rows()), grid);
            QCOMPARE(model_->size(), grid);
        }
        view->setSize(full);
        QVERIFY(rowShowing(screen(), u"kept-line"_qs) >= 0);
        QVERIFY(rowShowing(screen(), u"ready>"_qs) >= 0);
    }

    // A card rebuilt keeps the same terminal: screen intact, no second session.
    void aNewHostAdoptsTheView() {
        type(u"echo before-rebuild"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"before-rebuild"_qs) >= 0, patience);
        QVTerminalView* view = model_->terminalView();
        const auto session = model_->session();
        const quint32 ptys = client_->core()->openPtyCount();
        scene_->window->setProperty("shown", false);
        QTRY_COMPARE_WITH_TIMEOUT(model_->presentation(), TerminalPaneModel::Presentation::hidden, patience);
        QVERIFY(view->suppressDisplay);
        QVERIFY(!view->parentItem());
        scene_->window->setProperty("shown", true);
        QTRY_VERIFY_WITH_TIMEOUT(view->parentItem() != nullptr, patience);
        QCOMPARE(model_->terminalView(), view);
        QCOMPARE(model_->session(), session);
        QCOMPARE(client_->core()->openPtyCount(), ptys);
        QVERIFY(!view->suppressDisplay);
        QVERIFY(rowShowing(screen(), u"before-rebuild"_qs) >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(view->hasActiveFocus(), patience);
        type(u"echo after-rebuild"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"after-rebuild"_qs) >= 0, patience);
    }

    // Only a focused pane's program may set the clipboard, and no program reads it.
    void clipboardOnlyWhileFocused() {
        QGuiApplication::clipboard()->setText(u"untouched"_qs);
        type(u"printf '\\033]52;c;?\\a'; printf '\\033]52;c;%s\\a' $(printf focused-copy | base64)"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), u"focused-copy"_qs, patience);
        QVERIFY(rowShowing(screen(), u"untouched"_qs) < 0);
        model_->terminalView()->setFocus(false);
        QVERIFY(!model_->terminalView()->hasActiveFocus());
        model_->send("printf '\\033]52;c;%s\\a' $(printf hidden-copy | base64); echo copied\r");
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"copied"_qs) >= 0, patience);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"focused-copy"_qs);
    }

    void exitIsShown() {
        type(u"exit 7"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(model_->exitCode(), std::optional<qint32>(7), patience);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"Shell exited (code 7)"_qs) >= 0, patience);
        scene_->screenshot(u"terminal_exited"_qs);
    }

    void styleKeyNamesTheLook() {
        QCOMPARE(TerminalPaneView::styleKey(u"system"_qs, 13.0, 1.25, true), u"system|13.0|1.25|true"_qs);
        QCOMPARE(TerminalPaneView::styleKey(u"JetBrains Mono Regular"_qs, 14.5, 1.0, false),
                 u"JetBrains Mono Regular|14.5|1.0|false"_qs);
        QCOMPARE(model_->appliedStyleKey, u"system|13.0|1.25|true"_qs);
    }
};

ORMIVA_TEST_MAIN(TerminalPaneViewTest)
#include "terminal_pane_view_test.moc"
