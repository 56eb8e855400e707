/*
 * Exercises the composer's suggestions: how AskService::prose blanks out code, which text after an
 * "@" counts as a query, and what SuggestionModel lists for a draft, a lane and a set of agents.
 * An update() call answers at once with what is known, while command files and the project's file
 * tree are read in the background and join the list later. The tests therefore compare immediate
 * rows directly and poll with QTRY_ for late ones. The project_ tree is shared by the whole class,
 * so its contents must be the same again after each test.
 */
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "agents/AskService.h"
#include "chatpane/SuggestionModel.h"
#include "support/TestLane.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

namespace {

// A prompt store on a file of its own, holding these prompts.
class ListedPrompts {
public:
    // QVERIFY returns from the constructor when a save fails, so the test is marked failed and the
    // remaining prompts are not saved.
    explicit ListedPrompts(const QList<SavedPrompt>& prompts = {})
        : store(QDir(folder.path()).filePath(QStringLiteral("prompts.json"))) {
        for (const SavedPrompt& prompt : prompts) QVERIFY(store.save(prompt));
    }

    // Declared before store, whose path is built from it; in reverse order the store is destroyed
    // before the folder is deleted.
    QTemporaryDir folder;
    PromptStore store;
};

Agent agent(const QString& id, const QString& name) {
    Agent made;
    made.id = id;
    made.name = name;
    made.engine = QStringLiteral("codex");
    return made;
}

QStringList ids(const SuggestionModel& model) {
    QStringList result;
    for (const SuggestionModel::Suggestion& item : model.items()) result.append(item.id());
    return result;
}

const QStringList appIds = {"app:new", "app:mode", "app:model", "app:attach", "app:changes", "app:stop", "app:clear"};

}  // namespace

class SuggestionModelTest : public QObject {
    Q_OBJECT

    TreeFixture home_;
    TreeFixture project_;
    TestLane claude_;
    TestLane codex_;
    const QList<Agent> agents_ = {agent("A1", "Ann Lee"), agent("B2", "Bob"), agent("C3", "Annie")};

private slots:
    void initTestCase() {
        qputenv("HOME", home_.root().toLocal8Bit());
        claude_.cwdValue = project_.root();
        codex_.cwdValue = project_.root();
        codex_.engineValue = Engine(Engine::codex);
        // For "mo", mock matches at its start and demo inside, while deploy does not match; the
        // ranking rows rely on this.
        for (const char* name : {"mock.md", "demo.md", "deploy.md"})
            project_.file(QStringLiteral(".claude/commands/") + QLatin1String(name), "Run it");
        project_.file("src/main.cpp");
        project_.file("README.md");
    }

    // Code regions and tilde runs become spaces one for one, so positions in the result still
    // match the draft: an inline-coded @x, four characters with its backticks, turns into four
    // spaces. Line breaks are kept.
    void prose_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("prose");
        QTest::newRow("plain") << "ask @ann" << "ask @ann";
        QTest::newRow("inline code") << "a `@x` b" << "a      b";
        QTest::newRow("longer run closes only on its length")
            << "``a ` @b`` @c" << QString(11, QLatin1Char(' ')) + "@c";
        QTest::newRow("fence with line breaks") << "~~~\n@x\n~~~ @y" << "   \n  \n    @y";
        QTest::newRow("one or two tildes open nothing but go") << "~~@a~ ~" << "  @a   ";
        QTest::newRow("unclosed region runs to the end") << "`@a" << "   ";
    }

    void prose() {
        QFETCH(QString, text);
        QFETCH(QString, prose);
        QCOMPARE(AskService::prose(text), prose);
    }

    // A query runs from the last "@" to the end of the draft. An "@" glued to a word or inside
    // code starts none. A space in the query is accepted when the text begins with an agent's
    // whole name, in any letter case, so "ann lee" passes and "ann l" does not.
    void mentions_data() {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QString>("query");  // "<none>" for no query
        QTest::newRow("lone @") << "@" << "";
        QTest::newRow("after a space") << "hi @an" << "an";
        QTest::newRow("glued to a word") << "a@b" << "<none>";
        QTest::newRow("in inline code") << "`@ann`" << "<none>";
        QTest::newRow("space, only the start of a name") << "@ann l" << "<none>";
        QTest::newRow("space, a whole name") << "@ann lee" << "ann lee";
        QTest::newRow("a whole name, then more") << "ask @Ann Lee please" << "Ann Lee please";
        QTest::newRow("ends with a space") << "ask @ann " << "<none>";
        QTest::newRow("tab, no name") << "@ann\tx" << "<none>";
        QTest::newRow("space, no name") << "@ann x" << "<none>";
        QTest::newRow("line feed") << "@ann\n" << "<none>";
        QTest::newRow("begins with a space") << "@ ann" << "<none>";
        QTest::newRow("last @ counts") << "@bob and @ann" << "ann";
        QTest::newRow("after a line feed") << "first\n@b" << "b";
        QTest::newRow("after a tilde") << "~@an" << "an";
        QTest::newRow("after a backtick run") << "``@an" << "<none>";
    }

    void mentions() {
        QFETCH(QString, draft);
        QFETCH(QString, query);
        // The marker separates no query from the empty query a lone "@" gives.
        QCOMPARE(SuggestionModel::mention(draft, agents_).value_or(QStringLiteral("<none>")), query);
    }

    void commandRanking_data() {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<bool>("withPrompts");
        QTest::addColumn<QStringList>("expected");
        // The list stops at ten rows: seven app commands leave room for three engine commands, and
        // the built-ins fall off.
        QTest::newRow("lone /") << "/" << false << appIds + QStringList{"engine:demo", "engine:deploy", "engine:mock"};
        // With prompts, four of the ten rows go to them and the app commands lose their last,
        // clear. The codex prompt is left out because the lane runs another engine.
        QTest::newRow("lone / with prompts")
            << "/" << true << appIds.mid(0, 6) + QStringList{"p:any", "p:claude", "p:model-notes", "p:extra"};
        QTest::newRow("prefix before contains")
            << "/mo" << false << QStringList{"app:mode", "app:model", "engine:mock", "engine:demo"};
        QTest::newRow("letter case") << "/MO" << false
                                     << QStringList{"app:mode", "app:model", "engine:mock", "engine:demo"};
        // The prompt begins with "mo" too, yet it comes after demo, which merely contains it:
        // prompts follow the commands.
        QTest::newRow("prompt names filter too")
            << "/mo" << true << QStringList{"app:mode", "app:model", "engine:mock", "engine:demo", "p:model-notes"};
        QTest::newRow("contains only") << "/e" << false
                                       << QStringList{"app:new",   "app:mode",    "app:model",     "app:changes",
                                                      "app:clear", "engine:demo", "engine:deploy", "engine:review"};
        QTest::newRow("no match") << "/zzz" << false << QStringList();
        QTest::newRow("space after the name") << "/mode " << false << QStringList();
        QTest::newRow("not at the start") << " /new" << false << QStringList();
    }

    void commandRanking() {
        QFETCH(QString, draft);
        QFETCH(bool, withPrompts);
        QFETCH(QStringList, expected);
        ListedPrompts prompts(withPrompts
                                  ? QList<SavedPrompt>{{"any", "Any engine", "body", std::nullopt},
                                                       {"codex", "Codex only", "body", QStringLiteral("codex")},
                                                       {"claude", "Claude only", "body", QStringLiteral("claude")},
                                                       {"model-notes", "MOdel notes", "body", std::nullopt},
                                                       {"extra", "Extra", "body", std::nullopt}}
                                  : QList<SavedPrompt>{});
        SuggestionModel model(&prompts.store);
        model.update(draft, claude_, agents_);
        // Engine rows arrive from a background read, so they are polled for. Where none is
        // expected, a plain comparison could pass before the read ends; the 50 ms give a wrong
        // late row time to appear.
        if (expected.contains(QStringLiteral("engine:mock")) || expected.contains(QStringLiteral("engine:review")))
            QTRY_COMPARE(ids(model), expected);
        else {
            QTest::qWait(50);
            QCOMPARE(ids(model), expected);
        }
        QVERIFY(!model.loading());
    }

    void engineCommandsArriveLaterAndAreReadOncePerFolder() {
        SuggestionModel model;
        model.update("/", claude_, {});
        QCOMPARE(ids(model), appIds);  // the folders are read off the main thread
        QTRY_COMPARE(model.items().size(), 10);

        // Cached: a new command file shows only for another engine or folder.
        project_.file(".claude/commands/aaa.md", "New");
        model.update("/a", claude_, {});
        QVERIFY(!ids(model).contains(QStringLiteral("engine:aaa")));
        // One engine and folder are remembered at a time: the codex_ update displaces the result
        // for claude_, and going back reads the folder again.
        model.update("/a", codex_, {});
        model.update("/a", claude_, {});
        QTRY_VERIFY(ids(model).contains(QStringLiteral("engine:aaa")));
        // Later tests compare the project's full file list, so the extra file has to go.
        QVERIFY(QFile::remove(project_.path(".claude/commands/aaa.md")));
    }

    void mentionsListAgentsThenFilesOnceWalked() {
        SuggestionModel model;
        // A selection left from an earlier list is reset to the first row by the update.
        model.setSelection(3);
        model.update("hi @", claude_, agents_);
        QCOMPARE(model.selection(), 0);
        QCOMPARE(model.mentionQuery(), std::optional<QString>(QString()));
        QCOMPARE(ids(model), (QStringList{"a:A1", "a:B2", "a:C3"}));
        QVERIFY(model.loading());
        QTRY_VERIFY(!model.loading());
        QStringList files = ids(model).mid(3);
        files.sort();
        QCOMPARE(files, (QStringList{"f:.claude/commands/demo.md", "f:.claude/commands/deploy.md",
                                     "f:.claude/commands/mock.md", "f:README.md", "f:src/main.cpp"}));

        // The finished walk is reused, so from here the lists are right without waiting.
        model.update("hi @ann", claude_, agents_);
        QCOMPARE(ids(model), (QStringList{"a:A1", "a:C3"}));
        model.update("hi @ann lee", claude_, agents_);
        QCOMPARE(ids(model), QStringList{"a:A1"});
        model.update("hi @main", claude_, agents_);
        QCOMPARE(ids(model), QStringList{"f:src/main.cpp"});
        model.update("hi @ann x", claude_, agents_);
        QCOMPARE(ids(model), QStringList());
        QVERIFY(!model.mentionQuery());
    }

    // The list stays up while an "@" query waits for the walk, even with nothing to
    // list yet; a pick reaches `accept` only for an entry the list holds.
    void withoutAgentsTheListWaitsForTheWalk() {
        SuggestionModel model;
        QSignalSpy shown(&model, &SuggestionModel::listShownChanged);
        model.update("@read", claude_, {});
        QCOMPARE(ids(model), QStringList());
        QVERIFY(model.loading());
        QVERIFY(model.listShown());
        QVERIFY(!shown.isEmpty());
        QTRY_COMPARE(ids(model), QStringList{"f:README.md"});
        QVERIFY(model.listShown());

        QStringList picked;
        // Picked before accept is set, so it has no effect; with the unlisted gone.md also
        // ignored, a single pick is recorded.
        model.pick("f:README.md");
        model.accept = [&](const SuggestionModel::Suggestion& suggestion) { picked << suggestion.id(); };
        model.pick("f:gone.md");
        model.pick("f:README.md");
        QCOMPARE(picked, QStringList{"f:README.md"});

        // Once the walk has finished, a query without matches hides the list.
        model.update("@zzz", claude_, {});
        QVERIFY(!model.listShown());
        model.update("plain", claude_, {});
        QVERIFY(!model.listShown());
    }

    void aNewFolderDropsTheOldWalk() {
        TreeFixture other;
        other.file("other.txt");
        SuggestionModel model;
        model.update("@", claude_, {});
        TestLane moved;
        moved.cwdValue = other.root();
        // Sent while the first walk may still be running; its result belongs to the old folder and
        // has to be dropped.
        model.update("@", moved, {});
        QTRY_VERIFY(!model.loading());
        // Leaves time for a late result of the old walk, whose files would then show up in the
        // list.
        QTest::qWait(50);
        QCOMPARE(ids(model), QStringList{"f:other.txt"});
    }

    void sectionsAndViewRows() {
        ListedPrompts prompts({{"p1", "Plan", "Write a plan", std::nullopt}});
        SuggestionModel model(&prompts.store);
        // No command name contains "plan", so the prompt is the one row whether or not the engine
        // commands have been read.
        model.update("/plan", claude_, {});
        QCOMPARE(model.items().size(), 1);
        QCOMPARE(model.items()[0].sectionTitle(), QStringLiteral("Prompts"));
        const QVariantMap row = model.itemsForView().first().toMap();
        QCOMPARE(row.value("kind").toString(), QStringLiteral("prompt"));
        QCOMPARE(row.value("name").toString(), QStringLiteral("Plan"));
    }
};

ORMIVA_TEST_GUILESS_MAIN(SuggestionModelTest)
#include "suggestion_model_test.moc"
