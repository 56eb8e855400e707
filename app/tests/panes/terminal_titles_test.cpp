/*
 * Feeds terminal titles and typed lines to the pane model and checks which of them it proposes as
 * a lane title. Qt Test pairs a slot with the `_data` slot of the same name and runs it once per
 * row, where QFETCH reads the columns by name. The judging of one title and the search for a first
 * prompt are static calls. The rules that need a workspace or an earlier title go through a model:
 * titles go in with terminalTitleChanged, and suggestedTitle gives the outcome.
 */
#include <QtTest>

#include "panes/TerminalPaneModel.h"
#include "support/TestRegistry.h"

// The title a terminal lane proposes: from the program's titles unless they say nothing about
// the work, and from the first prompt typed into an engine's program.
class TerminalTitlesTest : public QObject {
    Q_OBJECT

private slots:
    void genericTitles_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("generic");
        QTest::newRow("spinner and engine name") << "⠋ Claude Code" << true;
        QTest::newRow("home folder") << "~/src/app" << true;
        QTest::newRow("absolute path") << "/usr/bin" << true;
        // Padding and the leading dash of a login shell must not hide the shell's name.
        QTest::newRow("shell name") << "  -zsh " << true;
        // Together with the next row this sets the border: an engine name, a spinner and a status
        // word say nothing, but an engine name before a real sentence does not make the title
        // generic.
        QTest::newRow("engine, spinner, word") << "claude ✳ thinking" << true;
        QTest::newRow("engine and a sentence") << "claude fix the parser" << false;
        QTest::newRow("work title") << "Refactor parser" << false;
    }

    void genericTitles() {
        QFETCH(QString, title);
        QFETCH(bool, generic);
        QCOMPARE(TerminalPaneModel::genericTitle(title), generic);
    }

    void programTitles() {
        TerminalPaneModel model(WorkspaceInfo{u"W"_qs, u"/work/app"_qs, u"app"_qs, std::nullopt},
                                Engine(Engine::claudeCode), std::nullopt, {});
        // "app" is the workspace's own name and " src/app " the tail of a path, padded.
        // genericTitle gets no workspace, so the model has to turn down the first one itself. The
        // check for no suggestion comes after three titles, so one of them getting through is
        // enough to fail it.
        model.terminalTitleChanged(u"app"_qs);
        model.terminalTitleChanged(u" src/app "_qs);
        model.terminalTitleChanged(u"✳ Claude Code"_qs);
        QCOMPARE(model.suggestedTitle(), std::nullopt);
        // Tab and blank around a title are trimmed before it becomes the suggestion.
        model.terminalTitleChanged(u"\tRefactor parser "_qs);
        QCOMPARE(model.suggestedTitle(), std::optional<QString>(u"Refactor parser"_qs));
    }

    // A program's title becomes a suggestion no longer than a first prompt's title, counted in
    // characters as the user sees them, without control characters.
    void programTitlesAreCut_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("suggested");
        // Two UTF-16 units, the letter and a combining accent, that the user sees as one
        // character.
        const QString accent = u"e"_qs + QChar(0x0301);
        // Three emoji held together by joiners: 3 x 2 + 2 = 8 UTF-16 units for one visible
        // character. A cut by units could split it.
        const QString family = u"👩‍👩‍👧"_qs;
        // The opening words with their last blank are 20 characters, so 60 of the x remain under
        // the limit of 80.
        QTest::newRow("200,000 characters") << u"Refactor the parser "_qs + QString(200000 - 20, u'x')
                                            << u"Refactor the parser "_qs + QString(60, u'x');
        // Control characters vanish without leaving a blank, so the expected words are parted by
        // the blanks already in the text. The line feed at the end goes too.
        QTest::newRow("control characters")
            << u"Fix"_qs + QChar(1) + u" the"_qs + QChar(0x7f) + u" parser"_qs + QChar(0x9b) + u"\n"_qs
            << u"Fix the parser"_qs;
        // "Caf" takes 3 of the 80 places, which leaves 77 accented letters, or 157 UTF-16 units in
        // total.
        QTest::newRow("combining accents") << u"Caf"_qs + accent.repeated(100) << u"Caf"_qs + accent.repeated(77);
        QTest::newRow("emoji sequences") << family.repeated(100) << family.repeated(80);
        // The cut at 80 falls after the first of the three blanks. That blank is trimmed, so 79
        // characters remain.
        QTest::newRow("a cut before blanks") << QString(79, u'a') + u"   tail"_qs << QString(79, u'a');
        // Marks that change the reading order or hide characters go; the joiners of an emoji stay.
        QTest::newRow("direction overrides and zero-width marks")
            << u"\u202EFix\u200B the\u2066 parser\u2069\u200E\u200F\uFEFF "_qs + family
            << u"Fix the parser "_qs + family;
    }

    void programTitlesAreCut() {
        QFETCH(QString, title);
        QFETCH(QString, suggested);
        // A new model for each row, so a suggestion from an earlier row cannot answer for this
        // one.
        TerminalPaneModel model(WorkspaceInfo{u"W"_qs, u"/work/app"_qs, u"app"_qs, std::nullopt},
                                Engine(Engine::claudeCode), std::nullopt, {});
        model.terminalTitleChanged(title);
        QCOMPARE(model.suggestedTitle(), std::optional<QString>(suggested));
    }

    void firstPrompts_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("prompt");
        // The box line is passed over, the marker starts the prompt, and the indented line is
        // joined to it with a single blank.
        QTest::newRow("marker and continuation")
            << QStringList{u"╭──╮"_qs, u"❯ fix the failing"_qs, u"  test in parser"_qs, QString()}
            << "fix the failing test in parser";
        // A line with a marker is not yet a prompt: the shell command after "$" and the engine's
        // own invitation are both skipped, and the third line wins.
        QTest::newRow("shell command then a prompt")
            << QStringList{u"> $ ls"_qs, u"› Ask Codex to do anything"_qs, u"› explain the cache"_qs}
            << "explain the cache";
        // No marker here. The prompt is the text that follows the header of name, version, folder
        // and empty line.
        QTest::newRow("cursor agent header")
            << QStringList{u"Cursor Agent"_qs, u"v2025.09.10"_qs,       u"~/src/app"_qs,
                           QString(),          u"explain this repo"_qs, QString()}
            << "explain this repo";
        QTest::newRow("long prompt cut to 80") << QStringList{u"❯ "_qs + QString(200, u'x')} << QString(80, u'x');
        QTest::newRow("direction override and zero-width marks")
            << QStringList{u"❯ \u202Eexplain\u200B the\u2067 cache"_qs} << "explain the cache";
        QTest::newRow("nothing") << QStringList{u"plain output"_qs} << QString();
    }

    void firstPrompts() {
        QFETCH(QStringList, lines);
        QFETCH(QString, prompt);
        // The table writes "no prompt" as an empty string, so a missing value is turned into one
        // before the comparison.
        QCOMPARE(TerminalPaneModel::firstPrompt(lines).value_or(QString()), prompt);
    }
};

ORMIVA_TEST_GUILESS_MAIN(TerminalTitlesTest)
#include "terminal_titles_test.moc"
