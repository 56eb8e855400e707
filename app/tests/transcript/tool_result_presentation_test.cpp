#include <QtTest>
#include <nlohmann/json.hpp>

#include "support/TestRegistry.h"
#include "transcript/ToolResultPresentation.h"

namespace {

using Format = ToolResultPresentation::Format;

// Everything but the text, on one line.
QString describe(const ToolResultPresentation& result) {
    // Indexed by the number of the enumerator, so the names must stand in the order of Format. A
    // new format needs its name at the same place, or the index picks a wrong name or runs past
    // the end.
    static const char* const formats[] = {"json", "results", "markdown", "lines", "plain"};
    QStringList items;
    for (const auto& item : result.items) items.append(item.title + (item.location ? "@" + *item.location : QString()));
    // The last three strings go in through one `arg` call, which replaces their markers in a
    // single pass. A percent sign with a digit in an item title is therefore not taken for a
    // marker.
    return QStringLiteral("%1 failed=%2 unwrapped=%3 count=%4 exit=%5 items=%6")
        .arg(QLatin1String(formats[int(result.format)]))
        .arg(int(result.failed))
        .arg(int(result.unwrapped))
        .arg(result.countCaption.value_or("-"), result.exitCaption.value_or("-"), items.join(QLatin1Char(';')));
}

// An image stands between the two texts. Unwrapping skips it and joins the texts with a blank
// line, giving "a\n\nb".
const QString kEnvelope = QStringLiteral(
    R"({"content":[{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}],"isError":true})");

}  // namespace

// How one tool output is classified for display.
class ToolResultPresentationTest : public QObject {
    Q_OBJECT

private slots:
    void classification_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("search");
        QTest::addColumn<bool>("unwrap");
        QTest::addColumn<bool>("preferList");
        QTest::addColumn<QString>("described");
        QTest::addColumn<QString>("text");  // empty: the pretty-printed JSON of the output, or the output

        // The caller reports no failure, and `isError` in the envelope sets it. The joined text is
        // then classified like any other: two lines without spaces are "lines", without a count
        // because the kind is not search.
        QTest::newRow("envelope unwrapped, isError, two lines without spaces")
            << kEnvelope << false << false << true << true
            << "lines failed=1 unwrapped=1 count=- exit=- items=" << "a\n\nb";
        // The envelope stays as JSON, but its `isError` is still read, so failed is 1.
        QTest::newRow("envelope kept when unwrapping is off")
            << kEnvelope << false << false << false << true << "json failed=1 unwrapped=0 count=- exit=- items=" << "";
        QTest::newRow("envelope without text items") << R"({"content":[{"type":"image"}]})" << false << false << true
                                                     << true << "json failed=0 unwrapped=0 count=- exit=- items=" << "";
        // A false `isError` does not take back a failure the caller already knows of.
        QTest::newRow("isError ignored when the caller knows it failed")
            << R"({"content":[{"type":"text","text":"x"}],"isError":false})" << true << false << true << true
            << "plain failed=1 unwrapped=1 count=- exit=- items=" << "x";
        // One entry that is no object is enough to leave the whole envelope as it is, although the
        // text entry beside it is valid.
        QTest::newRow("content with a non-object is not unwrapped")
            << R"({"content":[{"type":"text","text":"x"},3]})" << false << false << true << true
            << "json failed=0 unwrapped=0 count=- exit=- items=" << "";
        // An item takes its title from "title" or, failing that, "name", and its location from
        // "path". B has no location, so nothing follows it.
        QTest::newRow("result list") << R"({"results":[{"title":"A","path":"src/a"},{"name":"B"}]})" << false << false
                                     << true << true
                                     << "results failed=0 unwrapped=0 count=2 results exit=- items=A@src/a;B"
                                     << "";
        QTest::newRow("result list not preferred")
            << R"({"results":[{"title":"A","path":"src/a"},{"name":"B"}]})" << false << false << true << false
            << "json failed=0 unwrapped=0 count=- exit=- items=" << "";
        // With no title, the address serves as one. The location would repeat it and is left out.
        QTest::newRow("location equal to the title")
            << R"([{"url":"src/c"}])" << false << false << true << true
            << "results failed=0 unwrapped=0 count=1 result exit=- items=src/c" << "";
        // An empty list is still a list and gets the caption "0 results", not the plain JSON view.
        QTest::newRow("empty list") << R"({"items":[]})" << false << false << true << true
                                    << "results failed=0 unwrapped=0 count=0 results exit=- items=" << "";
        // "items" holds a string and is passed over; "matches" is the first key that holds a list.
        QTest::newRow("first list key wins")
            << R"({"items":"no","matches":[{"path":"p"}]})" << false << false << true << true
            << "results failed=0 unwrapped=0 count=1 result exit=- items=p" << "";
        // A list is shown as results when its entries are objects with a usable title. The number
        // 1 rules out the whole array, as does the numeric title in the next case.
        QTest::newRow("array with a number") << R"([{"title":"A"},1])" << false << false << true << true
                                             << "json failed=0 unwrapped=0 count=- exit=- items=" << "";
        QTest::newRow("object without a string key") << R"([{"title":5}])" << false << false << true << true
                                                     << "json failed=0 unwrapped=0 count=- exit=- items=" << "";
        // Valid JSON, but a bare string is shown as plain text with its quotes still on it.
        QTest::newRow("bare JSON string is text") << R"("quoted")" << false << false << true << true
                                                  << "plain failed=0 unwrapped=0 count=- exit=- items=" << "";
        QTest::newRow("match lines of a search")
            << "lib/a.txt:12:alpha beta\nlib/b.txt:40:gamma" << false << true << true << true
            << "lines failed=0 unwrapped=0 count=2 matches exit=- items="
            << "";
        // The same text as in the case before. The kind decides about the count, not about the
        // format.
        QTest::newRow("match lines of another kind")
            << "lib/a.txt:12:alpha beta\nlib/b.txt:40:gamma" << false << false << true << true
            << "lines failed=0 unwrapped=0 count=- exit=- items=" << "";
        // Two of the lines begin with a number and a colon. The header and the blank lines are not
        // counted, and the header does not stop the output from being "lines".
        QTest::newRow("match count only counts match lines")
            << "3:one two\nheader line\n\n  \n4:three" << false << true << true << true
            << "lines failed=0 unwrapped=0 count=2 matches exit=- items="
            << "";
        QTest::newRow("paths") << "lib/a.txt\ndocs/readme.md" << false << true << true << true
                               << "lines failed=0 unwrapped=0 count=2 matches exit=- items=" << "";
        // A single line without spaces passes as a path here, while the single word "ok" in the
        // next case does not. Two bare words on two lines do count, as "two words on two lines"
        // shows.
        QTest::newRow("one path") << "lib/a.txt" << false << true << true << true
                                  << "lines failed=0 unwrapped=0 count=1 match exit=- items=" << "";
        QTest::newRow("one word") << "ok" << false << true << true << true
                                  << "plain failed=0 unwrapped=0 count=- exit=- items=" << "";
        QTest::newRow("two lines with a space") << "hello world\nbye" << false << true << true << true
                                                << "plain failed=0 unwrapped=0 count=- exit=- items=" << "";
        QTest::newRow("two words on two lines") << "alpha\nbeta" << false << true << true << true
                                                << "lines failed=0 unwrapped=0 count=2 matches exit=- items=" << "";
        // The second and third lines look like a heading and a bullet. The diff is recognised
        // before Markdown is considered, and it gets no match count even for a search.
        QTest::newRow("diff") << "diff --git a/x b/x\n# not a heading\n- gone" << false << true << true << true
                              << "lines failed=0 unwrapped=0 count=- exit=- items=" << "";
        QTest::newRow("heading") << "# Title\nsome text here" << false << true << true << true
                                 << "markdown failed=0 unwrapped=0 count=- exit=- items=" << "";
        QTest::newRow("bullet") << "intro text\n- item" << false << false << true << true
                                << "markdown failed=0 unwrapped=0 count=- exit=- items=" << "";
        QTest::newRow("link anywhere") << "see [x](y) now" << false << false << true << true
                                       << "markdown failed=0 unwrapped=0 count=- exit=- items=" << "";
        // Without the link these two lines would be a list of paths with "2 matches". Markdown
        // wins, and the count goes with it.
        QTest::newRow("markdown paths get no count") << "a.md\n[x](y)" << false << true << true << true
                                                     << "markdown failed=0 unwrapped=0 count=- exit=- items=" << "";
        QTest::newRow("numbered item") << "steps below\n1. first" << false << false << true << true
                                       << "markdown failed=0 unwrapped=0 count=- exit=- items=" << "";
        QTest::newRow("code fence") << "text\n```\ncode here" << false << false << true << true
                                    << "markdown failed=0 unwrapped=0 count=- exit=- items=" << "";
        QTest::newRow("quote") << "> quoted words" << false << false << true << true
                               << "markdown failed=0 unwrapped=0 count=- exit=- items=" << "";
        QTest::newRow("plus bullet") << "+ added thing" << false << false << true << true
                                     << "markdown failed=0 unwrapped=0 count=- exit=- items=" << "";
        // Markdown headings have one to six hashes, so seven are ordinary text.
        QTest::newRow("seven hashes are no heading") << "####### seven words" << false << false << true << true
                                                     << "plain failed=0 unwrapped=0 count=- exit=- items=" << "";
        QTest::newRow("marks only at a line start") << "a - b and c # d" << false << false << true << true
                                                    << "plain failed=0 unwrapped=0 count=- exit=- items=" << "";
        // A match line may begin with its number; the path is optional.
        QTest::newRow("line number without a path") << "12: first hit\n30: second hit" << false << true << true << true
                                                    << "lines failed=0 unwrapped=0 count=2 matches exit=- items=" << "";
        // The number need not follow the first colon: here 3 comes after "C:x", as it can after a
        // path that has colons of its own.
        QTest::newRow("colons before the line number")
            << "C:x:3:y z" << false << true << true << true
            << "lines failed=0 unwrapped=0 count=1 match exit=- items=" << "";
        // The 3 is followed by a colon but has a letter before it, so this is not a line number.
        QTest::newRow("digits need a colon before them") << "abc3: no match" << false << true << true << true
                                                         << "plain failed=0 unwrapped=0 count=- exit=- items=" << "";
        // Four near misses: a capital letter, a space at the end, a negative number and a letter
        // after the digits. None gives an exit caption.
        QTest::newRow("exit lines match whole lines only")
            << "Exit 1\nexit 1 \nexit -1\nexit 1x" << true << false << true << true
            << "plain failed=1 unwrapped=0 count=- exit=- items=" << "";
        QTest::newRow("exit line") << "building\nexit 2" << true << false << true << true
                                   << "plain failed=1 unwrapped=0 count=- exit=exit 2 items=" << "";
        // The search goes for the last line that fits. "exit code" has no number and is passed
        // over, so 127 is reported and not 1. The caption is set although the call did not fail.
        QTest::newRow("last exit line wins") << "exit 1\nexit 127\nexit code" << false << false << true << true
                                             << "plain failed=0 unwrapped=0 count=- exit=exit 127 items=" << "";
        // With a bare newline the same two words are "lines" with two matches. With the carriage
        // return they are plain text and not counted.
        QTest::newRow("carriage return keeps one line") << "alpha\r\nbeta" << false << true << true << true
                                                        << "plain failed=0 unwrapped=0 count=- exit=- items=" << "";
        // The byte order mark and the white space are skipped before the output is tried as JSON.
        // The expected text is built from the same input, as nlohmann's parser also accepts a
        // leading mark.
        QTest::newRow("JSON after a byte order mark and white space")
            << QChar(0xFEFF) + QStringLiteral(" \r\n\t[{\"title\":\"A\"}]") << false << false << true << true
            << "results failed=0 unwrapped=0 count=1 result exit=- items=A" << "";
        QTest::newRow("words after white space are no JSON")
            << " \n\tnot {json}" << false << false << true << true << "plain failed=0 unwrapped=0 count=- exit=- items="
            << "";
        // Blank lines at the end do not hide the exit line before them.
        QTest::newRow("exit line after blank lines")
            << "built\nexit 3\n\n \t\n"
            << true << false << true << true << "plain failed=1 unwrapped=0 count=- exit=exit 3 items=" << "";
        QTest::newRow("raw form: no unwrapping, no list")
            << R"({"results":[{"title":"A"}]})" << false << false << false << false
            << "json failed=0 unwrapped=0 count=- exit=- items=" << "";
    }

    void classification() {
        QFETCH(QString, output);
        QFETCH(bool, failed);
        QFETCH(bool, search);
        QFETCH(bool, unwrap);
        QFETCH(bool, preferList);
        QFETCH(QString, described);
        QFETCH(QString, text);
        // A false `search` passes no kind at all, so these cases also cover a caller that does not
        // know the tool.
        const ToolResultPresentation result(output, failed, search ? std::optional(ToolCallKind::search) : std::nullopt,
                                            unwrap, preferList);
        QCOMPARE(describe(result), described);
        if (text.isEmpty()) {
            // Results keep the indented JSON as their text beside the item list. For other formats
            // an empty expectation means the output unchanged, so a case whose text is unwrapped
            // must spell it out.
            const bool isJson = result.format == Format::json || result.format == Format::results;
            text = isJson ? QString::fromStdString(nlohmann::json::parse(output.toStdString()).dump(2)) : output;
        }
        QCOMPARE(result.text, text);
    }

    // Pretty-printed JSON: keys sorted, slashes and non-ASCII letters as they are.
    void prettyJson() {
        const ToolResultPresentation result(QStringLiteral(R"({"b":"ü/x","a":[1,2]})"), false, std::nullopt, true,
                                            true);
        QCOMPARE(result.text, QStringLiteral("{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": \"ü/x\"\n}"));
    }

    // Outputs that are hard to draw stay bounded: a document that nests too deeply or grows
    // many times over when indented is shown as it came; terminal escapes are dropped; broken
    // UTF-8 (already replaced when read) is plain text like any other.
    void hostileOutputs_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("text");  // "<raw>": the output as it came; "<pretty>": indented

        // Still reported as JSON: the depth changes how the text is shown, not how it is
        // classified.
        QTest::newRow("8,000 nested arrays")
            << QString(8000, u'[') + QString(8000, u']') << int(Format::json) << "<raw>";
        // This and the next case hold the depth limit from both sides: 64 levels are indented, 65
        // are shown as they came.
        QTest::newRow("64 levels are indented")
            << QString(64, u'[') + QString(64, u']') << int(Format::json) << "<pretty>";
        QTest::newRow("65 levels are not") << QString(65, u'[') + QString(65, u']') << int(Format::json) << "<raw>";
        // At 60 levels this stays below the depth limit, so the growth alone decides. An indented
        // "1," takes 120 spaces and a newline, 123 bytes for 2, so about 40 KB would become some
        // 2.4 MB.
        QString wide = QString(60, u'[');
        for (int n = 0; n < 20000; ++n) wide += QStringLiteral("1,");
        wide += QStringLiteral("1") + QString(60, u']');
        QTest::newRow("short values deep down grow too much") << wide << int(Format::json) << "<raw>";
        QTest::newRow("an ordinary document is indented")
            << R"({"a":[{"b":1},{"c":"d"}]})" << int(Format::json) << "<pretty>";
        // The title sequence goes together with its text "pytest", up to the bell character that
        // ends it. The colour codes go, and the words between them stay.
        QTest::newRow("colours and a title")
            << "\x1b]0;pytest\x07\x1b[1m\x1b[31mFAILED\x1b[0m tests/a.py\n\x1b[32m1 passed\x1b[0m" << int(Format::plain)
            << "FAILED tests/a.py\n1 passed";
        // Cursor moves are dropped and not carried out, so "50%" is not overwritten and stands
        // directly before "100%". The escape at the very end has nothing after it and is dropped
        // too.
        QTest::newRow("cursor moves and a lone escape")
            << "50%\x1b[2K\x1b[1G100%\x1b(B done\x1b" << int(Format::plain) << "50%100% done";
        const QString replaced = QString::fromUtf8("row \xC3\x28 bad \xFF\xFE tail\nnext \xE2\x82 row");
        QTest::newRow("replaced bytes") << replaced << int(Format::plain) << replaced;
        // 900,000 characters without a line break; the text must come back whole, not shortened.
        QTest::newRow("one huge line") << QStringLiteral("step ok; ").repeated(100000) << int(Format::plain) << "<raw>";
    }

    void hostileOutputs() {
        QFETCH(QString, output);
        QFETCH(int, format);
        QFETCH(QString, text);
        // The kind is execute, so Markdown is ruled out here and the plain cases do not depend on
        // their wording.
        const ToolResultPresentation result(output, false, ToolCallKind::execute, true, true);
        QCOMPARE(int(result.format), format);
        if (text == QLatin1String("<raw>"))
            QCOMPARE(result.text, output);
        else if (text == QLatin1String("<pretty>"))
            QCOMPARE(result.text, QString::fromStdString(nlohmann::json::parse(output.toStdString()).dump(2)));
        else
            QCOMPARE(result.text, text);
        // The fixed 64 KB leave room for small nested documents: the 64 levels are 128 bytes and
        // grow to 8,192 when indented, far beyond four times their size. For large outputs the
        // factor of four decides.
        QVERIFY(result.text.toUtf8().size() <= 4 * output.toUtf8().size() + 64 * 1024);
    }

    // What a command printed or a file holds is never read as Markdown, whatever it holds;
    // other outputs still are.
    void commandAndFileOutputsAreNoMarkdown_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("format");
        // Test output that would pass as Markdown: one line starts like a quote and another like a
        // heading. With the kind other, the same text is expected to be read that way.
        const QString pytest =
            QStringLiteral("FAILED tests/test_parser.py::test_split\n>       assert split('a,b') == ['a', 'b']\n"
                           "E       AssertionError\n# 1 failed");
        QTest::newRow("a failed test run") << int(ToolCallKind::execute) << pytest << int(Format::plain);
        QTest::newRow("a Markdown file read")
            << int(ToolCallKind::read) << "# Title\n\n- item\n[x](y)" << int(Format::plain);
        // Not being Markdown does not mean plain: two lines without spaces are still "lines",
        // where a search with the same output gives Markdown.
        QTest::newRow("a read file of a path and a link")
            << int(ToolCallKind::read) << "a.md\n[x](y)" << int(Format::lines);
        QTest::newRow("a fetched page") << int(ToolCallKind::fetch) << "# Title\n\n- item" << int(Format::markdown);
        QTest::newRow("another tool") << int(ToolCallKind::other) << pytest << int(Format::markdown);
    }

    void commandAndFileOutputsAreNoMarkdown() {
        QFETCH(int, kind);
        QFETCH(QString, output);
        QFETCH(int, format);
        QCOMPARE(int(ToolResultPresentation(output, true, ToolCallKind(kind), true, true).format), format);
    }

    void firstError_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("error");  // "<none>" when absent
        // The value of "error" may be an object; its message is taken, cut at the first line
        // break.
        QTest::newRow("nested message") << R"({"error":{"message":"denied\nmore"}})" << true << "denied";
        // JSON without a known key gets a fixed sentence, so the reader does not see raw JSON as
        // the error.
        QTest::newRow("no known key") << R"({"code":5})" << true << "Tool failed";
        QTest::newRow("stderr before message") << R"({"message":"m","stderr":"s"})" << true << "s";
        // For a text taken out of JSON the first line counts even when it is empty, so the result
        // is an empty string and not absent. The next case differs: in plain output blank lines
        // are skipped, and the indentation of "  Boom" is kept.
        QTest::newRow("empty first line") << R"({"error":"\nlater"})" << true << "";
        QTest::newRow("first non-blank line, untrimmed") << "\n  \n  Boom\nTrace" << true << "  Boom";
        QTest::newRow("every line blank") << " \n\t" << true << "<none>";
        QTest::newRow("not failed") << "Boom" << false << "<none>";
        // The caller reports no failure. The envelope's `isError` sets it, and the error is read
        // from the unwrapped text.
        QTest::newRow("failed by the envelope")
            << R"({"content":[{"type":"text","text":"nope"}],"isError":true})" << false << "nope";
    }

    void firstError() {
        QFETCH(QString, output);
        QFETCH(bool, failed);
        QFETCH(QString, error);
        const ToolResultPresentation result(output, failed, std::nullopt, true, true);
        QCOMPARE(result.firstError().value_or(QStringLiteral("<none>")), error);
    }

    void caption_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("caption");
        // The same output in two states: a failure shows its exit line, and without one the count
        // of matches comes first. A failure that has no exit line falls back to the count.
        QTest::newRow("exit line of a failure") << "a.txt:1:x\nexit 2" << true << "exit 2";
        QTest::newRow("count when it did not fail") << "a.txt:1:x\nexit 2" << false << "1 match";
        QTest::newRow("no exit line: the count") << "a.txt:1:x" << true << "1 match";
        // Without a count or an exit line the size is shown, from 1,024 bytes upwards: 2048 / 1024
        // is "2.0 KB", 1536 / 1024 is "1.5 KB", and 1,023 bytes give no caption.
        QTest::newRow("size") << QString(2048, QLatin1Char('x')) << false << "2.0 KB";
        QTest::newRow("size with a decimal") << QString(1536, QLatin1Char('x')) << false << "1.5 KB";
        QTest::newRow("1024 bytes") << QString(1024, QLatin1Char('x')) << false << "1.0 KB";
        QTest::newRow("1023 bytes") << QString(1023, QLatin1Char('x')) << false << "<none>";
        // The character takes two bytes in UTF-8, so 512 of them reach 1,024. Counting characters
        // would give no caption.
        QTest::newRow("size in UTF-8 bytes") << QString(512, QChar(0xFC)) << false << "1.0 KB";
        // 342 characters of three bytes are 1,026 bytes, shown as "1.0 KB"; one character fewer
        // makes 1,023 and falls below the limit.
        QTest::newRow("three-byte characters") << QString(342, QChar(0x20AC)) << false << "1.0 KB";
        QTest::newRow("three-byte characters, 1023 bytes") << QString(341, QChar(0x20AC)) << false << "<none>";
        // An emoji is two units in a QString but four bytes in UTF-8: 256 of them are 1,024 bytes,
        // 255 are 1,020.
        QTest::newRow("emoji are four bytes") << QStringLiteral("\U0001F600").repeated(256) << false << "1.0 KB";
        QTest::newRow("emoji, 1020 bytes") << QStringLiteral("\U0001F600").repeated(255) << false << "<none>";
        // 340 times 3 is 1,020, the x makes 1,021, and the surrogate without its partner must add
        // exactly three to reach 1,024. Counted as less, it would leave no caption.
        QTest::newRow("a lone surrogate is written as three bytes")
            << QString(340, QChar(0x20AC)) + QLatin1Char('x') + QChar(0xD800) << false << "1.0 KB";
    }

    void caption() {
        QFETCH(QString, output);
        QFETCH(bool, failed);
        QFETCH(QString, caption);
        // The kind is search so that the count can appear. The long runs of one character are a
        // single line without spaces and still get no count, which leaves the size to be shown.
        const ToolResultPresentation result(output, failed, ToolCallKind::search, true, true);
        QCOMPARE(result.caption().value_or(QStringLiteral("<none>")), caption);
    }
};

ORMIVA_TEST_GUILESS_MAIN(ToolResultPresentationTest)
#include "tool_result_presentation_test.moc"
