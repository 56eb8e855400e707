/*
 * Runs a store of saved prompts against real JSON files in a temporary folder. A table covers the
 * reading rules: each row gives the bytes on disk, the list they load as, the start of the error
 * and the bytes left after one more save. The other tests take a store through saves, deletions,
 * reloads and failures, and compare its list with what is read back from the file. They share the
 * temporary folder and a counter that gives each requested path its own subfolder, so no test
 * meets another's file.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "sessions/PromptStore.h"
#include "support/TestRegistry.h"

namespace {

// Stands for a file that can't be opened, both as a row's input and as the result of read(). It
// isn't JSON, so it can't be mistaken for a list the store wrote.
const QByteArray noFile = "<no file>";
// These are only the beginnings of messages. The detail after them may differ between systems, so
// the tests compare the prefix and at most ask that something follows it.
const QString loadFailure = QStringLiteral("Prompts could not be loaded: ");
const QString saveFailure = QStringLiteral("Prompts could not be saved: ");

// Returns the raw bytes, so a comparison also catches a change in spacing or key order, which
// comparing parsed prompts would miss.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : noFile;
}

// Makes the parent folder too, since freshPath() only names one. A failed check returns from this
// helper alone: the calling test is marked as failed but runs on.
void write(const QString& path, const QByteArray& bytes) {
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The body follows from the name: prompt("A", "Alpha") has the body "Body of Alpha". With no
// engine given the optional stays empty, and the file then has no engine key.
SavedPrompt prompt(const QString& id, const QString& name, std::optional<QString> engine = std::nullopt) {
    return {id, name, QStringLiteral("Body of ") + name, std::move(engine)};
}

}  // namespace

// The saved prompts on real files: what each file reads as, what a save then writes, and a
// file that failed to read staying untouched until a load succeeds.
class PromptStoreTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;
    // Only goes up, so rows of one test get separate folders as well: case1, case2 and so on.
    int cases_ = 0;

    // A path in a folder that does not exist yet.
    QString freshPath() { return folder_.filePath(QStringLiteral("case%1/data/prompts.json").arg(++cases_)); }

private slots:
    // A row with an error repeats its input as afterSave, because a file that failed to load must
    // not be overwritten. A row without one ends in the prompt NEW, which the test saves.
    void fileContents_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QByteArray>("loaded");  // the prompts as the store writes them
        QTest::addColumn<QString>("error");  // the start of the error; empty: none
        QTest::addColumn<QByteArray>("afterSave");

        // The exact bytes of a list with only the prompt the test saves: no spaces, keys in the
        // order id, name, body, and no engine key.
        const QByteArray savedAlone = R"([{"id":"NEW","name":"New","body":"Body of New"}])";
        QTest::newRow("no file: the first save makes the folder")
            << noFile << QByteArray("[]") << QString() << savedAlone;
        QTest::newRow("empty list") << QByteArray("[]") << QByteArray("[]") << QString() << savedAlone;

        // The doubled backslashes put JSON escapes into the file; parsed, they become a line break
        // and a tab, so the body is whitespace only.
        const QByteArray blankBody = "[{\"id\":\"A\",\"name\":\"A\",\"body\":\" \\n\\t\"}]";
        QTest::newRow("blank body") << blankBody << QByteArray("[]") << loadFailure << blankBody;
        const QByteArray blankName = R"([{"id":"A","name":"  ","body":"b"}])";
        QTest::newRow("blank name") << blankName << QByteArray("[]") << loadFailure << blankName;
        // The second entry fails the whole file instead of being skipped, so the first one isn't
        // loaded either.
        const QByteArray repeated = R"([{"id":"A","name":"One","body":"b"},{"id":"A","name":"Two","body":"b"}])";
        QTest::newRow("repeated id") << repeated << QByteArray("[]") << loadFailure << repeated;

        const QByteArray sameNames = R"([{"id":"A","name":"Same","body":"b"},{"id":"B","name":"Same","body":"c"}])";
        QTest::newRow("equal names, other ids")
            << sameNames << sameNames << QString()
            << QByteArray(R"([{"id":"A","name":"Same","body":"b"},{"id":"B","name":"Same","body":"c"},)"
                          R"({"id":"NEW","name":"New","body":"Body of New"}])");

        // Set but empty is an error, unlike null or a missing key, which both load as no engine.
        const QByteArray emptyEngine = R"([{"id":"A","name":"A","body":"b","engine":""}])";
        QTest::newRow("engine empty") << emptyEngine << QByteArray("[]") << loadFailure << emptyEngine;
        // Has no closing bracket: savedAlone.mid(1) drops the opening bracket of the other list,
        // so the two join into one array of two entries.
        const QByteArray anyEngine = R"([{"id":"A","name":"A","body":"b"},)";
        QTest::newRow("engine null: every engine, written without it")
            << QByteArray(R"([{"id":"A","name":"A","body":"b","engine":null}])")
            << QByteArray(R"([{"id":"A","name":"A","body":"b"}])") << QString() << anyEngine + savedAlone.mid(1);
        QTest::newRow("engine missing") << QByteArray(R"([{"id":"A","name":"A","body":"b"}])")
                                        << QByteArray(R"([{"id":"A","name":"A","body":"b"}])") << QString()
                                        << anyEngine + savedAlone.mid(1);
        QTest::newRow("engine kept in its place, keys in their order")
            << QByteArray(R"([{"engine":"codex","body":"b","name":"A","id":"A"}])")
            << QByteArray(R"([{"id":"A","name":"A","body":"b","engine":"codex"}])") << QString()
            << QByteArray(R"([{"id":"A","name":"A","body":"b","engine":"codex"},)") + savedAlone.mid(1);
        const QByteArray numberEngine = R"([{"id":"A","name":"A","body":"b","engine":7}])";
        QTest::newRow("engine of another type") << numberEngine << QByteArray("[]") << loadFailure << numberEngine;

        // The first entry is valid by itself, yet nothing loads: one bad entry rejects the file.
        const QByteArray noId = R"([{"id":"A","name":"A","body":"b"},{"name":"B","body":"b"}])";
        QTest::newRow("an entry without id") << noId << QByteArray("[]") << loadFailure << noId;
        const QByteArray nullName = R"([{"id":"A","name":null,"body":"b"}])";
        QTest::newRow("a null name") << nullName << QByteArray("[]") << loadFailure << nullName;
        QTest::newRow("an extra key is dropped")
            << QByteArray(R"([{"id":"A","name":"A","body":"b","pinned":true}])")
            << QByteArray(R"([{"id":"A","name":"A","body":"b"}])") << QString() << anyEngine + savedAlone.mid(1);
        const QByteArray notJson = "[{\"id\":";
        QTest::newRow("not JSON") << notJson << QByteArray("[]") << loadFailure << notJson;
        const QByteArray notAList = R"({"id":"A","name":"A","body":"b"})";
        QTest::newRow("not a list") << notAList << QByteArray("[]") << loadFailure << notAList;
    }

    // Whether a row expects an error decides the rest: a store without one must be readable and
    // accept the save, a store with one must refuse it and leave the bytes alone.
    void fileContents() {
        QFETCH(QByteArray, contents);
        QFETCH(QByteArray, loaded);
        QFETCH(QString, error);
        QFETCH(QByteArray, afterSave);
        const QString path = freshPath();
        // Without a file the folder is missing as well, so the save further down has to create
        // both.
        if (contents != noFile) write(path, contents);

        // The constructor already loads the file; the checks follow with no call to load().
        PromptStore store(path);
        QCOMPARE(PromptStore::encode(store.prompts()), loaded);
        QCOMPARE(store.readable(), error.isEmpty());
        if (error.isEmpty())
            QVERIFY(!store.error());
        else
            QVERIFY2(store.error() && store.error()->startsWith(error) && store.error()->size() > error.size(),
                     qPrintable(store.errorText()));

        QCOMPARE(store.save(prompt(QStringLiteral("NEW"), QStringLiteral("New"))), error.isEmpty());
        QCOMPARE(read(path), afterSave);
        // A refused save leaves the load error as it was.
        QCOMPARE(store.error().has_value(), !error.isEmpty());
    }

    // A stored id is replaced in its place, a new one appended; deleting an unknown id still
    // writes the list and succeeds; an invalid prompt is refused without a word.
    void savesAndDeletes() {
        const QString path = freshPath();
        PromptStore store(path);
        // Has to exist before the first save, or that signal would not be counted.
        QSignalSpy changed(&store, &PromptStore::promptsChanged);
        QVERIFY(store.save(prompt("A", "Alpha")));
        QVERIFY(store.save(prompt("B", "Beta", QStringLiteral("codex"))));
        QVERIFY(store.save(prompt("C", "Gamma")));
        // The whole entry is replaced: this prompt has no engine, so the "codex" stored before
        // must be gone.
        QVERIFY(store.save(prompt("B", "Beta two")));
        QCOMPARE(store.prompts(),
                 (QList<SavedPrompt>{prompt("A", "Alpha"), prompt("B", "Beta two"), prompt("C", "Gamma")}));
        // Three new prompts and one replacement, with one signal each.
        QCOMPARE(changed.count(), 4);

        // With the file gone, only a real write can bring the list back to disk, so the comparison
        // below shows that removing an unknown id writes.
        QVERIFY(QFile::remove(path));
        QVERIFY(store.remove(QStringLiteral("unknown")));
        QCOMPARE(PromptStore::decode(read(path)), store.prompts());
        QVERIFY(store.remove(QStringLiteral("B")));
        QCOMPARE(store.prompts(), (QList<SavedPrompt>{prompt("A", "Alpha"), prompt("C", "Gamma")}));
        QCOMPARE(PromptStore::decode(read(path)), store.prompts());

        const QByteArray before = read(path);
        // Each has one bad part: a name of spaces, a body of line breaks, an engine that is set
        // but empty. QString() in the optional is a value and not the same as std::nullopt.
        for (const SavedPrompt& invalid :
             {SavedPrompt{"D", " ", "b", std::nullopt}, SavedPrompt{"D", "n", "\n\n", std::nullopt},
              SavedPrompt{"D", "n", "b", QString()}}) {
            QVERIFY(!store.save(invalid));
            QVERIFY(!store.error());
        }
        QCOMPARE(read(path), before);
    }

    // The file turned into a folder after loading: the write fails, the list stays, the error
    // tells; the store stays writable, and the next good write clears the error.
    void failedWriteKeepsTheList() {
        const QString path = freshPath();
        PromptStore store(path);
        QVERIFY(store.save(prompt("A", "Alpha")));
        // A folder at the file's own path blocks the write without relying on permissions, which
        // would not stop a run as root.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path));

        // Created after the good save, so it counts only what the failing one emits.
        QSignalSpy errors(&store, &PromptStore::errorChanged);
        QVERIFY(!store.save(prompt("B", "Beta")));
        QCOMPARE(store.prompts(), QList<SavedPrompt>{prompt("A", "Alpha")});
        QVERIFY2(store.errorText().startsWith(saveFailure) && store.errorText().size() > saveFailure.size(),
                 qPrintable(store.errorText()));
        QCOMPARE(errors.count(), 1);
        QVERIFY(store.readable());
        QVERIFY(!store.remove(QStringLiteral("A")));
        QCOMPARE(store.prompts(), QList<SavedPrompt>{prompt("A", "Alpha")});

        // The folder has to go before the path can hold a file again. The refused Beta was not
        // kept in the list, so it is saved anew and comes after Alpha.
        QVERIFY(QDir(path).removeRecursively());
        QVERIFY(store.save(prompt("B", "Beta")));
        QVERIFY(!store.error());
        QCOMPARE(PromptStore::decode(read(path)), (QList<SavedPrompt>{prompt("A", "Alpha"), prompt("B", "Beta")}));
    }

    // A file damaged while the store runs: the next load keeps the list shown before and
    // refuses every save and deletion, leaving the file alone, until a load succeeds.
    void damagedFileIsKeptUntilALoadSucceeds() {
        const QString path = freshPath();
        PromptStore store(path);
        QVERIFY(store.save(prompt("A", "Alpha")));
        // The second entry has no body, which spoils the file. The first has the body "b" where
        // the store holds "Body of Alpha", so a partly loaded list would show in the comparison
        // below.
        const QByteArray damaged = R"([{"id":"A","name":"Alpha","body":"b"},{"id":"B","name":"Beta"}])";
        write(path, damaged);

        store.load();
        QVERIFY(!store.readable());
        QVERIFY2(store.errorText().startsWith(loadFailure), qPrintable(store.errorText()));
        QCOMPARE(store.prompts(), QList<SavedPrompt>{prompt("A", "Alpha")});
        QVERIFY(!store.save(prompt("C", "Gamma")));
        QVERIFY(!store.remove(QStringLiteral("A")));
        QCOMPARE(read(path), damaged);

        // Holds Beta alone, so the load must replace the list: had it been merged, Alpha would
        // still be there.
        write(path, R"([{"id":"B","name":"Beta","body":"Body of Beta"}])");
        store.load();
        QVERIFY(store.readable());
        QVERIFY(!store.error());
        QCOMPARE(store.prompts(), QList<SavedPrompt>{prompt("B", "Beta")});
        QVERIFY(store.save(prompt("C", "Gamma")));
        QCOMPARE(PromptStore::decode(read(path)), (QList<SavedPrompt>{prompt("B", "Beta"), prompt("C", "Gamma")}));

        // A file that goes away reads as an empty library again.
        QVERIFY(QFile::remove(path));
        store.load();
        QVERIFY(store.readable() && store.prompts().isEmpty() && !store.error());
    }

    // Names and bodies keep every character: line breaks, quotes and text outside ASCII.
    void textSurvivesTheFile() {
        const QString path = freshPath();
        // A real line break, a backslash followed by the letter n, a tab and a no-break space at
        // the end: the two-character "\n" must not turn into a line break, and the blank edges
        // must not be trimmed.
        const SavedPrompt written{QStringLiteral("É-1"), QStringLiteral("Revue \"café\" 🧪"),
                                  QStringLiteral("\n\nLine one\\n\n\tindented\u00a0"), QStringLiteral("my-tool")};
        {
            // The scope ends this store before the next one is made, so the text can only come
            // from the file.
            PromptStore store(path);
            QVERIFY(store.save(written));
        }
        PromptStore again(path);
        QCOMPARE(again.prompts(), QList<SavedPrompt>{written});
    }
};

ORMIVA_TEST_GUILESS_MAIN(PromptStoreTest)
#include "prompt_store_test.moc"
