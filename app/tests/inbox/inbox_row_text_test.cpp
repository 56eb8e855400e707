/*
 * Table-driven checks of the text helpers in InboxRowText. Qt Test runs each `_data` slot first,
 * then calls the slot of the same name without that suffix once per row, where QFETCH reads the
 * columns by name. The column names and types declared in a `_data` slot must therefore match the
 * fetches in its partner. Inputs are built in memory, and the age check uses a fixed time, so
 * results don't depend on the clock.
 */
#include <QtTest>

#include "delegation/Delegation.h"
#include "inbox/InboxRowText.h"
#include "support/TestRegistry.h"

namespace {

// Only the fields that vary between rows are parameters; the ids are fixed. The defaults leave
// command and reason absent and the diff list empty, so a row with just a title exercises the
// fallback to the title.
ApprovalRequest request(const QString& title, std::optional<QString> command = std::nullopt, QStringList diffPaths = {},
                        std::optional<QString> reason = std::nullopt) {
    ApprovalRequest made;
    made.id = QStringLiteral("approval:1");
    made.threadId = QStringLiteral("t1");
    made.toolCall.id = QStringLiteral("call-1");
    made.toolCall.title = title;
    made.toolCall.command = std::move(command);
    for (const QString& path : diffPaths) made.toolCall.diffs.append(FileDiff{path, std::nullopt, QStringLiteral("x")});
    made.reason = std::move(reason);
    return made;
}

}  // namespace

// The row texts that need no store: what an approval asks for, its reason, the compact age and the
// engines lines of stopped chats and delegations.
class InboxRowTextTest : public QObject {
    Q_OBJECT

private slots:
    void approvalDetailReadsTheToolCall_data() {
        QTest::addColumn<ApprovalRequest>("request");
        QTest::addColumn<QString>("detail");
        // The script holds a line break and two spaces. The "a shell command" row expects the
        // shell wrapper and quotes gone and that break with its indent reduced to one space.
        const auto shell = QStringLiteral("/bin/zsh -lc 'npm test\n  -- --watch=false'");
        // The command is passed here too, which shows that the title's prefix wins over a command.
        QTest::newRow("a tool by name") << request(QStringLiteral("Use tool search_docs"), shell)
                                        << "wants to use search_docs";
        QTest::newRow("the prefix alone") << request(QStringLiteral("Use tool ")) << "wants to use ";
        QTest::newRow("lower case is no prefix")
            << request(QStringLiteral("use tool search_docs")) << "use tool search_docs";
        QTest::newRow("no space after the prefix") << request(QStringLiteral("Use toolbox")) << "Use toolbox";
        QTest::newRow("a shell command") << request(QStringLiteral("Run tests"), shell) << "npm test -- --watch=false";
        // A command of blanks still counts as present: the result is the word "Command", not the
        // title "Run".
        QTest::newRow("a blank command") << request(QStringLiteral("Run"), QStringLiteral("   ")) << "Command";
        QTest::newRow("a command wins over diffs")
            << request(QStringLiteral("Edit"), QStringLiteral("make"), {QStringLiteral("/w/a.txt")}) << "make";
        QTest::newRow("diffs: the first full path")
            << request(QStringLiteral("Write files"), std::nullopt,
                       {QStringLiteral("/work/site/src/app/main.cpp"), QStringLiteral("/work/site/b.txt")})
            << "Edit /work/site/src/app/main.cpp";
        QTest::newRow("nothing else: the title")
            << request(QStringLiteral("Fetch https://x.test")) << "Fetch https://x.test";
        // A null QString compares equal to an empty one, so either result passes.
        QTest::newRow("an empty title") << request(QString()) << "";
    }
    void approvalDetailReadsTheToolCall() {
        QFETCH(ApprovalRequest, request);
        QFETCH(QString, detail);
        QCOMPARE(InboxRowText::approvalDetail(request), detail);
    }

    void aBlankReasonIsNoReason_data() {
        QTest::addColumn<std::optional<QString>>("reason");
        QTest::addColumn<std::optional<QString>>("shown");
        QTest::newRow("absent") << std::optional<QString>() << std::optional<QString>();
        // The optional holds a value here, a null string, yet the expected result is an optional
        // without one.
        QTest::newRow("empty") << std::optional<QString>(QString()) << std::optional<QString>();
        QTest::newRow("spaces and line breaks")
            << std::optional<QString>(QStringLiteral(" \n\r\n  \t")) << std::optional<QString>();
        QTest::newRow("trimmed") << std::optional<QString>(QStringLiteral("\n  Needs the network \n"))
                                 << std::optional<QString>(QStringLiteral("Needs the network"));
        QTest::newRow("inner breaks stay")
            << std::optional<QString>(QStringLiteral("a\nb ")) << std::optional<QString>(QStringLiteral("a\nb"));
    }
    void aBlankReasonIsNoReason() {
        QFETCH(std::optional<QString>, reason);
        QFETCH(std::optional<QString>, shown);
        QCOMPARE(InboxRowText::reason(request(QStringLiteral("Run"), std::nullopt, {}, reason)), shown);
    }

    void ageIsCompact_data() {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<QString>("age");
        // A negative age means the date lies after now; it is clamped to zero instead of showing a
        // minus sign.
        QTest::newRow("in the future") << qint64(-5000) << "0s";
        QTest::newRow("a fraction ahead") << qint64(-400) << "0s";
        QTest::newRow("now") << qint64(0) << "0s";
        // 59999 ms is 59.999 s: units are cut, not rounded, so this stays "59s" and doesn't become
        // "1m".
        QTest::newRow("a fraction is dropped") << qint64(59999) << "59s";
        QTest::newRow("59 s") << qint64(59000) << "59s";
        QTest::newRow("60 s") << qint64(60000) << "1m";
        QTest::newRow("3599 s") << qint64(3599000) << "59m";
        QTest::newRow("3600 s") << qint64(3600000) << "1h";
        QTest::newRow("86399 s") << qint64(86399000) << "23h";
        QTest::newRow("86400 s") << qint64(86400000) << "1d";
        QTest::newRow("ten days") << qint64(10) * 86400000 << "10d";
        // 365 * 86400000 is 31536000000, beyond a 32-bit int, so the factor must be widened before
        // multiplying. Days are the largest unit, even for a year.
        QTest::newRow("a year") << qint64(365) * 86400000 << "365d";
    }
    void ageIsCompact() {
        QFETCH(qint64, milliseconds);
        QFETCH(QString, age);
        const QDateTime now(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC);
        // Subtracting the age from now gives the date, so -5000 yields a date five seconds ahead.
        QCOMPARE(InboxRowText::age(now.addMSecs(-milliseconds), now), age);
    }

    void exitLineKeepsTheSign_data() {
        QTest::addColumn<Engine>("engine");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("line");
        // The explicit Engine(...) gives the streamed value the type the column was declared with.
        QTest::newRow("codex, 1") << Engine(Engine::codex) << 1 << "Codex exited with code 1";
        QTest::newRow("claude, killed") << Engine(Engine::claudeCode) << -9 << "Claude Code exited with code -9";
        QTest::newRow("largest") << Engine(Engine::codex) << 2147483647 << "Codex exited with code 2147483647";
    }
    void exitLineKeepsTheSign() {
        QFETCH(Engine, engine);
        QFETCH(int, code);
        QFETCH(QString, line);
        QCOMPARE(InboxRowText::exitLine(engine, code), line);
    }

    void delegationLineNamesBothEngines() {
        Delegation delegation;
        delegation.workerEngine = QStringLiteral("claude");
        delegation.reviewerEngine = QStringLiteral("codex");
        delegation.round = 1;
        delegation.maxRounds = 2;
        QCOMPARE(InboxRowText::delegationLine(delegation),
                 QStringLiteral("Claude Code \u2192 Codex \u00b7 round 1 of 2"));
        // The same engine in both roles is still written twice, and the last round reads "3 of 3".
        delegation.reviewerEngine = QStringLiteral("claude");
        delegation.round = 3;
        delegation.maxRounds = 3;
        QCOMPARE(InboxRowText::delegationLine(delegation),
                 QStringLiteral("Claude Code \u2192 Claude Code \u00b7 round 3 of 3"));
    }
};

// The Q_OBJECT class lives in a source file, so its moc output has to be included below, after the
// class definition.
ORMIVA_TEST_GUILESS_MAIN(InboxRowTextTest)
#include "inbox_row_text_test.moc"
