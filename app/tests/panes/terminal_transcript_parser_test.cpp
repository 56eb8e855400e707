/*
 * Checks how raw terminal lines become transcript blocks. Most of the parsing cases come from a
 * fixture script: readScript turns it into stanzas, script_data adds a row per stanza, and
 * script() parses the stanza's lines and compares the outcome as text through describe. The noise
 * table tests the filter for a single line. The remaining slots drive a parser object by hand,
 * setting `current` and calling commitLine, to check the line limit and that a snapshot changes
 * nothing.
 */
#include <QFile>
#include <QtTest>

#include "panes/TerminalTranscriptParser.h"
#include "support/TestRegistry.h"
#include "test_paths.h"

using Block = TerminalTranscriptBlock;
using Kind = TerminalTranscriptBlock::Kind;

namespace {

// One stanza of the script: the screen lines to parse and the blocks they must give. Without an
// engine line, `engine` stays empty and the parser runs with no engine known.
struct ScriptCase {
    QString name;
    std::optional<Engine> engine;
    QStringList lines;
    QList<Block> blocks;
};

// A name outside this list gives no engine, the same as a stanza that names none.
std::optional<Engine> engineNamed(const QString& name) {
    if (name == u"claude") return Engine(Engine::claudeCode);
    if (name == u"codex") return Engine(Engine::codex);
    if (name == u"cursor") return Engine(Engine::cursorAgent);
    if (name == u"other") return Engine(Engine::geminiCli);
    return std::nullopt;
}

// "<kind>: text" or "<kind> [detail]: text"; "| more" continues the block above.
void readBlockLine(const QString& line, QList<Block>& blocks) {
    // mid(2) drops the bar and the blank after it, so "| out" adds a line "out" and a bare "|"
    // adds an empty line. A block must already have been read, because last() needs a non-empty
    // list.
    if (line.startsWith(u'|')) {
        blocks.last().text += u'\n' + line.mid(2);
        return;
    }
    // Splits at the first ": ", so the text may contain more of them but the detail may not. For
    // "tool [x]: ls" the colon is at 8 and the bracket at 4; mid(6) gives "x]", which is chopped
    // to "x", and the head becomes "tool".
    const qsizetype colon = line.indexOf(u": ");
    QString head = line.left(colon);
    Block block;
    if (const qsizetype bracket = head.indexOf(u" ["); bracket >= 0) {
        block.detail = head.mid(bracket + 2).chopped(1);
        head = head.left(bracket);
    }
    // The head must be an exact kind name, as kindFrom has no value for other words and the result
    // is used unchecked.
    block.kind = *Block::kindFrom(head);
    block.text = line.mid(colon + 2);
    blocks << block;
}

QList<ScriptCase> readScript() {
    QFile file(QString::fromStdString(KELVARAN_FIXTURES_DIR) + u"/terminal_transcript_cases.txt"_qs);
    // Aborts the run, because without the script there would be no cases to check.
    if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read the transcript cases");
    QList<ScriptCase> cases;
    // The part of a stanza being read. The "===" and "---" marker lines are recognised in any
    // part, so a captured line must not look like one of them.
    enum { header, lines, blocks } section = header;
    for (QString line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        // No-break spaces are spelled out in the script to make them visible. They are put back
        // before the line is sorted, so screen lines and expected blocks both get them.
        line.replace(u"<NBSP>"_qs, QString(QChar(0x00A0)));
        if (line.startsWith(u"=== ")) {
            cases << ScriptCase{line.mid(4), std::nullopt, {}, {}};
            section = header;
        } else if (line.startsWith(u'#') && section == header) {
            // Comments exist only before a stanza's lines; after that a leading "#" is screen
            // text.
            continue;
        } else if (line.startsWith(u"engine: ") && section == header && !cases.isEmpty()) {
            cases.last().engine = engineNamed(line.mid(8));
        } else if (line == u"--- lines") {
            section = lines;
        } else if (line == u"--- blocks") {
            section = blocks;
        } else if (section == lines) {
            // Empty lines are kept, since they are part of the screen that the parser sees.
            cases.last().lines << line;
        } else if (section == blocks && !line.isEmpty()) {
            // Empty lines are skipped here, so an empty line inside a block's text has to be
            // written as "|".
            readBlockLine(line, cases.last().blocks);
        }
    }
    return cases;
}

// Puts the blocks on one line, with line breaks shown as a sign, so that a failed comparison
// prints both sides in readable form. Ids are left out.
QString describe(const QList<Block>& blocks) {
    QStringList parts;
    for (const Block& block : blocks)
        parts << Block::kindName(block.kind) + (block.detail ? u" ["_qs + *block.detail + u']' : QString()) + u": "_qs +
                     QString(block.text).replace(u'\n', u"⏎"_qs);
    return parts.join(u"  ‖  "_qs);
}

}  // namespace

// The reader's parser: the engines' screen furniture dropped, answers, tool calls, prompts and
// notices kept, checked against captured terminal text in tests/fixtures.
class TerminalTranscriptParserTest : public QObject {
    Q_OBJECT

private slots:
    void script_data() {
        QTest::addColumn<int>("index");
        const QList<ScriptCase> cases = readScript();
        QVERIFY(!cases.isEmpty());
        // A row carries just the index; script() reads the file again and takes the stanza at that
        // place.
        for (int i = 0; i < cases.size(); ++i) QTest::newRow(qPrintable(cases[i].name)) << i;
    }

    void script() {
        QFETCH(int, index);
        const ScriptCase scripted = readScript().at(index);
        // Trailing empty lines of a stanza only separate stanzas.
        QStringList lines = scripted.lines;
        while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        const QList<Block> blocks = TerminalTranscriptParser::blocksOf(scripted.engine, lines);
        QList<Block> expected = scripted.blocks;
        // The script does not spell ids: compare everything else.
        QList<Block> actual = blocks;
        for (Block& block : actual) block.id = 0;
        QCOMPARE(describe(actual), describe(expected));
    }

    void noise_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("noise");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("bare prompt") << "❯" << true;
        QTest::newRow("prompt and no-break space") << QString(u"›\u00A0"_qs) << true;
        QTest::newRow("box") << "╭────╮" << true;
        QTest::newRow("spinner glyphs and blanks") << "⠋ ⠙ ⠹" << true;
        QTest::newRow("fragment in any case") << "Esc To Interrupt" << true;
        QTest::newRow("logo") << "▐▛███▜▌   Claude" << true;
        // Frame glyphs make 4 of 6 characters here. The next two rows mark the border: 2 of 4 is
        // still noise, 1 of 4 is text.
        QTest::newRow("mostly glyphs") << "──ab──" << true;
        QTest::newRow("half glyphs is not less than half") << "──ab" << true;
        QTest::newRow("few glyphs") << "─abc" << false;
        // A model word counts as a status line together with the middle dot; the next row has the
        // word alone and stays text.
        QTest::newRow("model status") << "sonnet 4.5 · 12% context" << true;
        QTest::newRow("model word without the dot") << "opus is a word" << false;
        QTest::newRow("warning") << "⚠ low disk" << true;
        QTest::newRow("plain text") << "All tests pass." << false;
    }

    void noise() {
        QFETCH(QString, line);
        QFETCH(bool, noise);
        QCOMPARE(TerminalTranscriptParser::isNoise(line), noise);
    }

    // The oldest lines go first; a tool's continuation whose title went reads as a notice.
    void limitKeepsTheNewestLines() {
        // One title and 4000 continuations make 4001 lines, one above the limit of 4000, so
        // exactly the title is lost.
        QStringList lines{u"⏺ Read(a)"_qs};
        for (int i = 0; i < 4000; ++i) lines << u"  ⎿  line %1"_qs.arg(i);
        TerminalTranscriptParser parser(Engine(Engine::claudeCode));
        for (const QString& line : lines) {
            parser.current = line;
            parser.commitLine();
        }
        // A snapshot also commits the line in progress, so the last line must not stay there and
        // count twice.
        parser.current.clear();
        QCOMPARE(parser.lines().size(), 4000);
        QCOMPARE(parser.lines().first().text, u"line 0"_qs);
        const QList<Block> blocks = parser.snapshot();
        // Continuations that follow each other merge into one block, even without their title.
        QCOMPARE(blocks.size(), 1);
        QCOMPARE(blocks.first().kind, Kind::other);
        QVERIFY(blocks.first().text.startsWith(u"line 0\nline 1"_qs));
    }

    // A snapshot commits the line in progress on a copy only.
    void snapshotLeavesTheParserAlone() {
        TerminalTranscriptParser parser(Engine(Engine::claudeCode));
        parser.current = u"⏺ Streaming answer"_qs;
        QCOMPARE(parser.snapshot().size(), 1);
        QVERIFY(parser.lines().isEmpty());
        QCOMPARE(parser.current, u"⏺ Streaming answer"_qs);
    }

    void toolCallIsTheFirstLine() {
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE((Block{0, Kind::tool, u"Bash(ls)\nout"_qs, {}}).toolCall(), u"Bash(ls)"_qs);
        QCOMPARE((Block{0, Kind::tool, u"exec"_qs, {}}).toolCall(), u"exec"_qs);
        QCOMPARE(Block::kindFrom(u"tool"_qs), Kind::tool);
        // Kind names are matched with their case, so the script must write them in lower case.
        QCOMPARE(Block::kindFrom(u"Tool"_qs), std::nullopt);
    }
};

ORMIVA_TEST_GUILESS_MAIN(TerminalTranscriptParserTest)
#include "terminal_transcript_parser_test.moc"
