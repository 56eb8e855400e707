/*
 * Checks which slash commands SlashCommands lists for a chat, in what order, and how a file's text
 * becomes a description. The tests build throwaway project trees, point HOME at one home tree
 * shared by the whole class, and compare flat lists of names. Since home_ outlives each test, a
 * test that writes to it removes its folders at the end, or later tests would find extra names.
 * Expected lists follow one pattern: project commands, home commands, skills, then the built-ins
 * whose names are still free.
 */
#include <QtTest>

#include <sys/stat.h>

#include "chatpane/SlashCommands.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

namespace {

QStringList names(const QList<SlashCommand>& commands) {
    QStringList result;
    for (const SlashCommand& command : commands) result.append(command.name);
    return result;
}

// The marker keeps an unlisted command apart from a listed one with an empty description, which
// the "only number signs" row expects.
QString descriptionOf(const QList<SlashCommand>& commands, const QString& name) {
    for (const SlashCommand& command : commands)
        if (command.name == name) return command.description;
    return QStringLiteral("<missing>");
}

const QStringList builtIns = {QStringLiteral("compact"), QStringLiteral("init"), QStringLiteral("review")};

}  // namespace

class SlashCommandsTest : public QObject {
    Q_OBJECT

    TreeFixture home_;

    // A project folder and a home folder, each with its own tree.
    QList<SlashCommand> claudeCommands(const TreeFixture& project) {
        return SlashCommands::engineCommands(Engine(Engine::claudeCode), project.root());
    }

private slots:
    // Runs before the first test, so home sources are looked up in the fixture and not in the real
    // home folder.
    void initTestCase() { qputenv("HOME", home_.root().toLocal8Bit()); }

    void appCommandsAreTheSevenInOrder() {
        const QList<SlashCommand>& app = SlashCommands::app();
        QCOMPARE(names(app), (QStringList{"new", "mode", "model", "attach", "changes", "stop", "clear"}));
        QCOMPARE(app[1].argumentHint, std::optional<QString>(QStringLiteral("<mode>")));
        QCOMPARE(app[2].id(), QStringLiteral("app:model"));
        QVERIFY(!app[0].argumentHint);
        for (const SlashCommand& command : app) QCOMPARE(command.kind, SlashCommand::Kind::app);
    }

    void enginesReadOnlyTheirOwnFolders() {
        TreeFixture project;
        project.file(".claude/commands/deploy.md", "Deploy it");
        home_.file(".codex/prompts/fix.md", "Fix it");
        QCOMPARE(names(SlashCommands::engineCommands(Engine(Engine::geminiCli), project.root())), QStringList());
        QCOMPARE(names(SlashCommands::engineCommands(Engine(Engine::other, "aider"), project.root())), QStringList());
        const QList<SlashCommand> codex = SlashCommands::engineCommands(Engine(Engine::codex), project.root());
        // Codex reads its prompts from the home folder: the project's deploy.md is not in the
        // list, and no built-ins follow.
        QCOMPARE(names(codex), QStringList{"fix"});
        QCOMPARE(codex[0].id(), QStringLiteral("engine:fix"));
        QVERIFY(QDir(home_.path(".codex")).removeRecursively());
    }

    void aChatWithoutCommandFoldersGetsTheBuiltIns() {
        TreeFixture project;
        QCOMPARE(names(claudeCommands(project)), builtIns);
    }

    void sourcesComeInOrderAndTheFirstOfANameWins() {
        TreeFixture project;
        project.file(".claude/commands/zeta.md", "Zeta");
        // Shares a built-in's name and takes its place, so the tail expected below is just compact
        // and init.
        project.file(".claude/commands/review.md", "Project review");
        project.file(".claude/commands/git/commit.md", "Commit");
        project.file(".claude/commands/git/a/b.md", "Deep");
        // Dot names count for commands, so .hidden:x and .secret are expected, while the skill
        // folder .dot is skipped.
        project.file(".claude/commands/.hidden/x.md", "Hidden folder");
        project.file(".claude/commands/.secret.md", "Hidden file");
        project.file(".claude/commands/Alpha.md", "Upper first");
        project.file(".claude/commands/notes.MD", "Wrong suffix");
        project.file(".claude/commands/readme.txt", "Not a command");
        project.file(".claude/commands/shared.md", "Project shared");
        home_.file(".claude/commands/shared.md", "User shared");
        home_.file(".claude/commands/mine.md", "Mine");
        project.file(".claude/skills/lint/SKILL.md", "---\ndescription: Lints\n---\n");
        project.file(".claude/skills/plain/SKILL.md", "Plain skill without front matter");
        project.file(".claude/skills/.dot/SKILL.md", "---\ndescription: Hidden\n---\n");
        project.folder(".claude/skills/empty");
        // Skills come after both command folders, so the home command mine.md has already taken
        // this name.
        project.file(".claude/skills/mine/SKILL.md", "---\ndescription: Hidden by the user command\n---\n");

        const QList<SlashCommand> commands = claudeCommands(project);
        // Thirteen names in all: eight project commands at 0 to 7, the home command at 8, skills
        // at 9 and 10, built-ins from 11. Each command folder is sorted on its own, which is why
        // mine follows zeta; capitals sort before small letters, so Alpha precedes git:a:b.
        QStringList projectNames = names(commands).mid(0, 7);
        QCOMPARE(projectNames,
                 (QStringList{".hidden:x", ".secret", "Alpha", "git:a:b", "git:commit", "review", "shared"}));
        QCOMPARE(names(commands).mid(7, 2), (QStringList{"zeta", "mine"}));
        QStringList skills = names(commands).mid(9, 2);
        skills.sort();
        QCOMPARE(skills, (QStringList{"lint", "plain"}));
        QCOMPARE(names(commands).mid(11), (QStringList{"compact", "init"}));
        QCOMPARE(descriptionOf(commands, "review"), QStringLiteral("Project review"));
        QCOMPARE(descriptionOf(commands, "shared"), QStringLiteral("Project shared"));
        QCOMPARE(descriptionOf(commands, "mine"), QStringLiteral("Mine"));
        QCOMPARE(descriptionOf(commands, "lint"), QStringLiteral("Lints"));
        QCOMPARE(descriptionOf(commands, "plain"), QStringLiteral("Skill"));
        QVERIFY(QDir(home_.path(".claude")).removeRecursively());
    }

    // Each row holds a command file's whole content and the description expected for it. A
    // description key with a value in the front matter wins; otherwise the first line with text
    // that is not a fence serves. "Custom command" stands in when there is no text to read.
    void descriptions_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("description");
        const QString long120 = QString(120, QLatin1Char('x'));
        QTest::newRow("front matter") << QByteArray("---\ndescription: Ship it\n---\nBody") << "Ship it";
        QTest::newRow("quoted") << QByteArray("---\nname: x\ndescription:  \"Quoted value\" \n---\n") << "Quoted value";
        QTest::newRow("empty value falls back to the key's own line")
            << QByteArray("---\ndescription:\n---\nBody") << "description:";
        // The second fence closes the block at once, so this line is body text and keeps its key.
        QTest::newRow("key after the closing fence")
            << QByteArray("---\n---\ndescription: late\n") << "description: late";
        QTest::newRow("no description key: first line inside the block")
            << QByteArray("---\nallowed-tools: Bash\n---\nBody") << "allowed-tools: Bash";
        QTest::newRow("key in another case") << QByteArray("---\nDescription: no\n---\n") << "Description: no";
        QTest::newRow("heading") << QByteArray("\n\n# Review the code #\nmore") << "Review the code";
        // Stripping leaves nothing, and the empty result stands: neither the second line nor the
        // fallback text replaces it.
        QTest::newRow("only number signs") << QByteArray("###\nsecond") << "";
        QTest::newRow("long value cut at 120 characters")
            << (QByteArray("---\ndescription: ") + long120.toUtf8() + "yz\n---\n") << long120;
        // In decomposed form each é is two code units, a letter and a combining accent. The 121
        // letters make 242 units and the expected 120 make 240; a cut at 120 units would keep just
        // 60 letters.
        QTest::newRow("accented characters count whole")
            << (QByteArray("# ") + QString(121, QChar(0xE9)).normalized(QString::NormalizationForm_D).toUtf8())
            << QString(120, QChar(0xE9)).normalized(QString::NormalizationForm_D);
        QTest::newRow("carriage returns") << QByteArray("---\r\ndescription: Windows\r\n---\r\n") << "Windows";
        QTest::newRow("empty file") << QByteArray() << "Custom command";
        // A lone 0xE9 byte is not valid UTF-8, and the whole file is then passed over, including
        // its readable start.
        QTest::newRow("not UTF-8") << QByteArray("# caf\xe9\n") << "Custom command";
    }

    void descriptions() {
        QFETCH(QByteArray, content);
        QFETCH(QString, description);
        TreeFixture project;
        project.file(".claude/commands/cmd.md", content);
        QCOMPARE(descriptionOf(claudeCommands(project), "cmd"), description);
    }

    void symbolicLinksNeverLeadOutOfTheFolder() {
        TreeFixture outside;
        outside.file("skill/SKILL.md", "---\ndescription: Outside skill\n---\n");

        TreeFixture project;
        project.file(".claude/commands/a/x.md", "X");
        // None of the entries made here may be listed: the checks below account for every name,
        // two commands, two skills and the built-ins.
        project.escapeRoutes(".claude/commands", outside, ".md");
        project.link(".claude/commands/b/same.md", project.path(".claude/commands/a/x.md"));
        project.link(".claude/skills/far", outside.path("skill"));
        project.file(".claude/skills/near/SKILL.md", "---\ndescription: Near\n---\n");
        // Both names are expected, since duplicates are judged by name and not by the file they
        // resolve to.
        project.link(".claude/skills/alias", project.path(".claude/skills/near"));
        // The folder is real but its SKILL.md resolves outside, so the file needs checking as well
        // as the folder.
        project.link(".claude/skills/leaky/SKILL.md", outside.path("skill/SKILL.md"));

        const QList<SlashCommand> commands = claudeCommands(project);
        QStringList skills = names(commands).mid(2, 2);
        skills.sort();
        QCOMPARE(names(commands).mid(0, 2), (QStringList{"a:x", "b:same"}));
        QCOMPARE(skills, (QStringList{"alias", "near"}));
        QCOMPARE(names(commands).mid(4), builtIns);
        QCOMPARE(descriptionOf(commands, "b:same"), QStringLiteral("X"));
    }

    // A source folder that is itself a link, or sits under one, is read only where it
    // resolves inside the chat's folder (the home folder for the home sources): a
    // repository linking its commands to "/" offers nothing from the disk.
    void linkedSourceFoldersStayInsideTheirFolder() {
        TreeFixture outside;
        outside.file("commands/leak.md", "Outside");
        outside.file("skills/far/SKILL.md", "---\ndescription: Outside skill\n---\n");

        TreeFixture project;
        project.link(".claude/commands", QStringLiteral("/"));
        project.link(".claude/skills", outside.path("skills"));
        home_.link(".claude/commands", outside.path("commands"));
        QCOMPARE(names(claudeCommands(project)), builtIns);

        TreeFixture linkedDotFolder;
        // Here .claude itself is the link and commands is a plain folder beneath it. The target
        // lies in another project, so its valid command is refused. The link dangles until the
        // next line creates the target.
        linkedDotFolder.link(".claude", project.path("shared"));
        project.file("shared/commands/deploy.md", "Deploy");
        QCOMPARE(names(claudeCommands(linkedDotFolder)), builtIns);

        // Links that resolve inside their own folder are read.
        TreeFixture kept;
        kept.file("tools/commands/deploy.md", "Deploy");
        kept.file("tools/skills/near/SKILL.md", "---\ndescription: Near\n---\n");
        kept.link(".claude/commands", kept.path("tools/commands"));
        kept.link(".claude/skills", kept.path("tools/skills"));
        QVERIFY(QFile::remove(home_.path(".claude/commands")));
        home_.file("dotfiles/prompts/fix.md", "Fix it");
        home_.link(".codex/prompts", home_.path("dotfiles/prompts"));
        QCOMPARE(names(claudeCommands(kept)), (QStringList{"deploy", "near"} + builtIns));
        QCOMPARE(names(SlashCommands::engineCommands(Engine(Engine::codex), kept.root())), QStringList{"fix"});
        QVERIFY(QDir(home_.path(".claude")).removeRecursively());
        QVERIFY(QDir(home_.path(".codex")).removeRecursively());
        QVERIFY(QDir(home_.path("dotfiles")).removeRecursively());
    }

    void nestingStopsAtADepthCap() {
        TreeFixture project;
        QString deep = QStringLiteral(".claude/commands");
        for (int level = 0; level < 12; ++level) {
            deep += QStringLiteral("/d");
            project.file(deep + QStringLiteral("/at%1.md").arg(level + 1), "Level");
        }
        const QStringList found = names(claudeCommands(project));
        QVERIFY(found.contains(QStringLiteral("d:d:d:at3")));
        QVERIFY(!found.contains(QStringLiteral("d:d:d:d:d:d:d:d:d:d:d:d:at12")));
        // Eight of the twelve files are listed, and the one twelve folders deep is not among them.
        QCOMPARE(found.size(), 8 + builtIns.size());
    }

    void aPipeNamedLikeACommandIsListedButNeverRead() {
        TreeFixture project;
        project.folder(".claude/commands");
        // Opening a pipe for reading blocks until a writer appears, and nothing writes here, so
        // reading it would hang the test. Mode 0600 lets the owner read, so permissions are not
        // what prevents it.
        QCOMPARE(::mkfifo(QFile::encodeName(project.path(".claude/commands/pipe.md")).constData(), 0600), 0);
        const QList<SlashCommand> commands = claudeCommands(project);
        QCOMPARE(descriptionOf(commands, "pipe"), QStringLiteral("Custom command"));
    }
};

ORMIVA_TEST_GUILESS_MAIN(SlashCommandsTest)
#include "slash_commands_test.moc"
