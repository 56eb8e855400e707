#include <QtTest>

#include "panes/TerminalScreen.h"
#include "support/TestRegistry.h"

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
};

ORMIVA_TEST_GUILESS_MAIN(TerminalScreenTest)
#include "terminal_screen_test.moc"
