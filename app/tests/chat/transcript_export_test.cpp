/*
 * Checks the Markdown that ThreadState builds from a chat's items, and the model and engine labels
 * that appear in it. One path passes items, title, engine, model, folder and date as plain
 * arguments; the other goes through a live ThreadState and takes folder and model from its config.
 * The slots share one fixture home folder, named in HOME before they run, because "~" shortening
 * and the codex config lookup depend on it. modelLabels leaves a codex config there for the slots
 * after it.
 */
#include <QtTest>

#include "engines/EngineBinaryName.h"
#include "engines/EngineModelLabel.h"
#include "chat/ThreadState.h"
#include "support/TreeFixture.h"
#include "support/TestRegistry.h"
#include "test_paths.h"

// QtTest runs the slots on one instance in the order they are declared, so home_ outlives them
// all.
class TranscriptExportTest : public QObject {
    Q_OBJECT

    TreeFixture home_;

private slots:
    // Runs first, so that code reading HOME finds the fixture's tree, not the home of whoever runs
    // the test.
    void initTestCase() { qputenv("HOME", home_.root().toLocal8Bit()); }

    void everyItemKindAgainstTheExpectedFile() {
        using Item = ThreadState::Item;
        QStringList output;
        for (int line = 1; line <= 45; ++line) output.append(QStringLiteral("line %1").arg(line));
        // Index 2 is the third line. Four backticks inside the output would close a Markdown fence
        // of three or four, so this line tests how the output is enclosed.
        output[2] = QStringLiteral("````");
        ToolCall make{"t1", ToolCallKind::execute, "Run make", std::nullopt, ToolCallStatus::completed, {},
                      QStringLiteral("/bin/zsh -lc 'make -j4\nmake test'"), "\n" + output.join('\n') + "\n\n"};
        // The first diff has no old text at all; the second has old text and an empty new one.
        ToolCall edit{"t2", ToolCallKind::edit, "Edit `main.cpp`", std::nullopt, ToolCallStatus::failed,
                      {{"src/new.cpp", std::nullopt, "a\nb"}, {"src/old.cpp", QStringLiteral("x\ny"), ""}},
                      std::nullopt, std::nullopt};
        // The output is present but blank, unlike the nullopt of the calls around it, and the
        // title contains a line break.
        ToolCall read{"t3", ToolCallKind::read, "Read\nREADME.md", std::nullopt, ToolCallStatus::inProgress, {},
                      std::nullopt, QStringLiteral(" \n ")};
        ToolCall search{"t4", ToolCallKind::search, "Search", std::nullopt, ToolCallStatus::pending, {}, std::nullopt,
                        std::nullopt};
        ToolCall fetch{"t5", ToolCallKind::fetch, "Fetch", std::nullopt, ToolCallStatus::cancelled, {}, std::nullopt,
                       std::nullopt};
        const QList<Item> items = {
            Item::make(Item::user, "u1", "Fix the build.\n\nIt fails on CI."),
            Item::make(Item::thought, "th", "Looking at the logs first"),
            Item::make(Item::assistant, "a0", " \n \n"),
            Item::make(Item::assistant, "a1", "\nI'll look at the logs.\n\n```sh\nmake\n```\n\n"),
            Item::toolCall(make),
            Item::toolCall(edit),
            Item::make(Item::note, "engine-switch-1", "Switched to Codex · context carried over (1 turns)"),
            Item::toolCall(read),
            Item::toolCall(search),
            Item::toolCall(fetch),
            Item::make(Item::user, "u2", "Thanks"),
        };
        // Opened without the Text flag, so line endings are compared as stored.
        QFile expected(QString::fromStdString(KELVARAN_FIXTURES_DIR) + QStringLiteral("/transcript_export.md"));
        QVERIFY(expected.open(QIODevice::ReadOnly));
        const QString markdown = ThreadState::markdown(items, "Fix CI", Engine(Engine::claudeCode), QStringLiteral("opus"),
                                                       "~/src/app", QDateTime(QDate(2025, 3, 5), QTime(14, 7)));
        QCOMPARE(markdown, QString::fromUtf8(expected.readAll()));
    }

    void anEmptyTranscriptIsTheHeaderAlone() {
        // An empty title becomes "New chat", a missing model "Default", and 9:05 is padded to
        // 09:05.
        QCOMPARE(ThreadState::markdown({}, QString(), Engine(Engine::geminiCli), std::nullopt, "/srv/x",
                                       QDateTime(QDate(2025, 3, 5), QTime(9, 5))),
                 QStringLiteral("# New chat\n\n- Engine: Gemini CLI\n- Model: Default\n- Folder: `/srv/x`\n"
                                "- Date: 2025-03-05 09:05\n"));
    }

    void modelLabels() {
        QCOMPARE(engineModelLabel(Engine(Engine::claudeCode), QStringLiteral("sonnet")), QStringLiteral("Sonnet"));
        QCOMPARE(engineModelLabel(Engine(Engine::claudeCode), QStringLiteral("claude-x")), QStringLiteral("claude-x"));
        QCOMPARE(engineModelLabel(Engine(Engine::geminiCli), QStringLiteral("opus")), QStringLiteral("opus"));
        // Must come before the config file is written: codex has no model to name yet.
        QCOMPARE(engineModelLabel(Engine(Engine::codex), std::nullopt), QStringLiteral("Default"));
        // The second model key belongs to a table, so only the first one may be used.
        home_.file(".codex/config.toml", "# settings\nmodel = \"gpt-5-codex\"\n[profiles.fast]\nmodel = \"gpt-5-mini\"\n");
        QCOMPARE(engineModelLabel(Engine(Engine::codex), std::nullopt), QStringLiteral("Default · GPT-5 Codex"));
        QCOMPARE(engineModelLabel(Engine(Engine::claudeCode), std::nullopt), QStringLiteral("Default"));
    }

    void aChatsTranscriptShowsItsOwnFolderAndModel() {
        ThreadConfig config;
        config.engine = Engine(Engine::claudeCode);
        config.cwd = home_.path("src/app");
        config.model = QStringLiteral("haiku");
        ThreadState state(config, WorkspaceInfo{"ws", config.cwd, "app", {}});
        state.appendItem(ThreadState::Item::make(ThreadState::Item::user, "u1", "Hi"));
        const QStringList lines = state.markdownTranscript("Chat", Engine(Engine::claudeCode)).split('\n');
        QCOMPARE(lines.mid(3, 2), (QStringList{"- Model: Haiku", "- Folder: `~/src/app`"}));
        QCOMPARE(lines.mid(7), (QStringList{"> **You**", ">", "> Hi", ""}));
        // The list passed here replaces the state's own items. Six header lines, each ending in a
        // newline, split into seven parts.
        QCOMPARE(state.markdownTranscript("Chat", Engine(Engine::claudeCode), QList<ThreadState::Item>{}).split('\n').size(), 7);

        // "~" stands for the home folder only on a path boundary.
        config.cwd = home_.root() + QStringLiteral("x/app");
        // With a home of /tmp/h this folder is /tmp/hx/app: it begins with the same text but lies
        // outside, so it is shown in full.
        ThreadState elsewhere(config, WorkspaceInfo{"ws", config.cwd, "app", {}});
        QCOMPARE(elsewhere.markdownTranscript("Chat", Engine(Engine::claudeCode)).split('\n').at(4),
                 "- Folder: `" + config.cwd + "`");
    }

    void engineNames() {
        QCOMPARE(displayName(engineFromBinaryName("codex")), QStringLiteral("Codex"));
        QCOMPARE(displayName(engineFromBinaryName("gemini")), QStringLiteral("Gemini CLI"));
        QCOMPARE(engineFromBinaryName("aider"), Engine(Engine::other, "aider"));
        QCOMPARE(displayName(Engine(Engine::other, "shell")), QStringLiteral("Shell"));
        QCOMPARE(displayName(Engine(Engine::other, "aider")), QStringLiteral("aider"));
    }
};

// A Q_OBJECT class declared in a .cpp file needs its moc output included after it.
ORMIVA_TEST_GUILESS_MAIN(TranscriptExportTest)
#include "transcript_export_test.moc"
