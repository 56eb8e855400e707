/*
 * Drives a file tree with filter, preview and movable divider through a QML scene, then checks its
 * row model and width maths directly. Before each test, init writes a small folder to disk and
 * binds a fresh model and window to it; cleanup takes them down in reverse. The scene tests click
 * items found by objectName and mostly wait with QTRY macros, since the view settles later than
 * the click. The divider's share is reached through static functions and outlives a window, so
 * init puts it back to the default.
 */
#include <QAbstractItemModelTester>
#include <QtTest>

#include "panes/FilesPaneModel.h"
#include "panes/FilesSplit.h"
#include "panes/FilesTreeRows.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

namespace {

// The width of 900 is part of the divider test's arithmetic, so changing it here breaks the
// numbers there. The pane property is required, and load fills it from the map entry of the same
// name.
const QByteArray kScene = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 900
    height: 420
    color: Theme.surface0
    required property FilesPaneModel pane

    DropdownHost {
        anchors.fill: parent
        FilesPaneView {
            objectName: "filesPane"
            anchors.fill: parent
            model: window.pane
        }
    }
}
)qml";

// The names of the shown items of a kind, top to bottom.
QStringList shownNames(const QmlScene& scene, const QString& objectName) {
    // Hidden items are dropped and the rest sorted by their y in the scene, so the result does not
    // depend on the order in which findItems returns them.
    QList<QQuickItem*> items = QmlScene::findItems(scene.window->contentItem(), objectName);
    items.removeIf([](QQuickItem* item) { return !item->isVisible(); });
    std::sort(items.begin(), items.end(),
              [](QQuickItem* a, QQuickItem* b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
    QStringList names;
    for (QQuickItem* item : items) names.append(item->property("name").toString());
    return names;
}

// Returns null when no visible item has the name; click() turns that into a test failure, but a
// direct property() call on the result needs a check first.
QQuickItem* shownItem(const QmlScene& scene, const QString& objectName, const QString& name) {
    for (QQuickItem* item : QmlScene::findItems(scene.window->contentItem(), objectName))
        if (item->isVisible() && item->property("name").toString() == name) return item;
    return nullptr;
}

// An item that is absent, hidden or without text gives the same empty string, so an empty result
// alone does not tell which of them holds.
QString shownText(const QmlScene& scene, const QString& objectName) {
    QQuickItem* item = scene.find(objectName);
    return item && item->isVisible() ? item->property("text").toString() : QString();
}

}  // namespace

class FilesPaneViewTest : public QObject {
    Q_OBJECT

    ScratchHome home;
    // The model is built on the tree's root and the scene holds a raw pointer to the model, so
    // each member must outlive the one declared after it.
    std::unique_ptr<TreeFixture> tree;
    std::unique_ptr<FilesPaneModel> model;
    std::unique_ptr<QmlScene> scene;

    // QVERIFY returns from this helper only: a null item marks the test as failed, yet the calling
    // test goes on with its next line.
    void click(QQuickItem* item) {
        QVERIFY(item);
        QTest::mouseClick(scene->window.get(), Qt::LeftButton, {}, QmlScene::centre(item));
    }

private slots:
    void init() {
        // Without this reset, a share stored by a drag in an earlier test would change the widths
        // that later tests expect.
        FilesSplit::storeRatio(FilesSplitMath::defaultRatio);
        tree = std::make_unique<TreeFixture>();
        // 13 + 22 + 2 = 37 bytes, with three line feeds; the preview test compares both the size
        // and the line count derived from this text.
        tree->file("src/main.cpp", "int main() {\n    return 0; // done\n}\n");
        tree->file("src/util/strings.h", "#pragma once\n");
        tree->file("README.md", "# Title\n");
        tree->file(".env", "KEY=1\n");
        tree->file(".gitignore", "build/\n");
        // The length is given because the data ends in two NUL bytes; a plain C string would stop
        // before them at 8 bytes instead of 10.
        tree->file("logo.png", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10));
        // No expected list contains .git, not even the one with dotfiles shown.
        tree->file(".git/HEAD", "ref\n");
        model = std::make_unique<FilesPaneModel>(tree->root());
        scene = std::make_unique<QmlScene>();
        // A failure here makes QtTest skip the test function, so tests may use the scene without
        // checking it again.
        QVERIFY2(scene->load(kScene, {{"pane", QVariant::fromValue(model.get())}}), qPrintable(scene->error));
    }

    void cleanup() {
        // The scene goes first because its QML still refers to the model.
        scene.reset();
        model.reset();
        tree.reset();
    }

    void foldersOpenAndCloseWithAClick() {
        // Folders come before files, and names sort without regard to case: logo.png stands before
        // README.md. Of the dotfiles, .env is listed from the start while .gitignore is not.
        QTRY_COMPARE(shownNames(*scene, "fileRow"), QStringList({"src", ".env", "logo.png", "README.md"}));
        click(shownItem(*scene, "fileRow", "src"));
        QTRY_COMPARE(shownNames(*scene, "fileRow"),
                     QStringList({"src", "util", "main.cpp", ".env", "logo.png", "README.md"}));
        QCOMPARE(shownItem(*scene, "fileRow", "main.cpp")->property("depth").toInt(), 1);
        click(shownItem(*scene, "fileRow", "util"));
        QTRY_VERIFY(shownItem(*scene, "fileRow", "strings.h"));
        QCOMPARE(shownItem(*scene, "fileRow", "strings.h")->property("depth").toInt(), 2);
        // Closing the outer folder hides the rows of both levels below it, although util itself
        // was never closed.
        click(shownItem(*scene, "fileRow", "src"));
        QTRY_COMPARE(shownNames(*scene, "fileRow"), QStringList({"src", ".env", "logo.png", "README.md"}));
        // The model kept the inner folder open.
        QVERIFY(model->isExpanded(tree->path("src/util")));
    }

    void aClickedFileIsPreviewedWithLineNumbers() {
        QCOMPARE(shownText(*scene, "previewHeading"), QStringLiteral("Preview"));
        QVERIFY(scene->find("nothingSelected"));
        click(shownItem(*scene, "fileRow", "src"));
        QTRY_VERIFY(shownItem(*scene, "fileRow", "main.cpp"));
        click(shownItem(*scene, "fileRow", "main.cpp"));
        // The text after the last line feed counts as a line, so three line feeds give 4 lines.
        QTRY_COMPARE(shownText(*scene, "previewStats"), QStringLiteral("4 lines · 37 B"));
        QCOMPARE(shownText(*scene, "previewPath"), QStringLiteral("src/main.cpp"));
        QVERIFY(shownItem(*scene, "fileRow", "main.cpp")->property("selected").toBool());
        // The empty last line gets a row too, which keeps the rows in step with the 4 lines in the
        // stats.
        QTRY_COMPARE(QmlScene::findItems(scene->window->contentItem(), "codeRow").size(), 4);
        QCOMPARE(scene->find("codePreview")->property("language").toString(), QStringLiteral("cpp"));
        scene->screenshot("files_pane_preview");
    }

    void aBinaryFileShowsItsSize() {
        click(shownItem(*scene, "fileRow", "logo.png"));
        QTRY_VERIFY(scene->find("binaryFile"));
        QCOMPARE(scene->find("binaryFile")->property("subtitle").toString(), QStringLiteral("10 B"));
        // A binary file has no line count, so its size appears in the placeholder's subtitle and
        // the stats text stays empty or hidden.
        QCOMPARE(shownText(*scene, "previewStats"), QString());
    }

    void theFilterShowsHitsAndAFolderHitBringsTheTreeBack() {
        QQuickItem* field = scene->find("filterField");
        click(field);
        QmlScene::type(scene->window.get(), QStringLiteral("s"));
        // Only the entry's own name is matched: main.cpp and util have an "s" in their path
        // through src, but are not hits.
        QTRY_COMPARE(shownNames(*scene, "searchHitRow"), QStringList({"src", "strings.h"}));
        QCOMPARE(model->filter(), QStringLiteral("s"));
        QQuickItem* hit = shownItem(*scene, "searchHitRow", "strings.h");
        QCOMPARE(hit->property("folderPart").toString(), QStringLiteral("src/util"));

        // Typing appends to the field, so the filter is now "szz"; the two backspaces below bring
        // back "s" and its hits.
        QmlScene::type(scene->window.get(), QStringLiteral("zz"));
        QTRY_VERIFY(scene->find("noMatches")->isVisible());
        QTest::keyClick(scene->window.get(), Qt::Key_Backspace);
        QTest::keyClick(scene->window.get(), Qt::Key_Backspace);
        QTRY_VERIFY(!scene->find("noMatches")->isVisible());
        QTRY_VERIFY(shownItem(*scene, "searchHitRow", "src"));

        click(shownItem(*scene, "searchHitRow", "src"));
        // Choosing a folder hit empties both the model's filter and the text field, and selects
        // nothing for preview.
        QTRY_COMPARE(model->filter(), QString());
        QCOMPARE(field->property("text").toString(), QString());
        QVERIFY(!model->selectedPath());
        QTRY_COMPARE(shownNames(*scene, "fileRow"), QStringList({"src", ".env", "logo.png", "README.md"}));

        // The field is not clicked again, so this relies on it keeping the keyboard focus after
        // the folder hit. The lower-case text must still find README.md.
        QmlScene::type(scene->window.get(), QStringLiteral("read"));
        QTRY_VERIFY(shownItem(*scene, "searchHitRow", "README.md"));
        click(shownItem(*scene, "searchHitRow", "README.md"));
        QTRY_COMPARE(model->preview(), QStringLiteral("# Title\n"));
        click(scene->find("clearFilterButton"));
        QTRY_COMPARE(model->filter(), QString());
    }

    void browseFilesPutsTheKeyboardIntoTheFilter() {
        click(scene->find("browseFilesButton"));
        QTRY_VERIFY(scene->find("filterField")->hasActiveFocus());
        QmlScene::type(scene->window.get(), QStringLiteral("main"));
        // A plain QCOMPARE does not wait: the filter must have reached the model by the time the
        // typing returns, even if the hits come later.
        QCOMPARE(model->filter(), QStringLiteral("main"));
    }

    void dotfilesAndRefresh() {
        QQuickItem* dotfiles = scene->find("dotfilesButton");
        QCOMPARE(dotfiles->property("label").toString(), QStringLiteral("Show dotfiles"));
        click(dotfiles);
        QTRY_COMPARE(shownNames(*scene, "fileRow"),
                     QStringList({"src", ".env", ".gitignore", "logo.png", "README.md"}));
        QCOMPARE(dotfiles->property("label").toString(), QStringLiteral("Hide dotfiles"));

        tree->file("added.txt", "new");
        click(scene->find("refreshButton"));
        QTRY_VERIFY(shownItem(*scene, "fileRow", "added.txt"));
        QCOMPARE(model->generation(), 1);
    }

    // The buttons and the divider explain themselves in the theme's help box.
    void helpIsTheThemesHelpBox() {
        // The dotfiles button's help changes with its state; "Show dotfiles" holds here because
        // every test starts with them hidden.
        const struct {
            const char* name;
            const char* text;
        } helped[] = {{"dotfilesButton", "Show dotfiles"},
                      {"refreshButton", "Refresh"},
                      {"filesDivider", "Drag to resize the file tree"}};
        for (const auto& entry : helped) {
            QObject* tip = QmlScene::hoverTip(scene->window.get(), scene->find(QLatin1String(entry.name)));
            QVERIFY2(tip, entry.name);
            QCOMPARE(tip->objectName(), QStringLiteral("help"));
            QCOMPARE(QmlScene::tipText(tip), QLatin1String(entry.text));
        }
    }

    // The divider moves only a line while dragged; the release stores the new share.
    void draggingTheDividerStoresTheShare() {
        QQuickItem* divider = scene->find("filesDivider");
        QQuickItem* treeColumn = scene->find("treeColumn");
        // Takes off the same 8 points as FilesSplitMath::available, leaving 892; the tree's
        // default share of that is 374.64.
        const qreal available = 900 - 8;
        QCOMPARE(treeColumn->width(), 0.42 * available);
        const QPoint start = QmlScene::centre(divider);
        QTest::mousePress(scene->window.get(), Qt::LeftButton, {}, start);
        QTest::mouseMove(scene->window.get(), start + QPoint(-30, 0));
        QTRY_VERIFY(scene->find("dragLine")->isVisible());
        QCOMPARE(treeColumn->width(), 0.42 * available);
        // The line stands at 374.64 - 30 = 344.64 while the column keeps its old width. The
        // release then gives the column that width, which lies within the limits of 200 and 460.
        QCOMPARE(scene->find("dragLine")->x(), 0.42 * available - 30);
        QTest::mouseRelease(scene->window.get(), Qt::LeftButton, {}, start + QPoint(-30, 0));
        QTRY_VERIFY(!scene->find("dragLine")->isVisible());
        QCOMPARE(treeColumn->width(), 0.42 * available - 30);
        QCOMPARE(FilesSplit::storedRatio(), (0.42 * available - 30) / available);
        scene->screenshot("files_pane_split");
    }

    // Offered width → available width, tree width.
    void theTreeTakesItsShareWithinBounds() {
        // The available width is the offered one less 8, but at least 440; the tree takes its
        // share of that, held between 200 and 460. So 400 offered gives 440, whose share of 184.8
        // is raised to 200, and 1992 would give 836.64, cut to 460. Negative and NaN ratios end at
        // the lower limit.
        const QList<std::tuple<qreal, double, qreal, qreal>> cases = {
            {1000, 0.42, 992, 416.64}, {400, 0.42, 440, 200}, {2000, 0.42, 1992, 460},
            {0, 0.42, 440, 200},       {1000, -3, 992, 200},  {1000, std::nan(""), 992, 200},
        };
        for (const auto& [offered, ratio, available, tree] : cases) {
            QCOMPARE(FilesSplitMath::available(offered), available);
            QCOMPARE(FilesSplitMath::treeWidth(available, ratio), tree);
        }
        FilesSplit split;
        split.setOfferedWidth(400);
        // The preview gets what the tree leaves: 440 - 200.
        QCOMPARE(split.previewColumnWidth(), 240.0);
    }

    void dragsAndAccessibilityStepsStayWithinBounds() {
        // An available width of 2048 points keeps every share exact.
        FilesSplit split;
        split.setOfferedWidth(2056);
        // A running drag changes only previewWidth, already held to the limit; dragEnded is what
        // stores a share.
        split.dragChanged(1000);
        QCOMPARE(split.previewWidth(), 460.0);
        split.dragEnded(1000);
        QCOMPARE(FilesSplit::storedRatio(), 460.0 / 2048);
        split.dragEnded(-5000);
        QCOMPARE(FilesSplit::storedRatio(), 200.0 / 2048);

        FilesSplit::storeRatio(450.0 / 2048);
        // The existing split reports a share stored through the static function, without being
        // given it itself.
        QCOMPARE(split.widthText(), QStringLiteral("450 points"));
        // A step is 24 points: 450 + 24 is cut to 460, and one step back from there gives 436.
        split.adjust(1);
        QCOMPARE(FilesSplit::storedRatio(), 460.0 / 2048);
        split.adjust(-1);
        QCOMPARE(split.treeWidth(), 436.0);
    }

    // Rows change in place: an expansion inserts the folder's entries below it.
    void treeRowsChangeInPlace() {
        FilesTreeRows rows;
        rows.setPane(model.get());
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The spies start after setPane, so they count only what the later changes emit.
        QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
        QCOMPARE(rows.rowCount(), 4);
        model->toggleExpanded(tree->path("src"));
        QCOMPARE(rows.rowCount(), 6);
        QCOMPARE(inserted.size(), 1);  // the two entries come in one insert, below the folder
        // The signal's arguments are parent, first and last row; rows 1 and 2 lie directly below
        // src at row 0.
        QCOMPARE(inserted.first().at(1).toInt(), 1);
        QCOMPARE(inserted.first().at(2).toInt(), 2);
        QCOMPARE(rows.data(rows.index(1), FilesTreeRows::PathRole).toString(), tree->path("src/util"));
        model->setFilter(QStringLiteral("main"));
        QVERIFY(rows.searching());
        // The search runs on a worker; its hits replace the tree when it is done.
        QTRY_COMPARE(rows.rowCount(), 1);
        // Even the change from tree to hits must go through row signals, as a reset would make a
        // view drop its delegates and scroll position.
        QCOMPARE(resets.size(), 0);
    }
};

ORMIVA_TEST_MAIN(FilesPaneViewTest)
#include "files_pane_view_test.moc"
