/*
 * Tests the transcript's row model and the helpers that turn messages, tool calls, results and
 * approvals into the values shown for them. Most slots pass hand-built values to static functions
 * and compare exact strings. rowsFollowTheChat sends events into a ThreadState and reads the
 * outcome back through the model's roles. rawAndPrepared and scrollFollowing drive objects that
 * keep state, so their steps can't be reordered: each expectation rests on the calls before it.
 */
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include "chat/ApprovalText.h"
#include "chat/DelegationBlock.h"
#include "chat/MessageRows.h"
#include "chat/ThreadState.h"
#include "chat/ToolResultFold.h"
#include "chat/ToolResultViewState.h"
#include "chat/ToolRows.h"
#include "chat/TranscriptRows.h"
#include "chat/TranscriptScrollFollower.h"
#include "support/TestRegistry.h"

namespace {

using Item = ThreadState::Item;

// A fixed base in UTC keeps the results independent of the clock and the time zone; only the
// difference between two values matters.
QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, Qt::UTC); }

// The title is a path ending in the id, which is what lets toolRows expect "Read r1" as a name and
// "/src/app" as the folder. Slots that need another title overwrite it.
ToolCall call(const QString& id, ToolCallKind kind, ToolCallStatus status = ToolCallStatus::completed) {
    ToolCall made;
    made.id = id;
    made.kind = kind;
    made.title = QStringLiteral("/src/app/") + id;
    made.status = status;
    return made;
}

ToolCall edit(const QString& id, std::optional<QString> oldText, const QString& newText) {
    ToolCall made = call(id, ToolCallKind::edit);
    made.diffs = {{QStringLiteral("/src/a.cpp"), std::move(oldText), newText}};
    return made;
}

QStringList numbered(int count) {
    QStringList lines;
    for (int n = 1; n <= count; ++n) lines.append(QStringLiteral("line %1").arg(n));
    return lines;
}

QStringList rowIds(const QAbstractItemModel& model) {
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.data(model.index(row, 0), TranscriptRows::RowIdRole).toString());
    return ids;
}

}  // namespace

// What the transcript's rows show and do, short of drawing them.
class TranscriptRowsTest : public QObject {
    Q_OBJECT

private slots:
    void clocks() {
        // Without a start time there is nothing to subtract, so an ellipsis stands in for the
        // duration.
        QCOMPARE(MessageRows::elapsed(std::nullopt, at(0)), QStringLiteral("\u2026"));
        // Minutes never roll over into hours: 4503 seconds are 75 * 60 + 3, hence "75m 3s". An end
        // before the start keeps its minus sign.
        const QList<std::pair<qint64, const char*>> working = {
            {0, "0s"}, {59, "59s"}, {60, "1m 0s"}, {125, "2m 5s"}, {3600, "60m 0s"}, {4503, "75m 3s"}, {-3, "-3s"}};
        for (const auto& [seconds, text] : working) QCOMPARE(MessageRows::elapsed(at(0), at(seconds)), QString::fromLatin1(text));
        // Units are cut off, not rounded: 3599 seconds are still 59 minutes and 86399 still 23
        // hours. A time in the future counts as "Just now".
        const QList<std::pair<qint64, const char*>> ages = {
            {-30, "Just now"}, {59, "Just now"}, {60, "1m ago"}, {3599, "59m ago"},
            {3600, "1h ago"},  {86399, "23h ago"}, {86400, "1d ago"}};
        for (const auto& [seconds, text] : ages) QCOMPARE(MessageRows::relativeAge(at(0), at(seconds)), QString::fromLatin1(text));
        // While thinking is under way the title ignores the seconds, even when they are known.
        QCOMPARE(MessageRows::thoughtTitle(true, 3), QStringLiteral("Thinking\u2026"));
        QCOMPARE(MessageRows::thoughtTitle(false, 12), QStringLiteral("Thought for 12s"));
        QCOMPARE(MessageRows::thoughtTitle(false, std::nullopt), QStringLiteral("Thought"));
    }

    void userBubbles_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isLong");
        QTest::addColumn<bool>("brief");
        const QString eightLines = numbered(8).join('\n');
        // Both limits are inclusive. The eight lines take 55 characters, so 645 more are added to
        // the last line, which reaches 700 without adding a ninth line.
        QTest::newRow("700 characters on 8 lines") << eightLines + QString(700 - eightLines.size(), 'x') << false << false;
        QTest::newRow("701 characters") << QString(701, 'x') << true << false;
        // Each e gets a combining accent, so the string holds 1400 QChars but 700 visible
        // characters. Judging by size() would wrongly make it long.
        QTest::newRow("700 accented characters") << QString(700, 'e').replace("e", QStringLiteral("e\u0301")) << false << false;
        QTest::newRow("9 lines") << numbered(9).join('\n') << true << false;
        // Counting CR and LF as separate breaks would turn these 8 lines into 15.
        QTest::newRow("CR LF counts once") << numbered(8).join("\r\n") << false << false;
        QTest::newRow("line separators count") << numbered(9).join(QChar(0x2028)) << true << false;
        // A brief needs both a title on its very first line and a line that is exactly "##
        // Workspace"; the two rows below each break one of these conditions.
        QTest::newRow("a brief") << "# Task\n\n## Workspace\n\n/src" << false << true;
        QTest::newRow("not starting with a title") << "Task\n## Workspace" << false << false;
        QTest::newRow("a space after the heading") << "# Task\n## Workspace " << false << false;
    }

    void userBubbles() {
        QFETCH(QString, text);
        QFETCH(bool, isLong);
        QFETCH(bool, brief);
        QCOMPARE(MessageRows::looksLong(text), isLong);
        QCOMPARE(MessageRows::isBrief(text), brief);
    }

    // Only "compact" itself is compact, and folds user messages lower.
    void density() {
        QVERIFY(MessageRows::isCompact(QStringLiteral("compact")));
        QVERIFY(!MessageRows::isCompact(QStringLiteral("Compact")));
        // Only the order of the two heights is fixed, so the values themselves can change without
        // touching this test.
        QVERIFY(MessageRows::previewHeight(true) < MessageRows::previewHeight(false));
    }

    void quotes() {
        // The blank line gets a marker too, which keeps the quote in one piece, and the empty line
        // at the end puts whatever is typed next outside it.
        QCOMPARE(MessageRows::quoteAddition(QString(), QStringLiteral("a\n\nb")), QStringLiteral("> a\n> \n> b\n\n"));
        // The result is only the text to add, not the whole draft. A draft that isn't empty, even
        // a single space, puts a blank line before the quote.
        QCOMPARE(MessageRows::quoteAddition(QStringLiteral(" "), QStringLiteral("a")), QStringLiteral("\n\n> a\n\n"));
    }

    // Rows change in place and grow at the end while a chat streams; a group keeps its id as
    // calls join it, and only the last answer is marked last.
    void rowsFollowTheChat() {
        ThreadConfig config;
        config.engine = Engine(Engine::claudeCode);
        ThreadState state(config, {});
        TranscriptRows rows;
        // Attached before the state is set, so it checks the model's signals and indexes through
        // every change that follows and reports a broken one as a test failure.
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        rows.setState(&state);
        // The spies start after setState, so a reset caused by attaching the state isn't counted.
        QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
        QSignalSpy removals(&rows, &QAbstractItemModel::rowsRemoved);

        state.apply({ThreadEvent::messageDelta{QStringLiteral("One")}});
        state.apply({ThreadEvent::toolCallStarted{call(QStringLiteral("t1"), ToolCallKind::read, ToolCallStatus::inProgress)}});
        // No message comes between the two calls, so they share one row, whose id is taken from
        // the first call, t1.
        state.apply({ThreadEvent::toolCallStarted{call(QStringLiteral("t2"), ToolCallKind::edit, ToolCallStatus::inProgress)}});
        QCOMPARE(rowIds(rows).last(), QStringLiteral("g-t1"));
        QCOMPARE(rows.rowCount(), 2);
        const QVariantMap group = rows.data(rows.index(1), TranscriptRows::GroupRole).toMap();
        QCOMPARE(group.value("rows").toList().size(), 2);
        QCOMPARE(group.value("icon").toString(), QStringLiteral("wrench"));
        // The group is below this answer, yet the answer is still the last one: the role ranks
        // answers, not rows.
        QVERIFY(rows.data(rows.index(0), TranscriptRows::IsLastRole).toBool());

        // Text after a tool call opens a new answer, while the next delta extends that answer in
        // its existing row.
        state.apply({ThreadEvent::messageDelta{QStringLiteral("Two")}});
        state.apply({ThreadEvent::messageDelta{QStringLiteral(" and more")}});
        QCOMPARE(rows.rowCount(), 3);
        QVERIFY(!rows.data(rows.index(0), TranscriptRows::IsLastRole).toBool());
        QVERIFY(rows.data(rows.index(2), TranscriptRows::IsLastRole).toBool());
        QCOMPARE(rows.data(rows.index(2), TranscriptRows::TextRole).toString(), QStringLiteral("Two and more"));
        // A reset or a removal would make an attached view throw away its rows, so streaming may
        // only insert rows and change data.
        QCOMPARE(resets.size(), 0);
        QCOMPARE(removals.size(), 0);
    }

    void delegationBlocks() {
        // The fence opens with four tildes, so the line of three is too short to close it and
        // stays in the JSON; the line of five closes it.
        const auto block = DelegationBlock::protocolBlock(
            QStringLiteral("Before\n~~~~ qv-delegation\n{\"a\": 1}\n~~~\n~~~~~\nAfter"));
        QVERIFY(block);
        QCOMPARE(block->kind, QStringLiteral("qv-delegation"));
        QCOMPARE(block->before, QStringLiteral("Before"));
        QCOMPARE(block->json, QStringLiteral("{\"a\": 1}\n~~~"));
        QCOMPARE(block->after, QStringLiteral("After"));
        // A fence of another kind is not a protocol block, even when it holds valid JSON.
        QVERIFY(!DelegationBlock::protocolBlock(QStringLiteral("```json\n{}\n```")));
        QCOMPARE(DelegationBlock::statusTitle(QStringLiteral("```qv-delegation-status\n{\"title\": \"Docs\"}\n```")),
                 std::optional<QString>(QStringLiteral("Docs")));
        // A blank title counts as no title, and the next check shows that the right JSON under the
        // wrong kind gives none either.
        QVERIFY(!DelegationBlock::statusTitle(QStringLiteral("```qv-delegation-status\n{\"title\": \" \"}\n```")));
        QVERIFY(!DelegationBlock::statusTitle(QStringLiteral("```qv-delegation\n{\"title\": \"Docs\"}\n```")));
    }

    void toolRows() {
        // The numbers are the line counts of both texts, not a comparison: "a" and "b" are
        // unchanged, yet the result is 3 added and 2 removed. The newline at the end adds no line.
        QCOMPARE(ToolRows::diffStat(edit("e1", QStringLiteral("a\nb"), QStringLiteral("a\nb\nc\n"))),
                 std::optional<QString>(QStringLiteral("+3 \u22122")));
        // Without old text the minus part is left out. Empty old and new texts still give "+0",
        // while a call without diffs gives nothing.
        QCOMPARE(ToolRows::diffStat(edit("e2", std::nullopt, QStringLiteral("x"))), std::optional<QString>("+1"));
        QCOMPARE(ToolRows::diffStat(edit("e3", QString(), QString())), std::optional<QString>("+0"));
        QCOMPARE(ToolRows::diffStat(edit("e4", QStringLiteral("a\r\nb\r\n"), QStringLiteral("a"))),
                 std::optional<QString>(QStringLiteral("+1 \u22122")));
        QVERIFY(!ToolRows::diffStat(call("r", ToolCallKind::read)));

        const ToolCall read = call("r1", ToolCallKind::read);
        QVERIFY(!ToolRows::expandable(read));
        QCOMPARE(ToolRows::callView(read, false, {}).value("accessibleName").toString(), QStringLiteral("Read r1"));
        QCOMPARE(ToolRows::readFolder(read.title), QStringLiteral("/src/app"));
        ToolCall empty = call("x1", ToolCallKind::execute);
        // This fills the optional with an empty string. Having a command is what makes the call
        // expandable, not its length.
        empty.command = QString();
        QVERIFY(ToolRows::expandable(empty));

        // Calls of one kind keep that kind's icon; a mix of read and edit falls back to the
        // wrench.
        QCOMPARE(ToolRows::groupIcon({read, call("r2", ToolCallKind::read)}), QStringLiteral("doc.text"));
        QCOMPARE(ToolRows::groupIcon({read, edit("e", {}, "x")}), QStringLiteral("wrench"));
        ToolCall mcp = call("m", ToolCallKind::other);
        // The kind is only "other", so the icon has to come from the form of the title.
        mcp.title = QStringLiteral("mcp__github__search");
        QCOMPARE(ToolRows::groupIcon({mcp}), QStringLiteral("point.3.connected.trianglepath.dotted"));

        // An output that reports its own error fails a completed call.
        ToolCall reported = call("m2", ToolCallKind::other);
        reported.output = QStringLiteral("{\"isError\": true, \"content\": [{\"type\": \"text\", \"text\": \"denied\"}]}");
        QCOMPARE(ToolRows::status(reported), QStringLiteral("failed"));
        QCOMPARE(ToolRows::groupStatus({read, reported}, false), QStringLiteral("failed"));
        QVERIFY(ToolRows::groupAccessibleName({read, reported}, false).endsWith(QStringLiteral(", 1 failed")));

        const ToolCall pending = call("p", ToolCallKind::read, ToolCallStatus::pending);
        // The flag decides how a pending call counts: with true the group is running and live,
        // with false the same calls are idle, not completed. The pending call's own view isn't
        // live even with true.
        QCOMPARE(ToolRows::groupStatus({read, pending}, true), QStringLiteral("running"));
        QVERIFY(ToolRows::live({read, pending}, true));
        QVERIFY(!ToolRows::callView(pending, true, {}).value("live").toBool());
        QCOMPARE(ToolRows::groupStatus({read, pending}, false), QStringLiteral("idle"));
        QCOMPARE(ToolRows::groupStatus({read}, false), QStringLiteral("completed"));

        ToolCall command = call("c", ToolCallKind::execute, ToolCallStatus::failed);
        command.command = QStringLiteral("/bin/zsh -lc 'cd x && make'");
        const QVariantMap view = ToolRows::callView(command, false, {});
        // The shell wrapper is removed and the command split at the operator, which moves to the
        // start of the second step.
        QCOMPARE(view.value("steps").toStringList(), (QStringList{"cd x", "&& make"}));
        QVERIFY(view.value("failureBar").toBool());
    }

    void folding_data() {
        using Format = ToolResultPresentation::Format;
        QTest::addColumn<QString>("text");
        // The format travels through the table as an int and is cast back in folding.
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("shownFirst");
        QTest::addColumn<QString>("fold");
        // Plain text keeps its end: of 40 lines, 29 to 40 are shown, which makes 12. Thirteen
        // lines in the "lines" format likewise lose only the first.
        QTest::newRow("40 plain lines: the end") << numbered(40).join('\n') << int(Format::plain) << "line 29"
                                                 << "Show all (40 lines)";
        QTest::newRow("12 lines: all") << numbered(12).join('\n') << int(Format::plain) << "line 1" << "";
        QTest::newRow("13 lines") << numbered(13).join('\n') << int(Format::lines) << "line 2" << "Show all (13 lines)";
        // JSON and Markdown keep their beginning instead, and Markdown has a far higher limit: 250
        // lines fit, 301 do not.
        QTest::newRow("json: the beginning") << numbered(30).join('\n') << int(Format::json) << "line 1"
                                             << "Show all (30 lines)";
        QTest::newRow("markdown of 250 lines") << numbered(250).join('\n') << int(Format::markdown) << "line 1" << "";
        QTest::newRow("markdown of 301 lines") << numbered(301).join('\n') << int(Format::markdown) << "line 1"
                                               << "Show all (301 lines)";
    }

    void folding() {
        QFETCH(QString, text);
        QFETCH(int, format);
        QFETCH(QString, shownFirst);
        QFETCH(QString, fold);
        const auto kind = ToolResultPresentation::Format(format);
        const QStringList shown = ToolResultFold::shownText(text, kind, false).split('\n');
        QCOMPARE(shown.first(), shownFirst);
        // A text shorter than the limit is shown whole, hence the smaller of the two: min(40, 12)
        // is 12 for the first case, min(12, 12) for the second.
        QCOMPARE(shown.size(), std::min<qsizetype>(text.count('\n') + 1, ToolResultFold::limit(kind)));
        // Text and format are set after construction, so the table row decides them and not the
        // constructor.
        ToolResultPresentation rendered(QString(), false, std::nullopt, false, false);
        rendered.text = text;
        rendered.format = kind;
        // An empty string in the table stands for no title at all.
        QCOMPARE(ToolResultFold::foldTitle(rendered, false).value_or(QString()), fold);
        // "Show less" appears only where something was folded; a short result has no title in
        // either state.
        QCOMPARE(ToolResultFold::foldTitle(rendered, true).value_or(QString()), fold.isEmpty() ? QString() : QStringLiteral("Show less"));
        QCOMPARE(ToolResultFold::shownText(text, kind, true), text);
    }

    void resultLists() {
        ToolResultPresentation rendered(QString(), false, std::nullopt, false, false);
        rendered.format = ToolResultPresentation::Format::results;
        rendered.items = QList<ToolResultPresentation::Item>(15, {QStringLiteral("hit"), std::nullopt});
        // Lists count what is hidden, 15 - 10 = 5, whereas folded text names its total. Exactly 10
        // items leave nothing to fold.
        QCOMPARE(ToolResultFold::foldTitle(rendered, false), std::optional<QString>("5 more"));
        rendered.items.resize(10);
        QVERIFY(!ToolResultFold::foldTitle(rendered, false));
    }

    void jsonColours() {
        const QString text = QStringLiteral("{\"name\" : \"a \\\"b\\\"\", \"n\": 1}");
        const QList<ToolResultFold::JsonSpan> spans = ToolResultFold::jsonSpans(text);
        // Two keys and one string value: the number 1 gets no span.
        QCOMPARE(spans.size(), 3);
        // A key's span runs on through the space to the colon; the escaped quotes in the value
        // below don't end its span.
        QCOMPARE(text.mid(spans[0].start, spans[0].length), QStringLiteral("\"name\" :"));
        QVERIFY(spans[0].key);
        QCOMPARE(text.mid(spans[1].start, spans[1].length), QStringLiteral("\"a \\\"b\\\"\""));
        QVERIFY(!spans[1].key);
        QVERIFY(spans[2].key);
    }

    // The raw switch shows the envelope as received and folds again; the caption stays.
    void rawAndPrepared() {
        ToolResultViewState state;
        QStringList hits;
        for (int n = 0; n < 15; ++n) hits.append(QStringLiteral("{\"title\": \"Hit %1\", \"url\": \"https://x/%1\"}").arg(n));
        // An array of objects with title and url is recognised as a result list; the raw view
        // further down shows the same text as JSON.
        state.setText(QStringLiteral("[") + hits.join(',') + QStringLiteral("]"));
        QCOMPARE(state.format(), QStringLiteral("results"));
        QVERIFY(state.hasRawToggle());
        QCOMPARE(state.shownItems().size(), 10);
        QCOMPARE(state.foldTitle(), QStringLiteral("5 more"));
        const QString caption = state.caption();
        // Opened in full before the raw switch, so the check after it can see the switch fold it
        // again.
        state.setShowAll(true);
        QCOMPARE(state.shownItems().size(), 15);
        state.setShowRaw(true);
        QVERIFY(!state.showAll());
        QCOMPARE(state.format(), QStringLiteral("json"));
        QCOMPARE(state.caption(), caption);
        ToolResultViewState plain;
        plain.setText(QStringLiteral("just text"));
        QVERIFY(!plain.hasRawToggle());
        plain.setText(QString(3000, 'x'));
        // A kilobyte is 1024 here: 3000 / 1024 is about 2.9, where 1000 would give 3.0.
        QCOMPARE(plain.caption(), QStringLiteral("2.9 KB"));
    }

    void approvalTexts() {
        ToolCall tool = call("a", ToolCallKind::other);
        tool.title = QStringLiteral("Use tool search");
        QCOMPARE(ApprovalText::heading(tool), QStringLiteral("Use tool search"));
        // With neither a command nor a diff to describe, the text says that the arguments are
        // unknown.
        QCOMPARE(ApprovalText::detail(tool, {}), QStringLiteral("Arguments not reported"));
        ToolCall shell = call("b", ToolCallKind::execute);
        shell.title = QStringLiteral("Run");
        shell.command = QStringLiteral("/bin/zsh -lc 'make\nmake install'");
        // The bare title "Run" is replaced by a fixed heading, while the fuller title above is
        // kept.
        QCOMPARE(ApprovalText::heading(shell), QStringLiteral("Needs you"));
        // The summary drops the shell wrapper and joins the lines with a space. The exact command
        // keeps both the wrapper and the line break, and marks the break with a visible sign.
        QCOMPARE(ApprovalText::detail(shell, {}), QStringLiteral("make make install"));
        QCOMPARE(ApprovalText::exactCommand(shell), std::optional<QString>(QStringLiteral("/bin/zsh -lc 'make\u23CE\nmake install'")));
        ToolCall editing = edit("c", std::nullopt, QStringLiteral("x"));
        editing.title = QStringLiteral("Write");
        // Control characters are spelled out so they can't change what is displayed. Left as it
        // is, U+202E would reverse the text after it and make "gnp.exe" read as "exe.png".
        QCOMPARE(ApprovalText::detail(editing, {}), QStringLiteral("Edit /src/a.cpp"));
        QCOMPARE(ApprovalText::visible(QStringLiteral("a\tb\rc\x1b[2J\u202Egnp.exe")),
                 QStringLiteral("a\\tb\\rc\\u{001B}[2J\\u{202E}gnp.exe"));
        // The argument is the number of requests; a single one needs no counter.
        QCOMPARE(ApprovalText::counter(1), QString());
        QCOMPARE(ApprovalText::counter(3), QStringLiteral("1/3"));
    }

    // Following stops on a scroll by the user and starts again within 16 points of the
    // bottom; growing content alone never stops it.
    void scrollFollowing() {
        TranscriptScrollFollower follower;
        QSignalSpy scrolls(&follower, &TranscriptScrollFollower::scrollToBottom);
        // The arguments are the top edge of the content, its height and the viewport's height. The
        // first two minus the third give the distance to the bottom: 0 + 1000 - 500 = 500, so a
        // scroll is asked for.
        follower.report(0, 1000, 500);
        QCOMPARE(scrolls.size(), 1);
        follower.report(-500, 1000, 500);
        follower.report(-500, 1400, 500);  // content grew: not a scroll
        QVERIFY(follower.followsLatest());
        follower.report(-900, 1400, 500);
        QVERIFY(follower.followsLatest());
        // The distance is now -600 + 1400 - 500 = 300. The growth above left 400 and did not stop
        // following, so it is the moved edge that counts, not the distance.
        follower.report(-600, 1400, 500);  // the top edge moved down over the same content
        QVERIFY(!follower.followsLatest());
        const qsizetype asked = scrolls.size();
        // While following is off, new content only raises the flag and must not pull the reader
        // down.
        follower.contentChanged();
        QVERIFY(follower.hasNewContent());
        QCOMPARE(scrolls.size(), asked);
        follower.report(-600.3, 1400.2, 500);  // jitter
        QVERIFY(!follower.followsLatest());
        // -885 + 1400 - 500 leaves 15. Following starts again, and the flag for new content is
        // cleared with it.
        follower.report(-885, 1400, 500);  // within 16 points of the bottom
        QVERIFY(follower.followsLatest());
        QVERIFY(!follower.hasNewContent());
        // Stops following at once, although the last report was only 15 points from the bottom.
        follower.movedUp();
        QVERIFY(!follower.followsLatest());
        follower.report(-885, 1400, 300);  // a new viewport is not a scroll
        QVERIFY(!follower.followsLatest());

        // Rows laid out anew never stop following; at the bottom they start it again.
        const qsizetype before = scrolls.size();
        // 400 points from the bottom, so following stays off.
        follower.settle(-700, 1400, 300);
        QVERIFY(!follower.followsLatest());
        // The sum is -100, past the bottom, which counts as being there.
        follower.settle(-1000, 1400, 500);
        QVERIFY(follower.followsLatest());
        // The top edge moves down by 700, which would look like the user's scroll in report;
        // settle keeps following.
        follower.settle(-300, 1500, 500);
        QVERIFY(follower.followsLatest());
        QCOMPARE(scrolls.size(), before + 2);
    }
};

ORMIVA_TEST_MAIN(TranscriptRowsTest)
#include "transcript_rows_test.moc"
