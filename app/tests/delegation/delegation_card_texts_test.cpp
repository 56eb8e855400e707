/*
 * Checks word for word the texts and controls that a delegation card shows, without opening a
 * window. Small builders make delegation records, command runs and reviews whose ages count back
 * from one fixed moment. Two helpers, shown() and described(), flatten timeline lines and action
 * controls into string lists, so one comparison covers wording, order and count. In the
 * table-driven checks a function ending in _data fills the rows, and the function of the same name
 * without the suffix runs once per row. The stage-by-stage timeline test instead sends events to a
 * single record, so each of its steps depends on those before it.
 */
#include <QtTest>
#include <cmath>
#include <limits>

#include "delegation/Delegation.h"
#include "delegation/DelegationActionRow.h"
#include "delegation/DelegationCardTexts.h"
#include "delegation/DelegationTimeline.h"
#include "support/TestRegistry.h"

namespace {

using S = Delegation::Status;
using Event = Delegation::Event;

// Fixed instead of read from the clock, so an age such as "10m ago" comes out the same on each
// run. UTC keeps time zones and daylight saving out of the arithmetic.
const QDateTime now(QDate(2026, 12, 15), QTime(7, 0), Qt::UTC);
// Takes whole seconds, and a positive number lies in the past: ago(300) is 06:55. Fractions of a
// second and future moments are built from now directly.
QDateTime ago(qint64 seconds) { return now.addSecs(-seconds); }

// An empty code stands for a command that did not start, which differs from 0 (passed) and from -1
// (ran and failed). timedOut is independent of the code, so a run can carry both. The fields are
// filled by position, so their order here has to follow the struct.
Delegation::CommandRun command(const QString& text, std::optional<std::int32_t> code, bool timedOut = false) {
    return {QStringLiteral("C-") + text, text, code, QStringLiteral("output of ") + text, timedOut};
}

// Both commands end with code 0, so the timeline counts the run as passed and writes "2 commands
// passed". The age given here is the one its line shows.
Delegation::VerificationRun passedRun(std::int64_t round, qint64 secondsAgo) {
    return {QStringLiteral("RUN"),
            round,
            ago(secondsAgo),
            {command(QStringLiteral("make"), 0), command(QStringLiteral("make test"), 0)}};
}

// An empty verdict is a review that named none, shown as "VERDICT: none". The findings default to
// a non-empty text, which gives the line its findings button; a caller that wants no button passes
// an empty QString.
Delegation::Review review(const std::optional<QString>& verdict, std::int64_t round, qint64 secondsAgo,
                          const QString& findings = QStringLiteral("- a.ts:1 wrong")) {
    return {QStringLiteral("REV"), round, QStringLiteral("codex"), verdict, findings, ago(secondsAgo)};
}

// A delegation made ten minutes ago whose brief holds a combining accent and an emoji
// family: 137 characters as the user sees them.
Delegation fresh(S status = S::briefing) {
    Delegation delegation;
    delegation.id = QStringLiteral("D1");
    delegation.title = QStringLiteral("Fix login");
    delegation.workerEngine = QStringLiteral("claude");
    delegation.reviewerEngine = QStringLiteral("codex");
    // The second text has 18 UTF-16 units but 10 visible characters: the accent adds one unit and
    // the emoji family seven. Counting with QString::size() would therefore give 145 instead of
    // 137. Editing any of these five texts can change the number expected in the "Started" lines.
    delegation.brief = {QStringLiteral("/repo"),
                        QStringLiteral("Cafe\u0301 \U0001F469\u200D\U0001F469\u200D\U0001F467 day"),
                        QStringLiteral("No pushes."), QStringLiteral("make test"), QStringLiteral("All green.")};
    // Two paths and two commands produce the plural forms "2 owned paths" and "2 commands". Rows
    // that need the singular or zero overwrite these lists.
    delegation.ownedPaths = {QStringLiteral("src/"), QStringLiteral("tests/")};
    delegation.verify = {QStringLiteral("make"), QStringLiteral("make test")};
    delegation.status = status;
    // 600 seconds is what makes the first timeline line read "10m ago".
    delegation.createdAt = ago(600);
    return delegation;
}

// The lines as "symbol|colour|text", with "|output" or "|findings" for a line's button.
QStringList shown(const Delegation& delegation, const std::optional<QString>& busy = std::nullopt,
                  const std::optional<QString>& mergedInto = std::nullopt) {
    QStringList lines;
    // The fixed moment is passed in as the present, so the lines do not depend on when the test
    // runs. Their order is kept, which means the comparisons check order as well as wording.
    for (const DelegationTimelineLine& line : DelegationTimeline::lines(delegation, busy, mergedInto, now)) {
        QString text = line.symbol + QLatin1Char('|') + line.color + QLatin1Char('|') + line.text;
        // A line with neither toggle keeps its bare text, so a button that appears where none
        // belongs fails the comparison too.
        if (line.toggle == DelegationTimelineLine::Toggle::output) text += QStringLiteral("|output");
        if (line.toggle == DelegationTimelineLine::Toggle::findings) text += QStringLiteral("|findings");
        lines.append(text);
    }
    return lines;
}

// Holds for a record just as fresh() builds it. A row that changes ownedPaths or createdAt has to
// spell out its own first line.
const QString started =
    QStringLiteral("play.circle|textMuted|Started 10m ago \u00b7 brief of 137 characters, 2 owned paths");

// The controls as "Title", "[off]" when disabled, and the help text in braces.
QStringList described(const QList<DelegationActionControl>& controls) {
    // For example, "Remove{Drop this record; the chats stay}" is an enabled control with help, and
    // "Open review[off]" a disabled one without. The kind and the confirmation text are left out
    // here and checked in removeIsTwoStepAndStartIsPrimary().
    QStringList row;
    for (const DelegationActionControl& control : controls)
        row.append(control.title + (control.enabled ? QString() : QStringLiteral("[off]")) +
                   (control.help.isEmpty() ? QString() : QStringLiteral("{") + control.help + QLatin1Char('}')));
    return row;
}

}  // namespace

// What a delegation card writes from its record: relative times, the timeline through every
// stage of a two-round delegation and its edge cases, the action row in every status, and
// the top line's worker summary.
class DelegationCardTextsTest : public QObject {
    Q_OBJECT

private slots:
    // Rows sit on both sides of each change of unit, and the value is rounded down: 119 s is 1
    // minute, 86399 / 3600 gives 23 hours, and 86400 s starts the days. The column names and types
    // must match what relativeTime() fetches.
    void relativeTime_data() {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<QString>("text");
        QTest::newRow("0 s") << 0.0 << QStringLiteral("just now");
        QTest::newRow("59.9 s") << 59.9 << QStringLiteral("just now");
        QTest::newRow("60 s") << 60.0 << QStringLiteral("1m ago");
        QTest::newRow("119 s") << 119.0 << QStringLiteral("1m ago");
        QTest::newRow("3599 s") << 3599.0 << QStringLiteral("59m ago");
        QTest::newRow("3600 s") << 3600.0 << QStringLiteral("1h ago");
        QTest::newRow("86399 s") << 86399.0 << QStringLiteral("23h ago");
        QTest::newRow("86400 s") << 86400.0 << QStringLiteral("1d ago");
        QTest::newRow("ten days") << 864000.0 << QStringLiteral("10d ago");
        // A moment ahead of the present, as two clocks that disagree can produce, reads "just now"
        // and not as a negative age.
        QTest::newRow("5 min ahead") << -300.0 << QStringLiteral("just now");
        QTest::newRow("-1e300 s") << -1e300 << QStringLiteral("just now");
        // NaN compares false with every number, so it slips past plain range checks, and
        // converting it to an integer is undefined in C++. The row pins the answer for it.
        QTest::newRow("not a number") << std::nan("") << QStringLiteral("just now");
        // A double this large does not fit in a qint64, so the expected text is that of the
        // largest one: 9223372036854775807 / 86400 gives 106751991167300 whole days.
        QTest::newRow("+1e300 s") << 1e300
                                  << QString::number(std::numeric_limits<qint64>::max() / 86400) +
                                         QStringLiteral("d ago");
    }
    void relativeTime() {
        QFETCH(double, elapsed);
        QFETCH(QString, text);
        QCOMPARE(DelegationCardTexts::when(elapsed), text);
    }

    // The form that takes two moments has to agree with the one that takes seconds, including for
    // a future moment.
    void relativeTimeOfAMoment() {
        QCOMPARE(DelegationCardTexts::when(ago(300), now), QStringLiteral("5m ago"));
        QCOMPARE(DelegationCardTexts::when(now.addSecs(300), now), QStringLiteral("just now"));
        // Milliseconds count: 59.9 s is still "just now", while rounding up to 60 s would give "1m
        // ago".
        QCOMPARE(DelegationCardTexts::when(now.addMSecs(-59900), now), QStringLiteral("just now"));
        // A null QDateTime has no usable distance from the present, and is expected to read as
        // "just now".
        QCOMPARE(DelegationCardTexts::when(QDateTime(), now), QStringLiteral("just now"));
    }

    // A two-round delegation driven through the status machine, stage by stage: asked for
    // changes in round 1, approved in round 2, then merged.
    void timelineThroughEveryStage() {
        // Begins with the worker already at work. Each apply() changes this one record in place,
        // so every comparison holds only after the events above it, and the steps cannot be
        // reordered.
        Delegation d = fresh(S::working);
        // With a limit of two, the request for changes in round 1 still leads to another round.
        d.maxRounds = 2;
        // Named because the same line must come back unchanged after several later events. Its "3h
        // ago" comes from the 3 * 3600 seconds passed to passedRun() below.
        const QString verified1 =
            QStringLiteral("checkmark.circle|success|Verified 3h ago \u00b7 2 commands passed|output");
        const QString reviewed1 = QStringLiteral("text.magnifyingglass|accent|Reviewed 2h ago by Codex \u00b7 VERDICT: "
                                                 "changes-requested \u00b7 round 1|findings");
        QCOMPARE(shown(d), QStringList({started, QStringLiteral("circle.dotted|working|Working \u00b7 round 1")}));

        // The end of the worker's turn moves the record on to verification. No run is stored yet,
        // so the "2 commands" here can only come from the delegation's own verify list.
        d.apply({Event::workerTurnDone});
        QCOMPARE(shown(d), QStringList({started, QStringLiteral("circle.dotted|working|Verifying \u00b7 2 commands")}));

        // The stored run takes the place of the live "Verifying" line, and the reviewer's line
        // becomes the live one.
        d.apply({Event::Verified{passedRun(1, 3 * 3600)}});
        QCOMPARE(shown(d), QStringList({started, verified1,
                                        QStringLiteral("circle.dotted|accent|Codex is reviewing \u00b7 round 1")}));

        d.apply({Event::Reviewed{review(QStringLiteral("changes-requested"), 1, 2 * 3600)}});
        // The review belongs to round 1, but the status already names round 2, the one it asks
        // for.
        QCOMPARE(d.status, S::changesRequestedIn(2));
        // Between the verdict and the next prompt nobody is at work, so no dotted live line is
        // expected.
        QCOMPARE(shown(d), QStringList({started, verified1, reviewed1}));
        // Prompting the worker opens round 2. Its live line goes right after the start line, ahead
        // of the finished steps of round 1.
        d.apply({Event::workerPrompted});
        QCOMPARE(shown(d), QStringList({started, QStringLiteral("circle.dotted|working|Working \u00b7 round 2"),
                                        verified1, reviewed1}));

        d.apply({Event::workerTurnDone});
        QCOMPARE(shown(d), QStringList({started, QStringLiteral("circle.dotted|working|Verifying \u00b7 2 commands"),
                                        verified1, reviewed1}));

        // The newer run replaces the older one: verified1 is gone, while the round 1 review stays
        // at the end until a second review arrives. 90 seconds round down to "1m ago".
        d.apply({Event::Verified{passedRun(2, 90)}});
        const QString verified2 =
            QStringLiteral("checkmark.circle|success|Verified 1m ago \u00b7 2 commands passed|output");
        QCOMPARE(shown(d),
                 QStringList({started, verified2,
                              QStringLiteral("circle.dotted|accent|Codex is reviewing \u00b7 round 2"), reviewed1}));

        // The approving review has no findings: its line has no button.
        d.apply({Event::Reviewed{review(QStringLiteral("approve"), 2, 59, QString())}});
        // 59 seconds is still under a minute, hence "just now". An approval also turns the line's
        // colour from accent to success.
        const QString reviewed2 = QStringLiteral(
            "text.magnifyingglass|success|Reviewed just now by Codex \u00b7 VERDICT: approve \u00b7 round 2");
        // The second review has now displaced the first, so each kind of step shows its latest
        // record only, followed by the closing line for the decision.
        QCOMPARE(
            shown(d),
            QStringList({started, verified2, reviewed2,
                         QStringLiteral("flag.checkered|success|Ready \u00b7 Approved. Merge, open a PR, or discard "
                                        "\u2014 your call")}));

        // Merging replaces the "Ready" line and leaves the steps above it as they were.
        d.apply({Event::merged});
        QCOMPARE(shown(d, std::nullopt, QStringLiteral("develop")),
                 QStringList({started, verified2, reviewed2,
                              QStringLiteral("arrow.triangle.merge|success|Merged into develop")}));
        // When no branch name is given, the line falls back to "the main checkout".
        QCOMPARE(shown(d).last(), QStringLiteral("arrow.triangle.merge|success|Merged into the main checkout"));
    }

    void timelineEdges_data() {
        QTest::addColumn<Delegation>("delegation");
        // A plain string in which empty means not busy; timelineEdges() turns it into the optional
        // that shown() takes.
        QTest::addColumn<QString>("busy");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("fresh proposal") << fresh() << QString() << QStringList{started};
        Delegation one = fresh();
        // One path takes the singular "path", while zero, further down, takes the plural "paths".
        one.ownedPaths = {QStringLiteral("a")};
        QTest::newRow("one owned path")
            << one << QString()
            << QStringList{QStringLiteral(
                   "play.circle|textMuted|Started 10m ago \u00b7 brief of 137 characters, 1 owned path")};
        Delegation none = fresh();
        none.ownedPaths.clear();
        // Two minutes ahead of the present, so the start line has to read "just now".
        none.createdAt = now.addSecs(120);
        QTest::newRow("no owned path, made in the future")
            << none << QString()
            << QStringList{QStringLiteral(
                   "play.circle|textMuted|Started just now \u00b7 brief of 137 characters, 0 owned paths")};

        Delegation working = fresh(S::working);
        // A single command gives the singular "1 command". A working delegation keeps its
        // "Working" line, and the re-verification adds a second live line below it.
        working.verify = {QStringLiteral("make")};
        QTest::newRow("working and re-verifying")
            << working << QStringLiteral("Verifying\u2026")
            << QStringList{started, QStringLiteral("circle.dotted|working|Working \u00b7 round 1"),
                           QStringLiteral("circle.dotted|working|Verifying \u00b7 1 command")};
        // Only the text for verifying adds a line, so a delegation that is busy with something
        // else looks the same as an idle one.
        QTest::newRow("another busy text adds nothing")
            << working << QStringLiteral("Starting\u2026")
            << QStringList{started, QStringLiteral("circle.dotted|working|Working \u00b7 round 1")};

        // During a repeated verification the live line stands above the earlier run, which stays
        // visible with its output, and the "Ready" line still closes the list.
        Delegation ready = fresh(S::readyWith(QStringLiteral("approve")));
        ready.verification = {passedRun(1, 7200)};
        QTest::newRow("ready and re-verifying")
            << ready << QStringLiteral("Verifying\u2026")
            << QStringList{
                   started, QStringLiteral("circle.dotted|working|Verifying \u00b7 2 commands"),
                   QStringLiteral("checkmark.circle|success|Verified 2h ago \u00b7 2 commands passed|output"),
                   QStringLiteral(
                       "flag.checkered|success|Ready \u00b7 Approved. Merge, open a PR, or discard \u2014 your call")};

        Delegation empty = fresh(S::failedFor(QStringLiteral("worker closed")));
        // A run with an empty command list contains no failure, so it counts as passed with "0
        // commands passed" and still offers its output.
        empty.verification = {{QStringLiteral("R"), 1, ago(60), {}}};
        QTest::newRow("run without commands, failed")
            << empty << QString()
            << QStringList{started,
                           QStringLiteral("checkmark.circle|success|Verified 1m ago \u00b7 0 commands passed|output"),
                           QStringLiteral("exclamationmark.circle|danger|Failed \u00b7 worker closed")};

        // The first command passes and the second is the one under test, so the line must name the
        // command that failed and not simply the first. 86400 * 3 seconds give "3d ago".
        const auto failedWith = [](const Delegation::CommandRun& failing) {
            Delegation d = fresh(S::changesRequestedIn(2));
            d.verification = {{QStringLiteral("R"), 1, ago(86400 * 3), {command(QStringLiteral("make"), 0), failing}}};
            return d;
        };
        // The timeout outranks the exit code: even with code 0 the run counts as failed, and the
        // text says "timed out".
        QTest::newRow("timed out, with a code")
            << failedWith(command(QStringLiteral("make test"), 0, true)) << QString()
            << QStringList{started,
                           QStringLiteral(
                               "xmark.circle|danger|Verification failed 3d ago \u00b7 `make test` timed out|output")};
        // No code at all reads "did not start", and the run counts as failed.
        QTest::newRow("did not start")
            << failedWith(command(QStringLiteral("make test"), std::nullopt)) << QString()
            << QStringList{
                   started,
                   QStringLiteral(
                       "xmark.circle|danger|Verification failed 3d ago \u00b7 `make test` did not start|output")};
        QTest::newRow("exit 2")
            << failedWith(command(QStringLiteral("make test"), 2)) << QString()
            << QStringList{
                   started,
                   QStringLiteral("xmark.circle|danger|Verification failed 3d ago \u00b7 `make test` exit 2|output")};
        // -1 is an ordinary exit code here and is printed as such, not taken for a command that
        // did not start. The live line again goes above the stored run.
        QTest::newRow("changes requested, re-verifying")
            << failedWith(command(QStringLiteral("make test"), -1)) << QStringLiteral("Verifying\u2026")
            << QStringList{
                   started, QStringLiteral("circle.dotted|working|Verifying \u00b7 2 commands"),
                   QStringLiteral("xmark.circle|danger|Verification failed 3d ago \u00b7 `make test` exit -1|output")};

        // "approved" is not the verdict "approve", so the closing line falls back to the neutral
        // "Ready" in the accent colour.
        Delegation noVerdict = fresh(S::readyWith(QStringLiteral("approved")));
        noVerdict.reviews = {review(std::nullopt, 1, 60)};
        QTest::newRow("no verdict, unknown ready verdict")
            << noVerdict << QString()
            << QStringList{
                   started,
                   QStringLiteral("text.magnifyingglass|accent|Reviewed 1m ago by Codex \u00b7 VERDICT: none \u00b7 "
                                  "round 1|findings"),
                   QStringLiteral(
                       "flag.checkered|accent|Ready \u00b7 Ready. Merge, open a PR, or discard \u2014 your call")};
        Delegation rejected = fresh(S::readyWith(QStringLiteral("reject")));
        // The empty findings remove the button from the review line. The verdict "reject" colours
        // both that line and the closing one as danger.
        rejected.reviews = {review(QStringLiteral("reject"), 1, 60, QString())};
        QTest::newRow("rejected, empty findings")
            << rejected << QString()
            << QStringList{
                   started,
                   QStringLiteral(
                       "text.magnifyingglass|danger|Reviewed 1m ago by Codex \u00b7 VERDICT: reject \u00b7 round 1"),
                   QStringLiteral(
                       "flag.checkered|danger|Ready \u00b7 Rejected. Merge, open a PR, or discard \u2014 your call")};
        // The record holds no review, so the closing text has to come from the verdict inside the
        // status.
        Delegation stillRequested = fresh(S::readyWith(QStringLiteral("changes-requested")));
        QTest::newRow("changes still requested")
            << stillRequested << QString()
            << QStringList{started, QStringLiteral(
                                        "flag.checkered|accent|Ready \u00b7 Changes still requested. Merge, open a PR, "
                                        "or discard \u2014 your call")};
        QTest::newRow("discarded")
            << fresh(S::discarded) << QString()
            << QStringList{started,
                           QStringLiteral("trash|textMuted|Discarded \u00b7 the worktree and branch are gone")};
    }
    void timelineEdges() {
        QFETCH(Delegation, delegation);
        QFETCH(QString, busy);
        QFETCH(QStringList, lines);
        // An empty string must become an empty optional here, since the table has no other way to
        // say that nothing is busy.
        QCOMPARE(shown(delegation, busy.isEmpty() ? std::nullopt : std::optional(busy)), lines);
    }

    void actionRow_data() {
        QTest::addColumn<DelegationActionInputs>("inputs");
        QTest::addColumn<QStringList>("row");
        const QString reverify = QStringLiteral("Re-verify{Run the verification commands again in the worktree}");
        // A control that is switched off keeps its place, title and help text, so these variants
        // differ from the enabled ones only by the "[off]" mark.
        const QString reverifyOff =
            QStringLiteral("Re-verify[off]{Run the verification commands again in the worktree}");
        const QString sendBack = QStringLiteral("Send back to worker\u2026{Your own instructions as the worker's next "
                                                "prompt; verification and review run again}");
        const QString sendBackOff = QStringLiteral("Send back to worker\u2026[off]{Your own instructions as the "
                                                   "worker's next prompt; verification and review run again}");
        const QString remove = QStringLiteral("Remove{Drop this record; the chats stay}");
        const QString openWorker = QStringLiteral("Open worker chat");
        const QString openReview = QStringLiteral("Open review");
        const QString workerOff = QStringLiteral("Open worker chat[off]");
        const QString reviewOff = QStringLiteral("Open review[off]");
        // A delegation at work with both chats open and nothing busy.
        const auto base = [](S status) {
            // idle, busy, pendingRequest, sourceChatOpen and stranded keep their defaults; a row
            // that depends on one of them sets it itself.
            DelegationActionInputs in;
            in.status = status;
            in.workerOpen = true;
            in.reviewerOpen = true;
            in.hasVerifyCommands = true;
            in.worktreeHeld = true;
            return in;
        };

        // Neither chat is marked open, so both chat buttons are off. Start comes first and Remove
        // last, with the four usual controls between them.
        DelegationActionInputs proposal;
        proposal.status = S::briefing;
        proposal.pendingRequest = true;
        proposal.sourceChatOpen = true;
        proposal.hasVerifyCommands = true;
        QTest::newRow("proposal") << proposal
                                  << QStringList{QStringLiteral("Start{Create the worktree and start the worker}"),
                                                 workerOff,
                                                 reviewOff,
                                                 reverifyOff,
                                                 sendBackOff,
                                                 remove};
        DelegationActionInputs closedSource = proposal;
        // Start stays in the row but is switched off, and its help changes to say why and what to
        // do instead.
        closedSource.sourceChatOpen = false;
        QTest::newRow("proposal of a closed chat")
            << closedSource
            << QStringList{
                   QStringLiteral("Start[off]{The source chat was closed; create a new proposal from an open chat}"),
                   workerOff,
                   reviewOff,
                   reverifyOff,
                   sendBackOff,
                   remove};
        DelegationActionInputs starting = proposal;
        // Being busy swaps the title for the one with the ellipsis and disables it, while the help
        // stays that of an available Start.
        starting.busy = true;
        starting.idle = false;
        QTest::newRow("proposal starting")
            << starting
            << QStringList{QStringLiteral("Starting\u2026[off]{Create the worktree and start the worker}"),
                           workerOff,
                           reviewOff,
                           reverifyOff,
                           sendBackOff,
                           remove};

        QTest::newRow("working") << base(S::working) << QStringList{openWorker, openReview, reverify, sendBack};
        // The status alone switches both controls off here, since the other inputs are the same as
        // in the "working" row.
        QTest::newRow("verifying") << base(S::verifying)
                                   << QStringList{openWorker, openReview, reverifyOff, sendBackOff};
        DelegationActionInputs reviewing = base(S::reviewing);
        // A missing reviewer chat affects only its own button; verifying again and sending back
        // stay available during the review.
        reviewing.reviewerOpen = false;
        QTest::newRow("reviewing, before the reviewer chat")
            << reviewing << QStringList{openWorker, reviewOff, reverify, sendBack};
        QTest::newRow("changes requested")
            << base(S::changesRequestedIn(2)) << QStringList{openWorker, openReview, reverify, sendBack};
        DelegationActionInputs running = base(S::working);
        // A worker chat that is still running blocks the two controls that would give it or its
        // worktree more work, though the status is the same as in the "working" row.
        running.idle = false;
        QTest::newRow("worker chat running")
            << running << QStringList{openWorker, openReview, reverifyOff, sendBackOff};
        DelegationActionInputs busy = base(S::readyWith(QStringLiteral("approve")));
        busy.busy = true;
        busy.idle = false;
        QTest::newRow("ready, store busy") << busy << QStringList{openWorker, openReview, reverifyOff, sendBackOff};
        QTest::newRow("ready with its worktree")
            << base(S::readyWith(QStringLiteral("approve"))) << QStringList{openWorker, openReview, reverify, sendBack};
        DelegationActionInputs noCommands = base(S::failedFor(QStringLiteral("x")));
        // Without commands, Re-verify is off and its help gives the reason instead of the usual
        // text. Send back needs neither commands nor a held worktree. Since the worktree is not
        // held, Remove joins the row.
        noCommands.hasVerifyCommands = false;
        noCommands.worktreeHeld = false;
        QTest::newRow("failed, no commands, no worktree")
            << noCommands
            << QStringList{openWorker, openReview, QStringLiteral("Re-verify[off]{No verification commands}"), sendBack,
                           remove};
        DelegationActionInputs closed = base(S::failedFor(QStringLiteral("worker closed")));
        // Both Re-verify and Send back need the worker chat, so closing it turns them off even
        // though commands exist.
        closed.workerOpen = false;
        closed.worktreeHeld = false;
        QTest::newRow("worker chat closed")
            << closed << QStringList{workerOff, openReview, reverifyOff, sendBackOff, remove};
        DelegationActionInputs stranded = base(S::reviewing);
        stranded.workerOpen = false;
        stranded.worktreeHeld = false;
        // The status still says reviewing, but the stranded flag makes Remove available all the
        // same, with help that names the lost worker chat.
        stranded.stranded = true;
        QTest::newRow("running, its worker chat not back after the restore")
            << stranded
            << QStringList{workerOff, openReview, reverifyOff, sendBackOff,
                           QStringLiteral("Remove{Drop this record; its worker chat did not come back}")};
        // A merged delegation has no Re-verify or Send back. As long as its worktree is held,
        // Remove is absent too, and it appears once the worktree is gone, as the next row shows.
        QTest::newRow("merged, worktree still there") << base(S::merged) << QStringList{openWorker, openReview};
        DelegationActionInputs merged = base(S::merged);
        merged.worktreeHeld = false;
        QTest::newRow("merged") << merged << QStringList{openWorker, openReview, remove};
        DelegationActionInputs discarded = base(S::discarded);
        discarded.worktreeHeld = false;
        // In a finished delegation the chat buttons still follow whether each chat is open, not
        // the status.
        discarded.reviewerOpen = false;
        QTest::newRow("discarded") << discarded << QStringList{openWorker, reviewOff, remove};
    }
    void actionRow() {
        QFETCH(DelegationActionInputs, inputs);
        QFETCH(QStringList, row);
        QCOMPARE(described(DelegationActionRow::controls(inputs)), row);
    }

    // Covers the fields that described() leaves out. Start is the one primary control expected at
    // the front, and Remove is destructive and carries a question to confirm before it acts.
    void removeIsTwoStepAndStartIsPrimary() {
        DelegationActionInputs in;
        in.status = S::briefing;
        in.pendingRequest = true;
        const QList<DelegationActionControl> row = DelegationActionRow::controls(in);
        QCOMPARE(row.first().kind, QStringLiteral("primary"));
        // Index 1 is "Open worker chat", which follows Start in the row of a proposal.
        QCOMPARE(row[1].kind, QStringLiteral("secondary"));
        QCOMPARE(row.last().kind, QStringLiteral("destructive"));
        QCOMPARE(row.last().confirmation, QStringLiteral("Remove record?"));
    }

    // Model and effort are optional, and a part that is absent also drops its " · " separator, so
    // an engine alone gives just "Codex".
    void workerSummary_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<std::optional<QString>>("model");
        QTest::addColumn<std::optional<QString>>("effort");
        QTest::addColumn<QString>("summary");
        const std::optional<QString> none;
        QTest::newRow("engine alone") << QStringLiteral("codex") << none << none << QStringLiteral("Codex");
        QTest::newRow("effort high") << QStringLiteral("claude") << none << std::optional(QStringLiteral("high"))
                                     << QStringLiteral("Claude Code \u00b7 High effort");
        // "xhigh" has a wording of its own, "Extra high", which capitalising the word could not
        // produce.
        QTest::newRow("effort xhigh") << QStringLiteral("claude") << none << std::optional(QStringLiteral("xhigh"))
                                      << QStringLiteral("Claude Code \u00b7 Extra high effort");
        // An effort outside the known names is put in title case word by word, whatever its
        // original case: "vERY hIGH" becomes "Very High".
        QTest::newRow("two words") << QStringLiteral("claude") << none << std::optional(QStringLiteral("vERY hIGH"))
                                   << QStringLiteral("Claude Code \u00b7 Very High effort");
        QTest::newRow("model from the table")
            << QStringLiteral("claude") << std::optional(QStringLiteral("opus")) << std::optional(QStringLiteral("low"))
            << QStringLiteral("Claude Code \u00b7 Opus \u00b7 Low effort");
        // Names that are not known pass through unchanged, without a capital letter.
        QTest::newRow("unknown engine and model") << QStringLiteral("aider") << std::optional(QStringLiteral("m-1"))
                                                  << none << QStringLiteral("aider \u00b7 m-1");
    }
    void workerSummary() {
        QFETCH(QString, engine);
        Delegation d = fresh();
        d.workerEngine = engine;
        QFETCH(std::optional<QString>, model);
        QFETCH(std::optional<QString>, effort);
        QFETCH(QString, summary);
        d.workerModel = model;
        d.workerEffort = effort;
        QCOMPARE(DelegationCardTexts::workerSummary(d), summary);
    }

    void topLineAndPanelTexts() {
        Delegation d = fresh(S::changesRequestedIn(4));
        // The round is set above the limit on purpose of the check: the text must print both
        // numbers as they are, "Round 4 of 2", without capping the first.
        d.round = 4;
        d.maxRounds = 2;
        QCOMPARE(DelegationCardTexts::roundText(d), QStringLiteral("Round 4 of 2"));
        QCOMPARE(DelegationCardTexts::reviewerSummary(d), QStringLiteral("\u2192 review by Codex"));
        QCOMPARE(DelegationCardTexts::accessibleLabel(d),
                 QStringLiteral("Delegation Fix login, Changes requested \u00b7 round 4"));
        // The header takes its round from the review, 3, and not from the delegation, which is in
        // round 4.
        QCOMPARE(DelegationCardTexts::findingsHeader(review(std::nullopt, 3, 0)),
                 QStringLiteral("Findings \u00b7 Codex \u00b7 round 3"));
        Delegation::Request request;
        request.ownedPaths = {QStringLiteral("src/"), QStringLiteral("docs/*.md")};
        QCOMPARE(DelegationCardTexts::ownedPathsLine(request), QStringLiteral("Owned paths: src/, docs/*.md"));
        // An empty list gets a sentence of its own, so the line does not end after the colon.
        QCOMPARE(DelegationCardTexts::verificationLine(request), QStringLiteral("Verification: No commands specified"));
        // Several commands go on separate lines, whereas the owned paths are joined with commas.
        request.verify = {QStringLiteral("make"), QStringLiteral("make test")};
        QCOMPARE(DelegationCardTexts::verificationLine(request), QStringLiteral("Verification: make\nmake test"));
    }
};

// The .moc include has to come after the class: it has Q_OBJECT inside a .cpp file, so its
// generated code needs the full definition in this same unit.
ORMIVA_TEST_GUILESS_MAIN(DelegationCardTextsTest)
#include "delegation_card_texts_test.moc"
