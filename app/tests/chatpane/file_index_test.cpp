/*
 * Runs the file index against real folder trees built for each test. The walk and score tests call
 * static functions directly, with no index object. The matching tests hold an index in a
 * shared_ptr, start its build with ensureBuilt, and query it through match, which answers from the
 * finished list. Two tests put a PoolGate around ensureBuilt to look at the time before the build
 * completes.
 */
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <atomic>

#include "chatpane/FileIndex.h"
#include "support/PoolGate.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

namespace {

// Blocks for up to 60 seconds until the completion has run, so a match made afterwards sees the
// full list. A semaphore keeps a release made before the wait, so this also works when ensureBuilt
// runs the completion at once.
void build(const std::shared_ptr<FileIndex>& index) {
    QSemaphore done;
    index->ensureBuilt([&done] { done.release(); });
    QVERIFY(done.tryAcquire(1, 60000));
}

// Takes a copy, so the walk's own order stays intact for checks that depend on it.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

}  // namespace

class FileIndexTest : public QObject {
    Q_OBJECT

private slots:
    void theWalkListsFilesBreadthFirstAndLeavesIgnoredNamesOut() {
        TreeFixture tree;
        // A leading dot alone does not hide an entry: .env, .claude and .github stay while .vscode
        // and .git go. Here dist is a plain file, so ignored names apply to files as well as
        // folders.
        for (const char* path :
             {"README.md", "dist", ".env", ".DS_Store", "src/main.cpp", "src/deep/inner.h", ".claude/settings.json",
              ".github/workflows/ci.yml", ".vscode/settings.json", "node_modules/pkg/index.js", ".git/HEAD",
              "build/.cache/x", "venv/bin/python", "docs/__pycache__/x.pyc", "DerivedData/y"})
            tree.file(QString::fromLatin1(path));
        // Only files are listed, so an empty folder must leave no trace in the result.
        tree.folder("empty");

        const QStringList paths = FileIndex::walk(tree.root());
        QCOMPARE(sorted(paths), sorted({"README.md", ".env", ".claude/settings.json", ".github/workflows/ci.yml",
                                        "src/main.cpp", "src/deep/inner.h"}));
        // Breadth-first means the slash count never drops along the list: README.md has 0,
        // src/main.cpp 1, src/deep/inner.h 2.
        for (qsizetype i = 1; i < paths.size(); ++i)
            QVERIFY2(paths[i - 1].count('/') <= paths[i].count('/'), qPrintable(paths.join(' ')));
    }

    void linksAreListedOnlyWhenTheyStayInside() {
        TreeFixture outside;
        TreeFixture tree;
        tree.file("a/x.txt");
        tree.escapeRoutes(QString(), outside, ".txt");
        tree.link("b/alias.txt", tree.path("a/x.txt"));
        // A broken link is still listed when its target would lie inside the tree.
        tree.link("b/broken.txt", tree.path("a/missing.txt"));

        QCOMPARE(sorted(FileIndex::walk(tree.root())), sorted({"a/x.txt", "b/alias.txt", "b/broken.txt"}));
    }

    void aRootThatIsALinkIsWalkedAtItsTarget() {
        TreeFixture tree;
        tree.file("real/f.txt");
        tree.link("alias", tree.path("real"));
        // Paths are relative to the root, so the result is f.txt with no alias or real in front.
        QCOMPARE(FileIndex::walk(tree.path("alias")), QStringList{"f.txt"});
        QCOMPARE(FileIndex::walk(tree.path("missing")), QStringList());
    }

    void theCapFinishesTheFolderBeingReadAndGoesNoDeeper() {
        TreeFixture tree;
        tree.folder("big/deeper");
        tree.file("big/deeper/below.txt");
        // These files sit one level above those in a/small and big/deeper, so the walk reaches
        // them first. All 45000 must come back, since the cap never cuts a folder short, and then
        // the deeper 5001 are left out.
        for (int i = 0; i < 45000; ++i) tree.file(QStringLiteral("big/f%1.txt").arg(i));
        for (int i = 0; i < 5000; ++i) tree.file(QStringLiteral("a/small/g%1.txt").arg(i));

        const QStringList paths = FileIndex::walk(tree.root());
        QCOMPARE(paths.size(), 45000);
        QVERIFY(paths.contains(QStringLiteral("big/f44999.txt")));
        QVERIFY(!paths.contains(QStringLiteral("big/deeper/below.txt")));
        QVERIFY(!paths.contains(QStringLiteral("a/small/g0.txt")));
    }

    void scores_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("score");
        // The same 12 with and without src/ in front shows that the extra folder costs nothing
        // here.
        QTest::newRow("mn in a bare name") << "mn" << "main.swift" << 12;
        QTest::newRow("mn in a nested name") << "mn" << "src/main.swift" << 12;
        QTest::newRow("main, adjacent in the name") << "main" << "src/main.swift" << 31;
        QTest::newRow("main, spread over folders") << "main" << "Sources/App/Domain.swift" << 26;
        QTest::newRow("rd at word starts") << "rd" << "README.md" << 12;
        QTest::newRow("rd deeper") << "rd" << "docs/guide/reading.md" << 11;
        // The only n in main.swift comes after its m, so the query's characters cannot be found in
        // order.
        QTest::newRow("out of order") << "nm" << "main.swift" << -1;
        QTest::newRow("missing character") << "mz" << "main.swift" << -1;
        QTest::newRow("accent counts as one character")
            << QString::fromUtf8("e\u0301") << QString::fromUtf8("cafe\u0301.txt") << 4;
        QTest::newRow("a plain e is not an accented one") << QString::fromUtf8("e\u0301") << "cafe.txt" << -1;
    }

    void scores() {
        QFETCH(QString, query);
        QFETCH(QString, path);
        QFETCH(int, score);
        const std::optional<int> got = FileIndex::score(query, path);
        // An empty optional becomes -1, which is how the table marks a path that does not match.
        QCOMPARE(got.value_or(-1), score);
    }

    void matchRanksBestFirstAndKeepsWalkOrderForTies() {
        TreeFixture tree;
        for (const char* path : {"main.swift", "src/main.swift", "Sources/App/Domain.swift", "README.md",
                                 "docs/guide/reading.md", "a/Main.swift", "b/main.swift", "zzz.txt"})
            tree.file(QString::fromLatin1(path));
        auto index = std::make_shared<FileIndex>(tree.root());
        build(index);
        const QStringList walkOrder = FileIndex::walk(tree.root());

        // The four main.swift files score alike (31) and come in walk order, the root's first.
        QStringList ties;
        // Ties are taken from the walk itself, so the test does not depend on the order in which
        // sibling folders are read. Ignoring case brings in a/Main.swift too.
        for (const QString& path : walkOrder)
            if (path.section('/', -1).compare(QLatin1String("main.swift"), Qt::CaseInsensitive) == 0) ties.append(path);
        QCOMPARE(ties.first(), QStringLiteral("main.swift"));
        // Upper case finds the same files as lower case, and Domain.swift follows with its 26
        // against 31.
        QCOMPARE(index->match("MAIN", 8), ties + QStringList{"Sources/App/Domain.swift"});
        QCOMPARE(index->match("main", 2), ties.mid(0, 2));
        // Sources/App/Domain.swift also holds an r followed by a d, so the limit of 2 is what
        // keeps it out.
        QCOMPARE(index->match("rd", 2), (QStringList{"README.md", "docs/guide/reading.md"}));
        // An empty query ranks nothing and gives the first paths of the walk.
        QCOMPARE(index->match("", 3), walkOrder.mid(0, 3));
        QCOMPARE(index->match("qq", 8), QStringList());
    }

    void completionsFollowTheWalk() {
        TreeFixture tree;
        tree.file("one.txt");
        auto index = std::make_shared<FileIndex>(tree.root());
        std::atomic<int> first = 0;
        std::atomic<int> second = 0;
        {
            PoolGate gate;
            index->ensureBuilt([&first] { ++first; });
            // A completion handed over while the first build is pending is dropped, not queued:
            // the counts end at 1 and 0.
            index->ensureBuilt([&second] { ++second; });
            QCOMPARE(index->match("", 8), QStringList());
            QCOMPARE(index->match("one", 8), QStringList());
        }
        // The counts are read without waiting, which relies on the build having finished by the
        // time the gate's scope ends.
        QCOMPARE(first.load(), 1);
        QCOMPARE(second.load(), 0);
        QCOMPARE(index->match("", 8), QStringList{"one.txt"});

        // Once built, a completion runs at once on the caller's thread.
        QThread* caller = nullptr;
        index->ensureBuilt([&caller] { caller = QThread::currentThread(); });
        QCOMPARE(caller, QThread::currentThread());
    }

    void aDroppedIndexNeverCompletes() {
        TreeFixture tree;
        tree.file("one.txt");
        std::atomic<int> called = 0;
        {
            PoolGate gate;
            // Declared after the gate, so it is destroyed first and the test's last reference goes
            // before the gate opens. Swapping the two lines would let the build finish with the
            // index still alive.
            auto index = std::make_shared<FileIndex>(tree.root());
            index->ensureBuilt([&called] { ++called; });
        }
        QCOMPARE(called.load(), 0);
    }
};

ORMIVA_TEST_GUILESS_MAIN(FileIndexTest)
#include "file_index_test.moc"
