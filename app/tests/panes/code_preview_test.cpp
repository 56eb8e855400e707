/*
 * Checks how a text is cut into numbered rows, how each row learns whether it starts inside a
 * comment or string, and how the rows are drawn. The first tests use CodePreviewLines alone, both
 * its functions and its behaviour as a list model. The others show a CodePreview in a window and
 * read the colours back from each row's text layout, which avoids comparing pixels. The carry
 * value links the two halves: it lets a row be coloured on its own and still look like part of the
 * whole text.
 */
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

#include "markdown/Highlighter.h"
#include "panes/CodePreviewLines.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"

namespace {

using Line = CodePreviewLines::Line;
using Carry = Highlighter::Carry;

QStringList lineTexts(const QList<Line>& lines) {
    QStringList texts;
    for (const Line& line : lines) texts.append(line.text);
    return texts;
}

// The colour a row's text item draws the character at `at` in: the line's token colours
// over the written format; invalid where neither sets one (the item's own text colour).
QColor colourAt(QQuickItem* row, int at) {
    // A row holds a single line, so the first block of its document is all of it.
    const QTextBlock block = row->property("textDocument").value<QQuickTextDocument*>()->textDocument()->begin();
    QTextCharFormat look = block.begin().fragment().charFormat();
    // Token colours live in the layout and not in the document, so they are laid over the written
    // format here. A range with start 3 and length 2 covers characters 3 and 4.
    for (const QTextLayout::FormatRange& range : block.layout()->formats())
        if (at >= range.start && at < range.start + range.length) look.merge(range.format);
    // Without this test an unset colour would come back as that of a default brush and look like a
    // real one.
    return look.hasProperty(QTextFormat::ForegroundBrush) ? look.foreground().color() : QColor();
}

// The text item of each shown row, by line number.
QMap<int, QQuickItem*> shownRows(QQuickWindow* window) {
    // Only rows that currently exist as items are found; a line the list has not created is
    // missing from the map.
    QMap<int, QQuickItem*> rows;
    for (QQuickItem* text : QmlScene::findItems(window->contentItem(), QStringLiteral("lineText")))
        rows.insert(text->parentItem()->property("number").toInt(), text);
    return rows;
}

// The theme colours are passed on as window properties, so the tests compare with the theme in use
// and not with fixed values.
const QByteArray kScene = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 520
    height: 300
    color: Theme.surface2
    required property string text
    required property bool truncated
    property string language: "js"
    readonly property color commentColour: Theme.textMuted
    readonly property color keywordColour: Theme.codeKeyword
    readonly property color stringColour: Theme.codeString

    CodePreview {
        objectName: "preview"
        anchors.fill: parent
        text: window.text
        truncated: window.truncated
        language: window.language
    }
}
)qml";

}  // namespace

class CodePreviewTest : public QObject {
    Q_OBJECT

private slots:
    // Every line feed ends a row, a carriage return before it included; an empty row holds a space.
    void linesAreCutAtLineFeeds_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("rows");
        // Even an empty text has one row.
        QTest::newRow("empty") << QString() << QStringList({" "});
        // A final line feed opens one more row: two line feeds give three rows.
        QTest::newRow("final line feed") << QStringLiteral("a\nb\n") << QStringList({"a", "b", " "});
        QTest::newRow("leading empty lines") << QStringLiteral("\n\nx") << QStringList({" ", " ", "x"});
        QTest::newRow("carriage returns") << QStringLiteral("a\r\n\r\nb") << QStringList({"a", " ", "b"});
    }
    void linesAreCutAtLineFeeds() {
        QFETCH(QString, text);
        QFETCH(QStringList, rows);
        QCOMPARE(lineTexts(CodePreviewLines::cutIntoLines(text, QStringLiteral("py"), true)), rows);
    }

    // Each row starts inside what the rows above left open, as the whole text reads.
    void eachRowKnowsWhatTheRowsAboveLeftOpen() {
        // The carry describes where a row starts, not where it ends: the third row closes the
        // comment and is still marked as inside it. Its last character is a backslash, which
        // continues the string, so the fourth row starts double-quoted. That row closes the string
        // and the fifth starts clean.
        const QList<Line> lines = CodePreviewLines::cutIntoLines(
            QStringLiteral("/* one\n\n   three */ x = \"a\\\nb\";\nreturn 1;"), QStringLiteral("c"), true);
        QCOMPARE(lines, (QList<Line>{{QStringLiteral("/* one"), Carry::none},
                                     {QStringLiteral(" "), Carry::blockComment},
                                     {QStringLiteral("   three */ x = \"a\\"), Carry::blockComment},
                                     {QStringLiteral("b\";"), Carry::doubleQuoted},
                                     {QStringLiteral("return 1;"), Carry::none}}));
    }

    // Characters are counted as people see them: an emoji sequence is one.
    void longTextsAreShownWithoutColours() {
        // Three emoji held together by two joiners: eight UTF-16 units, but one character to the
        // reader.
        const QString family = QStringLiteral("👨‍👩‍👧");
        // Each repeated line has six characters. Leaving one line out frees six places, filled by
        // the two slashes and four emoji sequences, so the text ends exactly at the limit. The
        // next check confirms the sum.
        const QString atLimit = QStringLiteral("x = 1\n").repeated(CodePreviewLines::tokenizeLimit / 6 - 1) +
                                QStringLiteral("//") + family.repeated(4);
        QCOMPARE(atLimit.size() - 4 * family.size() + 4, CodePreviewLines::tokenizeLimit);
        QVERIFY(CodePreviewLines::colourable(atLimit));
        QVERIFY(!CodePreviewLines::colourable(atLimit + QStringLiteral("x")));

        CodePreviewLines lines;
        // The three characters in front push the text over the limit, so the open comment is not
        // carried into the second row.
        lines.setText(QStringLiteral("/*\n") + atLimit);
        QVERIFY(!lines.coloured());
        QCOMPARE(lines.data(lines.index(1), CodePreviewLines::CarryRole).toInt(), int(Carry::none));
        // The decision is made anew for each text: the same opening in a short one is carried
        // again.
        lines.setText(QStringLiteral("/*\nx"));
        QVERIFY(lines.coloured());
        QCOMPARE(lines.data(lines.index(1), CodePreviewLines::CarryRole).toInt(), int(Carry::blockComment));
    }

    void theGutterGrowsWithTheDigitsOfTheLineCount() {
        // Twelve plus seven for each digit: 9 lines give 19, 10 lines give 26 and 1000 lines give
        // 40.
        const QList<std::pair<int, qreal>> cases = {{1, 19}, {9, 19}, {10, 26}, {99, 26}, {100, 33}, {1000, 40}};
        for (const auto& [count, width] : cases) QCOMPARE(CodePreviewLines::gutterWidth(count), width);
    }

    void rowsChangeInPlace() {
        CodePreviewLines lines;
        // Watches the model's signals during the changes below and fails the test if they do not
        // fit its rows.
        QAbstractItemModelTester tester(&lines, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&lines, &QAbstractItemModel::modelReset);
        QCOMPARE(lines.rowCount(), 1);
        lines.setText(QStringLiteral("a\nb\nc"));
        QCOMPARE(lines.rowCount(), 3);
        // Going from three rows to one must be reported as changed and removed rows. A reset would
        // make a view drop all its items.
        lines.setText(QStringLiteral("z"));
        QCOMPARE(lines.rowCount(), 1);
        QCOMPARE(lines.data(lines.index(0), CodePreviewLines::LineTextRole).toString(), QStringLiteral("z"));
        QCOMPARE(lines.data(lines.index(0), CodePreviewLines::NumberRole).toInt(), 1);
        QCOMPARE(resets.size(), 0);
    }

    void theViewDrawsNumberedRowsAndTheNotice() {
        QmlScene scene;
        QString text;
        for (int i = 1; i <= 12; ++i) text += QStringLiteral("const value%1 = \"text\"; // line %1\n").arg(i);
        QVERIFY2(scene.load(kScene, {{"text", text}, {"truncated", true}}), qPrintable(scene.error));
        QTRY_VERIFY(!QmlScene::findItems(scene.window->contentItem(), "lineNumber").isEmpty());
        QList<QQuickItem*> numbers = QmlScene::findItems(scene.window->contentItem(), "lineNumber");
        QCOMPARE(numbers.first()->property("text").toString(), QStringLiteral("1"));
        // The closing line feed makes thirteen rows of twelve lines, so the gutter has room for
        // two digits.
        QCOMPARE(numbers.first()->width(), 26.0);
        QCOMPARE(numbers.first()->parentItem()->height(), 18.0);
        QCOMPARE(QmlScene::findItems(scene.window->contentItem(), "lineText").first()->property("text").toString(),
                 QStringLiteral("const value1 = \"text\"; // line 1"));
        auto* list = scene.find<QQuickItem>("codePreviewList");
        // The notice stands at the end of the list and may not be created until that part is
        // scrolled into view.
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY(scene.find("truncatedNotice") && scene.find("truncatedNotice")->isVisible());
        QCOMPARE(scene.find("truncatedNotice")->property("text").toString(),
                 QStringLiteral("Preview truncated at 200 KB"));
        scene.screenshot("code_preview");

        scene.window->setProperty("truncated", false);
        QTRY_VERIFY(!scene.find("truncatedNotice"));
    }

    // A comment or string that spans lines keeps its colour on every row it covers, and the
    // row after it is coloured as code again; a text too long to colour is drawn plain.
    void rowsAreColouredAsPartOfTheWholeText() {
        QmlScene scene;
        const QString text = QStringLiteral("/* one\n   two */ return 0;\nconst s = `x\ny`; return 1;\n");
        QVERIFY2(scene.load(kScene, {{"text", text}, {"truncated", false}}), qPrintable(scene.error));
        QTRY_COMPARE(shownRows(scene.window.get()).size(), 5);
        const QMap<int, QQuickItem*> rows = shownRows(scene.window.get());
        const QColor comment = scene.window->property("commentColour").value<QColor>();
        const QColor keyword = scene.window->property("keywordColour").value<QColor>();
        const QColor string = scene.window->property("stringColour").value<QColor>();
        // If two of the colours were equal, the cases below could not tell the kinds apart.
        QVERIFY(comment != keyword && keyword != string && comment != string);
        struct Case {
            int row;
            int at;
            QColor colour;
        };
        const QList<Case> cases = {{1, 3, comment}, {2, 3, comment}, {2, 7, comment}, {2, 10, keyword},
                                   {3, 0, keyword}, {3, 10, string}, {4, 0, string},  {4, 5, keyword}};
        for (const Case& c : cases) QCOMPARE(colourAt(rows[c.row], c.at), c.colour);
        scene.screenshot("code_preview_spanning");

        // Eight characters plus 12500 lines of ten make 125008, which is past the limit.
        QString longText = QStringLiteral("/* open\n") + QStringLiteral("return 1;\n").repeated(12500);
        QVERIFY(!CodePreviewLines::colourable(longText));
        scene.window->setProperty("text", longText);
        // Waits for the new text, since row 2 also existed before the change. The rows are looked
        // up afresh because their items may have been replaced.
        QTRY_VERIFY(shownRows(scene.window.get()).value(2) &&
                    shownRows(scene.window.get()).value(2)->property("text").toString() == QStringLiteral("return 1;"));
        // With colours this row would be drawn as part of the open comment; an invalid colour
        // means that it has only the item's own.
        QCOMPARE(colourAt(shownRows(scene.window.get()).value(2), 0), QColor());
        QCOMPARE(colourAt(shownRows(scene.window.get()).value(1), 0), QColor());
    }
};

ORMIVA_TEST_MAIN(CodePreviewTest)
#include "code_preview_test.moc"
