/*
 * Follows captures from enqueue to published blocks. A parse ends through the event loop, so the
 * tests wait with the QTRY macros, which process events until a condition holds. A reader has to
 * be counted with beginReading before captures have an effect. The signal spies show how many
 * parses started and how often blocks were published. The last two slots need no reader: they call
 * the static steps that turn screen rows into lines and write the dump.
 */
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "panes/TerminalTranscript.h"
#include "support/TestRegistry.h"

using Block = TerminalTranscriptBlock;
using Kind = TerminalTranscriptBlock::Kind;

namespace {

// Upper limit in milliseconds for a wait. A wait ends as soon as its condition holds, so a high
// value costs time just when a test fails.
constexpr int patience = 30000;

QStringList claudeLines(std::initializer_list<const char*> lines) {
    QStringList list;
    for (const char* line : lines) list << QString::fromUtf8(line);
    return list;
}

}  // namespace

// The reader transcript of one terminal: captures parsed off the main thread, one at a time,
// only while a reader shows it, with block ids kept from one parse to the next.
class TerminalTranscriptTest : public QObject {
    Q_OBJECT

private slots:
    void capturesWithoutReaderAreIgnored() {
        TerminalTranscript transcript(Engine(Engine::claudeCode));
        // A spy records signals from its creation on, so it has to exist before the enqueue.
        QSignalSpy started(&transcript, &TerminalTranscript::parseStarted);
        transcript.enqueue(claudeLines({"⏺ Hello."}));
        QCOMPARE(started.size(), 0);
        QVERIFY(transcript.blocks().isEmpty());
        QVERIFY(!transcript.inFlight());
    }

    void readersAreCounted() {
        TerminalTranscript transcript(Engine(Engine::claudeCode));
        int refreshes = 0;
        int stops = 0;
        transcript.onNeedsRefresh = [&] { ++refreshes; };
        transcript.onReadingStopped = [&] { ++stops; };
        QSignalSpy changed(&transcript, &TerminalTranscript::blocksChanged);
        transcript.beginReading();
        transcript.beginReading();
        // The first reader asks the owner for a refresh; the second joins without another one.
        QCOMPARE(refreshes, 1);
        transcript.endReading();
        // One reader is left, so nothing is cleared and the owner is not told.
        QCOMPARE(stops, 0);
        QCOMPARE(changed.size(), 0);
        transcript.endReading();
        QCOMPARE(stops, 1);
        // The change is announced although there were no blocks to clear.
        QCOMPARE(changed.size(), 1);
        // One more end with no reader still clears and tells the owner; the count stays 0.
        transcript.endReading();
        QCOMPARE(stops, 2);
        QCOMPARE(transcript.visibleReaders(), 0);
    }

    // While one parse runs, later captures collapse into the newest.
    void capturesDuringARunCollapse() {
        TerminalTranscript transcript(Engine(Engine::claudeCode));
        transcript.beginReading();
        QSignalSpy started(&transcript, &TerminalTranscript::parseStarted);
        transcript.enqueue(claudeLines({"⏺ First."}));
        transcript.enqueue(claudeLines({"⏺ Second."}));
        transcript.enqueue(claudeLines({"⏺ Third."}));
        transcript.enqueue(claudeLines({"⏺ Fourth."}));
        // The first capture starts its parse inside enqueue, before the event loop gets a turn.
        // The other three are therefore sure to arrive while that run is open.
        QCOMPARE(started.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 2, patience);
        QTRY_VERIFY_WITH_TIMEOUT(!transcript.inFlight(), patience);
        // Counted again once idle: a third start would mean that "Second." or "Third." had been
        // queued instead of replaced.
        QCOMPARE(started.size(), 2);
        QCOMPARE(transcript.blocks().size(), 1);
        QCOMPARE(transcript.blocks().first().text, u"Fourth."_qs);
    }

    // A clear while a parse runs: that result never shows, and the same lines parse again.
    void clearDropsTheRunInFlight() {
        TerminalTranscript transcript(Engine(Engine::claudeCode));
        transcript.beginReading();
        const QStringList lines = claudeLines({"⏺ Answer."});
        transcript.enqueue(lines);
        transcript.clear();
        QTRY_VERIFY_WITH_TIMEOUT(!transcript.inFlight(), patience);
        QVERIFY(transcript.blocks().isEmpty());
        // The clear must also forget which lines came last. If they still counted as known, this
        // capture would publish nothing and the list would stay empty.
        transcript.enqueue(lines);
        QTRY_COMPARE_WITH_TIMEOUT(transcript.blocks().size(), 1, patience);
    }

    void sameLinesAreNotPublishedAgain() {
        TerminalTranscript transcript(Engine(Engine::claudeCode));
        transcript.beginReading();
        QSignalSpy changed(&transcript, &TerminalTranscript::blocksChanged);
        const QStringList lines = claudeLines({"⏺ Answer."});
        transcript.enqueue(lines);
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, patience);
        // The signal alone does not prove that the run is over. Waiting for idle as well keeps the
        // next enqueue from counting as a capture during a run.
        QTRY_VERIFY_WITH_TIMEOUT(!transcript.inFlight(), patience);
        transcript.enqueue(lines);
        QTRY_VERIFY_WITH_TIMEOUT(!transcript.inFlight(), patience);
        QCOMPARE(changed.size(), 1);
    }

    // A growing tool block keeps its id, a new block gets a fresh one, equal blocks keep theirs.
    void idsStayStable() {
        TerminalTranscript transcript(Engine(Engine::claudeCode));
        transcript.beginReading();
        // Four lines give three blocks, as the "⎿" line belongs to the tool call. The first and
        // last block have equal text, so text alone cannot tell which id belongs to which.
        transcript.enqueue(claudeLines({"⏺ Same.", "⏺ Bash(ls)", "  ⎿  a", "⏺ Same."}));
        QTRY_COMPARE_WITH_TIMEOUT(transcript.blocks().size(), 3, patience);
        const QList<Block> before = transcript.blocks();
        QTRY_VERIFY_WITH_TIMEOUT(!transcript.inFlight(), patience);
        // The indented "b" makes the tool block grow, which also moves the second "Same." one line
        // down.
        transcript.enqueue(claudeLines({"⏺ Same.", "⏺ Bash(ls)", "  ⎿  a", "  b", "⏺ Same.", "⏺ New."}));
        QTRY_COMPARE_WITH_TIMEOUT(transcript.blocks().size(), 4, patience);
        const QList<Block> after = transcript.blocks();
        QCOMPARE(after[0].id, before[0].id);
        QCOMPARE(after[1].id, before[1].id);
        QCOMPARE(after[1].text, u"Bash(ls)\na\nb"_qs);
        // The second "Same." is matched by its place among the blocks, not to the first one with
        // that text.
        QCOMPARE(after[2].id, before[2].id);
        QVERIFY(after[3].id != before[0].id && after[3].id != before[1].id && after[3].id != before[2].id);
    }

    void rowsBecomeLines() {
        using Row = TerminalTranscript::Row;
        // The flag marks a row that continues the one above, so "wrapped " and "tail" become one
        // line. A first row with the flag has nothing to continue and starts a line of its own. A
        // null character inside a row becomes a blank.
        QList<Row> rows{{u"continued first"_qs, true},
                        {u"a"_qs + QChar(0) + u"b"_qs, false},
                        {u"wrapped "_qs, false},
                        {u"tail"_qs, true}};
        QCOMPARE(TerminalTranscript::linesOf(TerminalTranscript::Rows{rows, 80, std::nullopt}),
                 (QStringList{u"continued first"_qs, u"a b"_qs, u"wrapped tail"_qs}));

        QList<Row> many;
        // One row more than the 3000 lines kept: row 0 goes, and "1" comes first.
        for (int i = 0; i < 3001; ++i) many << Row{QString::number(i), false};
        const QStringList lines = TerminalTranscript::linesOf(TerminalTranscript::Rows{many, 80, std::nullopt});
        QCOMPARE(lines.size(), 3000);
        QCOMPARE(lines.first(), u"1"_qs);
    }

    // The dump holds the user's terminal output: only its owner may read it.
    void dumpIsOwnerOnly() {
        QTemporaryDir folder;
        // The folder "data" does not exist yet, so writing the dump has to create it.
        const QString path = folder.filePath(u"data/reader-dump.txt"_qs);
        const QList<TerminalTranscript::Row> rows{{u"one"_qs, false}, {u"two"_qs, false}};
        // Called for its side effect: with a path in the last field, linesOf also writes the lines
        // to that file.
        TerminalTranscript::linesOf(TerminalTranscript::Rows{rows, 80, path});
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Lines are joined by line breaks, with none after the last.
        QCOMPARE(file.readAll(), QByteArray("one\ntwo"));
        QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                  QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        // A dump that cannot be written is ignored.
        QVERIFY(!TerminalTranscript::writeDump(u"/proc/no-such/reader-dump.txt"_qs, {u"x"_qs}));
    }
};

ORMIVA_TEST_GUILESS_MAIN(TerminalTranscriptTest)
#include "terminal_transcript_test.moc"
