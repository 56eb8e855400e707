#include <QtTest>

#include "panes/TerminalScreen.h"
#include "panes/TerminalSelection.h"
#include "support/TestRegistry.h"

namespace {

// Screen sizes as rows and columns.
using Sizes = QList<QPair<int, int>>;

// Every row of the scrollback and the screen, as text, from the first one still kept.
QStringList bufferRows(TerminalScreen& screen) {
    QStringList rows;
    for (qint64 row = screen.droppedLines(); row < screen.firstScreenRow() + screen.rows(); ++row)
        rows << screen.absoluteLine(row)->text();
    return rows;
}

// The lines the program printed: the rows a long line wrapped into joined again.
QStringList programLines(TerminalScreen& screen) {
    QStringList lines;
    for (qint64 row = screen.droppedLines(); row < screen.firstScreenRow() + screen.rows(); ++row) {
        const QString text = screen.absoluteLine(row)->text();
        if (!lines.isEmpty() && screen.wrapped(row))
            lines.last() += text;
        else
            lines << text;
    }
    return lines;
}

}  // namespace

// The emulator's buffer and reports: lines kept with their identity in the scrollback, lines
// dropped counted, wrapped rows marked, and what programs say through escape sequences.
class TerminalScreenTest : public QObject {
    Q_OBJECT

private slots:
    void scrollbackKeepsIdentityAndCountsDrops() {
        TerminalScreen screen(5, 20, 10);
        for (int i = 0; i < 12; ++i) screen.feed(QByteArray::number(i) + "\r\n");
        // 12 lines and the cursor's empty row: 8 lines left the 5-row screen.
        QCOMPARE(screen.scrollbackCount(), 8);
        QCOMPARE(screen.droppedLines(), 0);
        const auto first = screen.absoluteLine(0);
        QCOMPARE(first->text(), u"0"_qs);
        for (int i = 12; i < 20; ++i) screen.feed(QByteArray::number(i) + "\r\n");
        QCOMPARE(screen.scrollbackCount(), 10);
        QCOMPARE(screen.droppedLines(), 6);
        QVERIFY(!screen.absoluteLine(5));
        QCOMPARE(screen.absoluteLine(6)->text(), u"6"_qs);
        QCOMPARE(screen.absoluteLine(19)->text(), u"19"_qs);
        // A line in the scrollback is the same object at each reading.
        QCOMPARE(screen.absoluteLine(8).get(), screen.absoluteLine(8).get());
    }

    void screenLinesChangeGeneration() {
        TerminalScreen screen(3, 10, 10);
        screen.feed("abc");
        const auto line = screen.screenLine(0);
        const quint64 generation = line->generation;
        QCOMPARE(screen.screenLine(0)->generation, generation);
        screen.feed("d");
        QVERIFY(screen.screenLine(0)->generation != generation);
        QCOMPARE(screen.screenLine(0)->text(), u"abcd"_qs);
    }

    void wrappedRowsAndWideCharacters() {
        TerminalScreen screen(4, 10, 10);
        screen.feed("0123456789abc\r\n");
        QCOMPARE(screen.screenLine(0)->text(), u"0123456789"_qs);
        QVERIFY(screen.wrapped(1));
        QVERIFY(!screen.wrapped(2));
        screen.feed("\xe4\xbd\xa0\xe5\xa5\xbd x\r\n");
        const auto wide = screen.screenLine(2);
        QCOMPARE(wide->text(), u"你好 x"_qs);
        QCOMPARE(wide->text(TerminalLine::Continuation::read), u"你"_qs + QChar(0) + u"好"_qs + QChar(0) + u" x"_qs);
    }

    void programReports() {
        TerminalScreen screen(4, 20, 10);
        QStringList titles;
        QStringList folders;
        QList<QByteArray> proprietary;
        int bells = 0;
        QList<QByteArray> copies;
        int reads = 0;
        screen.events.title = [&](const QString& title) { titles << title; };
        screen.events.directory = [&](const QString& folder) { folders << folder; };
        screen.events.proprietary = [&](const QByteArray& content) { proprietary << content; };
        screen.events.bell = [&] { ++bells; };
        screen.events.clipboardCopy = [&](const QByteArray& content) { copies << content; };
        screen.events.clipboardRead = [&] { ++reads; };
        const QString longTitle = QString(u"A title longer than the state machine's own buffer "_qs).repeated(3);
        // Split across feeds, as output arrives from the reader.
        const QByteArray title = "\033]2;" + longTitle.toUtf8() + "\a";
        screen.feed(title.left(10));
        screen.feed(title.mid(10));
        screen.feed("\033]7;file://host/home/ann/my%20project\033\\");
        screen.feed("\033]9;Build finished\a\a");
        screen.feed("\033]52;c;" + QByteArray("copied text").toBase64() + "\a\033]52;c;?\a");
        QCOMPARE(titles, QStringList{longTitle});
        QCOMPARE(folders, QStringList{u"/home/ann/my project"_qs});
        QCOMPARE(proprietary, QList<QByteArray>{"9;Build finished"});
        QCOMPARE(bells, 1);
        QCOMPARE(copies, QList<QByteArray>{"copied text"});
        QCOMPARE(reads, 1);
        // Nothing of the commands lands on the screen.
        QCOMPARE(screen.screenLine(0)->text(), QString());
    }

    void keysBecomeProgramBytes() {
        TerminalScreen screen(4, 20, 10);
        QByteArray sent;
        screen.events.output = [&](const QByteArray& bytes) { sent += bytes; };
        screen.key(Qt::Key_A, Qt::NoModifier, u"a"_qs);
        screen.key(Qt::Key_C, Qt::ControlModifier, u"\u0003"_qs);
        screen.key(Qt::Key_Return, Qt::NoModifier, u"\r"_qs);
        screen.key(Qt::Key_Up, Qt::NoModifier, {});
        QCOMPARE(sent, QByteArray("a\x03\r\033[A"));
        sent.clear();
        // Bracketed paste when the program asked for it; line feeds become returns.
        screen.feed("\033[?2004h");
        screen.paste(u"one\ntwo"_qs);
        QCOMPARE(sent, QByteArray("\033[200~one\rtwo\033[201~"));
    }

    // Pasted text can never end the bracket early or carry a command the user does not see.
    void pastedTextIsSanitised_data() {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("the end sequence") << u"ls\u001b[201~; rm -rf ~\n"_qs << QByteArray("ls; rm -rf ~\r");
        QTest::newRow("a start sequence") << u"a\u001b[200~b"_qs << QByteArray("ab");
        QTest::newRow("colours") << u"\u001b[31mred\u001b[0m"_qs << QByteArray("red");
        QTest::newRow("a title command") << u"x\u001b]0;owned\u0007y"_qs << QByteArray("xy");
        QTest::newRow("a string ended by ST") << u"x\u001bPdata\u001b\\y"_qs << QByteArray("xy");
        QTest::newRow("an escape and its character") << u"vi\u001b:q!"_qs << QByteArray("viq!");
        QTest::newRow("an escape at the end") << u"tail\u001b"_qs << QByteArray("tail");
        QTest::newRow("control characters") << u"a\u0003b\u0004c\u0000d\u007fe"_qs << QByteArray("abcde");
        QTest::newRow("8-bit controls") << u"a\u009b201~b\u0085c"_qs << QByteArray("a201~bc");
        QTest::newRow("tabs and line ends") << u"a\tb\r\nc\rd\n"_qs << QByteArray("a\tb\rc\rd\r");
        QTest::newRow("text beyond ASCII")
            << u"héllo 你好 🙂"_qs << QByteArray("h\xc3\xa9llo \xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x99\x82");
    }

    void pastedTextIsSanitised() {
        QFETCH(QString, pasted);
        QFETCH(QByteArray, sent);
        for (const bool bracketed : {true, false}) {
            TerminalScreen screen(4, 20, 10);
            QByteArray output;
            screen.events.output = [&](const QByteArray& bytes) { output += bytes; };
            if (bracketed) screen.feed("\033[?2004h");
            screen.paste(pasted);
            QCOMPARE(output, bracketed ? "\033[200~" + sent + "\033[201~" : sent);
        }
    }

    // What the state machine would lose: faint text, the erased scrollback, the colours of a
    // double-width character's second cell.
    void faintScrollbackEraseAndWideCells() {
        TerminalScreen screen(3, 30, 10);
        // Faint on, a colour whose own numbers hold a 2, faint off; split across two feeds.
        const QByteArray line = "\033[2mdim\033[38;2;2;2;2mrgb\033[22mnormal\033[1;2mboth\033[0mplain";
        screen.feed(line.left(7));
        screen.feed(line.mid(7));
        const auto cells = screen.screenLine(0)->cells;
        const auto dim = [&](int column) { return (cells[size_t(column)].attributes & TerminalCell::dim) != 0; };
        QVERIFY(dim(0) && dim(3));
        QCOMPARE(cells[3].fg, 0x020202u);
        QVERIFY(!dim(6));
        QVERIFY(dim(12) && (cells[12].attributes & TerminalCell::bold));
        QVERIFY(!dim(16));
        QCOMPARE(screen.screenLine(0)->text(), u"dimrgbnormalbothplain"_qs);

        for (int i = 0; i < 6; ++i) screen.feed("old " + QByteArray::number(i) + "\r\n");
        QVERIFY(screen.scrollbackCount() > 0);
        const qint64 firstRow = screen.firstScreenRow();
        // What `clear` sends: home, erase the screen, erase the scrollback.
        screen.feed("\033[H\033[2J\033[3J");
        QCOMPARE(screen.scrollbackCount(), 0);
        QCOMPARE(screen.firstScreenRow(), firstRow);
        // A taller screen has nothing to pull back.
        screen.resize(6, 30);
        for (int row = 0; row < 6; ++row) QCOMPARE(screen.screenLine(row)->text(), QString());

        screen.feed("\033[H\033[44m\xe4\xbd\xa0\033[7m\xf0\x9f\x99\x82\033[0m");
        const auto wide = screen.screenLine(0)->cells;
        QCOMPARE(wide[1].width, 0);
        QCOMPARE(wide[1].bg, wide[0].bg);
        QCOMPARE(wide[3].width, 0);
        QCOMPARE(wide[3].attributes, wide[2].attributes);
        QVERIFY(wide[3].attributes & TerminalCell::reverse);
    }

    // A change of width lays wrapped lines out again: while narrow nothing of a long line is
    // lost, and widening again gives back the same rows, scrollback and cursor.
    void widthChangesKeepTheText_data() {
        QTest::addColumn<QByteArray>("longLine");
        QTest::addColumn<int>("linesAfter");
        QTest::addColumn<int>("narrow");
        // 154 characters, "1-2-3-…" cut short: each place shows whether text moved.
        const QByteArray counted = [] {
            QByteArray text;
            for (int n = 1; text.size() < 154; ++n) text += QByteArray::number(n) + '-';
            return text.left(154);
        }();
        QTest::newRow("on the screen, half the width") << counted << 0 << 89;
        QTest::newRow("in the scrollback, half the width") << counted << 20 << 89;
        QTest::newRow("a screen full to the bottom") << counted << 8 << 89;
        QTest::newRow("down to a few columns") << counted << 3 << 7;
        QTest::newRow("a line as wide as the screen") << QByteArray(178, 'w') << 3 << 89;
        QTest::newRow("double-width characters") << QString(u"你"_qs).repeated(77).toUtf8() << 20 << 88;
    }
    void widthChangesKeepTheText() {
        QFETCH(QByteArray, longLine);
        QFETCH(int, linesAfter);
        QFETCH(int, narrow);
        TerminalScreen screen(10, 178, 100);
        screen.feed("before\r\n" + longLine + "\r\n");
        for (int i = 0; i < linesAfter; ++i) screen.feed("after " + QByteArray::number(i) + "\r\n");
        screen.feed("$ ");
        const QString expected = QString::fromUtf8(longLine);
        const QStringList rowsBefore = bufferRows(screen);
        const QPair<int, int> cursorBefore(screen.cursorRow(), screen.cursorColumn());

        screen.resize(10, narrow);
        QVERIFY2(programLines(screen).contains(expected), qPrintable(programLines(screen).join(u'\n')));
        for (const QString& row : bufferRows(screen)) QVERIFY(row.size() <= narrow);
        // The prompt and its cursor still stand together.
        const QString promptRow = screen.screenLine(screen.cursorRow())->text();
        QCOMPARE(promptRow, u"$"_qs);
        QCOMPARE(screen.cursorColumn(), 2);

        screen.resize(10, 178);
        const QStringList rowsAfter = bufferRows(screen);
        QCOMPARE(rowsAfter, rowsBefore);
        QCOMPARE(qMakePair(screen.cursorRow(), screen.cursorColumn()), cursorBefore);
        // The state machine writes on where the cursor stands.
        screen.feed("typed\r\n");
        QVERIFY(programLines(screen).contains(u"$ typed"_qs));
        QVERIFY(programLines(screen).contains(expected));
    }

    // The primary screen's lines while a full-screen program runs on the alternate screen: the
    // sizes the pane takes meanwhile cut nothing from them, and they come back laid out at the
    // size the pane has when the program leaves.
    void sizeChangesUnderTheAlternateScreenKeepTheText_data() {
        QTest::addColumn<int>("linesAfter");
        QTest::addColumn<Sizes>("sizes");
        QTest::newRow("narrower and back") << 0 << Sizes{{10, 89}, {10, 178}};
        QTest::newRow("narrower and back, in the scrollback") << 20 << Sizes{{10, 89}, {10, 178}};
        QTest::newRow("down to a few columns and back") << 8 << Sizes{{10, 7}, {10, 178}};
        QTest::newRow("fewer rows and back, a full screen") << 8 << Sizes{{4, 60}, {3, 178}, {10, 178}};
        QTest::newRow("left narrow, then widened") << 3 << Sizes{{10, 89}};
        QTest::newRow("left short and narrow, then grown") << 3 << Sizes{{6, 120}, {5, 50}};
    }
    void sizeChangesUnderTheAlternateScreenKeepTheText() {
        QFETCH(int, linesAfter);
        QFETCH(Sizes, sizes);
        TerminalScreen screen(10, 178, 100);
        QByteArray longLine;
        for (int n = 1; longLine.size() < 154; ++n) longLine += QByteArray::number(n) + '-';
        longLine.truncate(154);
        screen.feed("before\r\n" + longLine + "\r\n");
        for (int i = 0; i < linesAfter; ++i) screen.feed("after " + QByteArray::number(i) + "\r\n");
        screen.feed("$ less log");
        const QStringList rowsBefore = bufferRows(screen);
        const QPair<int, int> cursorBefore(screen.cursorRow(), screen.cursorColumn());

        screen.feed("\033[?1049h\033[H\033[2Jthe full-screen program");
        QVERIFY(screen.alternateScreen());
        for (const auto& [rows, columns] : sizes) {
            screen.resize(rows, columns);
            screen.feed("\033[H\033[2Jredrawn at " + QByteArray::number(columns));
        }
        screen.feed("\033[?1049l");
        QVERIFY(!screen.alternateScreen());
        QVERIFY2(programLines(screen).contains(QString::fromLatin1(longLine)),
                 qPrintable(programLines(screen).join(u'\n')));
        for (const QString& row : bufferRows(screen)) QVERIFY(row.size() <= screen.columns());
        QVERIFY(!programLines(screen).join(u'\n').contains(u"redrawn"_qs));

        screen.resize(10, 178);
        QCOMPARE(bufferRows(screen), rowsBefore);
        QCOMPARE(qMakePair(screen.cursorRow(), screen.cursorColumn()), cursorBefore);
        // The shell writes on after its prompt.
        screen.feed("\r\n$ typed\r\n");
        QVERIFY(programLines(screen).contains(u"$ less log"_qs));
        QVERIFY(programLines(screen).contains(u"$ typed"_qs));
    }

    // Selection by character, word and line, extended by a later place, over a wrapped line.
    void selectionUnits() {
        TerminalScreen screen(4, 16, 10);
        // The first line wraps after "txt ".
        screen.feed("run ~/a/b-c.txt now and more\r\nsecond line\r\n");
        TerminalSelection selection;
        selection.begin(screen, 0, 6, 6, TerminalSelection::Unit::word);
        QCOMPARE(selection.text(screen), u"~/a/b-c.txt"_qs);
        selection.begin(screen, 0, 3, 3, TerminalSelection::Unit::word);
        QCOMPARE(selection.text(screen), QString());
        selection.begin(screen, 1, 2, 2, TerminalSelection::Unit::line);
        QCOMPARE(selection.text(screen), u"run ~/a/b-c.txt now and more"_qs);
        selection.extend(screen, 2, 0, 0);
        QCOMPARE(selection.text(screen), u"run ~/a/b-c.txt now and more\nsecond line"_qs);
        selection.begin(screen, 0, 0, 0, TerminalSelection::Unit::character);
        QVERIFY(selection.isEmpty());
        selection.extend(screen, 2, 5, 6);
        QCOMPARE(selection.text(screen), u"run ~/a/b-c.txt now and more\nsecond"_qs);
        // Extending backwards keeps the first place.
        selection.begin(screen, 2, 7, 7, TerminalSelection::Unit::character);
        selection.extend(screen, 2, 0, 0);
        QCOMPARE(selection.text(screen), u"second"_qs);
        QCOMPARE(selection.columnsOn(2, 16), std::make_pair(0, 7));
        QCOMPARE(selection.columnsOn(1, 16), std::make_pair(0, 0));
        selection.clear();
        QVERIFY(selection.text(screen).isEmpty());
    }

    // A selection notices when the program writes over its cells, not when output scrolls
    // them up or lands beside them.
    void selectionNoticesItsCellsWrittenOver() {
        TerminalScreen screen(4, 20, 10);
        screen.feed("alpha beta\r\n$ ");
        TerminalSelection selection;
        selection.begin(screen, 0, 1, 1, TerminalSelection::Unit::word);
        selection.noteCells(screen);
        QCOMPARE(selection.text(screen), u"alpha"_qs);
        screen.feed("typed");
        QVERIFY(!selection.cellsChanged(screen));
        for (int i = 0; i < 6; ++i) screen.feed("\r\nline " + QByteArray::number(i));
        QVERIFY(screen.firstScreenRow() > 0);
        QVERIFY(!selection.cellsChanged(screen));
        QCOMPARE(selection.text(screen), u"alpha"_qs);

        TerminalScreen cleared(4, 20, 10);
        cleared.feed("alpha beta\r\n$ ");
        selection.begin(cleared, 0, 1, 1, TerminalSelection::Unit::word);
        selection.noteCells(cleared);
        // What `clear` sends.
        cleared.feed("\033[H\033[2J$ ");
        QVERIFY(selection.cellsChanged(cleared));
    }

    // Mouse reports go out only while the program asks for them, in its encoding.
    void mouseReports() {
        TerminalScreen screen(10, 40, 10);
        QByteArray sent;
        screen.events.output = [&](const QByteArray& bytes) { sent += bytes; };
        QCOMPARE(screen.mouseMode(), TerminalScreen::MouseMode::none);
        screen.feed("\033[?1000h");
        QCOMPARE(screen.mouseMode(), TerminalScreen::MouseMode::clicks);
        screen.mouseMove(2, 4, {});
        screen.mouseButton(1, true, {});
        screen.mouseButton(1, false, {});
        QCOMPARE(sent, QByteArray("\033[M\x20\x25\x23\033[M\x23\x25\x23"));
        sent.clear();
        screen.feed("\033[?1006h");
        screen.mouseButton(4, true, {});
        QCOMPARE(sent, QByteArray("\033[<64;5;3M"));
        screen.feed("\033[?1000l");
        QCOMPARE(screen.mouseMode(), TerminalScreen::MouseMode::none);
    }
};

ORMIVA_TEST_GUILESS_MAIN(TerminalScreenTest)
#include "terminal_screen_test.moc"
