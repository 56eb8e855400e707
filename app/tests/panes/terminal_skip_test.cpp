/*
 * Feeds the same bytes to two terminal screens, one whole and one with part of the flood left out,
 * and requires both to end alike. Each data row gives a prefix that sets up the parser and screen,
 * a flood, and whether any of it may be skipped. After the flood, both screens are captured and
 * compared, then fed a little more and compared again, so state that shows only in later output
 * counts too.
 */
#include <QtTest>

#include "panes/TerminalScreen.h"
#include "support/TestRegistry.h"

namespace {

// What a screen holds and shows: every kept row's cells and line end, the cursor, the count of
// dropped lines, the screen in use and the bells rung.
struct ScreenState {
    std::vector<std::vector<TerminalCell>> cells;
    QStringList rows;
    std::vector<bool> lineEnds;
    int cursorRow = 0;
    int cursorColumn = 0;
    qint64 dropped = 0;
    qsizetype scrollback = 0;
    bool alternate = false;
    int bells = 0;

    // Being defaulted, it takes in any field added later; it needs `TerminalCell` to be
    // comparable.
    bool operator==(const ScreenState&) const = default;
};

// Rows are read by absolute number, from the first one not dropped through the last on screen.
// Bells come from the caller because only the callbacks count them.
ScreenState stateOf(TerminalScreen& screen, int bells) {
    ScreenState state;
    for (qint64 row = screen.droppedLines(); row < screen.firstScreenRow() + screen.rows(); ++row) {
        const auto line = screen.absoluteLine(row);
        state.cells.push_back(line->cells);
        state.rows << line->text();
        state.lineEnds.push_back(line->lineEnd);
    }
    state.cursorRow = screen.cursorRow();
    state.cursorColumn = screen.cursorColumn();
    state.dropped = screen.droppedLines();
    state.scrollback = screen.scrollbackCount();
    state.alternate = screen.alternateScreen();
    state.bells = bells;
    return state;
}

// Nothing is put between the pieces, so `line` must supply its own line ends.
QByteArray lines(int count, const std::function<QByteArray(int)>& line) {
    QByteArray text;
    for (int i = 0; i < count; ++i) text += line(i);
    return text;
}

}  // namespace

// Output skipped because it would only scroll past the scrollback leaves the screen exactly as
// feeding all of it does, and is skipped only where the stream allows.
class TerminalSkipTest : public QObject {
    Q_OBJECT

private slots:
    // `skips` tells only whether at least one byte is skipped, not how many.
    void skippingEndsAsFeedingEverything_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("flood");
        QTest::addColumn<bool>("skips");
        const auto plain = [](int i) { return "line " + QByteArray::number(i) + "\r\n"; };
        QTest::newRow("plain lines") << QByteArray("$ cat log\r\n") << lines(300, plain) << true;
        QTest::newRow("colours left set") << QByteArray("$ make\r\n") << lines(300, [](int i) {
            return "\033[3" + QByteArray::number(i % 8) + "mok " + QByteArray::number(i) +
                   (i % 5 ? "\033[1m" : "\033[2m") + "\r\n";
        }) << true;
        QTest::newRow("cursor moved up, old rows below")
            << QByteArray("a\r\nb\r\nc\r\nd\r\ne-long-row-of-text\r\n\033[4A\r\n") << lines(300, plain) << true;
        QTest::newRow("a cursor move in the flood")
            << QByteArray("$ x\r\n") << lines(150, plain) + "\033[3;5Hmoved\r\n" + lines(150, plain) << true;
        QTest::newRow("alternate screen") << QByteArray("\033[?1049h\r\n") << lines(300, plain) << false;
        // The prefix ends in a line feed, yet its escape sequence is still open and takes "2m"
        // from the flood.
        QTest::newRow("a sequence cut by a line feed")
            << QByteArray("x\r\n\033[1\n") << "2m" + lines(300, plain) << false;
        QTest::newRow("a title still open")
            << QByteArray("x\r\n\033]0;title\n") << "end\a\r\n" + lines(300, plain) << false;
        QTest::newRow("the stream cut mid-line") << QByteArray("x\r\npart") << lines(300, plain) << false;
        // Without a carriage return the column is kept, so where a line starts depends on those
        // before it.
        QTest::newRow("bare line feeds") << QByteArray("x\r\n")
                                         << lines(300, [](int i) { return "bare " + QByteArray::number(i) + "\n"; })
                                         << false;
        QTest::newRow("carriage returns within lines") << QByteArray("x\r\n") << lines(300, [](int i) {
            return "10%\r20%\r" + QByteArray(i % 30, '#') + "\n\r" + (i % 3 ? "\r\n" : "");
        }) << true;
        // The rows of "w" run from 35 to 74 characters, on both sides of the 40 given to the
        // screens.
        QTest::newRow("wide characters and rows that fill")
            << QByteArray("x\r\n")
            << lines(120, [](int i) { return QString(u"你好"_qs).repeated(i % 7).toUtf8() + "\r\n"; }) +
                   lines(40, [](int i) { return QByteArray(35 + i, 'w') + "\r\n"; }) + lines(120, plain)
            << true;
        // With the cursor at the bottom margin, line feeds scroll rows 2 to 8 only.
        QTest::newRow("a scroll region") << QByteArray("\033[2;8r\033[8;1H\r\n") << lines(300, plain) << false;
        QTest::newRow("a scroll region reset") << QByteArray("\033[2;8r\033[r\r\n") << lines(300, plain) << true;
        QTest::newRow("a bell in the flood")
            << QByteArray("x\r\n") << lines(150, plain) + "\a" + lines(150, plain) << true;
        QTest::newRow("too few lines to skip") << QByteArray("x\r\n") << lines(40, plain) << false;
    }
    void skippingEndsAsFeedingEverything() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, flood);
        QFETCH(bool, skips);
        int bellsEverything = 0;
        int bellsSkipping = 0;
        TerminalScreen everything(10, 40, 20);
        TerminalScreen skipping(10, 40, 20);
        // The counters are declared before the screens, so they outlive the callbacks that refer
        // to them.
        everything.events.bell = [&] { ++bellsEverything; };
        skipping.events.bell = [&] { ++bellsSkipping; };

        everything.feed(before + flood);
        skipping.feed(before);
        // The result is a count of leading bytes: zero means the whole flood is fed, otherwise
        // feeding resumes at that offset.
        const qsizetype skipped = skipping.skipScrolledPast(flood.constData(), flood.size());
        QCOMPARE(skipped > 0, skips);
        skipping.feed(flood.sliced(skipped));
        // Skipped bytes must still count as fed.
        QCOMPARE(skipping.bytesFed(), everything.bytesFed());
        ScreenState expected = stateOf(everything, bellsEverything);
        ScreenState actual = stateOf(skipping, bellsSkipping);
        QVERIFY2(actual == expected,
                 qPrintable(actual.rows.join(u'\n') + u"\n--- fed everything:\n"_qs + expected.rows.join(u'\n')));

        // The pen, the modes and the numbering go on alike.
        const QByteArray after = "after\r\n\033[4mlast\r\n";
        everything.feed(after);
        skipping.feed(after);
        expected = stateOf(everything, bellsEverything);
        actual = stateOf(skipping, bellsSkipping);
        QVERIFY(actual == expected);
        // `stateOf` uses this number only to bound its loop, so it is compared separately.
        QCOMPARE(skipping.firstScreenRow(), everything.firstScreenRow());
    }
};

ORMIVA_TEST_GUILESS_MAIN(TerminalSkipTest)
#include "terminal_skip_test.moc"
