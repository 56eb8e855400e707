/*
 * Checks the reader view of a terminal, from captured text lines to the rows on screen. Lines
 * queued on the model's transcript become blocks some time later, so tests wait for them;
 * ReaderPaneState then filters the blocks into rows, and the last test shows them in a window. The
 * text helpers are static and tested without a model, and the following rule is tested by passing
 * scroll positions straight to report().
 */
#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>

#include "panes/ReaderPaneState.h"
#include "panes/TerminalPaneModel.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"

using Block = TerminalTranscriptBlock;
using Kind = TerminalTranscriptBlock::Kind;

namespace {

// Milliseconds, as an upper limit only: a QTRY check ends as soon as its condition holds.
constexpr int patience = 30000;

// The paneModel property is required and is filled by name from the map passed to load.
const QByteArray kScene = R"(
import QtQuick
import Ormiva
Window {
    required property TerminalPaneModel paneModel
    width: 520
    height: 420
    DropdownHost {
        anchors.fill: parent
        ReaderPane {
            objectName: "reader"
            anchors.fill: parent
            model: paneModel
        }
    }
}
)";

// The markers in the captures are not ASCII, so the literals are decoded as UTF-8.
QStringList lines(std::initializer_list<const char*> list) {
    QStringList result;
    for (const char* line : list) result << QString::fromUtf8(line);
    return result;
}

}  // namespace

// The reader face of an engine terminal: filter, copy, clear, tool rows and following.
class ReaderPaneTest : public QObject {
    Q_OBJECT

private slots:
    void filterKeepsAnswersAndTools() {
        // Declared before the state that points to it, so that it is destroyed after it.
        TerminalPaneModel model({}, Engine(Engine::claudeCode), std::nullopt, {});
        ReaderPaneState state;
        QAbstractItemModelTester tester(&state);
        state.setModel(&model);
        // Setting the model is enough to count this state as a visible reader of the transcript.
        QCOMPARE(model.transcript().visibleReaders(), 1);
        model.transcript().enqueue(lines({"❯ fix it", "⏺ Bash(ls)", "  ⎿  a.txt", "╭──╮", "a notice"}));
        QTRY_COMPARE_WITH_TIMEOUT(model.transcript().blocks().size(), 3, patience);
        // The filter is on by default and leaves one row of the three blocks, the tool call. The
        // line under it became that row's output, not a block of its own.
        QCOMPARE(state.count(), 1);
        QCOMPARE(state.data(state.index(0), ReaderPaneState::SymbolRole), u"terminal"_qs);
        QCOMPARE(state.data(state.index(0), ReaderPaneState::OutputRole), u"a.txt"_qs);
        state.setAssistantOnly(false);
        QCOMPARE(state.count(), 3);
        QVERIFY(state.following());
    }

    void copyTakesOnlyAnswers() {
        const QList<Block> blocks{{1, Kind::assistant, u"A"_qs, {}},
                                  {2, Kind::tool, u"Read(x)"_qs, {}},
                                  {3, Kind::assistant, u"B"_qs, {}},
                                  {4, Kind::user, u"u"_qs, {}},
                                  {5, Kind::assistant, u"C"_qs, {}}};
        // The tool and user blocks between the answers leave no gap behind: one blank line
        // separates neighbours, and none follows the last.
        QCOMPARE(ReaderPaneState::answersText(blocks), u"A\n\nB\n\nC"_qs);
        QCOMPARE(ReaderPaneState::answersText({}), QString());
    }

    // QtTest runs toolSymbols once for each row here. Names match by case, so "read(a)" falls back
    // to bolt, and exec must be a whole word: "executor" falls back as well.
    void toolSymbols_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("read") << "Read(a.ts)" << "doc.text";
        QTest::newRow("bash") << "Bash(ls)" << "terminal";
        QTest::newRow("exec alone") << "exec" << "terminal";
        QTest::newRow("exec command") << "exec ls" << "terminal";
        QTest::newRow("longer word") << "executor" << "bolt";
        QTest::newRow("update") << "Update(a)" << "pencil";
        QTest::newRow("write") << "Write(a)" << "square.and.pencil";
        QTest::newRow("search") << "Search(x)" << "magnifyingglass";
        QTest::newRow("lower case read") << "read(a)" << "bolt";
    }

    void toolSymbols() {
        QFETCH(QString, title);
        QFETCH(QString, symbol);
        QCOMPARE(ReaderPaneState::toolSymbol(title), symbol);
    }

    void outputSummaries() {
        QCOMPARE(ReaderPaneState::outputSummary(u"one"_qs), u"1 line of output"_qs);
        // The count is line feeds plus one, so a trailing line feed adds a line.
        QCOMPARE(ReaderPaneState::outputSummary(u"one\n"_qs), u"2 lines of output"_qs);
        // The output is what follows the title's line; with no line feed, or nothing after it, the
        // result is empty.
        QCOMPARE(ReaderPaneState::toolOutput(u"Read(x)"_qs), QString());
        QCOMPARE(ReaderPaneState::toolOutput(u"Read(x)\n"_qs), QString());
    }

    // Scrolling back stops following; reaching the bottom again resumes it.
    void followingFollowsTheUser() {
        // In these calls the first two numbers act as the top and bottom of the content relative
        // to the area, and the third as the area's height. A result of true asks the caller to
        // scroll to the bottom: from 0 and 1000 in an area of 400, that scroll leads to -600 and
        // 400.
        ReaderPaneState state;
        QSignalSpy following(&state, &ReaderPaneState::followingChanged);
        // Content taller than the area while following: scroll to the bottom.
        QVERIFY(state.report(0, 1000, 400));
        QVERIFY(!state.report(-600, 400, 400));
        // A block arrived below: still following, so scroll again.
        QVERIFY(state.report(-600, 600, 400));
        QVERIFY(!state.report(-800, 400, 400));
        QVERIFY(state.report(-800, 600, 400));
        // A move of half a point or less is no scroll back.
        QVERIFY(state.report(-799.6, 600.4, 400));
        QVERIFY(state.following());
        // The top moved down by 99.6 since the last report, well over half a point, so this counts
        // as the user scrolling back.
        QVERIFY(!state.report(-700, 700, 400));
        QVERIFY(!state.following());
        // New content while scrolled back leaves the position alone.
        QVERIFY(!state.report(-700, 900, 400));
        // Within 32 points of the bottom counts as the bottom.
        QVERIFY(!state.report(-970, 430, 400));
        // The bottom at 430 is 30 points below the area's 400, inside the margin, so following
        // resumes without a request to scroll.
        QVERIFY(state.following());
        // One change for stopping and one for resuming; the reports in between must not signal.
        QCOMPARE(following.size(), 2);
    }

    void readerInAWindow() {
        TerminalPaneModel model({}, Engine(Engine::claudeCode), std::nullopt, {});
        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{u"paneModel"_qs, QVariant::fromValue(&model)}}), qPrintable(scene.error));
        QCOMPARE(model.transcript().visibleReaders(), 1);
        // With no blocks yet, the list exists but stays hidden.
        QVERIFY(scene.find(u"readerList"_qs)->isVisible() == false);
        QStringList capture = lines({"❯ explain the parser", "⏺ The parser reads **lines**.", "⏺ Bash(npm test)",
                                     "  ⎿  12 passing", "  2 pending"});
        model.transcript().enqueue(capture);
        QTRY_VERIFY_WITH_TIMEOUT(scene.find(u"readerList"_qs)->isVisible(), patience);
        QQuickItem* toggle = nullptr;
        // The toggle appears only once its row has been made, so each retry looks it up again and
        // keeps the last result for the click below.
        QTRY_VERIFY_WITH_TIMEOUT((toggle = scene.find(u"outputToggle"_qs)) != nullptr && toggle->isVisible(), patience);
        QQuickItem* output = scene.find(u"toolOutput"_qs);
        // The output item exists while folded, which is why the same pointer can be checked again
        // after the click.
        QVERIFY(output && !output->isVisible());
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(toggle));
        QTRY_VERIFY_WITH_TIMEOUT(output->isVisible(), patience);
        // Marker and indentation are removed, and the indented line after the marked one joins the
        // same output.
        QCOMPARE(output->property("text").toString(), u"12 passing\n2 pending"_qs);
        // The answer and the tool call count; the user's prompt is filtered out.
        QCOMPARE(scene.find(u"readerCount"_qs)->property("count").toInt(), 2);
        scene.screenshot(u"reader_pane"_qs);
    }
};

ORMIVA_TEST_MAIN(ReaderPaneTest)
#include "reader_pane_test.moc"
