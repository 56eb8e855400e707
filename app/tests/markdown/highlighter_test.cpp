/*
 * Checks how Highlighter splits code into tokens, with tables of chosen texts and with random
 * texts from fixed seeds. Qt Test calls a slot ending in _data first and then runs the slot it is
 * named after once per row, where QFETCH reads the columns by name and type. describe turns a
 * token list into one string, so a row states text, kinds and split together. The random tests
 * need no expected tokens: one compares the joined tokens with the text, the other a scan by lines
 * with a scan of the whole.
 */
#include <QMetaEnum>
#include <QtTest>

#include "markdown/Highlighter.h"
#include "support/TestRegistry.h"

using Highlighter::Kind;

namespace {

// "text:kind" per token, joined with " | ", so a failure shows the whole split.
QString describe(const QList<Highlighter::Token>& tokens) {
    // valueToKey gives the enumerator's name, so Kind::Plain is written "plain", and renaming a
    // kind changes what the rows must say. Token text is not escaped: a single space gives "
    // :plain".
    const QMetaEnum kinds = QMetaEnum::fromType<Kind>();
    QStringList parts;
    for (const Highlighter::Token& token : tokens)
        parts << token.text.toString() + u':' + QString::fromLatin1(kinds.valueToKey(int(token.kind))).toLower();
    return parts.join(u" | ");
}

}  // namespace

class HighlighterTest : public QObject {
    Q_OBJECT

private slots:
    void tokenizes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("expected");
        // Values are matched to columns by position, so they must go in with the order and types
        // of the columns above.
        const auto row = [](const char* name, const QString& text, const QString& lang, const QString& expected) {
            QTest::newRow(name) << text << lang << expected;
        };

        row("empty text gives no tokens", QString(), u"swift"_qs, QString());
        row("one space is one plain token", u" "_qs, u"swift"_qs, u" :plain"_qs);
        row("word before a parenthesis is a function", u"run("_qs, u"js"_qs, u"run:function | (:punctuation"_qs);
        // The parenthesis must touch the word to make it a function; one space between them leaves
        // the same word plain.
        row("word, space, parenthesis", u"run ("_qs, u"js"_qs, u"run:plain |  :plain | (:punctuation"_qs);
        row("capitalised words are types", u"String JsonValue Vec2"_qs, u"swift"_qs,
            u"String:type |  :plain | JsonValue:type |  :plain | Vec2:type"_qs);
        // A capital first letter is not enough for a type. "Vec2" and "Ok" also hold a lower-case
        // letter; "URL", "X" and, further down, "X1F" have none and stay plain.
        row("all capitals and single capitals are plain", u"URL X"_qs, u"swift"_qs,
            u"URL:plain |  :plain | X:plain"_qs);
        row("all capitals before a parenthesis are a function", u"URL("_qs, u"swift"_qs,
            u"URL:function | (:punctuation"_qs);
        // The keyword lookup has to win over the type rule: rust's set holds this word, while in
        // swift its shape decides.
        row("Ok is a keyword in rust", u"Ok"_qs, u"rust"_qs, u"Ok:keyword"_qs);
        row("Ok is a type elsewhere", u"Ok"_qs, u"swift"_qs, u"Ok:type"_qs);
        row("keywords come before functions", u"print("_qs, u"py"_qs, u"print:keyword | (:punctuation"_qs);
        row("None is a keyword in python, not a type", u"None"_qs, u"python"_qs, u"None:keyword"_qs);
        // Case is ignored for the language tag but not for the words: "SELECT" misses the keyword
        // set and, being all capitals, is no type either.
        row("sql matches case", u"select SELECT"_qs, u"sql"_qs, u"select:keyword |  :plain | SELECT:plain"_qs);
        row("two hyphens comment in sql", u"a -- note\nb"_qs, u"SQL"_qs,
            u"a:plain |  :plain | -- note:comment | \n:plain | b:plain"_qs);
        row("two hyphens are punctuation elsewhere", u"--"_qs, u"ts"_qs, u"-:punctuation | -:punctuation"_qs);
        row("tag case is ignored", u"def x # note"_qs, u"PY"_qs,
            u"def:keyword |  :plain | x:plain |  :plain | # note:comment"_qs);
        row("js has slash comments and no hash comments", u"// c\n#"_qs, u"js"_qs,
            u"// c:comment | \n:plain | #:punctuation"_qs);
        // Punctuation is not gathered into runs, so two slashes give two tokens.
        row("empty tag: hash comments, slashes are punctuation, common keywords", u"if // x # c"_qs, QString(),
            u"if:keyword |  :plain | /:punctuation | /:punctuation |  :plain | x:plain |  :plain | # c:comment"_qs);
        row("empty tag has no language keywords", u"def"_qs, QString(), u"def:plain"_qs);
        row("swift #if is punctuation and a keyword", u"#if"_qs, u"swift"_qs, u"#:punctuation | if:keyword"_qs);
        row("a line comment ends before the line feed", u"x // c\ny"_qs, u"go"_qs,
            u"x:plain |  :plain | // c:comment | \n:plain | y:plain"_qs);
        // The opener's asterisk also serves as the closer's, so the comment is three characters
        // long and x lies outside it.
        row("slash asterisk slash is a complete comment", u"/*/x"_qs, u"ts"_qs, u"/*/:comment | x:plain"_qs);
        row("an unclosed block comment runs to the end", u"/* a\nb"_qs, u"ts"_qs, u"/* a\nb:comment"_qs);
        row("a block comment ends after the closer", u"/* a */b"_qs, u"ts"_qs, u"/* a */:comment | b:plain"_qs);
        // A string without a closing mark goes on past the line feed, so "ls" on the second line
        // belongs to it too.
        row("an apostrophe in shell text strings the rest", u"echo it's\nls"_qs, u"sh"_qs,
            u"echo:keyword |  :plain | it:plain | 's\nls:string"_qs);
        row("a backslash escapes the quotation mark", u"\"a\\\"b\""_qs, u"ts"_qs, u"\"a\\\"b\":string"_qs);
        row("backtick strings", u"`x`y"_qs, u"ts"_qs, u"`x`:string | y:plain"_qs);
        row("numbers", u"0x1F 1_000 3.14"_qs, u"ts"_qs,
            u"0x1F:number |  :plain | 1_000:number |  :plain | 3.14:number"_qs);
        // The number takes the e but stops at the sign, which leaves the 5 to start a number of
        // its own.
        row("an exponent splits", u"1e-5"_qs, u"ts"_qs, u"1e:number | -:punctuation | 5:number"_qs);
        row("upper-case X is no hex prefix", u"0X1F"_qs, u"ts"_qs, u"0:number | X1F:plain"_qs);
        row("units after a number are a word", u"10pt"_qs, u"ts"_qs, u"10:number | pt:plain"_qs);
        // Neither this character nor the superscript two below is a decimal digit in Unicode, so a
        // check for decimal digits alone would fail both rows.
        row("a vulgar fraction is a number", u" \u00BD"_qs, u"ts"_qs, u" :plain | \u00BD:number"_qs);
        row("a superscript two is a number", u" \u00B2"_qs, u"ts"_qs, u" :plain | \u00B2:number"_qs);
        row("attributes", u"@objc @a.b @"_qs, u"swift"_qs,
            u"@objc:attribute |  :plain | @a.b:attribute |  :plain | @:attribute"_qs);
        row("an attribute inside a word", u"x@y"_qs, u"swift"_qs, u"x:plain | @y:attribute"_qs);
        row("a run of white space is one token", u" \t\n  x"_qs, u"swift"_qs, u" \t\n  :plain | x:plain"_qs);
        // The comment must stop before the carriage return, not just before the line feed; the
        // pair then forms one plain token.
        row("a line comment stops at a carriage return and line feed", u"// c\r\nx"_qs, u"ts"_qs,
            u"// c:comment | \r\n:plain | x:plain"_qs);

        // Characters are user-perceived characters.
        row("a combining accent stays inside its word", u"cafe\u0301 x"_qs, u"ts"_qs,
            u"cafe\u0301:plain |  :plain | x:plain"_qs);
        row("a decomposed capital starts a type", u"E\u0301cole"_qs, u"ts"_qs, u"E\u0301cole:type"_qs);
        // The accent joins the mark before it into one character that no longer equals an
        // apostrophe. Comparing single code units would open a string here and swallow the x.
        row("a quotation mark with an accent is no quotation mark", u"'\u0301x"_qs, u"ts"_qs,
            u"'\u0301:punctuation | x:plain"_qs);
        row("an emoji sequence inside a string", u"\"\U0001F468\u200D\U0001F469\u200D\U0001F467\"x"_qs, u"ts"_qs,
            u"\"\U0001F468\u200D\U0001F469\u200D\U0001F467\":string | x:plain"_qs);
        // The thumb and its skin tone are four UTF-16 units but one character, hence one token.
        row("an emoji sequence is one punctuation token", u"\U0001F44D\U0001F3FD"_qs, u"ts"_qs,
            u"\U0001F44D\U0001F3FD:punctuation"_qs);
        row("a hash with an accent starts no comment", u"#\u0301 x"_qs, u"py"_qs,
            u"#\u0301:punctuation |  :plain | x:plain"_qs);
    }

    void tokenizes() {
        QFETCH(QString, text);
        QFETCH(QString, lang);
        QFETCH(QString, expected);
        const QList<Highlighter::Token> tokens = Highlighter::tokenize(text, lang);
        QCOMPARE(describe(tokens), expected);
        QString joined;
        for (const Highlighter::Token& token : tokens) {
            // Each token must be a view into text itself, starting where the previous one ended. A
            // copy, a gap or an overlap fails here even if the characters look right.
            QVERIFY(token.text.data() == text.constData() + joined.size());
            joined += token.text;
        }
        // The pointer check cannot notice characters missing after the last token; this comparison
        // does.
        QCOMPARE(joined, text);
    }

    void keywordSets_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("member");
        // Sizes are written as the 37 common words plus the language's own, so an unknown tag
        // gives exactly 37. Adding or removing a keyword means changing the sum here.
        QTest::newRow("unknown tag: common only") << u"kotlin"_qs << 37 << u"yield"_qs;
        QTest::newRow("empty tag: common only") << QString() << 37 << u"is"_qs;
        QTest::newRow("swift") << u"Swift"_qs << 37 + 33 << u"associatedtype"_qs;
        QTest::newRow("rust by its short tag") << u"rs"_qs << 37 + 31 << u"Result"_qs;
        QTest::newRow("typescript family") << u"mjs"_qs << 37 + 28 << u"boolean"_qs;
        QTest::newRow("python") << u"python"_qs << 37 + 17 << u"nonlocal"_qs;
        // The result is a set, so a word in both lists counts once: 37 + 16 - 1 = 52. The same
        // holds for the shell and sql rows.
        QTest::newRow("go shares nil with common") << u"golang"_qs << 37 + 16 - 1 << u"fallthrough"_qs;
        QTest::newRow("shell shares export") << u"console"_qs << 37 + 20 - 1 << u"cargo"_qs;
        QTest::newRow("sql shares from") << u"sql"_qs << 37 + 24 - 1 << u"having"_qs;
    }

    void keywordSets() {
        QFETCH(QString, lang);
        QFETCH(int, size);
        QFETCH(QString, member);
        const QSet<QString> words = Highlighter::keywords(lang);
        QCOMPARE(words.size(), size);
        QVERIFY(words.contains(member));
    }

    void everyTextIsCoveredInOrder() {
        QRandomGenerator random(7);
        // The emoji takes two UTF-16 units and the loop below picks single units, so texts can
        // hold half an emoji, or an accent with nothing before it.
        const QString alphabet = u"ab_Z09x.@/*#-'\"`\\( \n\t\u00BD\u0301\U0001F44D"_qs;
        for (int round = 0; round < 300; ++round) {
            QString text;
            for (int i = random.bounded(0, 40); i > 0; --i) text += alphabet[random.bounded(alphabet.size())];
            for (const QString lang : {u"sql"_qs, u"py"_qs, u"ts"_qs, QString()}) {
                QString joined;
                for (const Highlighter::Token& token : Highlighter::tokenize(text, lang)) {
                    // An empty token would add nothing to joined and so slip through the
                    // comparison below.
                    QVERIFY(!token.text.isEmpty());
                    joined += token.text;
                }
                QCOMPARE(joined, text);
            }
        }
    }

    // Code coloured line by line, each line from what the one before left open,
    // has every character in the kind that a scan of the whole code gives it.
    void linesGiveTheKindsOfTheWholeText() {
        // Openers and closers are whole pieces so that comments and strings often open, close and
        // cross lines. The line feed is listed twice to be drawn more often.
        const QStringList pieces{
            u"/*"_qs,  u"*/"_qs,   u"*"_qs,  u"/"_qs,    u"//"_qs,   u"#"_qs,       u"--"_qs,        u"\""_qs, u"'"_qs,
            u"`"_qs,   u"\\"_qs,   u"\n"_qs, u"\n"_qs,   u"\r\n"_qs, u"\r"_qs,      u" "_qs,         u"\t"_qs, u"x"_qs,
            u"def"_qs, u"Type"_qs, u"f("_qs, u"0x1F"_qs, u"@a"_qs,   u"e\u0301"_qs, u"\U0001F44D"_qs};
        QRandomGenerator random(20260115);
        for (int round = 0; round < 2000; ++round) {
            QString text;
            for (int i = random.bounded(0, 40); i > 0; --i) text += pieces[random.bounded(pieces.size())];
            for (const QString lang : {u"sql"_qs, u"py"_qs, u"ts"_qs, QString()}) {
                // Writes one kind per UTF-16 unit from position at onwards. Comparing units rather
                // than tokens lets the splits differ: white space around a line feed is one token
                // in the whole text but is cut when read by lines.
                const auto kindsOf = [](QList<Kind>& kinds, qsizetype at, const QList<Highlighter::Token>& tokens) {
                    for (const Highlighter::Token& token : tokens)
                        for (qsizetype k = 0; k < token.text.size(); ++k) kinds[at++] = token.kind;
                };
                QList<Kind> whole(text.size());
                kindsOf(whole, 0, Highlighter::tokenize(text, lang));
                // A line ends at a line feed, with the carriage return before it.
                QList<Kind> lines(text.size(), Kind::Plain);
                // Starts afresh for each text and language, then goes from line to line, so the
                // lines must be read in order with none left out.
                Highlighter::Carry carry = Highlighter::Carry::none;
                // With no line feed left, next becomes size + 1 and ends the loop. Because start
                // may equal the size, "a\n" gives the line "a" and then an empty one, and an empty
                // text gives one empty line.
                for (qsizetype start = 0; start <= text.size();) {
                    const qsizetype feed = text.indexOf(u'\n', start);
                    const qsizetype next = feed < 0 ? text.size() + 1 : feed + 1;
                    qsizetype end = feed < 0 ? text.size() : feed;
                    // Comparing feed with start keeps the index from reaching into the line before
                    // or, at the start of the text, from becoming -1.
                    if (feed > start && text[feed - 1] == u'\r') --end;
                    kindsOf(lines, start,
                            Highlighter::tokenizeLine(QStringView(text).sliced(start, end - start), lang, carry));
                    // tokenizeLine is not given the line ending, so its kinds are copied and never
                    // count as a difference. In "x\r\n" end is 1 and next is 3: this loop copies
                    // the carriage return at 1, the line below the feed at 2.
                    for (qsizetype k = end; k < next - 1; ++k) lines[k] = whole[k];
                    if (feed >= 0) lines[feed] = whole[feed];
                    start = next;
                }
                if (lines != whole) {
                    QCOMPARE(describe(Highlighter::tokenize(text, lang)), QString());
                    QFAIL(qPrintable(u"round %1, language %2"_qs.arg(round).arg(lang)));
                }
            }
        }
    }
};

ORMIVA_TEST_GUILESS_MAIN(HighlighterTest)
#include "highlighter_test.moc"
