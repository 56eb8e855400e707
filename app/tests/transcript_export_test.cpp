/*
 * Checks how a raw shell command line shrinks to a one-line summary, and how engine binary names
 * map to engines and to the names shown for them. Both are plain comparisons of input and result.
 */
#include <QtTest>

#include "EngineBinaryName.h"
#include "ShellCommand.h"

class TranscriptExportTest : public QObject {
    Q_OBJECT

private slots:
    void commandSummaries_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("summary");
        QTest::newRow("login shell wrapper") << "/bin/zsh -lc 'npm test'" << "npm test";
        QTest::newRow("double quotes") << "bash -c \"ls -la\"" << "ls -la";
        QTest::newRow("interactive login") << "sh -lic 'make'" << "make";
        QTest::newRow("interactive") << "/usr/bin/bash -ic 'echo hi'" << "echo hi";
        // Unwrapping comes with whitespace folding: line breaks, blank lines and indentation each
        // shrink to a single space, and the ends are trimmed.
        QTest::newRow("lines joined") << "zsh -lc 'cd src\n\n  make all  \n'" << "cd src make all";
        QTest::newRow("no wrapper") << "  git status\n  git diff " << "git status git diff";
        // Only options that carry a command, such as -c, -lc or -ic, are unwrapped.
        QTest::newRow("other option stays") << "bash -x 'run'" << "bash -x 'run'";
        QTest::newRow("mismatched quotes stay") << "bash -c 'run\"" << "bash -c 'run\"";
        // Unwrapping would leave nothing to show, so the full line stays.
        QTest::newRow("empty wrapped command") << "bash -c ''" << "bash -c ''";
        QTest::newRow("blank") << " \n " << "Command";
    }

    void commandSummaries() {
        QFETCH(QString, command);
        QFETCH(QString, summary);
        QCOMPARE(ShellCommand::summary(command), summary);
    }

    void engineNames() {
        QCOMPARE(displayName(engineFromBinaryName("codex")), QStringLiteral("Codex"));
        QCOMPARE(displayName(engineFromBinaryName("gemini")), QStringLiteral("Gemini CLI"));
        // An unknown binary keeps its name inside the `other` engine, and that name is displayed
        // unchanged, except "shell", which gets a capital.
        QCOMPARE(engineFromBinaryName("aider"), Engine(Engine::other, "aider"));
        QCOMPARE(displayName(Engine(Engine::other, "shell")), QStringLiteral("Shell"));
        QCOMPARE(displayName(Engine(Engine::other, "aider")), QStringLiteral("aider"));
    }
};

QTEST_GUILESS_MAIN(TranscriptExportTest)
#include "transcript_export_test.moc"
