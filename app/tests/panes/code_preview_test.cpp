#include <QtTest>

#include "markdown/Highlighter.h"
#include "panes/CodePreviewLines.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"

namespace {

using Piece = CodePreviewLines::Piece;
using Lines = QList<QList<Piece>>;

QStringList lineTexts(const Lines& lines) {
    QStringList texts;
    for (const QList<Piece>& line : lines) {
        QString text;
        for (const Piece& piece : line) text += piece.text;
        texts.append(text);
    }
    return texts;
}

QSet<int> kinds(const QList<Piece>& line) {
    QSet<int> found;
    for (const Piece& piece : line)
        if (!piece.text.trimmed().isEmpty()) found.insert(piece.kind);
    return found;
}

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

    CodePreview {
        objectName: "preview"
        anchors.fill: parent
        text: window.text
        truncated: window.truncated
        language: "js"
    }
}
)qml";

}  // namespace

class CodePreviewTest : public QObject {
    Q_OBJECT

private slots:
    void linesAreCutAtLineFeeds() {
        QCOMPARE(lineTexts(CodePreviewLines::highlightedLines(QString(), QString())), QStringList({" "}));
        QCOMPARE(lineTexts(CodePreviewLines::highlightedLines(QStringLiteral("a\nb\n"), QString())),
                 QStringList({"a", "b", " "}));
        QCOMPARE(lineTexts(CodePreviewLines::highlightedLines(QStringLiteral("\n\nx"), QStringLiteral("py"))),
                 QStringList({" ", " ", "x"}));
    }

    // A piece that spans lines keeps its colour on each of them.
    void aBlockCommentIsCommentOnEveryRow() {
        const Lines lines = CodePreviewLines::highlightedLines(QStringLiteral("/* one\n   two\n   three */\nreturn 1;"),
                                                               QStringLiteral("c"));
        QCOMPARE(lines.size(), 4);
        for (int row = 0; row < 3; ++row) QCOMPARE(kinds(lines[row]), QSet<int>({int(Highlighter::Kind::Comment)}));
        QVERIFY(kinds(lines[3]).contains(int(Highlighter::Kind::Keyword)));
    }

    // Characters are counted as people see them: an emoji sequence is one.
    void longTextsAreShownWithoutColours() {
        const QString family = QStringLiteral("👨‍👩‍👧");
        const QString atLimit = QStringLiteral("x = 1\n").repeated(CodePreviewLines::tokenizeLimit / 6 - 1) +
                                QStringLiteral("//") + family.repeated(4);
        QCOMPARE(atLimit.size() - 4 * family.size() + 4, CodePreviewLines::tokenizeLimit);
        const Lines coloured = CodePreviewLines::highlightedLines(atLimit, QStringLiteral("py"));
        QVERIFY(kinds(coloured.first()).contains(int(Highlighter::Kind::Number)));

        const Lines plain = CodePreviewLines::highlightedLines(atLimit + QStringLiteral("x"), QStringLiteral("py"));
        QCOMPARE(plain.size(), coloured.size());
        for (const QList<Piece>& line : plain) QCOMPARE(kinds(line), QSet<int>({CodePreviewLines::uncoloured}));
    }

    void theGutterGrowsWithTheDigitsOfTheLineCount() {
        const QList<std::pair<int, qreal>> cases = {{1, 19}, {9, 19}, {10, 26}, {99, 26}, {100, 33}, {1000, 40}};
        for (const auto& [count, width] : cases) QCOMPARE(CodePreviewLines::gutterWidth(count), width);
    }

    void rowsChangeInPlace() {
        CodePreviewLines lines;
        QAbstractItemModelTester tester(&lines, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&lines, &QAbstractItemModel::modelReset);
        QCOMPARE(lines.rowCount(), 1);
        lines.setText(QStringLiteral("a\nb\nc"));
        QCOMPARE(lines.rowCount(), 3);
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
        QCOMPARE(numbers.first()->width(), 26.0);
        QCOMPARE(numbers.first()->parentItem()->height(), 18.0);
        QCOMPARE(QmlScene::findItems(scene.window->contentItem(), "lineText").first()->property("text").toString(),
                 QStringLiteral("const value1 = \"text\"; // line 1"));
        auto* list = scene.find<QQuickItem>("codePreviewList");
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY(scene.find("truncatedNotice") && scene.find("truncatedNotice")->isVisible());
        QCOMPARE(scene.find("truncatedNotice")->property("text").toString(),
                 QStringLiteral("Preview truncated at 200 KB"));
        scene.screenshot("code_preview");

        scene.window->setProperty("truncated", false);
        QTRY_VERIFY(!scene.find("truncatedNotice"));
    }
};

ORMIVA_TEST_MAIN(CodePreviewTest)
#include "code_preview_test.moc"
