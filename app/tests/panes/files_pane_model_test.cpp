/*
 * Checks how a FilesPaneModel lists folders, searches names and previews the selected file, using
 * real files in a TreeFixture. Previews of files are read on the global thread pool and delivered
 * through the event loop, while a folder or a vanished file is dealt with at once. The tests
 * therefore wait for previewChanged, hold the pool back, or let it run empty, depending on the
 * order of events they need. Limits on size and on search hits are tested at their edges, and the
 * last tests cover the symbols and the size texts.
 */
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

#include "design/SystemSymbols.h"
#include "panes/FilePreview.h"
#include "panes/FilesPaneModel.h"
#include "support/PoolGate.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

namespace {

// The four preview values are compared together, so a mark left over from an earlier file is
// noticed even when the text is right.
struct Preview {
    QString text;
    bool binary;
    qint64 bytes;
    bool truncated;
    friend bool operator==(const Preview&, const Preview&) = default;
};

Preview shown(const FilesPaneModel& model) {
    return {model.preview(), model.previewIsBinary(), model.previewBytes(), model.previewTruncated()};
}

// Found by QtTest when a comparison fails; QtTest frees the result with delete[], hence qstrdup.
// It prints the length of the text, which may be as long as the preview limit.
char* toString(const Preview& preview) {
    return qstrdup(QStringLiteral("{%1 chars, binary %2, %3 bytes, truncated %4}")
                       .arg(preview.text.size())
                       .arg(preview.binary)
                       .arg(preview.bytes)
                       .arg(preview.truncated)
                       .toUtf8()
                       .constData());
}

// Selects a path and waits until its preview is shown (at once for what is not a file).
void selectAndWait(FilesPaneModel& model, const QString& path) {
    // The spy must exist before the selection, because the signal can be sent from within
    // select(). In that case waiting for another one would run into the time-out.
    QSignalSpy changed(&model, &FilesPaneModel::previewChanged);
    model.select(path);
    if (changed.isEmpty()) QVERIFY(changed.wait(30000));
}

QStringList names(const QStringList& paths) {
    QStringList result;
    for (const QString& path : paths) result.append(path.section(QLatin1Char('/'), -1));
    return result;
}

}  // namespace

class FilesPaneModelTest : public QObject {
    Q_OBJECT

private slots:
    void listsFoldersFirstThenNamesWithoutRegardToCase() {
        TreeFixture tree;
        // ".env" is listed even while hidden names are off, and ".gitignore" only when they are
        // on. The folders node_modules, .git, dist and __pycache__ stay out either way.
        for (const char* name : {".env", ".gitignore", "README.md", "b.txt", "A.txt", "node_modules/x.js", ".git/HEAD",
                                 "dist/out.js", "__pycache__/m.pyc"})
            tree.file(QString::fromLatin1(name));
        tree.folder("src");
        tree.folder("z");
        // A link to a folder is sorted among the folders, and its path keeps the link's own name.
        tree.link("linked", tree.path("src"));
        FilesPaneModel model(tree.root());

        QCOMPARE(names(model.children(tree.root())),
                 QStringList({"linked", "src", "z", ".env", "A.txt", "b.txt", "README.md"}));
        QCOMPARE(model.children(tree.root()).first(), tree.root() + QStringLiteral("/linked"));

        model.setShowHidden(true);
        QCOMPARE(names(model.children(tree.root())),
                 QStringList({"linked", "src", "z", ".env", ".gitignore", "A.txt", "b.txt", "README.md"}));
        // A missing folder and a path that is a file both give an empty list, not an error.
        QVERIFY(model.children(tree.path("missing")).isEmpty());
        QVERIFY(model.children(tree.path("b.txt")).isEmpty());
    }

    void searchFindsNamesBreadthFirstWithinItsLimits() {
        TreeFixture tree;
        tree.file("README.md");
        tree.file("docs/readme-old.txt");
        tree.file("docs/deeper/guide.md");
        tree.file("readers/plain.txt");
        tree.file("node_modules/readme.md");
        tree.file(".hidden/readme.md");
        FilesPaneModel model(tree.root());

        // Empty text finds nothing, where a plain "contains" test would match every name.
        QVERIFY(model.search(QString()).isEmpty());
        // Breadth first: both hits in the root come before the one in docs, and within a folder
        // the subfolders come first. Letter case is ignored, and node_modules and the hidden
        // folder are not entered.
        QCOMPARE(model.search(QStringLiteral("READ")),
                 QStringList({tree.path("readers"), tree.path("README.md"), tree.path("docs/readme-old.txt")}));
        // A folder's name matching does not make its entries hits.
        QCOMPARE(model.search(QStringLiteral("deeper")), QStringList({tree.path("docs/deeper")}));
        QCOMPARE(model.search(QStringLiteral(" ")), QStringList());
        model.setShowHidden(true);
        // The third hit is the one in .hidden; node_modules stays closed even now.
        QCOMPARE(model.search(QStringLiteral("readme")).size(), 3);
    }

    // The hit limit is looked at between folders only: a folder is examined whole.
    void searchExaminesAWholeFolderPastTheHitLimit() {
        TreeFixture tree;
        for (int i = 0; i < 300; ++i) tree.file(QStringLiteral("match-%1.txt").arg(i));
        // Would be found only by going on to another folder, which does not happen once the root
        // has filled the limit.
        tree.file("sub/match-deeper.txt");
        FilesPaneModel model(tree.root());
        const QStringList hits = model.search(QStringLiteral("match"));
        QCOMPARE(hits.size(), 300);
        QVERIFY(!hits.contains(tree.path("sub/match-deeper.txt")));
    }

    void previewShowsTheStartOfATextFile_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<bool>("truncated");
        const QByteArray limit(FilePreview::limit, 'a');
        QTest::newRow("empty") << QByteArray() << QString() << false << false;
        QTest::newRow("exactly the limit") << limit << QString::fromLatin1(limit) << false << false;
        // The extra byte sets the truncated mark but does not appear in the text.
        QTest::newRow("one byte more") << limit + "b" << QString::fromLatin1(limit) << false << true;
        // "é" is two bytes: the limit falls between them.
        const QByteArray cut = QByteArray(FilePreview::limit - 1, 'a') + "\xc3\xa9" + "tail";
        QTest::newRow("a character cut by the limit")
            << cut << QString(FilePreview::limit - 1, QLatin1Char('a')) << false << true;
        // A four-byte emoji with only three of its bytes inside the limit.
        const QByteArray emoji = QByteArray(FilePreview::limit - 3, 'a') + "\xf0\x9f\x98\x80";
        QTest::newRow("an emoji cut by the limit")
            << emoji << QString(FilePreview::limit - 3, QLatin1Char('a')) << false << true;
        // The two bytes of "é" are the last two inside the limit, so the character is kept whole.
        const QByteArray whole = QByteArray(FilePreview::limit - 2, 'a') + "\xc3\xa9" + "tail";
        QTest::newRow("a character ending at the limit")
            << whole << QString(FilePreview::limit - 2, QLatin1Char('a')) + QStringLiteral("é") << false << true;
        // The same lone byte as above, but here the file itself ends there. No cut excuses it, so
        // the content is not valid UTF-8 and counts as binary.
        QTest::newRow("a file that ends inside a character") << QByteArray("abc\xc3") << QString() << true << false;
        QTest::newRow("not UTF-8") << QByteArray("abc\xff\xfe") << QString() << true << false;
        // The length is given because the text would otherwise end at its zero byte.
        QTest::newRow("a zero byte") << QByteArray("abc\0def", 7) << QString() << true << false;
        // Only the bytes inside the limit are judged: a zero byte right behind them does not make
        // the file binary.
        QTest::newRow("a zero byte past the limit")
            << limit + QByteArray(1, '\0') << QString::fromLatin1(limit) << false << true;
    }

    void previewShowsTheStartOfATextFile() {
        QFETCH(QByteArray, content);
        QFETCH(QString, text);
        QFETCH(bool, binary);
        QFETCH(bool, truncated);
        TreeFixture tree;
        tree.file("file", content);
        FilesPaneModel model(tree.root());
        model.select(tree.path("file"));
        // The byte count is that of the whole file, not of the part that was read.
        const Preview expected{text, binary, content.size(), truncated};
        QTRY_COMPARE_WITH_TIMEOUT(shown(model), expected, 30000);
        QCOMPARE(model.selectedPath(), tree.path("file"));
    }

    // Only the start of a large file is read: the size comes from the file system.
    void aLargeFileIsReadOnlyUpToTheLimit() {
        TreeFixture tree;
        tree.file("large.log", "first line\n");
        {
            // In a block of its own, so that the file is closed before the model reads it.
            QFile file(tree.path("large.log"));
            // ReadWrite keeps the first line that is already there; WriteOnly alone would empty
            // the file.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.resize(qint64(8) << 30));  // 8 GiB, sparse
        }
        FilesPaneModel model(tree.root());
        selectAndWait(model, tree.path("large.log"));
        QCOMPARE(model.previewBytes(), qint64(8) << 30);
        QVERIFY(model.previewTruncated());
        // The sparse rest reads as zero bytes.
        QVERIFY(model.previewIsBinary());
        QCOMPARE(FilePreview::read(tree.path("large.log")).bytes, qint64(8) << 30);
    }

    // A pipe is never opened for a blocking read; it previews as nothing.
    void aFifoPreviewsAsNothing() {
        TreeFixture tree;
        QVERIFY(::mkfifo(QFile::encodeName(tree.path("pipe")).constData(), 0600) == 0);
        tree.file("text.txt", "hello");
        FilesPaneModel model(tree.root());
        // Some text is shown first, so the empty preview of the pipe is a visible change and not
        // just the starting state.
        selectAndWait(model, tree.path("text.txt"));
        QCOMPARE(model.preview(), QStringLiteral("hello"));

        selectAndWait(model, tree.path("pipe"));
        QCOMPARE(shown(model), (Preview{QString(), false, 0, false}));
        QCOMPARE(FilePreview::read(tree.path("pipe")).bytes, 0);
    }

    // Clearing the preview also clears the binary and truncated marks.
    void aFileDeletedAfterSelectionClearsThePreview() {
        TreeFixture tree;
        // Zero bytes make it binary and the ten extra bytes make it truncated, so both marks are
        // set before they have to be cleared.
        tree.file("data.bin", QByteArray(FilePreview::limit + 10, '\0'));
        FilesPaneModel model(tree.root());
        selectAndWait(model, tree.path("data.bin"));
        QCOMPARE(shown(model), (Preview{QString(), true, FilePreview::limit + 10, true}));

        QVERIFY(QFile::remove(tree.path("data.bin")));
        QSignalSpy changed(&model, &FilesPaneModel::previewChanged);
        model.refresh();
        // No wait is needed: refresh() notices the missing file and clears the preview before it
        // returns, with one signal.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(shown(model), (Preview{QString(), false, 0, false}));
        // The selection outlives the file; only its preview is cleared.
        QCOMPARE(model.selectedPath(), tree.path("data.bin"));
        QCOMPARE(model.generation(), 1);
    }

    // The file goes between the selection and the read on the worker.
    void aFileDeletedBeforeItsReadPreviewsAsNothing() {
        TreeFixture tree;
        tree.file("a.txt", "hello");
        tree.file("b.txt", "soon gone");
        FilesPaneModel model(tree.root());
        selectAndWait(model, tree.path("a.txt"));
        // Holds back the read that the selection queues, so the file is certain to be gone when
        // the worker gets to it.
        PoolGate gate;
        model.select(tree.path("b.txt"));
        QVERIFY(QFile::remove(tree.path("b.txt")));
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(shown(model), (Preview{QString(), false, 0, false}), 30000);
    }

    void aFolderAfterABinaryFileClearsEveryMark() {
        TreeFixture tree;
        tree.file("image.png", QByteArray("\x89PNG\0\0", 6));
        tree.folder("assets");
        FilesPaneModel model(tree.root());
        selectAndWait(model, tree.path("image.png"));
        QVERIFY(model.previewIsBinary());
        // A folder needs no read on the worker, so the marks must be cleared by the time select()
        // returns.
        model.select(tree.path("assets"));
        QCOMPARE(shown(model), (Preview{QString(), false, 0, false}));
    }

    // Both reads run; the first one's result arrives while the second file is selected.
    void onlyTheSelectedFilesReadIsShown() {
        TreeFixture tree;
        tree.file("a.txt", "first");
        tree.file("b.txt", "second");
        FilesPaneModel model(tree.root());
        QSignalSpy changed(&model, &FilesPaneModel::previewChanged);
        model.select(tree.path("a.txt"));
        model.select(tree.path("b.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(model.preview(), QStringLiteral("second"), 30000);
        // Both reads have to finish, and their queued results have to be delivered by the next
        // line, before the count means anything. The one signal belongs to b.txt; the result for
        // a.txt is dropped because the selection has moved on.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(model.preview(), QStringLiteral("second"));
    }

    void aReleasedModelTakesNoLateResult() {
        TreeFixture tree;
        tree.file("a.txt", "first");
        auto model = std::make_unique<FilesPaneModel>(tree.root());
        model->select(tree.path("a.txt"));
        // The read may still be running or queued at this point. Its result must not touch the
        // released model, and the test passes if the two lines below run through without a crash.
        model.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    void refreshWithNothingSelectedOnlyCounts() {
        TreeFixture tree;
        FilesPaneModel model(tree.root());
        QSignalSpy previewChanged(&model, &FilesPaneModel::previewChanged);
        // Each refresh raises the generation by one, even when there is no preview to read again.
        model.refresh();
        model.refresh();
        QCOMPARE(model.generation(), 2);
        QVERIFY(!model.selectedPath());
        QCOMPARE(previewChanged.size(), 0);
    }

    void toggleExpandedAddsAndRemoves() {
        // No folder is created for this: the expanded set holds plain paths and does not check the
        // disk.
        FilesPaneModel model(QStringLiteral("/r"));
        model.toggleExpanded(QStringLiteral("/r/a"));
        model.toggleExpanded(QStringLiteral("/r/b"));
        model.toggleExpanded(QStringLiteral("/r/a"));
        QCOMPARE(model.expanded(), QSet<QString>({QStringLiteral("/r/b")}));
    }

    void symbolsFollowTheKindOfEntry() {
        TreeFixture tree;
        // Named like an image on purpose: being a folder counts before the ending of the name.
        tree.folder("assets.png");
        // Apart from the folder these paths do not exist, so the symbol comes from the name alone.
        // Letter case does not matter, and a name with no known ending, such as "Makefile", gets
        // the plain "doc".
        const QList<std::pair<QString, QString>> cases = {
            {tree.path("assets.png"), "folder"},
            {"/x/App.TSX", "chevron.left.forwardslash.chevron.right"},
            {"/x/main.rs", "chevron.left.forwardslash.chevron.right"},
            {"/x/notes.md", "doc.text"},
            {"/x/config.YML", "curlybraces"},
            {"/x/logo.webp", "photo"},
            {"/x/run.zsh", "terminal"},
            {"/x/deps.lock", "lock"},
            {"/x/Makefile", "doc"},
            {"/x/archive.tar.gz", "doc"},
        };
        for (const auto& [path, symbol] : cases) QCOMPARE(FilesPaneModel::symbol(path), symbol);
    }

    // Every symbol the rule gives is drawn by the icon font.
    void everyFileSymbolIsDrawn() {
        const QFontMetrics metrics{QFont(SystemSymbols::fontFamily())};
        for (const char* name : {"folder", "chevron.left.forwardslash.chevron.right", "doc.text", "curlybraces",
                                 "photo", "terminal", "lock", "doc", "eye", "eye.slash"}) {
            const QString glyph = SystemSymbols::glyph(QString::fromLatin1(name));
            // Checked first, because taking the first character of an empty glyph below would be
            // invalid.
            QVERIFY2(!glyph.isEmpty(), name);
            // Converted to UCS-4 because a character outside the basic plane takes two QChars, and
            // a font has to be asked for the whole character.
            QVERIFY2(metrics.inFontUcs4(glyph.toUcs4().first()), name);
        }
    }

    void sizeAndStatsTexts() {
        // The unit is chosen before rounding: 1048575 bytes are one short of a megabyte, so they
        // stay in KB and round up to "1024.0".
        const QList<std::pair<qint64, QString>> sizes = {
            {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}};
        for (const auto& [bytes, text] : sizes) QCOMPARE(FilePreview::sizeText(bytes), text);
        // Lines are counted like the rows of the code preview: two line feeds make three, the last
        // one empty.
        QCOMPARE(FilePreview::statsText(QStringLiteral("one\ntwo\n"), 8), QStringLiteral("3 lines · 8 B"));
    }
};

ORMIVA_TEST_MAIN(FilesPaneModelTest)
#include "files_pane_model_test.moc"
