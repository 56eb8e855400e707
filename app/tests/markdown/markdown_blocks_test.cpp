#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QtTest>

#include "markdown/MarkdownBlockModel.h"
#include "markdown/MarkdownBlocks.h"
#include "markdown/MarkdownPrefixCache.h"
#include "support/LongAnswers.h"
#include "support/TestRegistry.h"

using namespace MarkdownBlocks;

namespace {

QString describe(const Block& block) {
    return std::visit(
        [](const auto& b) -> QString {
            using T = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<T, Heading>)
                return u"heading(%1, %2)"_qs.arg(b.level).arg(b.text);
            else if constexpr (std::is_same_v<T, Paragraph>)
                return (b.continued ? b.glued ? u"glued "_qs : u"continued "_qs : QString()) +
                       u"paragraph(%1)"_qs.arg(b.text);
            else if constexpr (std::is_same_v<T, Bullets>) {
                QStringList items;
                for (const ListItem& item : b.items) items << u"%1 [%2]"_qs.arg(item.text, item.children.join(u" / "));
                QStringList levels;
                for (const ListLevel& level : b.levels)
                    levels << u"%1%2:%3"_qs.arg(level.ordered ? u"#"_qs : QString()).arg(level.base).arg(level.count);
                return (b.continued ? u"continued "_qs : QString()) + (b.continuesItem ? u"on "_qs : QString()) +
                       u"bullets(%1; %2)"_qs.arg(b.ordered ? u"ordered"_qs : u"bullet"_qs, items.join(u" | ")) +
                       (levels.isEmpty() ? QString() : u" in "_qs + levels.join(u","));
            } else if constexpr (std::is_same_v<T, Code>)
                return u"code(%1; %2)"_qs.arg(b.language, b.code);
            else if constexpr (std::is_same_v<T, Quote>)
                return (b.continued ? b.glued ? u"glued "_qs : u"continued "_qs : QString()) +
                       u"quote(%1)"_qs.arg(b.text);
            else if constexpr (std::is_same_v<T, Table>) {
                QStringList rows;
                for (const QStringList& row : b.rows) rows << row.join(u",");
                return (b.continued ? u"continued "_qs : QString()) +
                       u"table(%1; %2)"_qs.arg(b.header.join(u","), rows.join(u" / "));
            } else
                return u"rule"_qs;
        },
        block);
}

// The blocks with each later part of a long block joined to the part before it, as they read:
// text after a space (none for a part cut inside a word), rows after rows, items after items
// (the first item of a part that goes on with an item adding its text and nested lines to it).
// A later part with nothing to join stays as it is, and so differs from a full parse.
QList<Block> joinedParts(const QList<Block>& blocks) {
    QList<Block> joined;
    const auto into = [&joined]<class T>(const T&) {
        return joined.isEmpty() ? nullptr : std::get_if<T>(&joined.last());
    };
    for (const Block& block : blocks) {
        if (const auto* part = std::get_if<Paragraph>(&block); part && part->continued && into(*part)) {
            into(*part)->text += (part->glued ? QString() : u" "_qs) + part->text;
        } else if (const auto* quote = std::get_if<Quote>(&block); quote && quote->continued && into(*quote)) {
            into(*quote)->text += (quote->glued ? QString() : u" "_qs) + quote->text;
        } else if (const auto* table = std::get_if<Table>(&block); table && table->continued && into(*table)) {
            into(*table)->rows += table->rows;
        } else if (const auto* list = std::get_if<Bullets>(&block); list && list->continued && into(*list)) {
            Bullets* whole = into(*list);
            qsizetype first = 0;
            if (list->continuesItem && !whole->items.isEmpty()) {
                whole->items.last().text += list->items.first().text;
                whole->items.last().children += list->items.first().children;
                first = 1;
            }
            whole->items += list->items.sliced(first);
        } else {
            joined.append(block);
        }
    }
    return joined;
}

QString describe(const QList<Block>& blocks) {
    QStringList parts;
    for (const Block& block : blocks) parts << describe(block);
    return parts.join(u"\n");
}

}  // namespace

class MarkdownBlocksTest : public QObject {
    Q_OBJECT

private slots:
    void parsesTheGrammar_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<Block>>("expected");
        const auto row = [](const char* name, const QString& text, const QList<Block>& expected) {
            QTest::newRow(name) << text << expected;
        };

        row("two hashes, a space and a word is a level-2 heading", u"## Word"_qs, {Heading{2, u"Word"_qs}});
        row("hash directly followed by a letter is text", u"#Word"_qs, {Paragraph{u"#Word"_qs}});
        row("seven hashes and a space are text", u"####### x"_qs, {Paragraph{u"####### x"_qs}});
        row("a hash alone is text", u"#"_qs, {Paragraph{u"#"_qs}});
        row("a hash followed by a tab is text", u"#\tx"_qs, {Paragraph{u"#\tx"_qs}});
        row("indented heading keeps its closing hashes", u"   ### Title ##"_qs, {Heading{3, u"Title ##"_qs}});

        row("three dashes are a rule", u"---"_qs, {Rule{}});
        row("asterisks are a rule", u"*****"_qs, {Rule{}});
        row("underscores are a rule", u"___"_qs, {Rule{}});
        row("two dashes are text", u"--"_qs, {Paragraph{u"--"_qs}});
        row("spaced dashes are a one-item list", u"- - -"_qs, {Bullets{{ListItem{u"- -"_qs, {}}}, false}});
        row("spaced asterisks are a one-item list", u"* * *"_qs, {Bullets{{ListItem{u"* *"_qs, {}}}, false}});
        row("a rule under paragraph lines only ends the paragraph", u"Title\n---"_qs, {Paragraph{u"Title"_qs}, Rule{}});

        row("paragraph lines are joined with one space", u"  one  \ntwo\n\n"_qs, {Paragraph{u"one two"_qs}});
        row("four-space indentation is not code", u"    indented"_qs, {Paragraph{u"indented"_qs}});

        row("fence with language, one line, closing fence", u"```swift\nlet x = 1\n```"_qs,
            {Code{u"swift"_qs, u"let x = 1"_qs}});
        row("unclosed fence runs to the end untrimmed", u"```swift\n  let x\n\n    y  "_qs,
            {Code{u"swift"_qs, u"  let x\n\n    y  "_qs}});
        row("four backticks give a backtick as language", u"````\nx\n```"_qs, {Code{u"`"_qs, u"x"_qs}});
        row("tilde fence is not closed by backticks", u"~~~\na\n```\n~~~ trailing\nafter"_qs,
            {Code{{}, u"a\n```"_qs}, Paragraph{u"after"_qs}});
        row("a fence ends the paragraph", u"text\n```\ncode\n```"_qs, {Paragraph{u"text"_qs}, Code{{}, u"code"_qs}});

        row("two quoted lines are one quote", u"> a\n>b"_qs, {Quote{u"a b"_qs}});
        row("nested quote marks stay in the text", u"> > deep"_qs, {Quote{u"> deep"_qs}});
        row("a blank line ends a quote", u"> a\n\n> b"_qs, {Quote{u"a"_qs}, Quote{u"b"_qs}});

        row("table with a shorter second row", u"| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 |"_qs,
            {Table{{u"a"_qs, u"b"_qs}, {{u"1"_qs, u"2"_qs}, {u"3"_qs}}}});
        row("header over a row without separator is text", u"| a | b |\n| 1 | 2 |"_qs,
            {Paragraph{u"| a | b | | 1 | 2 |"_qs}});
        row("separator without leading pipe is no separator", u"| a |\n---|---"_qs, {Paragraph{u"| a | ---|---"_qs}});
        row("empty cells between pipes are kept, backslash does not escape", u"|a||b\\|c|\n|-|"_qs,
            {Table{{u"a"_qs, {}, u"b\\"_qs, u"c"_qs}, {}}});
        row("table ends at a line without a pipe", u"|h|\n|--|\n|r|\nafter"_qs,
            {Table{{u"h"_qs}, {{u"r"_qs}}}, Paragraph{u"after"_qs}});

        row("numbers with dot and parenthesis make one ordered list", u"3. one\n7) two"_qs,
            {Bullets{{ListItem{u"one"_qs, {}}, ListItem{u"two"_qs, {}}}, true}});
        row("a four-digit number is text", u"1234. x"_qs, {Paragraph{u"1234. x"_qs}});
        row("nested markers become children, plain lines join the item",
            u"- item\n  - child\n    - grandchild\n  more"_qs,
            {Bullets{{ListItem{u"item more"_qs, {u"- child"_qs, u"  - grandchild"_qs}}}, false}});
        row("a marker indented by a tab is a sibling", u"- a\n\t- b"_qs,
            {Bullets{{ListItem{u"a"_qs, {}}, ListItem{u"b"_qs, {}}}, false}});
        row("task boxes stay in the item text", u"- [x] done\n- [ ] todo"_qs,
            {Bullets{{ListItem{u"[x] done"_qs, {}}, ListItem{u"[ ] todo"_qs, {}}}, false}});
        row("extra spaces after the marker stay", u"-   spaced"_qs, {Bullets{{ListItem{u"  spaced"_qs, {}}}, false}});
        row("a numbered item joins a bullet list", u"- a\n1. b"_qs,
            {Bullets{{ListItem{u"a"_qs, {}}, ListItem{u"b"_qs, {}}}, false}});
        row("an unindented line ends the list", u"- a\nafter"_qs,
            {Bullets{{ListItem{u"a"_qs, {}}}, false}, Paragraph{u"after"_qs}});
        row("an indented fence line inside a list is item text", u"- a\n  ```\n  b"_qs,
            {Bullets{{ListItem{u"a ``` b"_qs, {}}}, false}});

        row("empty text", QString(), {});
        row("blank lines only", u"  \n\t\n"_qs, {});
        row("carriage return and line feed are one line end", u"a\r\nb\r\n\r\nc"_qs,
            {Paragraph{u"a b"_qs}, Paragraph{u"c"_qs}});
        row("a lone carriage return is not white space", u"a\r"_qs, {Paragraph{u"a\r"_qs}});
        row("line endings are normalised once", u"a\n\r\r\nb\n\nc"_qs, {Paragraph{u"a \r b"_qs}, Paragraph{u"c"_qs}});

        // Characters are user-perceived: a mark carrying a combining accent is another character.
        row("a hash with a combining accent is no heading", u"#\u0301 x"_qs, {Paragraph{u"#\u0301 x"_qs}});
        row("heading text keeps combining accents", u"# cafe\u0301"_qs, {Heading{1, u"cafe\u0301"_qs}});
        row("a dash with a combining accent is no marker", u"-\u0301 x"_qs, {Paragraph{u"-\u0301 x"_qs}});
        row("a rule of dashes ending in an accented dash is text", u"---\u0301"_qs, {Paragraph{u"---\u0301"_qs}});
        row("a space with a combining accent is no heading space", u"# \u0301x"_qs, {Paragraph{u"# \u0301x"_qs}});
        row("a pipe with a combining accent does not split cells", u"|a|\u0301b|\n|-|"_qs,
            {Table{{u"a|\u0301b"_qs}, {}}});
        row("three non-Latin digits are a number", u"\u0661\u0662\u0663. x"_qs,
            {Bullets{{ListItem{u"x"_qs, {}}}, true}});
        row("four non-Latin digits are text", u"\u0661\u0662\u0663\u0664. x"_qs,
            {Paragraph{u"\u0661\u0662\u0663\u0664. x"_qs}});
        row("emoji sequences are single cells",
            u"| \U0001F468\u200D\U0001F469\u200D\U0001F467 | \U0001F44D\U0001F3FD |\n|--|--|"_qs,
            {Table{{u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_qs, u"\U0001F44D\U0001F3FD"_qs}, {}}});
        row("no-break space is white space", u"\u00A0## Title\u00A0"_qs, {Heading{2, u"Title"_qs}});
    }

    void parsesTheGrammar() {
        QFETCH(QString, text);
        QFETCH(QList<Block>, expected);
        QCOMPARE(describe(parse(text)), describe(expected));
        QVERIFY(parse(text) == expected);
    }

    void lineTests() {
        QCOMPARE(heading(u"### a"), (std::optional<std::pair<int, QString>>{{3, u"a"_qs}}));
        QVERIFY(!heading(u"###"));
        QVERIFY(isRule(u"___"));
        QVERIFY(!isRule(u"-_-"));
        QVERIFY(isTableSeparator(u"  | :--- | ---: |  "));
        QVERIFY(!isTableSeparator(u"| : |"));
        QVERIFY(!isTableSeparator(u"|---|x|"));
        QCOMPARE(cells(u"|"), QStringList{QString()});
        QCOMPARE(cells(u"a | b"), (QStringList{u"a"_qs, u"b"_qs}));
        QCOMPARE(listMarker(u"  + x"), (std::optional<std::pair<bool, QString>>{{false, u"x"_qs}}));
        QCOMPARE(listMarker(u"12) x"), (std::optional<std::pair<bool, QString>>{{true, u"x"_qs}}));
        QVERIFY(!listMarker(u"-x"));
        QVERIFY(!listMarker(u"1.x"));
        QCOMPARE(indent(u"   x"), 3);
        QCOMPARE(indent(u" \t x"), 1);
        QCOMPARE(indent(u"  \u0301x"), 1);
    }

    void cacheReusesSettledBlocks() {
        MarkdownPrefixCache cache;
        const QString first = u"First paragraph"_qs;
        const QString second = first + u"\n\nSecond paragraph"_qs;
        const QString third = second + u"\n\nThird"_qs;
        for (const QString& text : {first, second, third})
            QCOMPARE(describe(cache.blocks(text)), describe(parse(text)));
        QCOMPARE(cache.committed(), u"First paragraph\n\nSecond paragraph\n\n"_qs);
        QCOMPARE(cache.stable().size(), 2);

        // Growth only re-reads the third paragraph: the settled blocks are the same objects.
        const QString grown = third + u" grows"_qs;
        QCOMPARE(describe(cache.blocks(grown)), describe(parse(grown)));
        QCOMPARE(cache.committed(), u"First paragraph\n\nSecond paragraph\n\n"_qs);
        QCOMPARE(cache.source(), grown);

        QCOMPARE(cache.carriedOver(), 2);

        // An unchanged text returns the last answer.
        QCOMPARE(&cache.blocks(grown), &cache.rendered());
        QCOMPARE(cache.carriedOver(), 3);

        // Anything else than an extension starts over.
        QCOMPARE(describe(cache.blocks(u"Other"_qs)), u"paragraph(Other)"_qs);
        QVERIFY(cache.committed().isEmpty());
        QVERIFY(cache.stable().isEmpty());
        QCOMPARE(cache.carriedOver(), 0);
    }

    // Texts that are no growth at the end: an edit of the same length (a
    // preview of text being edited), a shorter text, and a longer one whose
    // open tail moved.
    void cacheReparsesWhatDidNotGrow() {
        const QString before = u"Alpha\n\nBeta"_qs;
        for (const QString& after : {u"Gamma\n\nBeta"_qs, u"Alpha\n\nBet"_qs, u"Alpha, longer\n\nBeta!"_qs}) {
            MarkdownPrefixCache cache;
            cache.blocks(before);
            QCOMPARE(describe(cache.blocks(after)), describe(parse(after)));
            QCOMPARE(cache.carriedOver(), 0);
        }
    }

    // A "\r\n" whose halves arrive in two deltas is one line feed, and the
    // blocks settled before it stay.
    void cacheJoinsALineEndingSplitBetweenDeltas() {
        MarkdownPrefixCache cache;
        const QStringList deltas{u"one\r\n\r\ntwo\r"_qs, u"\n\r"_qs, u"\nthree\r"_qs, u"\r\n"_qs};
        QString text;
        for (const QString& delta : deltas) {
            text += delta;
            QCOMPARE(describe(cache.blocks(text)), describe(parse(text)));
            QCOMPARE(cache.source(), normalizedLineEndings(text));
        }
        QCOMPARE(cache.committed(), u"one\n\ntwo\n\n"_qs);
        QCOMPARE(cache.carriedOver(), 2);
    }

    // A growing text changes the last rows and appends new ones; earlier rows
    // are not touched and the model is never reset.
    void modelFollowsAGrowingTextByRows() {
        MarkdownBlockModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);

        model.setText(u"# Title\n\nSome"_qs);
        QCOMPARE(model.rowCount(), 2);
        model.setText(u"# Title\n\nSome text\n\n- a"_qs);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.last().first().toModelIndex().row(), 1);
        QCOMPARE(model.index(1).data(MarkdownBlockModel::TextRole).toString(), u"Some text"_qs);
        QCOMPARE(model.index(2).data(MarkdownBlockModel::KindRole).toString(), u"bullets"_qs);
        const QVariantMap item = model.index(2).data(MarkdownBlockModel::ItemsRole).toList().first().toMap();
        QCOMPARE(item.value(u"text"_qs).toString(), u"a"_qs);

        model.setText(u"Replaced"_qs);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.index(0).data(MarkdownBlockModel::KindRole).toString(), u"paragraph"_qs);
        QCOMPARE(removals.size(), 1);
        QCOMPARE(inserts.size(), 2);
        QCOMPARE(resets.size(), 0);
    }

    // A growing text is followed by its additions, to the rows the whole text gives, and the
    // model keeps no share of its owner's text once it grew: the owner adds in place. A text
    // changed otherwise, or not as long as its additions make it, is read again whole.
    void modelFollowsAGrowingTextByItsAdditions() {
        QString owned = u"# Title\n\nSome"_qs;
        GrowingText growing([&owned] { return owned; });
        MarkdownBlockModel model;
        MarkdownBlockModel whole;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        const auto rows = [](const MarkdownBlockModel& blocks) {
            QStringList found;
            for (int row = 0; row < blocks.rowCount(); ++row)
                found << blocks.index(row).data(MarkdownBlockModel::KindRole).toString() + u' ' +
                             blocks.index(row).data(MarkdownBlockModel::TextRole).toString();
            return found;
        };
        model.setText(u"Ignored while a growing text is followed"_qs);
        model.setGrowing(&growing);
        QCOMPARE(model.text(), owned);
        for (const QString& added : {u" text\n\n- a"_qs, u"\n- b\n\nMore"_qs, u" words."_qs}) {
            const qsizetype from = owned.size();
            owned += added;
            growing.grew(from);
            QVERIFY(owned.isDetached());
            QCOMPARE(model.text(), owned);
            whole.setText(owned);
            QCOMPARE(rows(model), rows(whole));
        }
        owned = u"Replaced"_qs;
        growing.change();
        QCOMPARE(rows(model), QStringList{u"paragraph Replaced"_qs});
        owned += u" and grown twice"_qs;
        growing.grew(owned.size() - 6);
        QCOMPARE(rows(model), QStringList{u"paragraph Replaced and grown twice"_qs});
        model.setGrowing(nullptr);
        QCOMPARE(rows(model), QStringList{u"paragraph Ignored while a growing text is followed"_qs});
        QCOMPARE(resets.size(), 0);
    }

    void cacheCutPoints_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("committed");
        QTest::newRow("a single trailing line feed commits nothing") << u"word\n"_qs << QString();
        QTest::newRow("two line feeds commit the word") << u"word\n\n"_qs << u"word\n\n"_qs;
        QTest::newRow("a blank line inside an open fence is no cut point")
            << u"intro\n\n```\na\n\nb\n"_qs << u"intro\n\n"_qs;
        QTest::newRow("a blank line after the fence closes is one")
            << u"```\na\n\nb\n```\n\nnext"_qs << u"```\na\n\nb\n```\n\n"_qs;
        QTest::newRow("an indented fence line in a list opens no fence")
            << u"- item\n  ```\n\npara\n\n"_qs << u"- item\n  ```\n\npara\n\n"_qs;
        QTest::newRow("line endings are normalised first") << u"a\r\n\r\nb"_qs << u"a\n\n"_qs;
        // Normalised once, "\r\r\n" leaves a carriage return, which is no blank line.
        QTest::newRow("line endings are normalised only once") << u"a\n\r\r\nb\n\nc"_qs << u"a\n\r\nb\n\n"_qs;
    }

    void cacheCutPoints() {
        QFETCH(QString, text);
        QFETCH(QString, committed);
        MarkdownPrefixCache cache;
        QCOMPARE(describe(cache.blocks(text)), describe(parse(text)));
        QCOMPARE(cache.committed(), committed);
    }

    // A fence line swallowed by a list must not make the cache believe a fence
    // is open, or a later real fence is cut in two.
    void cacheAgreesAroundFencesInsideLists() {
        const QString text = u"- item\n  ```\n  code\n\nafter\n```\nreal\n\nstill code\n```\n\nend"_qs;
        MarkdownPrefixCache cache;
        for (qsizetype n = 0; n <= text.size(); ++n)
            QCOMPARE(describe(cache.blocks(text.first(n))), describe(parse(text.first(n))));
    }

    // A long block of every shape streams in deltas: it is cut into parts of bounded size, the
    // parts before the growing one are carried over, and the open tail the cache parses again at
    // each delta stays one part long. Read whole at once (a chat opened again), it gives the same
    // parts, each bounded, and the parts joined give the blocks of a full parse. The shapes at the
    // sizes that froze the window: 50,000 lines of a paragraph, a table, a quote and a list nested
    // 0 to 10 deep, and one 3 MB line of numbers, one of base64 and one of words.
    void aLongBlockOfEveryShapeIsCutIntoParts_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("paragraph of 50,000 short lines") << LongAnswers::prose(50'000);
        QTest::newRow("table of 50,000 rows") << LongAnswers::table(50'000);
        QTest::newRow("quote of 50,000 lines") << LongAnswers::quote(50'000);
        QTest::newRow("list of 50,000 lines nested 0 to 10 deep") << LongAnswers::nestedList(50'000);
        QTest::newRow("one 3 MB line of numbers") << LongAnswers::numbers(3'000'000);
        QTest::newRow("one 3 MB line of base64") << LongAnswers::base64(3'000'000);
        QTest::newRow("one 3 MB line of words")
            << u"The module keeps its interface; only the inner loop changed. "_qs.repeated(48'000);
        QTest::newRow("one quoted 200 KB line")
            << u"> "_qs + u"The module keeps its interface; only the inner loop changed. "_qs.repeated(3'300);
    }

    void aLongBlockOfEveryShapeIsCutIntoParts() {
        QFETCH(QString, text);
        const qsizetype delta = text.size() / 250 + 1;
        // A part's text: the bound, the longest line or word it may wait for, a character.
        const qsizetype bound = MarkdownPrefixCache::defaultParagraphPart + 256 + 80;
        MarkdownPrefixCache cache;
        qsizetype longestTail = 0;
        qsizetype previous = 0;
        for (qsizetype n = delta; n < text.size() + delta; n += delta) {
            // The stream's text, without a copy of it at each delta.
            const QList<Block>& blocks = cache.blocks(QString::fromRawData(text.constData(), std::min(n, text.size())));
            // Every part before the open tail is the same as before, and the tail is one part (a
            // list's tail may end in a line that is no item yet).
            QVERIFY(cache.carriedOver() >= previous);
            QVERIFY2(blocks.size() - cache.stable().size() <= 2,
                     qPrintable(QString::number(blocks.size() - cache.stable().size())));
            previous = cache.stable().size();
            longestTail = std::max(longestTail, cache.source().size() - cache.committed().size());
        }
        QCOMPARE(cache.source(), text);
        QVERIFY2(longestTail <= bound, qPrintable(QString::number(longestTail)));
        const QList<Block> whole = parse(text);
        QCOMPARE(whole.size(), 1);
        MarkdownPrefixCache once;
        for (const QList<Block>* parts : {&cache.blocks(text), &once.blocks(text)}) {
            QVERIFY2(parts->size() > 40, qPrintable(QString::number(parts->size())));
            for (qsizetype i = 0; i < parts->size(); ++i) {
                const Block& part = parts->at(i);
                QCOMPARE(part.index(), whole.first().index());
                std::visit(
                    [&](const auto& b) {
                        using T = std::decay_t<decltype(b)>;
                        if constexpr (std::is_same_v<T, Paragraph> || std::is_same_v<T, Quote>) {
                            QCOMPARE(b.continued, i > 0);
                            QVERIFY2(b.text.size() <= bound, qPrintable(QString::number(b.text.size())));
                        } else if constexpr (std::is_same_v<T, Table>) {
                            QCOMPARE(b.continued, i > 0);
                            QVERIFY(b.rows.size() <= MarkdownPrefixCache::defaultPartLines);
                        } else if constexpr (std::is_same_v<T, Bullets>) {
                            QCOMPARE(b.continued, i > 0);
                            qsizetype lines = b.items.size();
                            for (const ListItem& item : b.items) lines += item.children.size();
                            QVERIFY(lines <= MarkdownPrefixCache::defaultPartLines);
                        }
                    },
                    part);
            }
            if (joinedParts(*parts) != whole) QCOMPARE(describe(joinedParts(*parts)), describe(whole));
        }

        // What ends a block ends its parts: the next paragraph starts afresh.
        const QList<Block>& next = cache.blocks(text + u"\n\nNext paragraph"_qs);
        QCOMPARE(std::get<Paragraph>(next.last()), (Paragraph{u"Next paragraph"_qs}));
    }

    // Random texts from the grammar's pieces, streamed in random deltas: the
    // cached blocks of every prefix equal a full parse of that prefix, whether the
    // cache is given each prefix whole or each delta alone.
    void cacheEqualsFullParseForEveryStreamedPrefix() {
        const QStringList pieces{
            u"Plain words and `code`"_qs,
            u"caf\u00E9 cafe\u0301 \U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F44D\U0001F3FD"_qs,
            u"## Heading"_qs,
            u"- item"_qs,
            u"  - nested item"_qs,
            u"    - deeper"_qs,
            u"  continuation"_qs,
            u"1. first"_qs,
            u"2) second"_qs,
            u"  ```"_qs,
            u"  ```js"_qs,
            u"```"_qs,
            u"```python"_qs,
            u"~~~"_qs,
            u"    indented ~~~"_qs,
            u"| a | b |"_qs,
            u"|---|---|"_qs,
            u"| 1 | 2 |"_qs,
            u"> quoted"_qs,
            u"> > more"_qs,
            u"---"_qs,
            u"\t- tabbed"_qs,
            QString(),
            QString(),
            u"   "_qs,
            u"\r"_qs,
            u"line\r"_qs,
            u"x\r\r\ny"_qs,
            u"1234 5678 90 12"_qs,
            u"aGVsbG8gd29ybGQhaGVsbG8"_qs,
            u"> quoted words in a longer line"_qs,
            u"  more text of an item"_qs,
            u"      - deep"_qs,
            u" - odd"_qs,
            u"| 3 |"_qs,
            u"- [x] done"_qs,
        };
        QRandomGenerator random(20240615);
        for (int round = 0; round < 400; ++round) {
            QStringList lines;
            const int count = random.bounded(4, 30);
            for (int i = 0; i < count; ++i) lines << pieces[random.bounded(pieces.size())];
            const QStringList separators{u"\n"_qs, u"\n"_qs, u"\n"_qs, u"\r\n"_qs, u"\r\r\n"_qs};
            const QString separator = separators[random.bounded(separators.size())];
            const QString text = lines.join(separator) + (random.bounded(2) ? separator : QString());

            MarkdownPrefixCache cache;
            // Cuts long blocks into parts after a few words or lines: the parts join into the same blocks.
            MarkdownPrefixCache parted(random.bounded(1, 40), random.bounded(1, 5));
            // Handed each delta alone.
            MarkdownPrefixCache appended;
            qsizetype n = 0;
            while (n < text.size()) {
                const qsizetype before = n;
                n = std::min(text.size(), n + random.bounded(1, 24));
                const QString prefix = text.first(n);
                const QList<Block>& cached = cache.blocks(prefix);
                if (cached != parse(prefix)) {
                    QCOMPARE(describe(cached), describe(parse(prefix)));
                    QFAIL(qPrintable(u"round %1, prefix of %2 units"_qs.arg(round).arg(n)));
                }
                if (appended.append(QStringView(text).sliced(before, n - before)) != cached ||
                    appended.text() != prefix) {
                    QCOMPARE(describe(appended.rendered()), describe(cached));
                    QFAIL(qPrintable(u"appended, round %1, prefix of %2 units"_qs.arg(round).arg(n)));
                }
                const QList<Block> joined = joinedParts(parted.blocks(prefix));
                if (joined != parse(prefix)) {
                    QCOMPARE(describe(joined), describe(parse(prefix)));
                    QFAIL(qPrintable(u"parts, round %1, prefix of %2 units"_qs.arg(round).arg(n)));
                }
            }
        }
    }
};

ORMIVA_TEST_GUILESS_MAIN(MarkdownBlocksTest)
#include "markdown_blocks_test.moc"
