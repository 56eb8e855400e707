/*
 * Checks how LaneStore turns typed task text into folder slugs and worktree names, and which
 * branch labels it shows for a lane. The slug and name tests are table driven: each `_data` slot
 * fills the rows and Qt Test runs the slot of the same name once per row. Naming goes through
 * static calls that see existing worktrees only as folders on disk, so no repository or core is
 * started. Only the label test builds a store, since the base label also depends on state held
 * there.
 */
#include <QtTest>

#include "support/LaneStoreFixture.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

class WorktreeNamesTest : public QObject {
    Q_OBJECT

private slots:
    void slugs_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("slug");
        QTest::newRow("words") << "Add dark mode!" << "add-dark-mode";
        // Letters outside ASCII separate words as spaces do, and a run of separators gives one
        // hyphen: the leading Ü vanishes, ï splits `n` from `code`, and the two spaces become a
        // single hyphen.
        QTest::newRow("letters outside ASCII") << QStringLiteral("Ünïcode  2") << "n-code-2";
        QTest::newRow("trimmed") << "  --Hello, World!--  " << "hello-world";
        QTest::newRow("nothing left") << "!!!" << "";
        QTest::newRow("CR-LF is one character") << "a\r\nb" << "a-b";
        QTest::newRow("emoji") << QStringLiteral("fix 🐛 now") << "fix-now";
        // The slug itself is never shortened; the cut shows up only in the worktree names below.
        QTest::newRow("no length limit") << QString(50, QLatin1Char('a')) << QString(50, QLatin1Char('a'));
    }
    void slugs() {
        QFETCH(QString, name);
        QFETCH(QString, slug);
        QCOMPARE(LaneStore::slug(name), slug);
    }

    // Each row: existing worktree folders, task, engine, suffix, the name given.
    void worktreeNames_data() {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("task");
        QTest::addColumn<int>("engine");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("name");
        const QStringList none;
        QTest::newRow("engine name") << none << "" << int(Engine::codex) << "" << "Codex";
        QTest::newRow("next free engine name") << QStringList{"codex", "codex-2"} << "" << int(Engine::codex) << ""
                                               << "Codex 3";
        // The suffix brings its own leading space and counts in the lookup: `Codex fix` gives
        // `codex-fix`, which is taken, so the number goes after the suffix.
        QTest::newRow("suffix before the number") << QStringList{"codex-fix"} << "" << int(Engine::codex) << " fix"
                                                  << "Codex fix 2";
        QTest::newRow("a task") << none << "Fix login" << int(Engine::claudeCode) << "" << "Fix login";
        // A task whose folder name would keep fewer than three letters names nothing a reader
        // knows again: the engine names the worktree.
        QTest::newRow("Cyrillic with a number")
            << QStringList{"claude-code"} << "исправить ошибку 404" << int(Engine::claudeCode) << "" << "Claude Code 2";
        // The slug would be `12-ui`; digits do not count, which leaves two letters.
        QTest::newRow("two letters and digits") << none << "баг #12 в UI" << int(Engine::codex) << "" << "Codex";
        QTest::newRow("three letters are enough") << none << "Fix 2" << int(Engine::codex) << "" << "Fix 2";
        QTest::newRow("a task whose worktree exists")
            << QStringList{"fix-login"} << "Fix login" << int(Engine::claudeCode) << "" << "Fix login 2";
        // Folder names stop at 40 characters, the number included. The full slug cut there ends in
        // a hyphen, which is dropped, leaving 39; with `-2` the text is cut to 38. Both are taken,
        // so 3 is next, while the name keeps the whole task.
        QTest::newRow("a long task, cut like the core cuts it")
            << QStringList{"make-the-settings-page-load-much-faster", "make-the-settings-page-load-much-faste-2"}
            << "Make the settings page load much faster today" << int(Engine::claudeCode) << ""
            << "Make the settings page load much faster today 3";
    }
    void worktreeNames() {
        QFETCH(QStringList, existing);
        QFETCH(QString, task);
        QFETCH(int, engine);
        QFETCH(QString, suffix);
        QFETCH(QString, name);
        TreeFixture repo;
        // Plain empty folders are enough to make a name count as taken.
        for (const QString& folder : existing) repo.folder(QStringLiteral(".qv/worktrees/") + folder);
        const WorkspaceInfo workspace{QStringLiteral("W"), repo.root(), QStringLiteral("repo"), repo.root()};
        QCOMPARE(LaneStore::worktreeName(task, Engine(Engine::Case(engine)), suffix, workspace), name);
    }

    // With no git root there is no worktrees folder to search, so no number is added.
    void withoutAGitRootTheNameIsPlain() {
        const WorkspaceInfo workspace{QStringLiteral("W"), QStringLiteral("/srv/x"), QStringLiteral("x"), std::nullopt};
        QCOMPARE(LaneStore::worktreeName({}, Engine(Engine::geminiCli), QStringLiteral(" review"), workspace),
                 QStringLiteral("Gemini CLI review"));
    }

    // The steps build on one lane, so their order matters: each adds a source that outranks the
    // ones before it.
    void labels() {
        QTemporaryDir data;
        FixtureLaneStore store(data.path());
        const WorkspaceInfo workspace{QStringLiteral("W"), QStringLiteral("/srv/x"), QStringLiteral("x"), {}};
        auto lane = makeLane(Lane::Kind::thread, workspace);
        QCOMPARE(LaneStore::branchLabel(*lane), QStringLiteral("worktree"));
        lane->setWorktreePath(QStringLiteral("/srv/x/.qv/worktrees/fix-it"));
        // With no branch set, the label is the last part of the worktree path.
        QCOMPARE(LaneStore::branchLabel(*lane), QStringLiteral("fix-it"));
        lane->setBranch(QStringLiteral("qv/fix-it"));
        QCOMPARE(LaneStore::branchLabel(*lane), QStringLiteral("qv/fix-it"));

        QCOMPARE(store.baseLabel(*lane), QStringLiteral("main"));
        store.fleetBaseBranch = [id = lane->id()](const QString& laneId) -> std::optional<QString> {
            if (laneId == id) return QStringLiteral("develop");
            return std::nullopt;
        };
        QCOMPARE(store.baseLabel(*lane), QStringLiteral("develop"));
        // The callback still answers `develop` here, so this shows that the store's own entry wins
        // over it.
        store.baseBranches.insert(lane->id(), QStringLiteral("release"));
        QCOMPARE(store.baseLabel(*lane), QStringLiteral("release"));
    }
};

ORMIVA_TEST_GUILESS_MAIN(WorktreeNamesTest)
#include "worktree_names_test.moc"
