/*
 * Checks a QML diff view against the model behind it by loading a real window and comparing what
 * is drawn with what the model reports. Each test parses literal diff text into a model, hands the
 * model to a fresh scene, then drives it by resizing, clicking or calling the model. The model is
 * declared before the scene, so the scene, which only holds a pointer to it, is destroyed first.
 * Layout and bindings settle through the event loop, so the QTRY macros wait where a result may
 * arrive late. The settings and theme are created once and shared by the tests.
 */
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickTextDocument>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include "changes/DiffViewModel.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"

namespace {

// The required property has no default, so each load passes a "diff" value. The view fills the
// window, which lets a test set the view's width by resizing the window.
const QByteArray kScene = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    required property DiffViewModel diff
    width: 600
    height: 360
    color: Theme.surface0

    DiffView {
        objectName: "view"
        anchors.fill: parent
        diff: window.diff
    }
}
)qml";

// Three hunks with change runs, unchanged runs, a tab, a long line and a missing final newline.
const QString kThreeHunks =
    QStringLiteral(
        "diff --git a/src/main.cpp b/src/main.cpp\n--- a/src/main.cpp\n+++ b/src/main.cpp\n"
        "@@ -1,6 +1,6 @@ int main() {\n #include <cstdio>\n #include <string>\n-int count = 1;\n+int count = 2;\n"
        " // a comment\n \treturn \"text\";\n x\n"
        "@@ -20,6 +20,6 @@ void helper()\n a\n b\n-old one\n-old two\n+new one\n c\n d\n+added at the end\n"
        "@@ -40,8 +41,8 @@\n-const char* long_line = \"") +
    QString(160, QLatin1Char('w')) +
    QStringLiteral(
        "\";\n"
        "+const char* long_line = \"short\";\n\\ No newline at end of file\n l1\n l2\n l3\n l4\n l5\n l6\n last\n");

// The text goes in twice, once into the cache key together with the path and once as the content
// to parse. The default path matches the file headers in kThreeHunks.
ParsedDiff parse(const QString& text, const QString& path = QStringLiteral("src/main.cpp")) {
    return ParsedDiff(DiffCacheKey::of(path, text), text);
}

// The row the list shows at its top edge.
QQuickItem* rowAtTop(const QmlScene& scene) {
    // Rows are children of the list's content item, so their y is in the same coordinates as
    // contentY. With contentY at 100, a row from 80 to 100 fails because 100 is not above 101,
    // while one starting at 100 passes. The one point of slack absorbs fractional positions.
    auto* list = scene.find(QStringLiteral("diffRows"));
    const qreal top = list->property("contentY").toReal();
    for (QQuickItem* row : list->property("contentItem").value<QQuickItem*>()->childItems())
        if (row->objectName() == QLatin1String("diffRow") && row->isVisible() && row->y() <= top + 1 &&
            row->y() + row->height() > top + 1)
            return row;
    // Null while no row covers the top edge, as before the list has created its rows, which is why
    // several tests wait on this result before reading from it.
    return nullptr;
}

// Accessible is an attached property, so its name resolves only through the imports of the item's
// own QML context.
QString accessibleName(QQuickItem* item) {
    return QQmlProperty::read(item, QStringLiteral("Accessible.name"), qmlContext(item)).toString();
}

// Types defined in QML get a generated suffix on their class name, so only the prefix is compared.
// Only direct child items are searched, and an item without help gives an empty string.
QString helpText(QQuickItem* item) {
    for (QQuickItem* child : item->childItems())
        if (QByteArray(child->metaObject()->className()).startsWith("OptionalHelp"))
            return child->property("text").toString();
    return {};
}

}  // namespace

class DiffViewTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    // Members are destroyed in reverse order: the theme goes before the settings it points to, and
    // the temporary directory goes last.
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;

private slots:
    void initTestCase() {
        // Set before the settings and theme are built, so that configuration looked up through
        // this variable lands in the temporary directory.
        qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toLocal8Bit());
        settings_ = std::make_unique<AppSettings>(home_.path());
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
        settings_->setAppearance(QStringLiteral("dark"));
    }

    // Side by side needs 520 points: at 519 one unified column under the "Unified" badge, at
    // 520 two columns of 259 points each.
    void splitNeedsFiveHundredTwentyPoints() {
        // The flags ask for split and for collapse, in that order. Split is requested here, so the
        // width alone decides what useSplit() returns.
        DiffViewModel diff(parse(kThreeHunks), true, false);
        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{"diff", QVariant::fromValue(&diff)}}), qPrintable(scene.error));

        scene.window->setWidth(519);
        // The new width reaches the model through the view, so wait for it before asking which
        // layout applies.
        QTRY_COMPARE(diff.availableWidth(), 519.0);
        QVERIFY(!diff.useSplit());
        QTRY_VERIFY(scene.find(QStringLiteral("unifiedBadge"))->isVisible());
        QCOMPARE(helpText(scene.find(QStringLiteral("unifiedBadge"))),
                 QStringLiteral("Split view needs at least 520 pt of width"));
        QTRY_VERIFY(rowAtTop(scene));
        QQuickItem* top = rowAtTop(scene);
        QCOMPARE(top->property("rowId").toString(), QStringLiteral("hunk-0"));
        auto* left = QmlScene::findItems(top, QStringLiteral("leftCell")).value(0);
        auto* right = QmlScene::findItems(top, QStringLiteral("rightCell")).value(0);
        QCOMPARE(left->width(), 519.0);
        QVERIFY(!right->isVisible());
        scene.screenshot(QStringLiteral("diff-view-519"));

        scene.window->setWidth(520);
        QTRY_VERIFY(diff.useSplit());
        QTRY_VERIFY(!scene.find(QStringLiteral("unifiedBadge"))->isVisible());
        QTRY_VERIFY(rowAtTop(scene));
        // Looked up again, because the change of layout may have replaced the row and its cells.
        top = rowAtTop(scene);
        left = QmlScene::findItems(top, QStringLiteral("leftCell")).value(0);
        right = QmlScene::findItems(top, QStringLiteral("rightCell")).value(0);
        // The 520 points divide into 259 + 2 + 259, so the right cell starts at 259 + 2 = 261.
        QCOMPARE(left->width(), 259.0);
        QCOMPARE(right->width(), 259.0);
        QCOMPARE(right->x(), 261.0);
        QVERIFY(right->isVisible());
    }

    // The counter follows the buttons; navigation stops at either end and puts the hunk's
    // header row at the top.
    void counterAndClampedNavigation() {
        DiffViewModel diff(parse(kThreeHunks), false, false);
        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{"diff", QVariant::fromValue(&diff)}}), qPrintable(scene.error));
        scene.window->resize(600, 160);  // short enough that the last hunk can reach the top
        auto* counter = scene.find(QStringLiteral("hunkCounter"));
        auto* previous = scene.find(QStringLiteral("previousHunk"));
        auto* next = scene.find(QStringLiteral("nextHunk"));
        QCOMPARE(counter->property("text").toString(), QStringLiteral("1 / 3"));
        QVERIFY(!previous->isEnabled());
        QVERIFY(next->isEnabled());
        QCOMPARE(accessibleName(previous), QStringLiteral("Previous hunk"));
        QCOMPARE(accessibleName(next), QStringLiteral("Next hunk"));
        QCOMPARE(helpText(previous), QStringLiteral("Previous change"));
        QCOMPARE(helpText(next), QStringLiteral("Next change"));

        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(next));
        QTRY_COMPARE(counter->property("text").toString(), QStringLiteral("2 / 3"));
        QTRY_COMPARE(rowAtTop(scene)->property("rowId").toString(), QStringLiteral("hunk-1"));
        // rowAtTop() accepts a row up to one point off, so this comparison is what pins the header
        // to the top edge.
        QCOMPARE(rowAtTop(scene)->y(), scene.find(QStringLiteral("diffRows"))->property("contentY").toReal());
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(next));
        QTRY_COMPARE(counter->property("text").toString(), QStringLiteral("3 / 3"));
        QVERIFY(!next->isEnabled());
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(next));  // disabled: nothing
        // From hunk index 2 a step of 5 would reach 7; it is clamped to 2 and the header row of
        // that hunk is returned. The index counts from 0 and the counter from 1, so index 2 reads
        // "3 / 3".
        QCOMPARE(diff.navigate(5), diff.activeHeaderRow());
        QCOMPARE(diff.activeHunk(), 2);
        QTRY_COMPARE(rowAtTop(scene)->property("rowId").toString(), QStringLiteral("hunk-2"));

        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(previous));
        QTRY_COMPARE(counter->property("text").toString(), QStringLiteral("2 / 3"));
        // From index 1 a step of -9 would reach -8; it is clamped to 0, whose header is row 0.
        QCOMPARE(diff.navigate(-9), 0);
        QCOMPARE(counter->property("text").toString(), QStringLiteral("1 / 3"));
        QVERIFY(!previous->isEnabled());

        // Switching modes keeps the current hunk on top.
        diff.navigate(1);
        // Folding the two unchanged lines that open the first hunk into one row moves the second
        // hunk's header to another row index, so the list has to be positioned again.
        diff.setCollapse(true);
        QTRY_COMPARE(rowAtTop(scene)->property("rowId").toString(), QStringLiteral("hunk-1"));
        QCOMPARE(diff.activeHunk(), 1);
    }

    // Without hunks: "0 hunks", both buttons off, and the summary as the empty state's text.
    void diffWithoutHunksShowsItsSummary() {
        DiffViewModel diff(
            parse(QStringLiteral("diff --git a/a.png b/a.png\nBinary files a/a.png and b/a.png differ\n"),
                  QStringLiteral("a.png")),
            false, false);
        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{"diff", QVariant::fromValue(&diff)}}), qPrintable(scene.error));
        QCOMPARE(scene.find(QStringLiteral("hunkCounter"))->property("text").toString(), QStringLiteral("0 hunks"));
        QVERIFY(!scene.find(QStringLiteral("previousHunk"))->isEnabled());
        QVERIFY(!scene.find(QStringLiteral("nextHunk"))->isEnabled());
        QVERIFY(scene.find(QStringLiteral("noTextDiff"))->isVisible());
        QCOMPARE(scene.find(QStringLiteral("noTextDiff"))->property("subtitle").toString(),
                 QStringLiteral("Binary file changed; text diff unavailable"));
        // With no hunk to go to there is no header row, and -1 says so.
        QCOMPARE(diff.navigate(1), -1);
    }

    // A collapsed row stands for its unchanged lines; pressing it turns collapsing off.
    void collapsedRowExpands() {
        DiffViewModel diff(parse(kThreeHunks), false, true);
        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{"diff", QVariant::fromValue(&diff)}}), qPrintable(scene.error));
        QTRY_VERIFY(!QmlScene::findItems(scene.window->contentItem(), QStringLiteral("diffCollapsedRow")).isEmpty());
        // Several runs are collapsed, so pick the topmost by scene position instead of relying on
        // search order. It stands for the two #include lines that open the first hunk, hence the 2
        // in its name.
        QQuickItem* collapsed = nullptr;
        for (QQuickItem* item : QmlScene::findItems(scene.window->contentItem(), QStringLiteral("diffCollapsedRow")))
            if (item->isVisible() && (!collapsed || item->mapToScene({}).y() < collapsed->mapToScene({}).y()))
                collapsed = item;
        QVERIFY(collapsed);
        QCOMPARE(accessibleName(collapsed), QStringLiteral("Show 2 unchanged lines"));
        // Connected before the click, so the change signal cannot be missed.
        QSignalSpy expanded(&diff, &DiffViewModel::collapseChanged);
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(collapsed));
        QTRY_COMPARE(expanded.size(), 1);
        QVERIFY(!diff.collapse());
        QCOMPARE(diff.rowCount(), int(diff.diff().rows(false, false).size()));
    }

    // Pictures of each mode in both appearances.
    void screenshots_data() {
        QTest::addColumn<QString>("appearance");
        QTest::newRow("dark") << QStringLiteral("dark");
        QTest::newRow("light") << QStringLiteral("light");
    }
    void screenshots() {
        QFETCH(QString, appearance);
        settings_->setAppearance(appearance);
        struct Mode {
            const char* name;
            bool split;
            bool collapse;
        };
        for (const Mode& mode :
             {Mode{"unified", false, false}, Mode{"split", true, false}, Mode{"collapsed", true, true}}) {
            DiffViewModel diff(parse(kThreeHunks), mode.split, mode.collapse);
            QmlScene scene;
            QVERIFY2(scene.load(kScene, {{"diff", QVariant::fromValue(&diff)}}), qPrintable(scene.error));
            // 720 points is above the 520 that split needs, so useSplit() must equal the requested
            // flag.
            scene.window->resize(720, 420);
            QTRY_COMPARE(diff.availableWidth(), 720.0);
            QCOMPARE(diff.useSplit(), mode.split);
            QTRY_VERIFY(rowAtTop(scene));
            // A window has to be exposed before its rendered content can be relied on for a
            // picture.
            QVERIFY(QTest::qWaitForWindowExposed(scene.window.get()));
            QVERIFY(!scene.screenshot(QStringLiteral("diff-view-%1-%2").arg(QLatin1String(mode.name), appearance))
                         .isEmpty());
        }
        // The settings are shared, so the tests that follow get the dark appearance back.
        settings_->setAppearance(QStringLiteral("dark"));
    }

    // A file with CRLF line endings: each line is drawn on one line of its row, without the
    // carriage return, which the parsed diff keeps.
    void crlfLinesStayOnOneLine() {
        const QString text = QStringLiteral("diff --git a/win.txt b/win.txt\n--- a/win.txt\n+++ b/win.txt\n"
                                            "@@ -1,3 +1,3 @@\n first line\r\n-second line\r\n+second line, changed\r\n"
                                            " third line\r\n");
        DiffViewModel diff(parse(text, QStringLiteral("win.txt")), false, false);
        // The leading diff marker is stripped from the code, but the carriage return stays.
        QCOMPARE(diff.diff().hunks().first().lines.first().code, QStringLiteral("first line\r"));
        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{"diff", QVariant::fromValue(&diff)}}), qPrintable(scene.error));
        QTRY_VERIFY(rowAtTop(scene));
        QStringList shown;
        for (QQuickItem* code : QmlScene::findItems(scene.window->contentItem(), QStringLiteral("diffCode"))) {
            if (!code->isVisible()) continue;
            QTextDocument* document = code->property("textDocument").value<QQuickTextDocument*>()->textDocument();
            // QTextDocument treats a carriage return as a paragraph break, so one left in the text
            // would produce a second block.
            QCOMPARE(document->blockCount(), 1);
            QVERIFY(code->height() <= ParsedDiff::lineRowHeight);
            shown.append(document->toPlainText());
        }
        // Items are not necessarily found in the order they are drawn, so both sides are compared
        // in sorted order.
        shown.sort();
        QCOMPARE(shown, (QStringList{QStringLiteral("first line"), QStringLiteral("second line"),
                                     QStringLiteral("second line, changed"), QStringLiteral("third line")}));
        scene.screenshot(QStringLiteral("diff-view-crlf"));
    }

    // Repository text is never markup: a code line, a hint and a file name holding tags are
    // drawn as the characters they are, with no image in any document.
    void repositoryTextIsNeverMarkup() {
        const QString tag = QStringLiteral("<img src=\"x.png\">");
        // A hunk header without counts means one line on each side, matching the one removed and
        // one added line. The tag after the second @@ becomes the hint.
        const QString text =
            QStringLiteral("@@ -1 +1 @@ ") + tag + QStringLiteral("\n-") + tag + QStringLiteral("\n+<b>bold</b>\n");
        // The text has no file header, so the displayed name can only come from the path given
        // here.
        DiffViewModel diff(parse(text, tag + QStringLiteral(".html")), false, false);
        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{"diff", QVariant::fromValue(&diff)}}), qPrintable(scene.error));
        QTRY_VERIFY(rowAtTop(scene));

        auto* name = scene.find(QStringLiteral("diffFileName"));
        QCOMPARE(name->property("text").toString(), tag + QStringLiteral(".html"));
        // Text defaults to AutoText, which would detect the tags and render them as rich text.
        QCOMPARE(name->property("textFormat").toInt(), 0);  // Text.PlainText
        const QList<QQuickItem*> hints =
            QmlScene::findItems(scene.window->contentItem(), QStringLiteral("diffHunkHint"));
        // Without this check an empty list would let the loop below pass without testing anything.
        QVERIFY(!hints.isEmpty());
        for (QQuickItem* hint : hints) {
            if (!hint->isVisible()) continue;
            QCOMPARE(hint->property("text").toString(), tag);
            QCOMPARE(hint->property("textFormat").toInt(), 0);
        }
        QStringList shown;
        for (QQuickItem* code : QmlScene::findItems(scene.window->contentItem(), QStringLiteral("diffCode"))) {
            if (!code->isVisible()) continue;
            QTextDocument* document = code->property("textDocument").value<QQuickTextDocument*>()->textDocument();
            shown.append(document->toPlainText());
            // An image in a QTextDocument is stored as a fragment with an image format, so each
            // fragment of each block is inspected.
            for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
                for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
                    QVERIFY(!fragment.fragment().charFormat().isImageFormat());
        }
        shown.sort();
        QCOMPARE(shown, (QStringList{QStringLiteral("<b>bold</b>"), tag}));
        scene.screenshot(QStringLiteral("diff-view-markup"));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so moc's output is included after it, where the
// full class is visible.
ORMIVA_TEST_MAIN(DiffViewTest)
#include "diff_view_test.moc"
