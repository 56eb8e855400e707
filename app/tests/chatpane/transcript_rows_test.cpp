/*
 * Drives chat states and small text helpers with fixed input and checks what a transcript view
 * would be given, without drawing anything. Events applied to a ThreadState reach a TranscriptRows
 * bound to it by setState; its roles are read back and compared, as one string per row, with what
 * TranscriptBuilder makes from the same state. Group rows hand out a nested model of their calls,
 * which is watched separately. Signal spies are attached after the setup they should not count. Qt
 * Test runs each private slot as a test, and a slot ending in _data supplies the table for its
 * namesake.
 */
#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include "agents/AskNoteText.h"
#include "chatpane/ApprovalText.h"
#include "chatpane/TranscriptRows.h"
#include "chatstate/DelegationBlock.h"
#include "chatstate/TextLines.h"
#include "chatstate/ThreadState.h"
#include "support/TestRegistry.h"
#include "transcript/MessageRows.h"
#include "transcript/QuestionNote.h"
#include "transcript/ToolGroupCalls.h"
#include "transcript/ToolOutputs.h"
#include "transcript/ToolPresentation.h"
#include "transcript/ToolResultFold.h"
#include "transcript/ToolResultViewState.h"
#include "transcript/ToolRows.h"
#include "transcript/TranscriptBuilder.h"
#include "transcript/TranscriptScrollFollower.h"

namespace {

using Item = ThreadState::Item;

// Counts from a fixed instant in UTC, so the clock tests depend neither on the time of the run nor
// on the local time zone. Negative seconds give a moment before the base.
QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, Qt::UTC); }

// The id becomes the last part of a path-like title, which is why call r1 can be expected to read
// as "Read r1" in folder /src/app. Output, command and diffs stay unset; a test that needs them
// fills them in afterwards.
ToolCall call(const QString& id, ToolCallKind kind, ToolCallStatus status = ToolCallStatus::completed) {
    ToolCall made;
    made.id = id;
    made.kind = kind;
    made.title = QStringLiteral("/src/app/") + id;
    made.status = status;
    return made;
}

// An absent old text and an empty one are different input: without an old text the line count has
// no removed part to report, while an empty string is an old version with no lines. The file name
// a.cpp reappears in the group summary the tests expect.
ToolCall edit(const QString& id, std::optional<QString> oldText, const QString& newText) {
    ToolCall made = call(id, ToolCallKind::edit);
    made.diffs = {{QStringLiteral("/src/a.cpp"), std::move(oldText), newText}};
    return made;
}

// Numbering starts at 1, so the first line shown after folding tells directly how many were
// dropped. Joined with one separator, count lines hold count - 1 breaks and no trailing one.
QStringList numbered(int count) {
    QStringList lines;
    for (int n = 1; n <= count; ++n) lines.append(QStringLiteral("line %1").arg(n));
    return lines;
}

ThreadConfig claudeChat() {
    ThreadConfig config;
    config.engine = Engine(Engine::claudeCode);
    return config;
}

// What a row shows, to compare the rows kept up to date with a fresh build.
QString shape(int kind, const QString& id, const QString& text, bool live, std::optional<int> seconds,
              const QStringList& calls, const QStringList& entries) {
    // Missing seconds are written as -1, so a row without a time differs from one that took 0
    // seconds. The id and the text go in through one call of arg, which keeps a place marker
    // inside the id from being filled with the text.
    return QStringLiteral("%1 %2 %3 live=%4 s=%5 [%6] [%7]")
        .arg(kind)
        .arg(id, text)
        .arg(live)
        .arg(seconds.value_or(-1))
        .arg(calls.join(','), entries.join(','));
}

// The outputs are classified from scratch for each row, so the expected status owes nothing to
// what the model under test remembered from earlier updates.
QString shape(const TranscriptBuilder::Row& row) {
    ToolOutputs outputs;
    QStringList calls;
    for (const ToolCall& call : row.calls) calls.append(call.id + QLatin1Char('=') + ToolRows::status(call, outputs));
    QStringList entries;
    for (const auto& entry : row.entries) entries.append(entry.id);
    return shape(int(row.kind), row.id, row.text, row.live, row.seconds, calls, entries);
}

// The calls model a group row hands its view; none for other rows.
QObject* calls(const TranscriptRows& rows, int row) {
    // A row without a group gives an empty map, whose missing value converts to a null pointer, so
    // callers need not look at the row's kind first.
    return rows.data(rows.index(row), TranscriptRows::GroupRole).toMap().value("calls").value<QObject*>();
}

// The views of a group's calls, as its calls model holds them; none for other rows.
QList<QVariantMap> callViews(const TranscriptRows& rows, int row) {
    QList<QVariantMap> views;
    // The cast of a null pointer is null again, so a row without a calls model falls through to
    // the empty list.
    if (const auto* model = qobject_cast<const QAbstractItemModel*>(calls(rows, row)))
        for (int call = 0; call < model->rowCount(); ++call)
            views.append(model->index(call, 0).data(ToolGroupCalls::CallViewRole).toMap());
    return views;
}

// Reads only through the model's public roles, as a view would, and writes the same string as the
// overload for a built row. A change that is missing from a role therefore shows up as a differing
// string.
QStringList shapes(const TranscriptRows& rows) {
    // The order has to match the numbering of the builder's row kinds, because the position found
    // here is compared with that number. A kind name missing from the list comes out as -1.
    static const QStringList kinds{"user", "assistant", "note", "switches", "thought", "group"};
    QStringList shown;
    for (int row = 0; row < rows.rowCount(); ++row) {
        const QModelIndex at = rows.index(row);
        // The variant is kept until its validity has been checked: converting at once would turn a
        // missing time into 0 and hide the difference.
        const QVariant seconds = rows.data(at, TranscriptRows::SecondsRole);
        QStringList calls;
        for (const QVariantMap& call : callViews(rows, row))
            calls.append(call.value("id").toString() + QLatin1Char('=') + call.value("status").toString());
        QStringList entries;
        for (const QVariant& entry : rows.data(at, TranscriptRows::EntriesRole).toList())
            entries.append(entry.toMap().value("id").toString());
        shown.append(shape(int(kinds.indexOf(rows.data(at, TranscriptRows::KindRole).toString())),
                           rows.data(at, TranscriptRows::RowIdRole).toString(),
                           rows.data(at, TranscriptRows::TextRole).toString(),
                           rows.data(at, TranscriptRows::LiveRole).toBool(),
                           seconds.isValid() ? std::optional(seconds.toInt()) : std::nullopt, calls, entries));
    }
    return shown;
}

// Builds the rows for the whole state anew on each call, which makes it the reference for rows
// that were updated step by step.
QStringList shapes(const ThreadState& state) {
    QStringList built;
    for (const TranscriptBuilder::Row& row : TranscriptBuilder::rows(state)) built.append(shape(row));
    return built;
}

// The last answer as the rows mark it.
QStringList lastMarks(const TranscriptRows& rows) {
    // A list and not a single id, so that no mark at all, or an old mark left beside the new one,
    // fails the comparison.
    QStringList marked;
    for (int row = 0; row < rows.rowCount(); ++row)
        if (rows.data(rows.index(row), TranscriptRows::IsLastRole).toBool())
            marked.append(rows.data(rows.index(row), TranscriptRows::RowIdRole).toString());
    return marked;
}

// A long agent turn as a stored transcript replays it: answers between tool calls.
void replayLongTurn(ThreadState& state, int items) {
    state.apply(ThreadEvent::userMessage{QStringLiteral("Go through every file")}, true);
    // Each pass adds two items, an answer and a call, to the one user message; the later update
    // adds none. Asked for 10,000 items, it stops after 5,000 passes with 1 + 2 * 5,000 = 10,001.
    // The answers keep the calls apart, so every group here holds a single call.
    for (int n = 0; state.items().size() < items; ++n) {
        state.apply(ThreadEvent::messageDelta{QStringLiteral("Step %1.").arg(n)}, true);
        ToolCall started = call(QStringLiteral("toolu_%1").arg(n), ToolCallKind::read, ToolCallStatus::inProgress);
        state.apply(ThreadEvent::toolCallStarted{started}, true);
        started.status = ToolCallStatus::completed;
        // The same id is sent again with another status, so this finishes the call just started
        // and does not add one.
        state.apply(ThreadEvent::toolCallUpdated{started}, true);
    }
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
        // Without a start time there is nothing to count from, and an ellipsis stands in for the
        // clock.
        QCOMPARE(MessageRows::elapsed(std::nullopt, at(0)), QStringLiteral("\u2026"));
        // Minutes are not carried over into hours: 4503 seconds are 75 * 60 + 3 and read "75m 3s".
        // Below one minute the minutes are left out, and an end before the start keeps its minus
        // sign.
        const QList<std::pair<qint64, const char*>> working = {
            {0, "0s"}, {59, "59s"}, {60, "1m 0s"}, {125, "2m 5s"}, {3600, "60m 0s"}, {4503, "75m 3s"}, {-3, "-3s"}};
        for (const auto& [seconds, text] : working)
            QCOMPARE(MessageRows::elapsed(at(0), at(seconds)), QString::fromLatin1(text));
        // Pairs on both sides of each change of unit show that ages round down: 3599 seconds are
        // still 59 minutes, 86399 still 23 hours. A time in the future counts as just now.
        const QList<std::pair<qint64, const char*>> ages = {{-30, "Just now"}, {59, "Just now"}, {60, "1m ago"},
                                                            {3599, "59m ago"}, {3600, "1h ago"}, {86399, "23h ago"},
                                                            {86400, "1d ago"}};
        for (const auto& [seconds, text] : ages)
            QCOMPARE(MessageRows::relativeAge(at(0), at(seconds)), QString::fromLatin1(text));
        // While the thought is live its seconds are not shown, even when they are given; once it
        // has ended, a missing time shortens the title.
        QCOMPARE(MessageRows::thoughtTitle(true, 3), QStringLiteral("Thinking\u2026"));
        QCOMPARE(MessageRows::thoughtTitle(false, 12), QStringLiteral("Thought for 12s"));
        QCOMPARE(MessageRows::thoughtTitle(false, std::nullopt), QStringLiteral("Thought"));
    }

    void userBubbles_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isLong");
        QTest::addColumn<bool>("brief");
        const QString eightLines = numbered(8).join('\n');
        // The eight lines take 8 * 6 + 7 = 55 characters and the padding adds 645 to the last of
        // them, so the text sits exactly on both limits, 700 characters and 8 lines, and is not
        // long yet.
        QTest::newRow("700 characters on 8 lines")
            << eightLines + QString(700 - eightLines.size(), 'x') << false << false;
        QTest::newRow("701 characters") << QString(701, 'x') << true << false;
        // Each letter carries a combining accent, which makes 1,400 UTF-16 units but 700
        // characters as a reader counts them. Measuring by QString::size() would call this text
        // long.
        QTest::newRow("700 accented characters")
            << QString(700, 'e').replace("e", QStringLiteral("e\u0301")) << false << false;
        QTest::newRow("9 lines") << numbered(9).join('\n') << true << false;
        // Seven CR LF pairs separate eight lines. Counting both halves of a pair would find 14
        // breaks and make the text long.
        QTest::newRow("CR LF counts once") << numbered(8).join("\r\n") << false << false;
        QTest::newRow("line separators count") << numbered(9).join(QChar(0x2028)) << true << false;
        // A brief opens with a title line and has a line that is exactly "## Workspace"; the two
        // rows after this one each break one of these conditions.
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
        // Only the relation of the two heights is fixed, so either may be tuned as long as the
        // compact one stays lower.
        QVERIFY(MessageRows::previewHeight(true) < MessageRows::previewHeight(false));
    }

    void quotes() {
        // The result is what gets added to the draft, not the draft itself. Blank lines are quoted
        // too, so the quote stays in one piece, and it ends in an empty line for the reply. An
        // empty draft needs no break before the quote, but a draft of one space already counts as
        // text.
        QCOMPARE(MessageRows::quoteAddition(QString(), QStringLiteral("a\n\nb")), QStringLiteral("> a\n> \n> b\n\n"));
        QCOMPARE(MessageRows::quoteAddition(QStringLiteral(" "), QStringLiteral("a")), QStringLiteral("\n\n> a\n\n"));
    }

    // Rows change in place and grow at the end while a chat streams; a group keeps its id as
    // calls join it, and only the last answer is marked last.
    void rowsFollowTheChat() {
        ThreadState state(claudeChat(), {});
        TranscriptRows rows;
        // The tester listens to the model's signals and checks the item model contract at each
        // change, reporting a breach as a failure of the running test.
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        rows.setState(&state);
        // Attached after setState, so that what is counted comes from the events alone.
        QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
        QSignalSpy removals(&rows, &QAbstractItemModel::rowsRemoved);

        state.apply({ThreadEvent::messageDelta{QStringLiteral("One")}});
        state.apply(
            {ThreadEvent::toolCallStarted{call(QStringLiteral("t1"), ToolCallKind::read, ToolCallStatus::inProgress)}});
        state.apply(
            {ThreadEvent::toolCallStarted{call(QStringLiteral("t2"), ToolCallKind::edit, ToolCallStatus::inProgress)}});
        // Two calls with no answer between them share one group, named after the first of them: t2
        // joins g-t1 and the id stays. A view can therefore keep a group open while it grows.
        QCOMPARE(rowIds(rows).last(), QStringLiteral("g-t1"));
        QCOMPARE(rows.rowCount(), 2);
        const QVariantMap group = rows.data(rows.index(1), TranscriptRows::GroupRole).toMap();
        QCOMPARE(callViews(rows, 1).size(), 2);
        // A read and an edit together have no common icon, so the group shows the general one.
        QCOMPARE(group.value("icon").toString(), QStringLiteral("wrench"));
        // The mark belongs to the last answer, not to the last row: the group below it does not
        // take it away.
        QVERIFY(rows.data(rows.index(0), TranscriptRows::IsLastRole).toBool());

        // Text after a tool call opens a new answer, and the next delta joins that answer, so two
        // deltas add one row and the count goes from 2 to 3.
        state.apply({ThreadEvent::messageDelta{QStringLiteral("Two")}});
        state.apply({ThreadEvent::messageDelta{QStringLiteral(" and more")}});
        QCOMPARE(rows.rowCount(), 3);
        QVERIFY(!rows.data(rows.index(0), TranscriptRows::IsLastRole).toBool());
        QVERIFY(rows.data(rows.index(2), TranscriptRows::IsLastRole).toBool());
        QCOMPARE(rows.data(rows.index(2), TranscriptRows::TextRole).toString(), QStringLiteral("Two and more"));
        // Replacing the rows wholesale would also pass the content checks above, but would cost a
        // view its scroll position and its delegates' state.
        QCOMPARE(resets.size(), 0);
        QCOMPARE(removals.size(), 0);
    }

    // A streamed answer whose deltas add a delegation block, its mark split between two of
    // them, changes its row once the block may be there: the body splits around the block as
    // soon as its fence closes, and the text grows on.
    void aStreamedDelegationBlockSplitsItsAnswer() {
        ThreadState state(claudeChat(), {});
        TranscriptRows rows;
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        rows.setState(&state);
        // The fence's mark is cut inside the word "delegation", so neither delta holds it whole:
        // it can be found only in the joined text.
        const QStringList deltas{QStringLiteral("Here it is."),     QStringLiteral("\n\n```qv-dele"),
                                 QStringLiteral("gation-status\n"), QStringLiteral("{\"title\": \"Docs\"}\n"),
                                 QStringLiteral("```\n"),           QStringLiteral("And after.")};
        state.apply(QList<ThreadEvent>{ThreadEvent::messageDelta{deltas.first()}});
        QCOMPARE(rows.rowCount(), 1);
        // The first delta, which inserts the row, is applied before this spy exists; the loop then
        // looks at changes to an existing row only.
        QSignalSpy changes(&rows, &QAbstractItemModel::dataChanged);
        QString text = deltas.first();
        for (const QString& delta : deltas.sliced(1)) {
            changes.clear();
            state.apply(QList<ThreadEvent>{ThreadEvent::messageDelta{delta}});
            text += delta;
            // The role must be up to date after every delta, also after those for which the model
            // announces no change of the row.
            QCOMPARE(rows.data(rows.index(0), TranscriptRows::TextRole).toString(), text);
            // The views learn of the closed block from the row's change.
            if (delta == QStringLiteral("```\n")) QCOMPARE(changes.size(), 1);
        }
        const QVariantMap body = rows.data(rows.index(0), TranscriptRows::BodyRole).toMap();
        QCOMPARE(body.value("block").toString(), QStringLiteral("qv-delegation-status"));
        // The line feed that ends the line before the fence goes with the fence. The text had two
        // there, so one is left in front of the block.
        QCOMPARE(body.value("before").toString(), QStringLiteral("Here it is.\n"));
        QCOMPARE(body.value("after").toString(), QStringLiteral("And after."));
        // The heading shown for the block takes its title from the JSON between the fences.
        QCOMPARE(body.value("status").toString(), QStringLiteral("Status requested \u00B7 Docs"));
    }

    // A streamed delta into a transcript of 10,000 items changes no row: no reset, no
    // insertion or removal, and its answer's row is not rebuilt either, its growing text hands
    // the delta alone to the views. A call updated deep in the transcript changes only its
    // group's row.
    void deltaChangesOnlyItsRow() {
        ThreadState state(claudeChat(), {});
        replayLongTurn(state, 10'000);
        TranscriptRows rows;
        rows.setState(&state);
        // One row per item: each group holds a single call, so nothing is merged and the row count
        // equals the item count.
        const int count = rows.rowCount();
        QCOMPARE(state.items().size(), 10'001);
        QCOMPARE(count, 10'001);

        // The first delta after the calls starts a new answer row, which takes the last mark.
        QSignalSpy inserts(&rows, &QAbstractItemModel::rowsInserted);
        QSignalSpy changes(&rows, &QAbstractItemModel::dataChanged);
        // The replay ended with a tool call, so this text cannot join an older answer. It becomes
        // the row at index count, one past the last row there was.
        state.apply(QList<ThreadEvent>{ThreadEvent::messageDelta{QStringLiteral("Now")}});
        QCOMPARE(inserts.size(), 1);
        // The arguments of rowsInserted are the parent, the first and the last new row; both being
        // equal to count means that exactly one row came, at the end.
        QCOMPARE(inserts.first().at(1).toInt(), count);
        QCOMPARE(inserts.first().at(2).toInt(), count);
        QCOMPARE(changes.size(), 1);
        // With 10,001 old rows the last, 10,000, is a group, and the answer above it is 9,999.
        QCOMPARE(changes.first().at(0).toModelIndex().row(), count - 2);  // the answer before lost its mark
        QCOMPARE(lastMarks(rows), QStringList{rowIds(rows).last()});

        // The insertion and the moved mark were expected once. From here on the structure has to
        // stay still, so the remaining spies start now and the older ones are cleared.
        QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
        QSignalSpy layouts(&rows, &QAbstractItemModel::layoutChanged);
        QSignalSpy removals(&rows, &QAbstractItemModel::rowsRemoved);
        inserts.clear();
        changes.clear();
        auto* answer = rows.data(rows.index(count), TranscriptRows::AnswerRole).value<GrowingText*>();
        QVERIFY(answer);
        QStringList handed;
        // A QStringView does not own its characters, so each piece is copied while the signal is
        // being handled.
        connect(answer, &GrowingText::appended, this, [&](QStringView added) { handed << added.toString(); });
        QStringList sent;
        for (int n = 0; n < 50; ++n) {
            sent << QStringLiteral(" w%1").arg(n);
            state.apply(QList<ThreadEvent>{ThreadEvent::messageDelta{sent.last()}});
        }
        // The row is silent while its answer grows: a dataChanged for each delta would make the
        // views read and lay out the whole text again. They follow the appended signal instead.
        QCOMPARE(changes.size(), 0);
        // Each delta arrives once, in order and without the text before it; the comparison of the
        // two lists covers all three.
        QCOMPARE(handed, sent);
        QCOMPARE(rows.data(rows.index(count), TranscriptRows::TextRole).toString(),
                 QStringLiteral("Now") + sent.join(QString()));
        // The role and the growing text are two ways to the same content. A view created late
        // reads the whole from either, so they must not drift apart.
        QCOMPARE(answer->text(), QStringLiteral("Now") + sent.join(QString()));

        changes.clear();
        // This call lies far above the streaming answer, at row 2 + 2 * 1,000 = 2,002. The test
        // finds the row by its id, so it does not rely on that sum.
        ToolCall failed = call(QStringLiteral("toolu_1000"), ToolCallKind::read, ToolCallStatus::failed);
        state.apply(QList<ThreadEvent>{ThreadEvent::toolCallUpdated{failed}});
        QCOMPARE(changes.size(), 1);
        const int group = int(rowIds(rows).indexOf(QStringLiteral("g-toolu_1000")));
        QCOMPARE(changes.first().at(0).toModelIndex().row(), group);
        QCOMPARE(rows.data(rows.index(group), TranscriptRows::GroupRole).toMap().value("status").toString(),
                 QStringLiteral("failed"));

        // These counts cover the fifty deltas and the failed call together, as the spies were not
        // cleared of structural changes in between.
        QCOMPARE(inserts.size(), 0);
        QCOMPARE(removals.size(), 0);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(layouts.size(), 0);
        // The signals alone do not prove the content right: a full comparison at the end finds a
        // row that changed without being updated, or the other way round.
        QCOMPARE(shapes(rows), shapes(state));
    }

    // Whatever a chat goes through, the rows kept up to date equal the rows built afresh:
    // thoughts that stop being live and get their time, groups that grow and finish, notes,
    // a takeover of a whole transcript and engine switches restored between items.
    void rowsEqualAFreshBuild() {
        ThreadState state(claudeChat(), {});
        TranscriptRows rows;
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        rows.setState(&state);
        // A failing QVERIFY2 returns from the function it stands in, here the lambda. The failure
        // is recorded, but the test goes on with the next step, so one run can report several of
        // them.
        const auto check = [&](const char* step) {
            QVERIFY2(shapes(rows) == shapes(state), step);
            // Found from the state's items, scanning backwards, and not from the rows, so that the
            // marks are checked against an independent answer. A chat without an answer must have
            // no mark at all.
            const QString last = [&] {
                for (auto item = state.items().crbegin(); item != state.items().crend(); ++item)
                    if (item->kind == Item::assistant) return item->id;
                return QString();
            }();
            QVERIFY2(lastMarks(rows) == (last.isEmpty() ? QStringList() : QStringList{last}), step);
        };
        state.apply(ThreadEvent::userMessage{QStringLiteral("Hi")}, true);
        state.apply(ThreadEvent::messageDelta{QStringLiteral("Old answer")}, true);
        state.apply(ThreadEvent::turnCompleted{}, true);
        check("replayed");
        state.apply(QList<ThreadEvent>{ThreadEvent::userMessage{QStringLiteral("Go")}});
        check("user message");
        state.apply(QList<ThreadEvent>{ThreadEvent::thoughtDelta{QStringLiteral("Let me")}});
        // The second piece continues the live thought, so both must end up in one row.
        state.apply(QList<ThreadEvent>{ThreadEvent::thoughtDelta{QStringLiteral(" think")}});
        check("live thought");
        // Something other than thinking now follows, so the thought stops being live and gets its
        // duration: two fields of a row above the new one have to change.
        state.apply(
            QList<ThreadEvent>{ThreadEvent::toolCallStarted{call("t1", ToolCallKind::read, ToolCallStatus::pending)}});
        check("thought ended by a call");
        state.apply(QList<ThreadEvent>{
            ThreadEvent::toolCallStarted{call("t2", ToolCallKind::edit, ToolCallStatus::inProgress)}});
        // The helper's default status is completed, so this finishes t1 while t2 still runs in the
        // same group.
        state.apply(QList<ThreadEvent>{ThreadEvent::toolCallUpdated{call("t1", ToolCallKind::read)}});
        check("group grows and a call finishes");
        state.apply(QList<ThreadEvent>{ThreadEvent::thoughtDelta{QStringLiteral("Hmm")}});
        state.apply(QList<ThreadEvent>{ThreadEvent::messageDelta{QStringLiteral("Done")}});
        check("answer ends a thought");
        state.apply(QList<ThreadEvent>{ThreadEvent::error{QStringLiteral("Something broke")}});
        check("note");
        // The group of t2 is by now followed by a thought, an answer and a note, so the update has
        // to reach back to an older row and not to the last one.
        state.apply(
            QList<ThreadEvent>{ThreadEvent::toolCallUpdated{call("t2", ToolCallKind::edit, ToolCallStatus::failed)}});
        state.apply(QList<ThreadEvent>{ThreadEvent::turnCompleted{}});
        check("turn ended");

        ThreadState successor(claudeChat(), {});
        TranscriptRows taken;
        QAbstractItemModelTester takenTester(&taken, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Bound while the successor is still empty, so the whole transcript has to reach the model
        // as a change and not through a first build.
        taken.setState(&successor);
        QSignalSpy resets(&taken, &QAbstractItemModel::modelReset);
        successor.inheritTranscript(state);
        // Runs the event loop until the rows match or the wait times out, which allows the model
        // to catch up after inheritTranscript has returned.
        QVERIFY(QTest::qWaitFor([&] { return shapes(taken) == shapes(successor); }));
        // Taking over a whole transcript still has to go through ordinary row changes.
        QCOMPARE(resets.size(), 0);

        QTemporaryDir dir;
        QFile history(dir.filePath(QStringLiteral("switches.json")));
        QVERIFY(history.open(QIODevice::WriteOnly));
        // Both switches stand after the first item, so they land among rows that exist already,
        // not at the end, and share one place.
        history.write(R"({"rows":[{"id":"engine-switch-1","afterItemCount":1,"engine":"codex","turns":1},)"
                      R"({"id":"engine-switch-2","afterItemCount":1,"engine":"gemini","turns":2}],"context":""})");
        // Closing writes out what is still buffered; the state opens the file by its name and
        // would otherwise risk reading it incomplete.
        history.close();
        state.restoreSwitchHistory(history.fileName());
        check("switches restored between items");
    }

    // A connector's tools read with the connector's name once the names are known, and a note
    // that is a question to a named agent shows as one, its long answer folded.
    // In a group of 30 reads, a call that starts, finishes or changes its output inserts or
    // changes only its own row of the group's calls model; the group row keeps handing out the
    // same model.
    void aCallChangesOnlyItsRow() {
        ThreadState state(claudeChat(), {});
        // All sixty call events go into a single apply together with the message, before the model
        // is bound; only the later steps are watched one by one.
        QList<ThreadEvent> reads{ThreadEvent::userMessage{QStringLiteral("Read the sources")}};
        for (int n = 0; n < 30; ++n) {
            ToolCall read = call(QStringLiteral("r%1").arg(n), ToolCallKind::read, ToolCallStatus::inProgress);
            reads.append(ThreadEvent::toolCallStarted{read});
            read.status = ToolCallStatus::completed;
            read.output = QStringLiteral("int value_%1;\n").arg(n).repeated(400);
            reads.append(ThreadEvent::toolCallUpdated{read});
        }
        state.apply(reads);
        TranscriptRows rows;
        rows.setState(&state);
        // The user message is row 0 and the thirty calls follow each other without a break, so the
        // one group is the last row.
        const int group = rows.rowCount() - 1;
        // The pointer is kept to compare with later reads. A new model for each change would make
        // a view rebuild all of the group's rows.
        QObject* const made = calls(rows, group);
        auto* model = qobject_cast<QAbstractItemModel*>(made);
        QVERIFY(model);
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model->rowCount(), 30);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);

        // Ids count from r0, so thirty calls end at r29 and this one becomes row 30 of the calls
        // model.
        ToolCall last = call(QStringLiteral("r30"), ToolCallKind::read, ToolCallStatus::inProgress);
        ToolCall lastDone = last;
        lastDone.status = ToolCallStatus::completed;
        lastDone.output = QStringLiteral("int last;");
        // This call is completed already, so the output is the only thing that differs from what
        // the state holds.
        ToolCall fifth = call(QStringLiteral("r5"), ToolCallKind::read);
        fifth.output = QStringLiteral("int five;");
        ToolCall failed = call(QStringLiteral("r7"), ToolCallKind::read, ToolCallStatus::failed);
        failed.output = QStringLiteral("error: no such file");
        // Lists what a step should announce in the calls model: the rows reported as changed, in
        // order, and the row inserted, where -1 stands for none.
        struct Step {
            const char* name;
            ThreadEvent event;
            QList<int> changedRows;
            int insertedRow = -1;
        };
        // The order matters: a call has to start before it finishes, and the repeated update
        // counts as a repetition only because it directly follows the one it repeats.
        const QList<Step> steps = {
            {"another call starts", ThreadEvent::toolCallStarted{last}, {}, 30},
            {"that call finishes", ThreadEvent::toolCallUpdated{lastDone}, {30}},
            {"an earlier call's output changes", ThreadEvent::toolCallUpdated{fifth}, {5}},
            {"the same update again", ThreadEvent::toolCallUpdated{fifth}, {}},
            {"a call fails", ThreadEvent::toolCallUpdated{failed}, {7}},
        };
        for (const Step& step : steps) {
            changed.clear();
            inserted.clear();
            state.apply(QList<ThreadEvent>{step.event});
            QList<int> changedRows;
            for (const QList<QVariant>& change : std::as_const(changed)) {
                // The first two arguments of dataChanged are the top left and the bottom right
                // index. Requiring the same row for both rejects a wide range that merely contains
                // the changed call.
                QCOMPARE(change.at(1).toModelIndex().row(), change.at(0).toModelIndex().row());
                changedRows.append(change.at(0).toModelIndex().row());
            }
            QVERIFY2(changedRows == step.changedRows, step.name);
            QVERIFY2(inserted.size() == (step.insertedRow < 0 ? 0 : 1), step.name);
            if (step.insertedRow >= 0) QCOMPARE(inserted.first().at(1).toInt(), step.insertedRow);
            // This spy is not cleared between the steps, since no step may remove a row.
            QVERIFY2(removed.isEmpty(), step.name);
            QCOMPARE(calls(rows, group), made);
            QVERIFY2(shapes(rows) == shapes(state), step.name);
        }
        // QList::value returns an empty map for an index out of range, so a missing call fails the
        // comparison instead of ending the run.
        QCOMPARE(callViews(rows, group).value(5).value("output").toString(), QStringLiteral("int five;"));
        QCOMPARE(callViews(rows, group).value(7).value("status").toString(), QStringLiteral("failed"));
        QCOMPARE(callViews(rows, group).value(30).value("output").toString(), QStringLiteral("int last;"));
    }

    void connectorNamesAndQuestions() {
        ThreadState state(claudeChat(), {});
        ToolCall connectorCall = call(QStringLiteral("c1"), ToolCallKind::other);
        // The connector's key, bug_board, stands inside the tool's title, between other parts.
        // Until a display name is given for that key, the label has to do without one.
        connectorCall.title = QStringLiteral("mcp__ormiva__bug_board__create_issue");
        state.apply(ThreadEvent::toolCallStarted{connectorCall}, true);
        state.appendItem(Item::make(Item::note, QStringLiteral("ask-1"), QStringLiteral("Asking Ada…")));
        TranscriptRows rows;
        rows.setState(&state);
        // A function and not a stored string, because the label has to be read anew after each
        // change of the connectors.
        const auto label = [&] { return callViews(rows, 0).value(0).value("label").toString(); };
        QVERIFY2(!label().contains(QStringLiteral("Issue Board")), qPrintable(label()));
        auto* model = qobject_cast<QAbstractItemModel*>(calls(rows, 0));
        QVERIFY(model);
        QSignalSpy changes(&rows, &QAbstractItemModel::dataChanged);
        QSignalSpy callChanges(model, &QAbstractItemModel::dataChanged);
        // The name changes how a call is labelled, not the group row as such: the calls model
        // announces one row and the transcript model stays silent.
        rows.setConnectors({{QStringLiteral("bug_board"), QStringLiteral("Issue Board")}});
        QCOMPARE(changes.size(), 0);
        QCOMPARE(callChanges.size(), 1);
        QCOMPARE(callChanges.first().at(0).toModelIndex().row(), 0);
        QVERIFY2(label().startsWith(QStringLiteral("Issue Board")), qPrintable(label()));
        // The added connector matches no call here, so no label changes and the count stays at the
        // one announcement from before.
        rows.setConnectors({{QStringLiteral("bug_board"), QStringLiteral("Issue Board")}, {"other", "Other"}});
        QCOMPARE(callChanges.size(), 1);

        // A note becomes a question only when the state holds an ask note under the note's id;
        // until then the role gives an empty map.
        QCOMPARE(rows.data(rows.index(1), TranscriptRows::QuestionRole).toMap(), QVariantMap());
        Agent ada;
        ada.name = QStringLiteral("Ada");
        // One character over the limit: 1,999 letters, an e with a combining accent and a z are
        // 2,001 characters, but 2,002 UTF-16 units. The fold keeps 2,000 characters, so the accent
        // stays on its letter; a cut after 2,000 units would leave it behind.
        const QString answer = QString(1999, QLatin1Char('a')) + QStringLiteral("e\u0301") + QStringLiteral("z");
        changes.clear();
        state.setAskNotes({{QStringLiteral("ask-1"), {ada, AskNote::State::answered, answer, std::nullopt}}});
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().at(0).toModelIndex().row(), 1);
        const QVariantMap question = rows.data(rows.index(1), TranscriptRows::QuestionRole).toMap();
        QCOMPARE(question.value("prefix").toString(), QString());
        // For an answered question the words come after the name, so the prefix is empty and the
        // suffix is already part of the name.
        QCOMPARE(question.value("name").toString(), QStringLiteral("Ada answered"));
        QVERIFY(question.value("long").toBool());
        QCOMPARE(question.value("foldedAnswer").toString(),
                 QString(1999, QLatin1Char('a')) + QStringLiteral("e\u0301\n\u2026"));
        QCOMPARE(question.value("answer").toString(), answer);

        using State = AskNote::State;
        // Each state puts its words before the name, after it or both. A suffix that is a word
        // brings its own leading space, while the ellipsis attaches directly to the name.
        const QList<std::tuple<State, const char*, const char*>> headings = {
            {State::paused, "Paused \u00B7 Asking", "\u2026"},
            {State::asking, "Asking", "\u2026"},
            {State::answered, "", " answered"},
            {State::failed, "Could not ask", ""},
            {State::cancelled, "Ask cancelled \u00B7", ""}};
        for (const auto& [noteState, prefix, suffix] : headings) {
            QCOMPARE(AskNoteText::prefix(noteState), QString::fromUtf8(prefix));
            QCOMPARE(AskNoteText::suffix(noteState), QString::fromUtf8(suffix));
        }
        // Exactly 2,000 characters still count as short and come back unchanged, without a line
        // break or an ellipsis.
        QVERIFY(!QuestionNote::isLong(QString(2000, QLatin1Char('x'))));
        QCOMPARE(QuestionNote::foldedAnswer(QString(2000, QLatin1Char('x'))), QString(2000, QLatin1Char('x')));
        // Taking the notes away turns the row back into a plain note; the question is not kept in
        // the row.
        state.setAskNotes({});
        QCOMPARE(rows.data(rows.index(1), TranscriptRows::QuestionRole).toMap(), QVariantMap());
    }

    void delegationBlocks() {
        // The fence opens with four tildes. The line of three is too short to close it and stays
        // in the JSON, while the line of five closes it, as in Markdown, where a closing fence
        // must be at least as long as the opening one.
        const auto block =
            DelegationBlock::protocolBlock(QStringLiteral("Before\n~~~~ qv-delegation\n{\"a\": 1}\n~~~\n~~~~~\nAfter"));
        QVERIFY(block);
        QCOMPARE(block->kind, QStringLiteral("qv-delegation"));
        QCOMPARE(block->before, QStringLiteral("Before"));
        QCOMPARE(block->json, QStringLiteral("{\"a\": 1}\n~~~"));
        QCOMPARE(block->after, QStringLiteral("After"));
        // A fenced block of another language is ordinary Markdown, not part of the protocol.
        QVERIFY(!DelegationBlock::protocolBlock(QStringLiteral("```json\n{}\n```")));
        QCOMPARE(DelegationBlock::statusTitle(QStringLiteral("```qv-delegation-status\n{\"title\": \"Docs\"}\n```")),
                 std::optional<QString>(QStringLiteral("Docs")));
        // A title of spaces counts as none, and so does a title in a block of the other kind: only
        // a status block is asked for its title.
        QVERIFY(!DelegationBlock::statusTitle(QStringLiteral("```qv-delegation-status\n{\"title\": \" \"}\n```")));
        QVERIFY(!DelegationBlock::statusTitle(QStringLiteral("```qv-delegation\n{\"title\": \"Docs\"}\n```")));
    }

    void toolRows() {
        // The figures are the line counts of the two texts, not a comparison of them. The old text
        // has 2 lines and the new one 3, where the line feed at the end starts no further line, so
        // it reads +3 and 2 removed although the first two lines are the same.
        QCOMPARE(ToolRows::diffStat(edit("e1", QStringLiteral("a\nb"), QStringLiteral("a\nb\nc\n"))),
                 std::optional<QString>(QStringLiteral("+3 \u22122")));
        // Without an old text the removed part is left out, and the next check shows the same for
        // an old text with no lines; the added part is shown even when it is zero.
        QCOMPARE(ToolRows::diffStat(edit("e2", std::nullopt, QStringLiteral("x"))), std::optional<QString>("+1"));
        QCOMPARE(ToolRows::diffStat(edit("e3", QString(), QString())), std::optional<QString>("+0"));
        QCOMPARE(ToolRows::diffStat(edit("e4", QStringLiteral("a\r\nb\r\n"), QStringLiteral("a"))),
                 std::optional<QString>(QStringLiteral("+1 \u22122")));
        // A call without diffs has no figure at all, which is not the same as "+0".
        QVERIFY(!ToolRows::diffStat(call("r", ToolCallKind::read)));

        ToolOutputs outputs;
        const ToolCall read = call("r1", ToolCallKind::read);
        // A read with no output has nothing to unfold, whereas the execute call below can be
        // opened although its command is empty.
        QVERIFY(!ToolRows::expandable(read));
        QCOMPARE(ToolRows::callView(read, false, {}, outputs).value("accessibleName").toString(),
                 QStringLiteral("Read r1"));
        QCOMPARE(ToolRows::readFolder(read.title), QStringLiteral("/src/app"));
        ToolCall empty = call("x1", ToolCallKind::execute);
        empty.command = QString();
        QVERIFY(ToolRows::expandable(empty));

        // Reads alone share the document icon, mixed kinds fall back to the wrench, and a
        // connector's tool is told by the prefix of its title, since its kind is merely other.
        QCOMPARE(ToolRows::groupIcon({read, call("r2", ToolCallKind::read)}), QStringLiteral("doc.text"));
        QCOMPARE(ToolRows::groupIcon({read, edit("e", {}, "x")}), QStringLiteral("wrench"));
        ToolCall mcp = call("m", ToolCallKind::other);
        mcp.title = QStringLiteral("mcp__github__search");
        QCOMPARE(ToolRows::groupIcon({mcp}), QStringLiteral("point.3.connected.trianglepath.dotted"));

        // An output that reports its own error fails a completed call.
        ToolCall reported = call("m2", ToolCallKind::other);
        // The call's own status is completed, the helper's default. The failure is known only from
        // the JSON in its output.
        reported.output =
            QStringLiteral("{\"isError\": true, \"content\": [{\"type\": \"text\", \"text\": \"denied\"}]}");
        QCOMPARE(ToolRows::status(reported, outputs), QStringLiteral("failed"));
        // One failed call is enough to fail the group, and the accessible name adds the number of
        // them.
        QCOMPARE(ToolRows::groupStatus({read, reported}, false, outputs), QStringLiteral("failed"));
        QVERIFY(ToolRows::groupAccessibleName({read, reported}, false, outputs).endsWith(QStringLiteral(", 1 failed")));

        // With the flag set, a call still waiting keeps the group running, though that call by
        // itself does not count as live. Without the flag the same two calls read as idle, because
        // nothing will finish the waiting one.
        const ToolCall pending = call("p", ToolCallKind::read, ToolCallStatus::pending);
        QCOMPARE(ToolRows::groupStatus({read, pending}, true, outputs), QStringLiteral("running"));
        QVERIFY(ToolRows::live({read, pending}, true));
        QVERIFY(!ToolRows::callView(pending, true, {}, outputs).value("live").toBool());
        QCOMPARE(ToolRows::groupStatus({read, pending}, false, outputs), QStringLiteral("idle"));
        QCOMPARE(ToolRows::groupStatus({read}, false, outputs), QStringLiteral("completed"));

        ToolCall command = call("c", ToolCallKind::execute, ToolCallStatus::failed);
        // For the row the shell wrapper is taken off and the command split where && joins it, with
        // the operator leading the step it introduces. The approval texts further down keep the
        // wrapper.
        command.command = QStringLiteral("/bin/zsh -lc 'cd x && make'");
        const QVariantMap view = ToolRows::callView(command, false, {}, outputs);
        QCOMPARE(view.value("steps").toStringList(), (QStringList{"cd x", "&& make"}));
        QVERIFY(view.value("failureBar").toBool());
    }

    // A call's output is classified again whenever what decides it changes: its output, its
    // status, its kind; the same call read again keeps what was found.
    void outputFactsFollowTheCall() {
        // One cache serves the whole test on purpose: each change below has to be noticed by it,
        // although it has already answered for the same id.
        ToolOutputs outputs;
        ToolCall search = call("s", ToolCallKind::search, ToolCallStatus::inProgress);
        // No output yet, so there is nothing to count; the next lines show that a running call
        // gets its caption as soon as there is some.
        QVERIFY(!outputs.of(search).countCaption);
        search.output = QStringLiteral("a.txt:1:x\nb.txt:2:y");
        QCOMPARE(outputs.of(search).countCaption, std::optional<QString>(QStringLiteral("2 matches")));
        search.status = ToolCallStatus::completed;
        search.output = QStringLiteral("a.txt:1:x");
        QCOMPARE(outputs.of(search).countCaption, std::optional<QString>(QStringLiteral("1 match")));
        // A single match adds nothing to the row: the detail is the same with the caption as
        // without it.
        QCOMPARE(ToolPresentation::row(search, {}, outputs.of(search).countCaption).detail,
                 ToolPresentation::row(search, {}).detail);
        QVERIFY(!outputs.of(search).failed);
        // Only the status changes and the output stays the same, so a cache that looked at the
        // output alone would go on calling this a success.
        search.status = ToolCallStatus::failed;
        QVERIFY(outputs.of(search).failed);
        QCOMPARE(outputs.of(search).firstError, std::optional<QString>(QStringLiteral("a.txt:1:x")));
        // The caption counts matches of a search; the same text read from a file has none.
        search.kind = ToolCallKind::read;
        QVERIFY(!outputs.of(search).countCaption);
        // Another call of the same output is its own.
        ToolCall other = search;
        other.id = QStringLiteral("s2");
        // The output is equal, but the id and the status are not. After facts have been found for
        // s2, asking again for the first call must still give the first call's facts.
        other.status = ToolCallStatus::completed;
        QVERIFY(!outputs.of(other).failed);
        QVERIFY(outputs.of(search).failed);

        // Only an object reports its own error, after white space or a byte order mark too;
        // the facts of any output agree with a full reading of it.
        const std::pair<QString, bool> reports[] = {
            {QStringLiteral("{\"isError\": true}"), true},
            {QStringLiteral(" \r\n\t{\"isError\": true}"), true},
            {QString(QChar(0xFEFF)) + QStringLiteral("{\"isError\": true}"), true},
            {QStringLiteral("{\"isError\": false}"), false},
            {QStringLiteral("[{\"isError\": true}]"), false},
            {QStringLiteral("isError: true"), false},
            {QString(8000, u'[') + QString(8000, u']'), false},
        };
        for (const auto& [output, failed] : reports) {
            ToolCall reported = call("o", ToolCallKind::other);
            reported.output = output;
            QCOMPARE(outputs.of(reported).failed, failed);
            // The full presentation has to agree with the facts above, or a call could be marked
            // failed in its row and shown as a success once opened.
            QCOMPARE(ToolResultPresentation(output, false, ToolCallKind::other, true, true).failed, failed);
        }
    }

    // An output splits at each character that is a line feed: one after a carriage return is
    // part of that character, combining marks and emoji around one are not.
    void linesSplitAtLineFeeds_data() {
        // The pieces keep each character that is not a split point, so a carriage return stays
        // visible in the expected text.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pieces");
        QTest::newRow("two lines") << "a\nb" << QStringList{"a", "b"};
        QTest::newRow("a carriage return before it") << "a\r\nb" << QStringList{"a\r\nb"};
        // A carriage return alone splits nothing, and a line feed at the very end leaves an empty
        // last piece: n splits give n + 1 pieces.
        QTest::newRow("a lone carriage return") << "a\rb\n" << QStringList{"a\rb", ""};
        // Read from the left this is a lone carriage return, then a pair that forms one character,
        // then a line feed. Only the last one splits, which gives two pieces and not three.
        QTest::newRow("returns and feeds") << "\r\r\n\n" << QStringList{"\r\r\n", ""};
        QTest::newRow("a line feed alone") << "\n" << QStringList{"", ""};
        QTest::newRow("empty") << "" << QStringList{""};
        // The second mark follows the line feed directly but does not merge with it, so it opens
        // the second piece.
        QTest::newRow("combining marks around it") << "e\u0301\n\u0301x" << QStringList{"e\u0301", "\u0301x"};
        QTest::newRow("emoji around it") << "\U0001F469\u200D\U0001F4BB\n\U0001F44D\U0001F3FD"
                                         << QStringList{"\U0001F469\u200D\U0001F4BB", "\U0001F44D\U0001F3FD"};
    }

    void linesSplitAtLineFeeds() {
        QFETCH(QString, text);
        QFETCH(QStringList, pieces);
        QStringList split;
        // The pieces are views into the text, which has to live while they are read; they are
        // copied for the comparison.
        for (QStringView piece : piecesBetweenLineFeeds(text)) split.append(piece.toString());
        QCOMPARE(split, pieces);
    }

    // Edited lines count the same in a group's summary and in its row, whatever ends them.
    void editedLinesCountOneWay_data() {
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<QString>("stat");
        QTest::newRow("line feeds") << "a\nb" << "a\nb\nc\n" << "+3 \u22122";
        // A carriage return and line feed end a line here, unlike in piecesBetweenLineFeeds, which
        // keeps the pair inside a piece. Counting edited lines with that function would make this
        // old text one line instead of 2.
        QTest::newRow("carriage returns before them") << "a\r\nb" << "a\r\nb\r\nc\r\n" << "+3 \u22122";
        // The old text ends with a line break and the new one does not, yet both count 2 lines: a
        // last line counts with or without its end.
        QTest::newRow("no line end at the end") << "a\r\nb\r\n" << "x\r\ny" << "+2 \u22122";
        QTest::newRow("a new empty file") << "" << "" << "+0";
    }

    void editedLinesCountOneWay() {
        QFETCH(QString, oldText);
        QFETCH(QString, newText);
        QFETCH(QString, stat);
        const ToolCall edited = edit("e", oldText, newText);
        QCOMPARE(ToolRows::diffStat(edited).value_or(QString()), stat);
        // The summary and the row are checked against the same expected figure, so a change to how
        // one of them counts fails here unless the other follows.
        QCOMPARE(ToolPresentation::group({edited}, false), QStringLiteral("Edited a.cpp ") + stat);
    }

    void folding_data() {
        using Format = ToolResultPresentation::Format;
        QTest::addColumn<QString>("text");
        // The format travels through the table as an int and is turned back into the enum by the
        // test.
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("shownFirst");
        QTest::addColumn<QString>("fold");
        // Twelve lines are shown, and a command's last lines matter most: 40 - 12 + 1 = 29 is the
        // first one left.
        QTest::newRow("40 plain lines: the end") << numbered(40).join('\n') << int(Format::plain) << "line 29"
                                                 << "Show all (40 lines)";
        QTest::newRow("12 lines: all") << numbered(12).join('\n') << int(Format::plain) << "line 1" << "";
        QTest::newRow("13 lines") << numbered(13).join('\n') << int(Format::lines) << "line 2" << "Show all (13 lines)";
        QTest::newRow("json: the beginning") << numbered(30).join('\n') << int(Format::json) << "line 1"
                                             << "Show all (30 lines)";
        // Markdown has a much higher limit than the other formats: 250 lines are shown whole, 301
        // are folded, and then from the beginning.
        QTest::newRow("markdown of 250 lines") << numbered(250).join('\n') << int(Format::markdown) << "line 1" << "";
        QTest::newRow("markdown of 301 lines") << numbered(301).join('\n') << int(Format::markdown) << "line 1"
                                               << "Show all (301 lines)";
    }

    // However few its lines, a folded output draws a few thousand characters at most: the end
    // of a command's output, the beginning of a document.
    void longLinesFoldToTheirCharacters() {
        using Format = ToolResultPresentation::Format;
        // A single line of 10 * 100,000 characters: no limit on lines would ever cut it, so the
        // limit on characters has to.
        const QString line = QStringLiteral("0123456789").repeated(100000);
        const QString end = ToolResultFold::shownText(line, Format::plain, false);
        // The one extra character is the ellipsis that marks the cut. It stands in front when the
        // end is kept and behind when the beginning is.
        QCOMPARE(end.size(), ToolResultFold::shownCharacters + 1);
        QVERIFY(end.startsWith(QStringLiteral("…")) && line.endsWith(end.mid(1)));
        const QString start = ToolResultFold::shownText(line, Format::json, false);
        QVERIFY(start.endsWith(QStringLiteral("…")) && line.startsWith(start.chopped(1)));
        ToolResultPresentation rendered(QString(), false, std::nullopt, false, false);
        // The text is set directly on an empty presentation, so the fold is tested by itself and
        // does not depend on how the text would have been classified.
        rendered.text = line;
        QCOMPARE(ToolResultFold::foldTitle(rendered, false), std::optional<QString>("Show all (1 line)"));
        // With everything shown, the text comes back as it was, without a cut and without an
        // ellipsis.
        QCOMPARE(ToolResultFold::shownText(line, Format::plain, true), line);

        // Twelve long lines of a longer output: their end, cut between characters, never in a pair.
        QString wide;
        // Each line is 400 emoji, which are surrogate pairs, so 800 UTF-16 units; twelve lines
        // with their breaks come to 12 * 800 + 11 = 9,611.
        for (int n = 0; n < 20; ++n) wide += QStringLiteral("\U0001F600").repeated(400) + QLatin1Char('\n');
        // The last line feed is dropped, as it would otherwise count as the start of a
        // twenty-first line.
        const QString shown = ToolResultFold::shownText(wide.chopped(1), Format::lines, false);
        QVERIFY(shown.size() <= ToolResultFold::shownCharacters + 1);
        // Position 0 holds the ellipsis, so position 1 is where the kept text begins. A low
        // surrogate there would be the second half of a split emoji.
        QVERIFY(!shown.at(1).isLowSurrogate());
        rendered.text = wide.chopped(1);
        QCOMPARE(ToolResultFold::foldTitle(rendered, false), std::optional<QString>("Show all (20 lines)"));
        // Short lines are not cut.
        QCOMPARE(ToolResultFold::shownText(numbered(12).join('\n'), Format::plain, false), numbered(12).join('\n'));
    }

    void folding() {
        QFETCH(QString, text);
        QFETCH(int, format);
        QFETCH(QString, shownFirst);
        QFETCH(QString, fold);
        const auto kind = ToolResultPresentation::Format(format);
        const QStringList shown = ToolResultFold::shownText(text, kind, false).split('\n');
        QCOMPARE(shown.first(), shownFirst);
        // A text has one line more than it has line feeds. It is shown up to the limit of its
        // format, which is taken from ToolResultFold so that the expectation moves with it.
        QCOMPARE(shown.size(), std::min<qsizetype>(text.count('\n') + 1, ToolResultFold::limit(kind)));
        ToolResultPresentation rendered(QString(), false, std::nullopt, false, false);
        rendered.text = text;
        rendered.format = kind;
        QCOMPARE(ToolResultFold::foldTitle(rendered, false).value_or(QString()), fold);
        // The title for folding back appears only where there was something to unfold; a short
        // text has no title in either state.
        QCOMPARE(ToolResultFold::foldTitle(rendered, true).value_or(QString()),
                 fold.isEmpty() ? QString() : QStringLiteral("Show less"));
        QCOMPARE(ToolResultFold::shownText(text, kind, true), text);
    }

    void resultLists() {
        ToolResultPresentation rendered(QString(), false, std::nullopt, false, false);
        rendered.format = ToolResultPresentation::Format::results;
        // Result lists fold by items and not by lines: ten of the 15 stay visible, which leaves 5
        // for the title, and a list of exactly ten has no fold.
        rendered.items = QList<ToolResultPresentation::Item>(15, {QStringLiteral("hit"), std::nullopt});
        QCOMPARE(ToolResultFold::foldTitle(rendered, false), std::optional<QString>("5 more"));
        rendered.items.resize(10);
        QVERIFY(!ToolResultFold::foldTitle(rendered, false));
    }

    void jsonColours() {
        const QString text = QStringLiteral("{\"name\" : \"a \\\"b\\\"\", \"n\": 1}");
        const QList<ToolResultFold::JsonSpan> spans = ToolResultFold::jsonSpans(text);
        // The spans cover the two keys and the one string value; the number 1 and the punctuation
        // between them get none.
        QCOMPARE(spans.size(), 3);
        // A key's span runs up to and including its colon, with the space before it, since it is
        // the colon that makes a string a key.
        QCOMPARE(text.mid(spans[0].start, spans[0].length), QStringLiteral("\"name\" :"));
        QVERIFY(spans[0].key);
        // The escaped quotes belong to the string; ending it at the first of them would shift
        // every span after it.
        QCOMPARE(text.mid(spans[1].start, spans[1].length), QStringLiteral("\"a \\\"b\\\"\""));
        QVERIFY(!spans[1].key);
        QVERIFY(spans[2].key);
    }

    // The raw switch shows the envelope as received and folds again; the caption stays.
    void rawAndPrepared() {
        ToolResultViewState state;
        QStringList hits;
        // The single argument fills both places of %1, so each hit gets a title and a link with
        // the same number.
        for (int n = 0; n < 15; ++n)
            hits.append(QStringLiteral("{\"title\": \"Hit %1\", \"url\": \"https://x/%1\"}").arg(n));
        state.setText(QStringLiteral("[") + hits.join(',') + QStringLiteral("]"));
        QCOMPARE(state.format(), QStringLiteral("results"));
        QVERIFY(state.hasRawToggle());
        QCOMPARE(state.shownItems().size(), 10);
        QCOMPARE(state.foldTitle(), QStringLiteral("5 more"));
        // Remembered before the switch, because the caption describes the output itself and must
        // not change with the way it is shown.
        const QString caption = state.caption();
        state.setShowAll(true);
        QCOMPARE(state.shownItems().size(), 15);
        // Switching to the raw text also takes back the unfolding done just before, so a large
        // envelope does not open at full length.
        state.setShowRaw(true);
        QVERIFY(!state.showAll());
        QCOMPARE(state.format(), QStringLiteral("json"));
        QCOMPARE(state.caption(), caption);
        ToolResultViewState plain;
        // Plain text is the same raw and prepared, so there is nothing to switch between.
        plain.setText(QStringLiteral("just text"));
        QVERIFY(!plain.hasRawToggle());
        plain.setText(QString(3000, 'x'));
        // The size is given in units of 1,024: 3,000 / 1,024 = 2.93, shown with one decimal.
        QCOMPARE(plain.caption(), QStringLiteral("2.9 KB"));
    }

    // What the view draws of a megabyte on one line is derived once per change, however often
    // the view's bindings read it: two reads share one buffer, and a switch derives it anew.
    void shownValuesDerivedOncePerChange() {
        ToolResultViewState state;
        state.setKind(int(ToolCallKind::execute));
        // Nine characters repeated 120,000 times are 1,080,000 on one line, and 1,080,000 / 1,024
        // = 1,054.69 gives the caption expected below.
        state.setText(QStringLiteral("step ok; ").repeated(120000));
        const QString folded = state.shownText();
        QCOMPARE(folded.size(), ToolResultFold::shownCharacters + 1);
        // QString copies share their buffer, so equal addresses mean that the stored value was
        // handed out again. The copy held in folded keeps its buffer alive, so a newly derived
        // text could not happen to get the same address.
        QCOMPARE(state.shownText().constData(), folded.constData());
        QCOMPARE(state.foldTitle(), QStringLiteral("Show all (1 line)"));
        // Both temporaries live until the comparison is done, so two separately derived strings
        // would have different addresses.
        QCOMPARE(state.foldTitle().constData(), state.foldTitle().constData());
        QCOMPARE(state.caption(), QStringLiteral("1054.7 KB"));
        QCOMPARE(state.caption().constData(), state.caption().constData());
        state.setShowAll(true);
        QCOMPARE(state.shownText().size(), 1080000);
        QCOMPARE(state.foldTitle(), QStringLiteral("Show less"));
        // New text has to replace each value kept from the old one; a stale caption would still
        // give the size of the megabyte.
        state.setText(QStringLiteral("done"));
        QCOMPARE(state.shownText(), QStringLiteral("done"));
        QCOMPARE(state.caption(), QString());
    }

    // Made by QML, the state shows its output once all of output, failure and kind are set:
    // a command's output that looks like Markdown is never read as Markdown on the way (each
    // announcement before had the view derive everything anew from a half-set state).
    void shownOnceItsInputsAreSet() {
        QQmlEngine engine;
        // The module imported by the snippet is looked up among the resources built into the
        // program.
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        // The text and the kind are bound to other properties instead of being written as
        // literals, so they get their values as bindings are evaluated, one after the other. In
        // between, the state would have an output that looks like Markdown and no kind yet.
        component.setData(QStringLiteral("import Ormiva\n"
                                         "ToolResultViewState {\n"
                                         "    property string output: \"# Results\\n- a passed\\n- b passed\"\n"
                                         "    property int executeKind: %1\n"
                                         "    text: output\n"
                                         "    kind: executeKind\n"
                                         "}\n")
                              .arg(int(ToolCallKind::execute))
                              .toUtf8(),
                          QUrl());
        // Creation is split in two so that the signal can be connected after the object exists and
        // before its bindings are complete; create() would leave no gap for that.
        QObject* made = component.beginCreate(engine.rootContext());
        QVERIFY2(made, qPrintable(component.errorString()));
        auto* state = qobject_cast<ToolResultViewState*>(made);
        QVERIFY(state);
        QStringList shown;
        connect(state, &ToolResultViewState::shownChanged, this, [&] { shown.append(state->format()); });
        component.completeCreate();
        // One announcement, with the final format. An earlier one from a half-set state would
        // stand in the list before it, even if the last were right.
        QCOMPARE(shown, QStringList{QStringLiteral("plain")});
        // The object made by the component belongs to the caller, and it goes before the engine
        // does at the end of the scope.
        delete made;
    }

    void approvalTexts() {
        ToolCall tool = call("a", ToolCallKind::other);
        tool.title = QStringLiteral("Use tool search");
        QCOMPARE(ApprovalText::heading(tool), QStringLiteral("Use tool search"));
        // A tool that gives no arguments says so, so that the person asked to approve does not
        // take a blank for harmless.
        QCOMPARE(ApprovalText::detail(tool, {}), QStringLiteral("Arguments not reported"));
        ToolCall shell = call("b", ToolCallKind::execute);
        shell.title = QStringLiteral("Run");
        shell.command = QStringLiteral("/bin/zsh -lc 'make\nmake install'");
        // A bare "Run" says nothing about what is to be approved, so the heading is a general one
        // and the command is left to the detail.
        QCOMPARE(ApprovalText::heading(shell), QStringLiteral("Needs you"));
        // The command exactly as it runs: the wrapper stays, and so does what follows its quote.
        QCOMPARE(ApprovalText::detail(shell, {}), QStringLiteral("/bin/zsh -lc 'make\u23CE\nmake install'"));
        // Taking off the wrapper, as a tool's row does, would leave "echo hi" and hide the second
        // command, which runs as well.
        shell.command = QStringLiteral("bash -c 'echo hi'; rm -rf ~/x");
        QCOMPARE(ApprovalText::detail(shell, {}), QStringLiteral("bash -c 'echo hi'; rm -rf ~/x"));
        // A shell call whose engine reports no command: its title is what runs.
        ToolCall titled = call("t", ToolCallKind::execute);
        titled.title = QStringLiteral("pytest -q\nrm -rf .pytest_cache");
        QCOMPARE(ApprovalText::detail(titled, {}), QStringLiteral("pytest -q\u23CE\nrm -rf .pytest_cache"));
        // An empty wrapped command still names itself; a blank one is "Command".
        shell.command = QStringLiteral("bash -lc ''");
        QCOMPARE(ApprovalText::detail(shell, {}), QStringLiteral("bash -lc ''"));
        // White space alone would show as an empty detail, so a general word takes its place.
        shell.command = QStringLiteral("  ");
        QCOMPARE(ApprovalText::detail(shell, {}), QStringLiteral("Command"));
        ToolCall editing = edit("c", std::nullopt, QStringLiteral("x"));
        editing.title = QStringLiteral("Write");
        QCOMPARE(ApprovalText::detail(editing, {}), QStringLiteral("Edit /src/a.cpp"));
        // Every source of the detail and the heading shows its hidden characters.
        editing.diffs.first().path = QStringLiteral("/src/\u202Egnp.cpp");
        QCOMPARE(ApprovalText::detail(editing, {}), QStringLiteral("Edit /src/\\u{202E}gnp.cpp"));
        tool.title = QStringLiteral("Use tool search\u2028now");
        tool.detail = QStringLiteral("{\"q\": \"a\u2029b\"}");
        QCOMPARE(ApprovalText::heading(tool), QStringLiteral("Use tool search\\u{2028}now"));
        QCOMPARE(ApprovalText::detail(tool, {}), QStringLiteral("{\"q\": \"a\\u{2029}b\"}"));
        // Each kind of hidden character gets a visible form: tab and carriage return their short
        // escapes, other control and direction characters their code points. A line feed keeps its
        // break but has a sign in front, so a second command line cannot pass for wrapped text.
        QCOMPARE(ApprovalText::visible(QStringLiteral("a\tb\rc\x1b[2J\u202Egnp.exe\nrm x\u2028y")),
                 QStringLiteral("a\\tb\\rc\\u{001B}[2J\\u{202E}gnp.exe\u23CE\nrm x\\u{2028}y"));
        // A single request needs no counter; with more, the first of them is numbered.
        QCOMPARE(ApprovalText::counter(1), QString());
        QCOMPARE(ApprovalText::counter(3), QStringLiteral("1/3"));
    }

    // Following stops on a scroll by the user and starts again within 16 points of the
    // bottom; growing content alone never stops it.
    void scrollFollowing() {
        // The reports give the content's top edge, its height and the viewport's height. What is
        // left below the view is their sum with the last one taken off: -500 + 1000 - 500 = 0 is
        // the bottom, and the top edge grows as the user scrolls up.
        TranscriptScrollFollower follower;
        QSignalSpy scrolls(&follower, &TranscriptScrollFollower::scrollToBottom);
        // The follower starts out following, and with 500 points left below it asks at once to be
        // scrolled down.
        follower.report(0, 1000, 500);
        QCOMPARE(scrolls.size(), 1);
        follower.report(-500, 1000, 500);
        follower.report(-500, 1400, 500);  // content grew: not a scroll
        QVERIFY(follower.followsLatest());
        follower.report(-900, 1400, 500);
        QVERIFY(follower.followsLatest());
        // From -900 to -600 with both heights unchanged: 300 points are now below the view, and
        // only a scroll can have caused that.
        follower.report(-600, 1400, 500);  // the top edge moved down over the same content
        QVERIFY(!follower.followsLatest());
        const qsizetype asked = scrolls.size();
        // While not following, new content is noted for the user but no scroll is asked for, so
        // the reading position stays.
        follower.contentChanged();
        QVERIFY(follower.hasNewContent());
        QCOMPARE(scrolls.size(), asked);
        // Both values move by a fraction, which still leaves about 300 points below, so it must
        // not start the following again.
        follower.report(-600.3, 1400.2, 500);  // jitter
        QVERIFY(!follower.followsLatest());
        // -885 + 1400 - 500 leaves 15 points, just inside the limit. Being back at the bottom also
        // clears the note of new content.
        follower.report(-885, 1400, 500);  // within 16 points of the bottom
        QVERIFY(follower.followsLatest());
        QVERIFY(!follower.hasNewContent());
        // Stops the following at once, without waiting for a report, although the last position
        // was still within the limit.
        follower.movedUp();
        QVERIFY(!follower.followsLatest());
        follower.report(-885, 1400, 300);  // a new viewport is not a scroll
        QVERIFY(!follower.followsLatest());

        // Rows laid out anew never stop following; at the bottom they start it again.
        const qsizetype before = scrolls.size();
        // 400 points are left below and the follower is already off, so laying out the rows anew
        // does not turn it on.
        follower.settle(-700, 1400, 300);
        QVERIFY(!follower.followsLatest());
        // -1000 + 1400 - 500 is -100, past the bottom, which counts as being there.
        follower.settle(-1000, 1400, 500);
        QVERIFY(follower.followsLatest());
        // The same kind of jump would stop the following if it came through report; 700 points are
        // now below the view, but a new layout is not a scroll by the user.
        follower.settle(-300, 1500, 500);
        QVERIFY(follower.followsLatest());
        QCOMPARE(scrolls.size(), before + 2);
    }
};

// The class with Q_OBJECT is declared in a source file and not in a header, so the generated moc
// code has to be included below it, where the whole class is known.
ORMIVA_TEST_MAIN(TranscriptRowsTest)
#include "transcript_rows_test.moc"
