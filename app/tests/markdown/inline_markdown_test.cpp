/*
 * Checks that parse turns inline Markdown into runs of text with intents and a link, and that a
 * repeated parse asks for little new memory. Table rows give a source and the string describe must
 * make of its runs; one table holds short cases, the other long inputs that two tests share. To
 * measure memory, the file replaces the global operator new and delete for the whole test program
 * and counts only while bytesAllocatedBy runs its work. A last test covers the cache that keeps a
 * parsed result.
 */
#include <QtTest>

#include <cstdlib>
#include <new>

#include "markdown/InlineMarkdown.h"
#include "support/TestRegistry.h"

using namespace InlineMarkdown;

namespace {

// Bytes asked of operator new on this thread while counting. The parser's
// working lists come from it; Qt's strings and lists, the parse's result, do not.
thread_local bool countingAllocations = false;
// Adds up the sizes requested and is not lowered by delete, so it is a total, not the memory in
// use. Being per thread, it needs no lock and leaves out what other threads allocate.
thread_local std::size_t allocatedBytes = 0;

// Calls must not nest: an inner call would reset the total and switch counting off for the rest of
// the outer one.
std::size_t bytesAllocatedBy(const std::function<void()>& work) {
    allocatedBytes = 0;
    countingAllocations = true;
    work();
    countingAllocations = false;
    return allocatedBytes;
}

// "text{intents,link}" per run.
QString describe(const QList<Run>& runs) {
    // Marks come in a fixed order, whatever the order in the source, so "***b***" always reads
    // {em,strong}. A run without marks is shown as bare text.
    QStringList parts;
    for (const Run& run : runs) {
        QStringList marks;
        if (run.intents & Emphasized) marks << u"em"_qs;
        if (run.intents & StronglyEmphasized) marks << u"strong"_qs;
        if (run.intents & Code) marks << u"code"_qs;
        if (run.intents & Strikethrough) marks << u"strike"_qs;
        if (!run.link.isEmpty()) marks << u"->"_qs + run.link;
        parts << (marks.isEmpty() ? run.text : run.text + u'{' + marks.join(u',') + u'}');
    }
    return parts.join(u" | ");
}

}  // namespace

// The default array form calls this one, so arrays are counted too. A request for 0 bytes becomes
// 1 because malloc(0) may return null, which operator new must not do.
void* operator new(std::size_t size) {
    if (countingAllocations) allocatedBytes += size;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

// Both forms must use free, since the memory comes from malloc above; the compiler may call either
// one.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

class InlineMarkdownTest : public QObject {
    Q_OBJECT

private slots:
    void parses_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char* name, const QString& source, const QString& expected) {
            QTest::newRow(name) << source << expected;
        };
        row("plain text", u"plain text"_qs, u"plain text"_qs);
        row("emphasis", u"a *b* c"_qs, u"a  | b{em} |  c"_qs);
        row("underscore emphasis", u"_b_"_qs, u"b{em}"_qs);
        row("strong", u"**b**"_qs, u"b{strong}"_qs);
        row("strong and emphasis", u"***b***"_qs, u"b{em,strong}"_qs);
        row("code span", u"use `x + 1` here"_qs, u"use  | x + 1{code} |  here"_qs);
        // A run ends wherever the set of marks changes, so one strong span gives three runs here,
        // and the middle one keeps strong as well as code.
        row("code inside strong keeps both", u"**a `c` b**"_qs, u"a {strong} | c{strong,code} |  b{strong}"_qs);
        // Only a backtick run of the opener's length closes the span, so the single one between
        // two doubles is text.
        row("double backticks hold a backtick", u"``a`b``"_qs, u"a`b{code}"_qs);
        row("one space each side of code is stripped", u"` a `"_qs, u"a{code}"_qs);
        row("unclosed backtick is literal", u"`open"_qs, u"`open"_qs);
        row("emphasis markers inside code stay", u"`*x*`"_qs, u"*x*{code}"_qs);
        row("strikethrough", u"~~gone~~"_qs, u"gone{strike}"_qs);
        row("three tildes are literal", u"~~~x~~~"_qs, u"~~~x~~~"_qs);
        // Parentheses inside the destination are counted in pairs: the first ")" closes "(b" and
        // the second ends the link.
        row("inline link", u"see [the docs](https://example.com/a_(b)) now"_qs,
            u"see  | the docs{->https://example.com/a_(b)} |  now"_qs);
        row("link with a title", u"[a](mailto:x@y.org \"Mail\")"_qs, u"a{->mailto:x@y.org}"_qs);
        row("link text with strong", u"[**b**](u)"_qs, u"b{strong,->u}"_qs);
        row("code span inside a link", u"[`x`](http://h)"_qs, u"x{code,->http://h}"_qs);
        row("unfinished link is literal", u"[a](b"_qs, u"[a](b"_qs);
        row("brackets without a target are literal", u"[a] b"_qs, u"[a] b"_qs);
        // The inner link is made first, and the outer brackets then stay as text, target included.
        row("no link inside a link", u"[a [b](c) d](e)"_qs, u"[a  | b{->c} |  d](e)"_qs);
        row("image shows its text without a link", u"![alt](i.png)"_qs, u"alt"_qs);
        row("autolink", u"<https://x.org/a>"_qs, u"https://x.org/a{->https://x.org/a}"_qs);
        // The prefix goes into the link only; the visible text stays as written.
        row("email autolink", u"<me@x.org>"_qs, u"me@x.org{->mailto:me@x.org}"_qs);
        row("angle brackets that are no autolink", u"a <b> c"_qs, u"a <b> c"_qs);
        row("intraword underscores are literal", u"snake_case_name"_qs, u"snake_case_name"_qs);
        row("intraword asterisks emphasise", u"2*3*4"_qs, u"2 | 3{em} | 4"_qs);
        // The parser sees a backslash before each marker and before q. It is dropped before the
        // markers but stays before q, which is a letter and not punctuation.
        row("escaped markers are literal", u"\\*not\\* \\` \\q"_qs, u"*not* ` \\q"_qs);
        row("unmatched markers are literal", u"a * b ** c"_qs, u"a * b ** c"_qs);
        row("white space stays as written", u"a  b\n  c"_qs, u"a  b\n  c"_qs);
        row("block syntax is not interpreted", u"# not a heading - 1. x > y"_qs, u"# not a heading - 1. x > y"_qs);
        // The "**" could both open and close, and 1 + 2 is a multiple of 3, so it pairs with
        // neither single asterisk. The two singles pair with each other, as 1 + 1 is 2, and the
        // "**" stays as text.
        row("rule of three multiples", u"*a**b*"_qs, u"a**b{em}"_qs);
        row("combining accents and emoji pass through", u"*cafe\u0301* \U0001F44D\U0001F3FD"_qs,
            u"cafe\u0301{em} |  \U0001F44D\U0001F3FD"_qs);

        // Link destinations nest at most 32 parentheses; a title in parentheses holds no "(".
        const QString nested = QString(32, u'(') + u'x' + QString(32, u')');
        row("32 nested parentheses in a destination", u"[a]("_qs + nested + u')', u"a{->"_qs + nested + u'}');
        row("33 nested parentheses are no link", u"[a](("_qs + nested + u"))"_qs, u"[a](("_qs + nested + u"))"_qs);
        row("a title in parentheses with a \"(\" is no title", u"[a](b (c(d)))"_qs, u"[a](b (c(d)))"_qs);
        row("an escaped \"(\" in a title is fine", u"[a](b (c\\(d))"_qs, u"a{->b}"_qs);
    }

    // The inline bench's shapes, inputs that make a naive parser read to the end
    // of the text at every marker or keep a piece of text per marker, still give
    // the runs of a full reading.
    void pathologicalInputs_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        const int n = 10000;
        // For inputs in which no marker finds a partner: the expected runs are the source itself,
        // as one run without marks.
        const auto literal = [](const char* name, const QString& source) { QTest::newRow(name) << source << source; };
        literal("link openers with parentheses", u"[a]("_qs.repeated(n));
        literal("unclosed links", u"[a](b"_qs.repeated(n));
        literal("unclosed pointed links", u"[a](<b"_qs.repeated(n));
        literal("titles opening in parentheses", u"[ (]("_qs.repeated(n));
        literal("autolink openers", u"<a <"_qs.repeated(n));
        literal("nested brackets", QString(n, u'[') + u'a' + QString(n, u']'));
        QString backticks;
        // No two runs have the same length, so none can close another, though each has to be
        // looked for. The text has 300 letters and 45,150 backticks.
        for (int length = 1; length <= 300; ++length) backticks += u'e' + QString(length, u'`');
        literal("backtick runs of every length", backticks);
        literal("emphasis closers without openers", u"a_ "_qs.repeated(n));
        literal("emphasis openers without closers", u"_a "_qs.repeated(n));
        literal("mismatched openers and closers", u"*a_ "_qs.repeated(n));
        // A single "**" faces 10,000 closers of length 1, and each pairing fails because 2 + 1 is
        // a multiple of 3.
        literal("openers and closers multiple of 3", u"a**b"_qs + u"c* "_qs.repeated(n));
        literal("link openers and emphasis closers", u"[ a_"_qs.repeated(n));

        // The unmatched image openers merge into one run; each link then adds its own run and one
        // for the space after it, the last space included.
        QStringList links{u"!["_qs.repeated(n)};
        for (int i = 0; i < n; ++i) links << u"a{->b}"_qs << u" "_qs;
        QTest::newRow("image openers, then links")
            << u"!["_qs.repeated(n) + u"[a](b) "_qs.repeated(n) << links.join(u" | ");
        // Emphasis inside emphasis adds no new mark, so 10,000 levels still give a single run.
        QTest::newRow("nested emphasis") << u"*a "_qs.repeated(n) + u" a*"_qs.repeated(n)
                                         << u"a "_qs.repeated(n) + u" a"_qs.repeated(n) + u"{em}"_qs;
        // Only the two outermost levels change the marks. With one repetition, "*a **a b a** a*"
        // gives "a " in em, "a b a" in em and strong, then " a" in em; deeper levels just lengthen
        // the middle run.
        QTest::newRow("nested strong emphasis") << u"*a **a "_qs.repeated(n) + u'b' + u" a** a*"_qs.repeated(n)
                                                << u"a {em} | a "_qs + u"a a "_qs.repeated(n - 1) + u'b' +
                                                       u" a a"_qs.repeated(n - 1) + u" a{em,strong} |  a{em}"_qs;

        QStringList answer{u"Run "_qs};
        // The plain end of one sentence merges with the "Run " of the next, so the last round,
        // with no sentence after it, needs a shorter final run.
        for (int i = 0; i < n / 10; ++i)
            answer << u"make test{code}"_qs << u" and read "_qs << u"the log{strong}"_qs << u" in "_qs
                   << u"the notes{->https://example.com/a_(b)}"_qs << u"; "_qs << u"then{em}"_qs
                   << (i + 1 < n / 10 ? u" fix it. Run "_qs : u" fix it. "_qs);
        QTest::newRow("ordinary answer text")
            << u"Run `make test` and read **the log** in [the notes](https://example.com/a_(b)); *then* fix it. "_qs
                   .repeated(n / 10)
            << answer.join(u" | ");
    }

    void pathologicalInputs() {
        QFETCH(QString, source);
        QFETCH(QString, expected);
        QCOMPARE(describe(parse(source)), expected);
    }

    // A growing text is parsed again at every delta: the working lists of a long
    // one are kept rather than asked of the system, and faulted in, at every parse.
    void aSecondParseKeepsTheWorkingLists_data() { pathologicalInputs_data(); }

    // The first parse lets the working lists grow and is not counted. Each source has more than
    // 20,000 characters, so a list built anew in proportion to the text would go well over 1024
    // bytes. The runs compared are those of the second parse, which also shows that nothing left
    // in the lists gets into the result.
    void aSecondParseKeepsTheWorkingLists() {
        QFETCH(QString, source);
        QFETCH(QString, expected);
        QList<Run> runs = parse(source);
        const std::size_t bytes = bytesAllocatedBy([&] { runs = parse(source); });
        QVERIFY2(bytes < 1024, qPrintable(u"%1 bytes"_qs.arg(bytes)));
        QCOMPARE(describe(runs), expected);
    }

    void parses() {
        QFETCH(QString, source);
        QFETCH(QString, expected);
        QCOMPARE(describe(parse(source)), expected);
    }

    void cacheHoldsOneEntry() {
        InlineMarkdownCache cache;
        const QList<Run>* first = &cache.parsed(u"*a*"_qs);
        QCOMPARE(describe(*first), u"a{em}"_qs);
        // The same source is not parsed again: the same runs come back.
        const Run* storage = first->constData();
        // Equal addresses show that the stored runs came back, where equal text alone could also
        // come from a new parse.
        QCOMPARE(cache.parsed(u"*a*"_qs).constData(), storage);
        // Another source must give its own runs, and going back to the first must not return those
        // of "*b*". The pointers taken above are not used from here on, since they belong to the
        // earlier entry.
        QCOMPARE(describe(cache.parsed(u"*b*"_qs)), u"b{em}"_qs);
        QCOMPARE(describe(cache.parsed(u"*a*"_qs)), u"a{em}"_qs);
    }
};

ORMIVA_TEST_GUILESS_MAIN(InlineMarkdownTest)
#include "inline_markdown_test.moc"
