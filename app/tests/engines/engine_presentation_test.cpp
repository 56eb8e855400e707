/*
 * Checks the tables and small parsers that turn an engine into what the user sees or what gets
 * run: display names, symbols, binary names, resume arguments, approval mode keys and the default
 * model read from a config text. Two of the mappings are checked as round trips, from value to key
 * and back, so both directions have to change together. Input that is not recognised must end in a
 * defined fallback: another tool keeps its own name, an approval mode becomes supervised, and a
 * config without a deciding line gives no model.
 */
#include <QtTest>

#include "engines/ApprovalModeKey.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineModelLabel.h"
#include "engines/EngineResume.h"
#include "engines/EngineSymbol.h"
#include "support/TestRegistry.h"

class EnginePresentationTest : public QObject {
    Q_OBJECT

private slots:
    void knownEnginesInPickerOrder() {
        // Compares the whole list, so adding, removing or reordering an engine has to be matched
        // here.
        QStringList names;
        for (const Engine& engine : knownEngines()) names << displayName(engine);
        QCOMPARE(names, (QStringList{"Claude Code", "Codex", "Cursor Agent", "Grok Build", "OpenCode", "Droid",
                                     "Copilot", "Gemini CLI", "Kimi Code", "Muse Code"}));
    }

    void binaryNamesReadBack() {
        // A known engine whose binary name is missing from the reverse lookup would come back as
        // Engine::other and fail here.
        for (const Engine& engine : knownEngines()) QCOMPARE(engineFromBinaryName(binaryName(engine)), engine);
        // Names outside the list become Engine::other and carry the name unchanged. "Claude"
        // belongs here because the lookup heeds case.
        for (const char* name : {"shell", "files", "browser", "aider", "Claude"}) {
            const Engine other = engineFromBinaryName(QLatin1String(name));
            QCOMPARE(other, Engine(Engine::other, QLatin1String(name)));
            QCOMPARE(binaryName(other), QLatin1String(name));
        }
        const Engine capitalised = engineFromBinaryName(QStringLiteral("Claude"));
        QCOMPARE(displayName(capitalised), QStringLiteral("Claude"));
        QCOMPARE(engineSymbol(capitalised), QStringLiteral("terminal"));
        // The display name of another tool raises the first letter, "files" to "Files"; the binary
        // name stays as it was.
        QCOMPARE(displayName(Engine(Engine::other, QStringLiteral("files"))), QStringLiteral("Files"));
        QCOMPARE(engineSymbol(Engine(Engine::other, QStringLiteral("shell"))), QStringLiteral("terminal"));
    }

    void resumeArguments_data() {
        QTest::addColumn<int>("engine");
        QTest::addColumn<QVariant>("args");
        // An invalid QVariant stands for "cannot resume", which is distinct from resuming with an
        // empty argument list.
        const auto none = QVariant();
        const auto list = [](QStringList args) { return QVariant(args); };
        QTest::newRow("claude") << int(Engine::claudeCode) << list({"--continue"});
        QTest::newRow("codex") << int(Engine::codex) << list({"resume", "--last"});
        QTest::newRow("cursor") << int(Engine::cursorAgent) << list({"resume"});
        QTest::newRow("grok") << int(Engine::grokBuild) << none;
        QTest::newRow("opencode") << int(Engine::openCode) << list({"--continue"});
        QTest::newRow("droid") << int(Engine::droid) << none;
        QTest::newRow("copilot") << int(Engine::copilot) << list({"--continue"});
        QTest::newRow("gemini") << int(Engine::geminiCli) << list({"--resume", "latest"});
        QTest::newRow("kimi") << int(Engine::kimiCode) << none;
        QTest::newRow("muse") << int(Engine::museCode) << none;
        QTest::newRow("shell") << int(Engine::other) << none;
    }
    void resumeArguments() {
        QFETCH(int, engine);
        QFETCH(QVariant, args);
        // The name is handed over with known engines too, and must not affect their arguments.
        const std::optional<QStringList> resume = resumeArgs(Engine(Engine::Case(engine), QStringLiteral("shell")));
        QCOMPARE(resume.has_value(), args.isValid());
        if (resume) QCOMPARE(*resume, args.toStringList());
    }

    void approvalModeStorageKeys() {
        for (ApprovalMode mode :
             {ApprovalMode::supervised, ApprovalMode::acceptEdits, ApprovalMode::auto_, ApprovalMode::fullAccess})
            QCOMPARE(approvalModeFromStorageKey(approvalModeStorageKey(mode)), mode);
        QCOMPARE(approvalModeStorageKey(ApprovalMode::auto_), QStringLiteral("auto"));
        // A key in the wrong case, a missing key and an empty key each fall back to supervised, so
        // a damaged setting does not grant more than that mode.
        QCOMPARE(approvalModeFromStorageKey(QStringLiteral("Auto")), ApprovalMode::supervised);
        QCOMPARE(approvalModeFromStorageKey(std::nullopt), ApprovalMode::supervised);
        QCOMPARE(approvalModeFromStorageKey(QStringLiteral("")), ApprovalMode::supervised);
    }

    void codexDefaultModelLine_data() {
        QTest::addColumn<QString>("config");
        // An empty string covers both "no model" and "empty model", since the test folds nullopt
        // into it.
        QTest::addColumn<QString>("model");
        QTest::newRow("double quotes") << "model = \"gpt-5-codex\"\n" << "gpt-5-codex";
        QTest::newRow("single quotes, no blanks") << "model='my-model'" << "my-model";
        QTest::newRow("indented") << "  model=\"o\"\n" << "o";
        QTest::newRow("tabs and CR-LF") << "# x\r\n\tmodel = \"m\" \t\r\n" << "m";
        // A tab before the key is skipped, as in the row above, but a tab between key and equals
        // sign yields no model.
        QTest::newRow("a tab after the key") << "model\t= \"m\"\n" << "";
        // The first line that sets the key decides even when its value is empty; the search does
        // not go on to "later".
        QTest::newRow("first deciding line is empty") << "model =  \"\" \nmodel = \"later\"\n" << "";
        QTest::newRow("no equals sign") << "model gpt-5\nmodel = \"later\"\n" << "";
        // A line holding just the word, with or without blanks around it, is passed over, so the
        // third line decides and gives "x".
        QTest::newRow("bare word is no deciding line") << "model\n  model  \nmodel = \"x\"\n" << "x";
        // The key has to match as a whole, not as a prefix of a longer key.
        QTest::newRow("other keys") << "model_reasoning_effort = \"high\"\nmodel_provider=\"p\"\n" << "";
        // Keys after a table header belong to that table, so a profile's model must not be taken
        // for the default one.
        QTest::newRow("stops at the first table") << "[profiles.fast]\nmodel = \"gpt-5-mini\"\n" << "";
        QTest::newRow("top level before a table") << "model = \"a\"\n[profiles.fast]\nmodel = \"b\"\n" << "a";
        QTest::newRow("array of tables") << "[[servers]]\nmodel = \"b\"\n" << "";
        QTest::newRow("nothing") << "" << "";
    }
    void codexDefaultModelLine() {
        QFETCH(QString, config);
        QFETCH(QString, model);
        QCOMPARE(codexModelInConfig(config).value_or(QString()), model);
    }
};

ORMIVA_TEST_GUILESS_MAIN(EnginePresentationTest)
#include "engine_presentation_test.moc"
