/*
 * Table-driven checks of three ShellCommand functions. clean() strips a shell wrapper such as
 * "bash -lc '...'" from a command line, summary() makes one line of the result, and steps() cuts
 * it at separators outside quotes. Each slot ending in _data fills rows of input and expected
 * output, and the slot of the same name runs once per row. A line that is more than a single
 * wrapper must come out whole, and all three tables hold a row for that.
 */
#include <QtTest>

#include "chatstate/ShellCommand.h"
#include "support/TestRegistry.h"

// The readable forms of engine shell command lines, as the transcript and approvals show them.
class ShellCommandTest : public QObject {
    Q_OBJECT

private slots:
    void clean_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("zsh login wrapper") << "/bin/zsh -lc 'npm test'" << "npm test";
        // Read without the C++ escapes, the input is bash -c "echo \"hi\" \$HOME". Both escapes
        // disappear, as they would in the shell, but $HOME is not expanded.
        QTest::newRow("double quotes with escapes") << "bash -c \"echo \\\"hi\\\" \\$HOME\"" << "echo \"hi\" $HOME";
        QTest::newRow("env bash") << "/usr/bin/env bash -lc 'git status'" << "git status";
        // Everything after the flag is kept, although a shell would run only "npm" and take "test"
        // as its $0.
        QTest::newRow("no quotes") << "zsh -lc npm test" << "npm test";
        // The usual way to get a single quote into single quotes: close them, add an escaped
        // quote, open them again. All of '\'' becomes one quote.
        QTest::newRow("escaped single quote") << "sh -c 'it'\\''s'" << "it's";
        QTest::newRow("quote written by double quotes") << "sh -c 'it'\"'\"'s'" << "it's";
        QTest::newRow("no wrapper, trimmed") << "  ls -la  " << "ls -la";
        QTest::newRow("empty quotes") << "bash -lc ''" << "";
        QTest::newRow("interactive login") << "sh -lic 'make'" << "make";
        QTest::newRow("interactive") << "/bin/bash -ic 'echo hi'" << "echo hi";
        // The flag is fine, as the row above shows; it is the path that is not recognized, so
        // nothing is stripped.
        QTest::newRow("shell outside the list") << "/usr/bin/bash -ic 'echo hi'" << "/usr/bin/bash -ic 'echo hi'";
        QTest::newRow("other option") << "bash -x 'run'" << "bash -x 'run'";
        QTest::newRow("case matters") << "BASH -c 'run'" << "BASH -c 'run'";
        // The wrapper goes, but the text after it starts with one kind of quote and ends with the
        // other, so neither is taken off.
        QTest::newRow("mismatched quotes stay") << "bash -c 'run\"" << "'run\"";
        // What follows a wrapper's closing quote is a command of its own: the line stays whole.
        QTest::newRow("more after the closing quote") << "sh -c 'a' && 'b'" << "sh -c 'a' && 'b'";
        QTest::newRow("a command after the wrapper")
            << "bash -c 'echo hi'; rm -rf ~/x" << "bash -c 'echo hi'; rm -rf ~/x";
        QTest::newRow("a wrapper ending in quotes") << "bash -c 'echo hi'; rm -rf ~/important; echo 'done'"
                                                    << "bash -c 'echo hi'; rm -rf ~/important; echo 'done'";
        QTest::newRow("double quotes, then a pipe") << "sh -c \"cat f\" | sh" << "sh -c \"cat f\" | sh";
        QTest::newRow("a line after the quote") << "zsh -lc 'make'\nrm -rf ~/x" << "zsh -lc 'make'\nrm -rf ~/x";
        QTest::newRow("one word of several quoted parts") << "sh -c 'a'\"b\"'c'" << "a'\"b\"'c";
        // Inside double quotes the shell drops a backslash only before a few characters such as a
        // quote or a dollar sign. Before "n" it stays, so the result holds a backslash and an n,
        // not a line feed.
        QTest::newRow("other backslashes kept") << "bash -c \"a\\nb\"" << "a\\nb";
        // U+0301 is a combining accent that joins the space before it into one visible character,
        // so no plain space follows the flag and the wrapper does not match.
        QTest::newRow("accent on the flag's space")
            << QString::fromUtf8("bash -c \u0301x") << QString::fromUtf8("bash -c \u0301x");
    }

    void clean() {
        QFETCH(QString, command);
        QFETCH(QString, cleaned);
        QCOMPARE(ShellCommand::clean(command), cleaned);
    }

    void summary_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("summary");
        QTest::newRow("login shell wrapper") << "/bin/zsh -lc 'npm test'" << "npm test";
        QTest::newRow("double quotes") << "bash -c \"ls -la\"" << "ls -la";
        // clean() gives an empty string for this line, so the summary falls back to the command as
        // written; a blank line has nothing to fall back to and becomes "Command".
        QTest::newRow("empty wrapped command") << "bash -lc ''" << "bash -lc ''";
        QTest::newRow("only spaces") << "    " << "Command";
        QTest::newRow("blank lines") << " \n " << "Command";
        QTest::newRow("two lines") << "bash -lc 'cd app\nmake'" << "cd app make";
        QTest::newRow("lines trimmed, empty ones left out")
            << "zsh -lc 'cd src\n\n  make all  \n'" << "cd src make all";
        QTest::newRow("no wrapper") << "  git status\n  git diff " << "git status git diff";
        // Only a bare line feed splits lines. A carriage return with its line feed does not, so
        // both stay in the summary.
        QTest::newRow("carriage return and line feed are one character") << "echo a\r\necho b" << "echo a\r\necho b";
        QTest::newRow("not shortened") << QString(300, QLatin1Char('x')) << QString(300, QLatin1Char('x'));
        QTest::newRow("a command after the wrapper")
            << "bash -c 'echo hi'; rm -rf ~/x" << "bash -c 'echo hi'; rm -rf ~/x";
    }

    void summary() {
        QFETCH(QString, command);
        QFETCH(QString, summary);
        QCOMPARE(ShellCommand::summary(command), summary);
    }

    void steps_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("steps");
        // "&&" and "||" stay at the head of the step they lead into, because they say when it
        // runs; a semicolon says nothing more and is dropped.
        QTest::newRow("and then, semicolon")
            << "cd app && make test; echo done" << QStringList{"cd app", "&& make test", "echo done"};
        QTest::newRow("or") << "a || b" << QStringList{"a", "|| b"};
        QTest::newRow("separators inside single quotes") << "echo 'x && y'; ls" << QStringList{"echo 'x && y'", "ls"};
        // The escaped quote does not end the quoted part, so the "&&" after it is still text and
        // the line is one step.
        QTest::newRow("escaped double quote keeps the quote open")
            << "echo \"a \\\" && b\"" << QStringList{"echo \"a \\\" && b\""};
        QTest::newRow("pipe") << "cat f | grep x" << QStringList{"cat f | grep x"};
        // One "&" is no separator, so a scan has to look at the next character before it cuts.
        QTest::newRow("single ampersand and redirection") << "run & tail > log" << QStringList{"run & tail > log"};
        QTest::newRow("operator at the end") << "a &&" << QStringList{"a", "&&"};
        QTest::newRow("empty") << "" << QStringList{};
        // The wrapper comes off first; only then are the line breaks outside quotes and can split.
        // The blank line gives no step.
        QTest::newRow("line breaks of a wrapped command")
            << "/bin/zsh -lc 'cd app\n\nmake'" << QStringList{"cd app", "make"};
        QTest::newRow("spaces after the operator skipped") << "a &&    b" << QStringList{"a", "&& b"};
        QTest::newRow("open quote keeps the rest") << "echo 'a; b" << QStringList{"echo 'a; b"};
        QTest::newRow("backslash outside quotes is plain") << "echo \\; ls" << QStringList{"echo \\", "ls"};
        // The wrapper stays because more follows it, and the semicolon, which is outside the
        // quotes, then splits the line.
        QTest::newRow("a command after the wrapper")
            << "bash -c 'echo hi'; rm -rf ~/x" << QStringList{"bash -c 'echo hi'", "rm -rf ~/x"};
    }

    void steps() {
        QFETCH(QString, command);
        QFETCH(QStringList, steps);
        QCOMPARE(ShellCommand::steps(command), steps);
    }
};

ORMIVA_TEST_GUILESS_MAIN(ShellCommandTest)
#include "shell_command_test.moc"
