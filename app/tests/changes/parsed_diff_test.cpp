/*
 * Checks how ParsedDiff turns unified diff text into hunks, a summary, widths, display rows and
 * anchors. The helpers flatten hunks and rows into short strings, so expected results can be
 * written as plain literals and a failed comparison shows the whole line. Most input is
 * hand-written text passed through parse(); one test runs git in a temporary repository and cuts
 * its output into one diff per file. The two table-driven tests take their cases from the matching
 * _data slot. The memo test depends on its order of calls, because rows() and anchors() fill a
 * store whose size it counts.
 */
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "changes/ParsedDiff.h"
#include "support/GitRepository.h"
#include "support/TestRegistry.h"

namespace {

using Row = ParsedDiff::Row;
using Anchor = ParsedDiff::Anchor;

QString number(const std::optional<qint64>& value) { return value ? QString::number(*value) : QStringLiteral("_"); }

// The hunks as text: "header|hint" per hunk, then "kind old new code" per line, "$" marking a
// line followed by a no-newline marker.
QStringList shape(const ParsedDiff& diff) {
    // A context line's kind is a space, so its text starts with two spaces: "  1 1 a" is kind,
    // separator, then both numbers. The multi-argument arg() fills the placeholders in one pass,
    // so a "%1" inside the code text would not be replaced again.
    QStringList out;
    for (const ParsedDiff::Hunk& hunk : diff.hunks()) {
        out.append(hunk.header + QLatin1Char('|') + hunk.hint);
        for (const ParsedDiff::Line& line : hunk.lines)
            out.append(QStringLiteral("%1 %2 %3 %4%5")
                           .arg(QString(line.kind), number(line.oldNumber), number(line.newNumber), line.code,
                                line.noNewline ? QStringLiteral("$") : QString()));
    }
    return out;
}

// The key is built from the same path and text that are parsed. Tests that don't care about the
// path use the default.
ParsedDiff parse(const QString& text, const QString& path = QStringLiteral("src/a.txt")) {
    return ParsedDiff(DiffCacheKey::of(path, text), text);
}

// A row as text: "H id header hint", "C id hidden", or "L id old|new" with each side as
// kind and numbers ("-1_", "+_2", " 3 3") or "." for an empty cell.
QString rowText(const ParsedDiff& diff, const Row& row) {
    // trimmed() drops the blank that an empty hint leaves at the end, so a header without a hint
    // reads "H hunk-1 @@ -9,2 +8,2 @@". The test for a header comes first because row.header is
    // dereferenced here.
    if (row.isHeader()) return QStringLiteral("H %1 %2 %3").arg(row.id, *row.header, row.hint).trimmed();
    if (row.isCollapsed()) return QStringLiteral("C %1 %2").arg(row.id).arg(row.hidden);
    auto side = [](const ParsedDiff::Line* line) {
        return line ? line->kind + number(line->oldNumber) + QLatin1Char('/') + number(line->newNumber) + line->code
                    : QStringLiteral(".");
    };
    return QStringLiteral("L %1 %2|%3").arg(row.id, side(diff.oldLine(row)), side(diff.newLine(row)));
}

QStringList rowTexts(const ParsedDiff& diff, bool split, bool collapse) {
    QStringList out;
    for (const Row& row : diff.rows(split, collapse)) out.append(rowText(diff, row));
    return out;
}

// Runs git in the folder and answers its standard output untrimmed: a diff ends in a line feed.
QString rawGitOutput(const QString& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("git"), arguments);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Opening with WriteOnly truncates, so the same call creates a file or replaces its content. No
// text mode is set, so line feeds reach the disk unchanged, which the no-newline and binary cases
// need.
bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

class ParsedDiffTest : public QObject {
    Q_OBJECT

private slots:
    // The parser's edge cases: hunks and lines, summary, and the two widths (code width
    // in digit columns plus the no-newline room, gutter width in points).
    void parsesEdgeCases_data() {
        // The values streamed into newRow() must follow the order and types of these columns;
        // parsesEdgeCases() then fetches them by name.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("hunks");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<int>("widestColumns");  // -1: no hunks (24 points)
        QTest::addColumn<int>("noNewlineRoom");
        QTest::addColumn<qreal>("gutter");

        QTest::newRow("empty text") << QString() << QStringList() << QString() << -1 << 0 << 19.0;
        QTest::newRow("binary") << QStringLiteral("diff --git a/logo.png b/logo.png\nindex 1..2 100644\n"
                                                  "Binary files a/logo.png and b/logo.png differ\n")
                                << QStringList() << QStringLiteral("Binary file changed; text diff unavailable") << -1
                                << 0 << 19.0;
        // There is no "Binary files" line here, just a path containing the word. The row expects
        // the binary sentence next to hunks that are still parsed, and "bb" gives the width of two
        // columns.
        QTest::newRow("binary in the path, with hunks")
            << QStringLiteral(
                   "diff --git a/Binary.txt b/Binary.txt\n--- a/Binary.txt\n+++ b/Binary.txt\n@@ -1 +1 @@\n-a\n+bb\n")
            << QStringList{"@@ -1 +1 @@|", "- 1 _ a", "+ _ 1 bb"}
            << QStringLiteral("Binary file changed; text diff unavailable") << 2 << 0 << 19.0;
        // The similarity line stays out of the summary; the two rename lines are kept, joined by a
        // line feed with none at the end.
        QTest::newRow("pure rename")
            << QStringLiteral("diff --git a/a.txt b/b.txt\nsimilarity index 100%\nrename from a.txt\nrename to b.txt\n")
            << QStringList() << QStringLiteral("rename from a.txt\nrename to b.txt") << -1 << 0 << 19.0;
        QTest::newRow("mode change") << QStringLiteral(
                                            "diff --git a/run.sh b/run.sh\nold mode 100644\nnew mode 100755\n")
                                     << QStringList() << QStringLiteral("old mode 100644\nnew mode 100755") << -1 << 0
                                     << 19.0;
        QTest::newRow("new and deleted file modes stay out")
            << QStringLiteral("new file mode 100644\ndeleted file mode 100644\n") << QStringList() << QString() << -1
            << 0 << 19.0;
        // A range without a count stands for one line, so this hunk takes one removed and one
        // added line.
        QTest::newRow("counts default to one")
            << QStringLiteral("@@ -1 +1 @@\n-a\n+b\n") << QStringList{"@@ -1 +1 @@|", "- 1 _ a", "+ _ 1 b"} << QString()
            << 1 << 0 << 19.0;
        QTest::newRow("new file numbers")
            << QStringLiteral("@@ -0,0 +1,3 @@\n+a\n+b\n+c\n")
            << QStringList{"@@ -0,0 +1,3 @@|", "+ _ 1 a", "+ _ 2 b", "+ _ 3 c"} << QString() << 1 << 0 << 19.0;
        // The hint is the text after the closing "@@" with its outer blanks and tab removed, and
        // it does not count towards the code width. Context lines advance both numbers, a removed
        // line the old one and an added line the new one, which is why "b" and "c" are both 2 and
        // "d" is 3 on both sides.
        QTest::newRow("hint") << QStringLiteral("@@ -1,3 +1,3 @@ func main() {\t\n a\n-b\n+c\n d\n")
                              << QStringList{"@@ -1,3 +1,3 @@|func main() {", "  1 1 a", "- 2 _ b", "+ _ 2 c",
                                             "  3 3 d"}
                              << QString() << 1 << 0 << 19.0;
        // The header keeps its odd spacing as written, while the ranges are still read.
        QTest::newRow("extra spaces in the header")
            << QStringLiteral("@@  -1,3   +1,3  @@\n a\n b\n c\n")
            << QStringList{"@@  -1,3   +1,3  @@|", "  1 1 a", "  2 2 b", "  3 3 c"} << QString() << 1 << 0 << 19.0;
        // A header that cannot be read opens no hunk and uses up none of the open hunk's count.
        // After "a" the first hunk still has room for one line, so "b" becomes 2/2; the hunk is
        // then full and "after" is dropped.
        QTest::newRow("unreadable range fills the previous hunk")
            << QStringLiteral("@@ -1,2 +1,2 @@\n a\n@@ -a,3 +1,3 @@\n b\n@@ -1,3 @@\nafter\n")
            << QStringList{"@@ -1,2 +1,2 @@|", "  1 1 a", "  2 2 b"} << QString() << 1 << 0 << 19.0;
        QTest::newRow("unreadable header before any hunk")
            << QStringLiteral("@@ -1,3 @@\n a\n") << QStringList() << QString() << -1 << 0 << 19.0;
        // The old count "x" reads as zero, so the new count of 2 alone sets the hunk's size: "a"
        // and "b" become 5 and 6, and "c" is surplus.
        QTest::newRow("unreadable count is zero")
            << QStringLiteral("@@ -5,x +5,2 @@\n+a\n+b\n+c\n") << QStringList{"@@ -5,x +5,2 @@|", "+ _ 5 a", "+ _ 6 b"}
            << QString() << 1 << 0 << 19.0;
        // "+7,1,9" reads as start 7 and count 1, with the 9 ignored; "+8" has the default count of
        // one.
        QTest::newRow("signed start, further parts ignored")
            << QStringLiteral("@@ -+7,1,9 +8 @@\n x\n") << QStringList{"@@ -+7,1,9 +8 @@|", "  7 8 x"} << QString() << 1
            << 0 << 19.0;
        // If the empty line or "*noise" used up the count, "b" would no longer fit in the hunk or
        // would get a number other than 2.
        QTest::newRow("foreign and empty body lines are dropped uncounted")
            << QStringLiteral("@@ -1,2 +1,2 @@\n a\n\n*noise\n b\n")
            << QStringList{"@@ -1,2 +1,2 @@|", "  1 1 a", "  2 2 b"} << QString() << 1 << 0 << 19.0;
        // The marker sets a flag on the line before it instead of becoming a line itself. The
        // extra 180 is added once, although two lines carry the flag.
        QTest::newRow("no newline on both sides")
            << QStringLiteral("@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n\\ No newline at end of file\n")
            << QStringList{"@@ -1 +1 @@|", "- 1 _ a$", "+ _ 1 b$"} << QString() << 1 << 180 << 19.0;
        // With no line before it the marker has nothing to flag, and it leaves the count alone, so
        // "a" is still 1/1.
        QTest::newRow("no-newline marker before any line is dropped")
            << QStringLiteral("@@ -1 +1 @@\n\\ No newline\n a\n") << QStringList{"@@ -1 +1 @@|", "  1 1 a"} << QString()
            << 1 << 0 << 19.0;
        QTest::newRow("not a header without closing")
            << QStringLiteral("@@ -1 +1\n") << QStringList() << QString() << -1 << 0 << 19.0;
        // A tab becomes four spaces, so the first line is 4 + 1 = 5 columns wide and sets the
        // width. The two CJK characters take 4 columns, and "e" with its combining accent takes 2.
        QTest::newRow("tabs, CJK and combining accents")
            << QStringLiteral("@@ -1,0 +1,3 @@\n+\tx\n+中文\n+e\u0301\n")
            << QStringList{"@@ -1,0 +1,3 @@|", "+ _ 1     x", "+ _ 2 中文", "+ _ 3 e\u0301"} << QString() << 5 << 0
            << 19.0;
        // " a" uses up both counts, which closes the hunk. What follows is read as it would be
        // outside a hunk: "+surplus" is dropped and the rename line goes to the summary.
        QTest::newRow("surplus body lines are metadata")
            << QStringLiteral("@@ -1 +1 @@\n a\n+surplus\nrename from x\n") << QStringList{"@@ -1 +1 @@|", "  1 1 a"}
            << QStringLiteral("rename from x") << 1 << 0 << 19.0;
        // Counting from 998 the third line is 1000, and that fourth digit takes the gutter from 19
        // to 40.
        QTest::newRow("wide numbers widen the gutter")
            << QStringLiteral("@@ -998,3 +998,3 @@\n a\n b\n c\n")
            << QStringList{"@@ -998,3 +998,3 @@|", "  998 998 a", "  999 999 b", "  1000 1000 c"} << QString() << 1 << 0
            << 40.0;
    }
    void parsesEdgeCases() {
        QFETCH(QString, text);
        QFETCH(QStringList, hunks);
        QFETCH(QString, summary);
        QFETCH(int, widestColumns);
        QFETCH(int, noNewlineRoom);
        QFETCH(qreal, gutter);

        const ParsedDiff diff = parse(text);
        QCOMPARE(shape(diff), hunks);
        QCOMPARE(diff.summary(), summary);
        // Without hunks the code width is the bare 24 points. Otherwise the widest line's columns
        // and the marker's room are added to it, so one column with a marker gives one digit width
        // + 180 + 24.
        const qreal code = widestColumns < 0 ? 24 : ParsedDiff::digitWidth() * widestColumns + noNewlineRoom + 24;
        QCOMPARE(diff.codeWidth(), code);
        QCOMPARE(diff.gutterWidth(), gutter);
        // A hunk's id is its position, counted from zero; row and anchor ids such as "hunk-0"
        // carry the same number.
        for (int i = 0; i < diff.hunks().size(); ++i) QCOMPARE(diff.hunks()[i].id, i);
    }

    void countsDisplayColumns() {
        QCOMPARE(ParsedDiff::columns(u""), 0);
        QCOMPARE(ParsedDiff::columns(u"中文"), 4);
        // A combining accent is counted as a column of its own, so this is 2 although it draws as
        // one character.
        QCOMPARE(ParsedDiff::columns(u"e\u0301"), 2);
        // The emoji takes two UTF-16 units, so it must be read as one code point: 2 columns, plus
        // 1 for "x".
        QCOMPARE(ParsedDiff::columns(QString::fromUcs4(U"\U0001F600x")), 3);  // emoji, one scalar, two columns
        QCOMPARE(ParsedDiff::columns(QString::fromUcs4(U"\U00020000\u3000")), 4);  // extension B, ideographic space
        QCOMPARE(ParsedDiff::columns(u"\uFF61\u303F"), 2);  // halfwidth forms past the ranges
    }

    // Real `git diff` output of a repository where a file was renamed, one made executable, a
    // binary replaced, one left without its final newline, and CJK, tabs, a new and a deleted file.
    void parsesRealGitOutput() {
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(makeRepository(root));
        QVERIFY(writeBytes(root + "/old_name.txt", "one\ntwo\nthree\nfour\nfive\nsix\n"));
        QVERIFY(writeBytes(root + "/run.sh", "echo hi\n"));
        // The length is passed because the bytes contain NULs, at which a plain C string would
        // end. Those NULs also make git treat the file as binary.
        QVERIFY(writeBytes(root + "/logo.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)));
        QVERIFY(writeBytes(root + "/tail.txt", "a\nb\n"));
        QVERIFY(writeBytes(root + "/gone.txt", "bye\n"));
        QVERIFY(writeBytes(root + "/cjk.txt", "你好\n"));
        // This commit is the HEAD that the diff further down compares the index with.
        QVERIFY(git(root, {"add", "-A"}) && git(root, {"commit", "-q", "-m", "base"}));

        QVERIFY(git(root, {"mv", "old_name.txt", "new_name.txt"}));
        // The owner's execute bit is added to the existing permissions and the content stays the
        // same, so git reports a mode change without hunks.
        QVERIFY(QFile::setPermissions(root + "/run.sh", QFile::permissions(root + "/run.sh") | QFile::ExeOwner));
        // One byte differs from the committed version, which is enough for git to report a changed
        // binary.
        QVERIFY(writeBytes(root + "/logo.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDX", 16)));
        // "a" and "b" keep their line feeds and stay context; the new last line "c" has none, so
        // the marker follows it alone.
        QVERIFY(writeBytes(root + "/tail.txt", "a\nb\nc"));
        QVERIFY(QFile::remove(root + "/gone.txt"));
        QVERIFY(writeBytes(root + "/cjk.txt", "你好，世界\n"));
        QVERIFY(writeBytes(root + "/fresh.c", "int main() {\n\treturn 0;\n}\n"));
        // The diff reads the index, so the new file, the deletion and the edits have to be staged
        // first.
        QVERIFY(git(root, {"add", "-A"}));
        // -M asks for rename detection whatever the user's git configuration says, so the moved
        // file arrives as one piece and not as a deletion plus an addition.
        const QString output = rawGitOutput(root, {"-c", "core.quotepath=false", "diff", "--cached", "-M", "HEAD"});

        QHash<QString, ParsedDiff> byFile;
        // split() removes the separator, so the loop puts it back before parsing. This works
        // because none of the test files contains that phrase.
        const QStringList pieces = output.split(QStringLiteral("diff --git "), Qt::SkipEmptyParts);
        for (const QString& piece : pieces) {
            const QString text = QStringLiteral("diff --git ") + piece;
            // The piece starts like "a/old_name.txt b/new_name.txt" and a line feed. The second
            // blank-separated section, cut at the line feed and without its "b/", gives
            // "new_name.txt". Paths with blanks would break this, so the test files have none.
            const QString name = piece.section(QLatin1Char(' '), 1, 1).section(QLatin1Char('\n'), 0, 0).mid(2);
            byFile.insert(name, parse(text, name));
        }
        // Seven files: the rename counts once, next to run.sh, logo.png, tail.txt, gone.txt,
        // cjk.txt and fresh.c.
        QCOMPARE(byFile.size(), 7);

        // A name missing from the hash yields an empty diff, so the summary comparison fails with
        // a readable message. value() returns a copy, whose life the reference extends to the end
        // of the test.
        const ParsedDiff& renamed = byFile.value(QStringLiteral("new_name.txt"), parse({}));
        QVERIFY(renamed.hunks().isEmpty());
        QCOMPARE(renamed.summary(), QStringLiteral("rename from old_name.txt\nrename to new_name.txt"));
        QCOMPARE(byFile.value(QStringLiteral("run.sh"), parse({})).summary(),
                 QStringLiteral("old mode 100644\nnew mode 100755"));
        QCOMPARE(byFile.value(QStringLiteral("logo.png"), parse({})).summary(),
                 QStringLiteral("Binary file changed; text diff unavailable"));

        const ParsedDiff tail = byFile.value(QStringLiteral("tail.txt"), parse({}));
        QCOMPARE(shape(tail), (QStringList{"@@ -1,2 +1,3 @@|", "  1 1 a", "  2 2 b", "+ _ 3 c$"}));
        QCOMPARE(tail.codeWidth(), ParsedDiff::digitWidth() * 1 + 180 + 24);

        const ParsedDiff cjk = byFile.value(QStringLiteral("cjk.txt"), parse({}));
        QCOMPARE(shape(cjk), (QStringList{"@@ -1 +1 @@|", "- 1 _ 你好", "+ _ 1 你好，世界"}));
        // Five wide characters, the fullwidth comma included, make ten columns.
        QCOMPARE(cjk.codeWidth(), ParsedDiff::digitWidth() * 10 + 24);

        QCOMPARE(shape(byFile.value(QStringLiteral("fresh.c"), parse({}))),
                 (QStringList{"@@ -0,0 +1,3 @@|", "+ _ 1 int main() {", "+ _ 2     return 0;", "+ _ 3 }"}));
        QCOMPARE(shape(byFile.value(QStringLiteral("gone.txt"), parse({}))),
                 (QStringList{"@@ -1 +0,0 @@|", "- 1 _ bye"}));
        // git writes a "deleted file mode" line for this file, and that line stays out of the
        // summary.
        QCOMPARE(byFile.value(QStringLiteral("gone.txt"), parse({})).summary(), QString());
    }

    // The rows and anchors of each mode over one hunk with a change run whose removed and
    // added lines interleave, and a hunk of only context lines.
    void buildsRowsAndAnchorsPerMode_data() {
        QTest::addColumn<bool>("split");
        QTest::addColumn<bool>("collapse");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QList<qreal>>("heights");

        // A line's id is its hunk and its position in it, and each line fills just the sides it
        // exists on. An anchor's height is 28 for the header plus 20 per line: 128 for the first
        // hunk and 68 for the second.
        QTest::newRow("unified") << false << false
                                 << QStringList{"H hunk-0 @@ -1,4 +1,3 @@ f()",
                                                "L 0-0  1/1x| 1/1x",
                                                "L 0-1 -2/_a|.",
                                                "L 0-2 .|+_/2c",
                                                "L 0-3 -3/_b|.",
                                                "L 0-4  4/3y| 4/3y",
                                                "H hunk-1 @@ -9,2 +8,2 @@",
                                                "L 1-0  9/8p| 9/8p",
                                                "L 1-1  10/9q| 10/9q"}
                                 << QList<qreal>{28 + 5 * 20, 28 + 2 * 20};
        // The run "-a +c -b" becomes two rows named after its first line, 0-1, plus the pair's
        // position. The context line after it keeps its own position, 0-4, so ids need not be
        // consecutive. Four rows give 28 + 80 = 108.
        QTest::newRow("split") << true << false
                               << QStringList{"H hunk-0 @@ -1,4 +1,3 @@ f()",
                                              "L 0-0  1/1x| 1/1x",
                                              "L 0-1-pair-0 -2/_a|+_/2c",
                                              "L 0-1-pair-1 -3/_b|.",
                                              "L 0-4  4/3y| 4/3y",
                                              "H hunk-1 @@ -9,2 +8,2 @@",
                                              "L 1-0  9/8p| 9/8p",
                                              "L 1-1  10/9q| 10/9q"}
                               << QList<qreal>{28 + 4 * 20, 28 + 2 * 20};
        // A run of context lines shrinks to one row of height 24, even when it hides a single
        // line. It takes the id of its first hidden line and carries the number hidden, so "C 1-0
        // 2" stands for "p" and "q". The first hunk is 28 + 24 + 60 + 24 = 136 high.
        QTest::newRow("unified collapsed") << false << true << QStringList{"H hunk-0 @@ -1,4 +1,3 @@ f()",
                                                                           "C 0-0 1",
                                                                           "L 0-1 -2/_a|.",
                                                                           "L 0-2 .|+_/2c",
                                                                           "L 0-3 -3/_b|.",
                                                                           "C 0-4 1",
                                                                           "H hunk-1 @@ -9,2 +8,2 @@",
                                                                           "C 1-0 2"}
                                           << QList<qreal>{28 + 24 + 3 * 20 + 24, 28 + 24};
        QTest::newRow("split collapsed") << true << true << QStringList{"H hunk-0 @@ -1,4 +1,3 @@ f()",
                                                                        "C 0-0 1",
                                                                        "L 0-1-pair-0 -2/_a|+_/2c",
                                                                        "L 0-1-pair-1 -3/_b|.",
                                                                        "C 0-4 1",
                                                                        "H hunk-1 @@ -9,2 +8,2 @@",
                                                                        "C 1-0 2"}
                                         << QList<qreal>{28 + 24 + 2 * 20 + 24, 52};
    }
    void buildsRowsAndAnchorsPerMode() {
        QFETCH(bool, split);
        QFETCH(bool, collapse);
        QFETCH(QStringList, rows);
        QFETCH(QList<qreal>, heights);

        // The old side is x, a, b, y and the new side x, c, y, matching the counts 4 and 3. The
        // added line sits between the two removed ones, so pairing cannot rely on removed lines
        // coming first.
        const ParsedDiff diff =
            parse(QStringLiteral("@@ -1,4 +1,3 @@ f()\n x\n-a\n+c\n-b\n y\n@@ -9,2 +8,2 @@\n p\n q\n"));
        QCOMPARE(rowTexts(diff, split, collapse), rows);
        const QList<Anchor> anchors = diff.anchors(split, collapse);
        QCOMPARE(anchors,
                 (QList<Anchor>{{QStringLiteral("hunk-0"), heights[0]}, {QStringLiteral("hunk-1"), heights[1]}}));

        // Ids are unique within one list.
        QSet<QString> ids;
        // The set drops repeated ids, so its size equals the row count just when no id occurs
        // twice.
        for (const Row& row : diff.rows(split, collapse)) ids.insert(row.id);
        QCOMPARE(ids.size(), rows.size());
    }

    // Side by side, the k-th removed line of a run faces its k-th added line whatever the
    // run's order; the longer side's surplus faces an empty cell.
    void pairsChangeRuns() {
        QCOMPARE(rowTexts(parse(QStringLiteral("@@ -1,2 +1 @@\n-a\n-b\n+c\n")), true, false),
                 (QStringList{"H hunk-0 @@ -1,2 +1 @@", "L 0-0-pair-0 -1/_a|+_/1c", "L 0-0-pair-1 -2/_b|."}));
        // The added line comes first in the text, yet the removed one still goes on the left of
        // the same row.
        QCOMPARE(rowTexts(parse(QStringLiteral("@@ -1 +1 @@\n+c\n-a\n")), true, false),
                 (QStringList{"H hunk-0 @@ -1 +1 @@", "L 0-0-pair-0 -1/_a|+_/1c"}));
    }

    // A second call hands back the stored list; copies share one memo.
    void memoisesRowsAndAnchorsPerMode() {
        const ParsedDiff diff = parse(QStringLiteral("@@ -1,2 +1,2 @@\n-a\n+b\n c\n"));
        // Parsing alone builds no rows; the first rows() call fills the memo. This check therefore
        // has to come before that call.
        QVERIFY(diff.memo().rows.isEmpty());
        const QList<Row> first = diff.rows(true, false);
        // isSharedWith() checks that both lists use the same data, which equal but rebuilt lists
        // would not. Holding "first" keeps that data alive for the comparison.
        QVERIFY(diff.rows(true, false).isSharedWith(first));
        QCOMPARE(diff.memo().rows.size(), 1);

        // The copy is made after the rows were built and gets the same list; the anchors it then
        // builds are in turn found through the original.
        const ParsedDiff copy = diff;
        QVERIFY(copy.rows(true, false).isSharedWith(first));
        const QList<Anchor> anchors = copy.anchors(false, true);
        QVERIFY(diff.anchors(false, true).isSharedWith(anchors));
        QCOMPARE(diff.memo().rows.keys().size(), 2);  // the anchors built the unified collapsed rows
        QVERIFY(diff.memo().rows.contains(ParsedDiff::modeKey(false, true)));
        // Two of the four modes already have rows by now. Going through all of them ends at
        // exactly four entries in each store, so a repeated mode adds none.
        for (bool split : {false, true})
            for (bool collapse : {false, true}) diff.anchors(split, collapse);
        QCOMPARE(diff.memo().rows.size(), 4);
        QCOMPARE(diff.memo().anchors.size(), 4);
    }

    // Equal path and text give equal keys, and a change in either one alone gives a different key.
    void keysNameThePathAndTheText() {
        QCOMPARE(DiffCacheKey::of("a", "x"), DiffCacheKey::of("a", "x"));
        QVERIFY(!(DiffCacheKey::of("a", "x") == DiffCacheKey::of("b", "x")));
        QVERIFY(!(DiffCacheKey::of("a", "x") == DiffCacheKey::of("a", "y")));
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so its generated .moc file has to be
// included here, after the class.
ORMIVA_TEST_MAIN(ParsedDiffTest)
#include "parsed_diff_test.moc"
