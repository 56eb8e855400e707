#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QSignalSpy>
#include <QtTest>
#include <csignal>

#include "bridge/CoreProxies.h"
#include "coreclient/CoreClient.h"
#include "panes/QVTerminalView.h"
#include "panes/TerminalPalette.h"
#include "panes/TerminalPaneModel.h"
#include "panes/TerminalPaneView.h"
#include "support/QmlScene.h"
#include "support/TerminalTestCore.h"
#include "support/TestRegistry.h"
#include "test_paths.h"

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
    // The window's own commands on keys a terminal program may want too.
    property int windowShortcuts: 0
    width: 900
    height: 420
    Shortcut {
        sequences: ["Ctrl+Alt+T", "Ctrl+Alt+N", "Ctrl+Alt+D"]
        onActivated: window.windowShortcuts++
    }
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
    QVTerminalView* view() const { return model_->terminalView(); }
    // The middle of a cell of the screen, in the window's coordinates.
    QPoint cellPoint(double column, double row) const {
        const QSizeF cell = view()->cellSize();
        return view()->mapToScene(QPointF(column * cell.width(), row * cell.height())).toPoint();
    }
    // Clicks in quick succession at one place (two: a double click), as a user's hand does.
    void clicks(const QPoint& at, int count, Qt::KeyboardModifiers modifiers = {}) {
        QWindow* window = scene_->window.get();
        for (int i = 0; i < count; ++i) {
            qt_handleMouseEvent(window, at, window->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                                QEvent::MouseButtonPress, modifiers, ++QTest::lastMouseTimestamp);
            qt_handleMouseEvent(window, at, window->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                                QEvent::MouseButtonRelease, modifiers, ++QTest::lastMouseTimestamp);
        }
        QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval;
    }
    // What the input dump program reported it read, as hex, in order.
    QString received() {
        QString all;
        for (const QString& row : screenRows(screen())) {
            const qsizetype at = row.indexOf(u"got:"_qs);
            if (at >= 0) all += row.sliced(at + 4).trimmed();
        }
        return all;
    }
    // Started by a short name on the shell's PATH: the fixture's own path may hold a space or a
    // letter no key types, wherever the tree was cloned.
    void startInputDump(const QString& environment = {}) {
        QVERIFY(QFile::link(QString::fromStdString(KELVARAN_FIXTURES_DIR + "/terminal_input_dump.py"),
                            fixture_->bin() + u"/input-dump"_qs));
        type(environment + u"input-dump"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"dump-ready"_qs) >= 0, patience);
    }
    void type(const QString& line) {
        keys(line);
        QTest::keyClick(scene_->window.get(), Qt::Key_Return);
    }
    // "1-2-3-…-54-5": 154 characters.
    static QString longLine() {
        QString line;
        for (int n = 1; line.size() < 154; ++n) line += QString::number(n) + u'-';
        line.truncate(154);
        return line;
    }
    // Widens the window past 160 columns and has the shell print the long line; the columns.
    int widenAndPrintALongLine() {
        scene_->window->resize(1600, 420);
        if (!QTest::qWaitFor([&] { return view()->columns() > 160; }, patience)) return 0;
        type(u"seq -s- 1 60 | cut -c1-154"_qs);
        QTest::qWaitFor([&] { return rowShowing(screen(), longLine()) >= 0; }, patience);
        return view()->columns();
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
        const QPoint inGreen(int(cell.width() * 4.5 * image.devicePixelRatio()),
                             int(cell.height() * (row + 0.1) * image.devicePixelRatio()));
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
        // Typing brings the live screen back.
        type(u"echo back"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(model_->terminalView()->scrollOffset(), 0, patience);
    }

    // Scrolled back, the view keeps its lines while the program goes on printing below them.
    void scrolledBackTheViewStaysPut() {
        type(u"seq 1 300"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"300"_qs) >= 0, patience);
        type(u"while [ ! -e go ]; do sleep 0.05; done; seq 1000 1100"_qs);
        QTest::keyClick(scene_->window.get(), Qt::Key_PageUp, Qt::ShiftModifier);
        const int offset = view()->scrollOffset();
        QVERIFY(offset > 0);
        QVERIFY(!view()->newOutputBelow());
        const qint64 top = screen().firstScreenRow() - offset;
        const QString topText = screen().absoluteLine(top)->text();
        QFile go(fixture_->folder.filePath(u"go"_qs));
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"1100"_qs) >= 0, patience);
        QVERIFY(view()->scrollOffset() > offset);
        QCOMPARE(screen().firstScreenRow() - view()->scrollOffset(), top);
        QCOMPARE(screen().absoluteLine(top)->text(), topText);
        QVERIFY(view()->newOutputBelow());
        scene_->screenshot(u"terminal_scrolled_back"_qs);
        // A key for the program brings the live screen back.
        QTest::keyClick(scene_->window.get(), Qt::Key_Space);
        QCOMPARE(view()->scrollOffset(), 0);
        QVERIFY(!view()->newOutputBelow());
    }

    // A drag selects, Ctrl+Shift+C copies, and the program gets no interrupt.
    void dragSelectsAndCtrlShiftCCopies() {
        type(u"echo alpha beta gamma"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"alpha beta gamma"_qs) >= 0, patience);
        const int row = rowShowing(screen(), u"alpha beta gamma"_qs);
        QWindow* window = scene_->window.get();
        const QPoint from = cellPoint(0.1, row + 0.5);
        const QPoint to = cellPoint(10.1, row + 0.5);
        QTest::mousePress(window, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 10; ++step) QTest::mouseMove(window, from + (to - from) * step / 10);
        QTest::mouseRelease(window, Qt::LeftButton, {}, to);
        QCOMPARE(view()->selectedText(), u"alpha beta"_qs);
        const QString shot = scene_->screenshot(u"terminal_selection"_qs);
        // The selection shows in the caret's colour over the terminal's background.
        const QImage image(shot);
        const QSizeF cell = view()->cellSize();
        const QPointF inside = view()->mapToScene(QPointF(cell.width() * 5.5, cell.height() * (row + 0.1)));
        const QColor selected(image.pixel((inside * image.devicePixelRatio()).toPoint()));
        const QPointF outside = view()->mapToScene(QPointF(cell.width() * 12.5, cell.height() * (row + 0.1)));
        QVERIFY(selected != QColor(image.pixel((outside * image.devicePixelRatio()).toPoint())));

        QGuiApplication::clipboard()->setText(u"before"_qs);
        QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"alpha beta"_qs);
        type(u"echo after-copy"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"after-copy"_qs) >= 0, patience);
        QVERIFY2(!screenRows(screen()).join(u'\n').contains(u"^C"_qs), qPrintable(screenRows(screen()).join(u'\n')));
        // Without a selection the copy key copies nothing and still sends nothing.
        clicks(from, 1);
        QVERIFY(!view()->hasSelection());
        QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"alpha beta"_qs);
    }

    // Output below a selection leaves it; the program writing over its cells (what `clear`
    // sends) drops it, so the copy key copies nothing stale.
    void aSelectionGoesWhenItsTextIsWrittenOver() {
        type(u"echo alpha beta gamma"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"alpha beta gamma"_qs) >= 0, patience);
        const int row = rowShowing(screen(), u"alpha beta gamma"_qs);
        clicks(cellPoint(3.5, row + 0.5), 2);
        QCOMPARE(view()->selectedText(), u"alpha"_qs);
        type(u"echo more-output"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"more-output"_qs) >= 0, patience);
        QVERIFY(view()->hasSelection());
        QCOMPARE(view()->selectedText(), u"alpha"_qs);

        type(u"printf '\\033[H\\033[2J'; echo written-over"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"written-over"_qs) >= 0, patience);
        QTRY_VERIFY(!view()->hasSelection());
        QGuiApplication::clipboard()->setText(u"before"_qs);
        QTest::keyClick(scene_->window.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"before"_qs);
        scene_->screenshot(u"terminal_selection_written_over"_qs);
    }

    // Ctrl+Alt keys are the program's while the terminal has the keyboard, though the window
    // has commands on them.
    void controlAltKeysReachTheProgram() {
        startInputDump();
        QWindow* window = scene_->window.get();
        for (const Qt::Key key : {Qt::Key_T, Qt::Key_N, Qt::Key_D})
            QTest::keyClick(window, key, Qt::ControlModifier | Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(received(), QByteArray("\033\x14\033\x0e\033\x04").toHex(), patience);
        QCOMPARE(window->property("windowShortcuts").toInt(), 0);
    }

    // A touchpad's small wheel deltas add up to scroll steps (40 to a line).
    void smallWheelDeltasScroll() {
        type(u"seq 1 300"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"300"_qs) >= 0, patience);
        QWindow* window = scene_->window.get();
        const QPoint at = cellPoint(2.5, 1.5);
        for (int i = 0; i < 12; ++i) {
            QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(0, 3), QPoint(0, 10), Qt::NoButton, {},
                              Qt::ScrollUpdate, false);
            QCoreApplication::sendEvent(window, &wheel);
        }
        QCOMPARE(view()->scrollOffset(), 3);
    }

    // A double click selects a word, a triple click the line, a Shift-click extends.
    void clicksSelectWordsAndLines() {
        type(u"echo 'one ~/two/three.txt four'"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"one ~/two/three.txt four"_qs) >= 0, patience);
        const int row = rowShowing(screen(), u"one ~/two/three.txt four"_qs);
        clicks(cellPoint(12.5, row + 0.5), 2);
        QCOMPARE(view()->selectedText(), u"~/two/three.txt"_qs);
        clicks(cellPoint(12.5, row + 0.5), 3);
        QCOMPARE(view()->selectedText(), u"one ~/two/three.txt four"_qs);
        clicks(cellPoint(0.1, row + 0.5), 1);
        QVERIFY(!view()->hasSelection());
        clicks(cellPoint(3.1, row + 0.5), 1, Qt::ShiftModifier);
        QCOMPARE(view()->selectedText(), u"one"_qs);
        if (QGuiApplication::clipboard()->supportsSelection())
            QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), u"one"_qs);
    }

    // A program that asked for mouse reports gets the click, the release and the wheel.
    void mouseReportsReachTheProgram() {
        startInputDump(u"TERMINAL_DUMP_MOUSE=1 "_qs);
        QWindow* window = scene_->window.get();
        QTest::mouseClick(window, Qt::LeftButton, {}, cellPoint(5.5, 3.5));
        // Press and release at column 6, row 4, in the SGR encoding.
        QTRY_COMPARE_WITH_TIMEOUT(received(), QByteArray("\033[<0;6;4M\033[<0;6;4m").toHex(), patience);
        QVERIFY(!view()->hasSelection());
        QWheelEvent wheel(cellPoint(2.5, 1.5), window->mapToGlobal(cellPoint(2.5, 1.5)), {}, QPoint(0, 120),
                          Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window, &wheel);
        QTRY_COMPARE_WITH_TIMEOUT(received(), QByteArray("\033[<0;6;4M\033[<0;6;4m\033[<64;3;2M").toHex(), patience);
    }

    // Without mouse reports, the wheel on the alternate screen is the program's arrow keys.
    void theWheelOnTheAlternateScreenSendsArrows() {
        startInputDump(u"printf '\\033[?1049h'; "_qs);
        QVERIFY(screen().alternateScreen());
        QWindow* window = scene_->window.get();
        QWheelEvent wheel(cellPoint(2.5, 1.5), window->mapToGlobal(cellPoint(2.5, 1.5)), {}, QPoint(0, -120),
                          Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window, &wheel);
        QTRY_COMPARE_WITH_TIMEOUT(received(), QByteArray("\033[B\033[B\033[B").toHex(), patience);
        QCOMPARE(view()->scrollOffset(), 0);
    }

    // An input method's composing text stays in the view; its committed text reaches the program.
    void inputMethodTextReachesTheProgram() {
        startInputDump();
        QCOMPARE(QGuiApplication::focusObject(), view());
        QInputMethodEvent composing(u"n"_qs, {});
        QCoreApplication::sendEvent(QGuiApplication::focusObject(), &composing);
        QInputMethodEvent committed;
        committed.setCommitString(u"ñ"_qs);
        QCoreApplication::sendEvent(QGuiApplication::focusObject(), &committed);
        QTRY_COMPARE_WITH_TIMEOUT(received(), QByteArray("ñ").toHex(), patience);
        QVERIFY(view()->inputMethodQuery(Qt::ImEnabled).toBool());
    }

    // Closing the card of a program that ignores the hang-up, while a large paste into it is
    // still being written, never holds up the window; the program is killed after the grace.
    void closingDuringALargePasteKeepsTheWindowAnswering() {
        type(u"trap '' HUP; echo $$ > shell.pid; exec sleep 600"_qs);
        QFile pidFile(fixture_->folder.filePath(u"shell.pid"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(pidFile.exists() && pidFile.size() > 0, patience);
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
        QVERIFY(pid > 0);
        QGuiApplication::clipboard()->setText(QString(4 << 20, u'p'));
        QTest::keyClick(scene_->window.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        // The terminal echoes the start of the paste; the rest can never fit while nothing reads.
        QTRY_VERIFY_WITH_TIMEOUT(screenRows(screen()).join(QString()).count(u'p') >= 1000, patience);
        model_->kill();
        model_.reset();
        bool turned = false;
        QTimer::singleShot(0, this, [&] { turned = true; });
        QTRY_VERIFY_WITH_TIMEOUT(turned, patience);
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, patience);
    }

    // Double-width characters keep their cell's background whole; faint text is drawn faint.
    void wideCharactersAndFaintTextAsDrawn() {
        type(
            u"printf '\\033[44m\\344\\275\\240\\345\\245\\275\\033[41m\\360\\237\\231\\202\\033[0m \\033[7m\\344\\270\\226\\033[0m \\033[2mfaint\\033[0m plain\\n'"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"你好🙂 世 faint plain"_qs) >= 0, patience);
        const int row = rowShowing(screen(), u"你好🙂 世 faint plain"_qs);
        const QString shot = scene_->screenshot(u"terminal_wide_and_faint"_qs);
        const QImage image(shot);
        const QSizeF cell = view()->cellSize();
        const auto pixel = [&](double column) {
            const QPointF at = view()->mapToScene(QPointF(cell.width() * column, cell.height() * (row + 0.05)));
            return QColor(image.pixel((at * image.devicePixelRatio()).toPoint()));
        };
        const QList<QColor> palette = TerminalPalette::dark();
        // The second half of each wide cell has its character's background.
        QCOMPARE(pixel(1.5), palette.at(4));
        QCOMPARE(pixel(3.5), palette.at(4));
        QCOMPARE(pixel(5.5), palette.at(1));
        // Reversed: the default foreground as background, over both halves.
        QCOMPARE(pixel(8.5), pixel(7.5));
        QVERIFY(pixel(8.5) != pixel(9.5));
        // Faint text is drawn in a colour between the foreground and the background.
        const auto brightest = [&](double first, double end) {
            int best = 0;
            for (double x = first; x < end; x += 0.05) {
                for (double y = 0.1; y < 0.9; y += 0.05) {
                    const QPointF at = view()->mapToScene(QPointF(cell.width() * x, cell.height() * (row + y)));
                    best = std::max(best, QColor(image.pixel((at * image.devicePixelRatio()).toPoint())).lightness());
                }
            }
            return best;
        };
        const int faint = brightest(10, 15);
        const int plain = brightest(16, 21);
        QVERIFY2(faint < plain && faint > QColor(pixel(9.5)).lightness(),
                 qPrintable(QStringLiteral("faint %1, plain %2").arg(faint).arg(plain)));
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

    // A line printed before the pane narrows to half its width comes back whole when it
    // widens again, on the screen and from the scrollback.
    void aLineKeepsItsTextWhileThePaneNarrows() {
        const int wide = widenAndPrintALongLine();
        const QString line = longLine();
        QVERIFY(wide > 160);
        QVERIFY(rowShowing(screen(), line) >= 0);

        scene_->window->resize(800, 420);
        QTRY_VERIFY_WITH_TIMEOUT(view()->columns() <= wide / 2 + 1, patience);
        scene_->screenshot(u"terminal_narrowed"_qs);
        scene_->window->resize(1600, 420);
        QTRY_COMPARE_WITH_TIMEOUT(view()->columns(), wide, patience);
        QVERIFY2(rowShowing(screen(), line) >= 0, qPrintable(screenRows(screen()).join(u'\n')));
        scene_->screenshot(u"terminal_widened"_qs);

        // Out of sight in the scrollback, the same.
        type(u"seq 1 40"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"40"_qs) >= 0, patience);
        QVERIFY(rowShowing(screen(), line) < 0);
        scene_->window->resize(800, 420);
        QTRY_VERIFY_WITH_TIMEOUT(view()->columns() <= wide / 2 + 1, patience);
        scene_->window->resize(1600, 420);
        QTRY_COMPARE_WITH_TIMEOUT(view()->columns(), wide, patience);
        bool whole = false;
        for (qint64 row = screen().droppedLines(); row < screen().firstScreenRow(); ++row)
            whole = whole || screen().absoluteLine(row)->text() == line;
        QVERIFY(whole);
    }

    // A line the shell printed before a full-screen program starts comes back whole when the
    // program leaves, after the pane narrowed to half its width and widened again meanwhile.
    void aLineKeepsItsTextUnderAFullScreenProgram() {
        const int wide = widenAndPrintALongLine();
        const QString line = longLine();
        QVERIFY(wide > 160);
        QVERIFY(rowShowing(screen(), line) >= 0);
        type(u"printf '\\033[?1049hfull-screen\\n'; read answer; printf '\\033[?1049l'"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"full-screen"_qs) >= 0, patience);
        QVERIFY(screen().alternateScreen());

        scene_->window->resize(800, 420);
        QTRY_VERIFY_WITH_TIMEOUT(view()->columns() <= wide / 2 + 1, patience);
        scene_->window->resize(1600, 420);
        QTRY_COMPARE_WITH_TIMEOUT(view()->columns(), wide, patience);
        QTest::keyClick(scene_->window.get(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!screen().alternateScreen(), patience);
        QTRY_VERIFY_WITH_TIMEOUT(rowShowing(screen(), u"ready>"_qs) >= 0, patience);
        QVERIFY2(rowShowing(screen(), line) >= 0, qPrintable(screenRows(screen()).join(u'\n')));
        scene_->screenshot(u"terminal_after_full_screen_program"_qs);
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
