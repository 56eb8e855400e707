/*
 * Checks the sign-in hint for each engine, both as raw text and as what the inline Markdown parser
 * makes of it. Known engines have fixed sentences with the command in backticks. For another tool
 * the command is its own name, which may hold any characters, so the hint has to choose a fence
 * and padding that let the parser return exactly that name.
 */
#include <QtTest>

#include "engines/SignInHint.h"
#include "markdown/InlineMarkdown.h"
#include "support/TestRegistry.h"

using InlineMarkdown::Run;

class SignInHintTest : public QObject {
    Q_OBJECT

private slots:
    void hintPerEngine_data() {
        QTest::addColumn<int>("engine");
        QTest::addColumn<QString>("hint");
        // The hint doubles as the row's name, so a failure shows at once which sentence is
        // affected.
        const auto row = [](Engine::Case engine, const char* hint) {
            QTest::newRow(hint) << int(engine) << QString::fromUtf8(hint);
        };
        row(Engine::claudeCode, "run `claude`, then `/login`");
        row(Engine::codex, "run `codex login`");
        row(Engine::cursorAgent, "run `cursor-agent login`");
        row(Engine::grokBuild, "run `grok login`");
        row(Engine::openCode, "run `opencode auth login`");
        row(Engine::droid, "run `droid` and complete the login");
        row(Engine::copilot, "run `copilot`, then `/login`");
        row(Engine::geminiCli, "run `gemini` and follow the login");
        row(Engine::kimiCode, "run `kimi`, then `/login`");
        row(Engine::museCode, "run `muse` and follow the login");
    }
    void hintPerEngine() {
        QFETCH(int, engine);
        QFETCH(QString, hint);
        QCOMPARE(loginHint(Engine(Engine::Case(engine))), hint);
    }

    void commandsRenderAsCode() {
        const QList<Run> runs = InlineMarkdown::parse(loginHint(Engine(Engine::codex)));
        // The backticks are consumed by the parser: two runs remain, plain text with no style
        // flags and the command as code.
        QCOMPARE(runs, (QList<Run>{{QStringLiteral("run "), 0, {}},
                                   {QStringLiteral("codex login"), InlineMarkdown::Code, {}}}));
    }

    // Whatever another tool's name holds, it shows as that one command, and nothing in
    // it becomes markup.
    void otherToolNameShowsExactlyAsCode_data() {
        QTest::addColumn<QString>("binary");
        QTest::addColumn<QString>("hint");
        QTest::newRow("plain") << QStringLiteral("aider") << QStringLiteral("run `aider` and sign in there");
        // Markdown strips one blank from each end of a code span when both ends have one. The
        // name's own outer blanks survive because another is added on each side, giving two.
        QTest::newRow("not trimmed") << QStringLiteral(" my tool ")
                                     << QStringLiteral("run `  my tool  ` and sign in there");
        QTest::newRow("markup inside") << QStringLiteral("**x** [l](http://h) <b>")
                                       << QStringLiteral("run `**x** [l](http://h) <b>` and sign in there");
        // The fence must be longer than any run of backticks inside: the name has runs of one and
        // two, so three are used.
        QTest::newRow("backticks inside")
            << QStringLiteral("a`b``c") << QStringLiteral("run ```a`b``c``` and sign in there");
        // A backtick at the edge would merge with the fence, so blanks separate them. The longest
        // run is one, hence a fence of two.
        QTest::newRow("backtick at the edge")
            << QStringLiteral("`x") << QStringLiteral("run `` `x `` and sign in there");
    }
    void otherToolNameShowsExactlyAsCode() {
        QFETCH(QString, binary);
        QFETCH(QString, hint);
        const QString text = loginHint(Engine(Engine::other, binary));
        QCOMPARE(text, hint);
        const QList<Run> runs = InlineMarkdown::parse(text);
        // Markup leaking out of the name would split the text into more runs than these three.
        QCOMPARE(runs.size(), 3);
        QCOMPARE(runs[1], (Run{binary, InlineMarkdown::Code, {}}));
        QCOMPARE(runs[2].text, QStringLiteral(" and sign in there"));
    }
};

ORMIVA_TEST_GUILESS_MAIN(SignInHintTest)
#include "sign_in_hint_test.moc"
