#include <QAbstractItemModelTester>
#include <QtTest>

#include "markdown/MarkdownBlocks.h"
#include "markdown/MarkdownParts.h"
#include "support/TestRegistry.h"

using namespace MarkdownBlocks;

namespace {

constexpr qsizetype size = MarkdownParts::partCharacters;

QString numbered(const QString& unit, qsizetype characters) {
    QString text;
    for (int i = 0; text.size() < characters; ++i) text += unit.arg(i);
    return text;
}

// The blocks of every part, in order: what the parts show one under the other.
QList<Block> blocksOf(const QStringList& parts) {
    QList<Block> blocks;
    for (const QString& part : parts) blocks += parse(part);
    return blocks;
}

}  // namespace

// A megabyte of markdown as parts of a few thousand characters, in every shape a brief takes:
// each part is whole markdown, and together the parts show what the whole text shows.
class MarkdownPartsTest : public QObject {
    Q_OBJECT

private slots:
    void aShortTextIsOnePart() {
        const QString text = u"# Brief\n\nReviews pull requests."_qs;
        QCOMPARE(MarkdownParts::split(text), QStringList{text});
        QCOMPARE(MarkdownParts::split(QString()), QStringList{QString()});
    }

    // Prose and lists are cut between paragraphs or lines: the parts put together are the text,
    // and they hold the same blocks.
    void proseAndListsAreCutBetweenBlocks_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("paragraphs") << numbered(
            u"Paragraph %1 says what the agent does and why. "_qs.repeated(8) + u"\n\n"_qs, 1000 * 1000);
        QTest::newRow("a list") << numbered(u"- check item %1 of the release list\n"_qs, 1000 * 1000);
        QTest::newRow("headings and rules") << numbered(u"## Part %1\n\nA line of it.\n\n---\n\n"_qs, 1000 * 1000);
    }
    void proseAndListsAreCutBetweenBlocks() {
        QFETCH(QString, text);
        const QStringList parts = MarkdownParts::split(text);
        QVERIFY(parts.size() > 100);
        QCOMPARE(parts.join(QString()), text);
        for (const QString& part : parts) QVERIFY2(part.size() <= 2 * size + 200, qPrintable(part.left(80)));
        QCOMPARE(blocksOf(parts).size() >= parse(text).size(), true);
    }

    // A code block or a table longer than a part goes on in the next part: the fence is closed
    // and opened again, the table's head repeated; every line and row is shown once.
    void aCodeBlockGoesOnInTheNextPart() {
        const QString code = numbered(u"run_step(%1);  // one step\n"_qs, 1000 * 1000);
        const QString text = u"Steps:\n\n```cpp\n"_qs + code + u"```\n\nDone."_qs;
        const QStringList parts = MarkdownParts::split(text);
        QVERIFY(parts.size() > 100);
        QString shown;
        for (const Block& block : blocksOf(parts))
            if (const auto* block_ = std::get_if<Code>(&block)) {
                QCOMPARE(block_->language, u"cpp"_qs);
                shown += block_->code + u'\n';
            }
        QCOMPARE(shown, code);
        QVERIFY(std::holds_alternative<Paragraph>(parse(parts.last()).last()));
    }

    void aTableGoesOnWithItsHead() {
        const QString text = u"| step | what |\n|---|---|\n"_qs +
                             numbered(u"| %1 | run the suite and read the log |\n"_qs, 1000 * 1000) + u"\nAfter."_qs;
        const QStringList parts = MarkdownParts::split(text);
        QVERIFY(parts.size() > 100);
        qsizetype rows = 0;
        for (const Block& block : blocksOf(parts))
            if (const auto* table = std::get_if<Table>(&block)) {
                QCOMPARE(table->header, (QStringList{u"step"_qs, u"what"_qs}));
                QCOMPARE(table->rows.first().first(), QString::number(rows));
                rows += table->rows.size();
            }
        QCOMPARE(rows, std::get<Table>(parse(text).first()).rows.size());
    }

    // Wherever a code block or a table ends against a cut, and wherever a table's head falls
    // against one, the parts show no empty code block, no table without rows and no table lost to
    // a paragraph: each length of block in turn ends on every line of a part.
    void blocksThatEndAtACutLeaveNoEmptyBlock() {
        const QString row = u"| %1 | "_qs + u"run the suite and read the log "_qs.repeated(3) + u"|\n"_qs;
        const QString step = u"run_step(%1);  "_qs + u"// one step of the release "_qs.repeated(3) + u"\n"_qs;
        for (int count = 1; count <= 3 * MarkdownParts::partLines; ++count) {
            for (int before = 0; before < 3; ++before) {
                const QString lead = u"Intro line that is long enough to matter here.\n"_qs.repeated(before * 7 + 1);
                QString code;
                QString rows;
                for (int i = 0; i < count; ++i) {
                    code += step.arg(i);
                    rows += row.arg(i);
                }
                const QString text = lead + u"\n```\n"_qs + code + u"```\n\n"_qs + lead +
                                     u"\n| step | what |\n|---|---|\n"_qs + rows + u"\nAfter.\n"_qs;
                const QStringList parts = MarkdownParts::split(text);
                QString shownCode;
                qsizetype shownRows = 0;
                for (const Block& block : blocksOf(parts)) {
                    if (const auto* shown = std::get_if<Code>(&block)) {
                        QVERIFY2(!shown->code.isEmpty(), qPrintable(QString::number(count)));
                        shownCode += shown->code + u'\n';
                    } else if (const auto* table = std::get_if<Table>(&block)) {
                        QVERIFY2(!table->rows.isEmpty(), qPrintable(QString::number(count)));
                        shownRows += table->rows.size();
                    }
                }
                QCOMPARE(shownCode, code);
                QCOMPARE(shownRows, qsizetype(count));
            }
        }
    }

    // One line of a megabyte is cut between words into parts of at most a part's size.
    void oneLongLineIsCutBetweenWords() {
        const QString text = numbered(u"Reviews pull request %1 for tests and naming. "_qs, 1000 * 1000);
        const QStringList parts = MarkdownParts::split(text);
        QVERIFY(parts.size() > 200);
        QCOMPARE(parts.join(QString()), text);
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            QVERIFY(parts[i].size() <= size);
            QVERIFY(parts[i].endsWith(u' '));
        }
    }

    // As a list model, a megabyte of text gives its first parts as it is set, so that showing it
    // costs the window what its first parts cost, and the rest over the next passes of the event
    // loop. A new text, set while the one before is still being cut or after, ends as the new
    // text's parts, with only the rows that differ changed and none reset.
    void theModelCutsALongTextOverPasses() {
        MarkdownParts model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        const QString list = numbered(u"- check item %1 of the release list\n"_qs, 1000 * 1000);
        const QStringList listParts = MarkdownParts::split(list);
        model.setText(list);
        QVERIFY(model.rowCount() >= 1);
        QVERIFY2(model.rowCount() <= MarkdownParts::firstParts, qPrintable(QString::number(model.rowCount())));
        QCOMPARE(model.parts(), listParts.first(model.rowCount()));
        QTRY_COMPARE(model.parts(), listParts);

        // One line changed in the middle: only its part changes.
        QString edited = list;
        const qsizetype middle = edited.indexOf(u"item 9000 "_qs);
        edited.replace(middle, 4, u"ITEM"_qs);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.setText(edited);
        QTRY_COMPARE(model.parts(), MarkdownParts::split(edited));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), changed.first().at(1).toModelIndex().row());

        // Another text while this one is cut, then a short one.
        const QString table = u"| step | what |\n|---|---|\n"_qs + numbered(u"| %1 | run the suite |\n"_qs, 300 * 1000);
        model.setText(list);
        model.setText(table);
        QTRY_COMPARE(model.parts(), MarkdownParts::split(table));
        model.setText(u"Reads the news."_qs);
        QCOMPARE(model.parts(), QStringList{u"Reads the news."_qs});
        QCOMPARE(resets.size(), 0);
    }
};

ORMIVA_TEST_MAIN(MarkdownPartsTest)
#include "markdown_parts_test.moc"
