/*
 * Pins the rules of LaneStatus at two levels. Table-driven tests hand plain fact structs
 * (ChatFacts, TerminalFacts) or second counts to its static functions, so a row needs no lane at
 * all. Two further tests attach a LaneStatus object to real lanes: one changes a chat and then
 * replaces it, checking that the same words come through the object, and the other covers panes
 * without a chat. Each slot ending in _data fills the rows that Qt Test feeds, one at a time, to
 * the slot of the same name without that ending.
 */
#include <QtTest>

#include "chatstate/ThreadState.h"
#include "grid/LaneStatus.h"
#include "lanes/Lane.h"
#include "support/LaneStoreFixture.h"
#include "support/TestRegistry.h"

namespace {

// Made by hand rather than by a core's openWorkspace(), so the lanes here need no running core.
const WorkspaceInfo workspace{QStringLiteral("W1"), QStringLiteral("/tmp/w1"), QStringLiteral("w1"), std::nullopt};

// The request id is the thread id, a colon and the request's own part, "T:1" for thread "T"; the
// tool call's "c1" is a separate id.
ThreadEvent approval() {
    ToolCall call;
    call.id = QStringLiteral("c1");
    call.title = QStringLiteral("Run ls");
    return ThreadEvent::approvalRequested{{QStringLiteral("T:1"), QStringLiteral("T"), call, {}}};
}

}  // namespace

// What the status views of a lane show: the chat's dot and caption as its engine starts, works,
// waits and stops; a terminal's label, failure and help; the elapsed times; the engine icons.
class LaneStatusTest : public QObject {
    Q_OBJECT

private slots:
    void elapsedTimes_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // The rows sit on both sides of each change of unit: 59 stays in seconds and 60 becomes
        // "1m", 3599 is still "59m" and 3600 is "1h 0m". Remainders are dropped, so 750 seconds,
        // or 12.5 minutes, read "12m". Hours do not roll over into days: 90061 is 25 * 3600 + 61
        // and gives "25h 1m".
        for (const auto& [seconds, text] : QList<std::pair<qint64, const char*>>{{-5, "now"},
                                                                                 {0, "0s"},
                                                                                 {59, "59s"},
                                                                                 {60, "1m"},
                                                                                 {750, "12m"},
                                                                                 {3599, "59m"},
                                                                                 {3600, "1h 0m"},
                                                                                 {3660, "1h 1m"},
                                                                                 {7500, "2h 5m"},
                                                                                 {90061, "25h 1m"}})
            QTest::newRow(text) << seconds << QString::fromLatin1(text);
    }

    void elapsedTimes() {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(LaneStatus::elapsed(seconds), text);
        const QDateTime start(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
        // The extra 999 ms point away from zero, to show that fractions are cut and not rounded:
        // 59 becomes 59,999 ms and must still read "59s", where rounding would give "1m". For -5
        // the offset is -5,999 ms, still "now".
        QCOMPARE(LaneStatus::elapsedSince(start, start.addMSecs(seconds * 1000 + (seconds >= 0 ? 999 : -999))), text);
    }

    // A chat's dot and caption rank differently: a dormant chat that still lists an approval
    // shows "Needs you" beside a muted dot.
    void chatRules_data() {
        using P = ThreadState::ProcessState;
        using S = ThreadState::Status;
        // The two enums travel through the table as int, and chatRules() casts them back to their
        // Kind.
        QTest::addColumn<int>("process");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<bool>("turnEnded");
        QTest::addColumn<QString>("dot");
        QTest::addColumn<bool>("pulses");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("tone");
        QTest::addColumn<bool>("active");
        QTest::newRow("new, connected") << int(P::running) << int(S::idle) << false << false << u"neutral"_qs << false
                                        << QString() << u"textMuted"_qs << false;
        // The caption is the literal word "elapsed", not a time: ChatFacts carries no timestamps,
        // so the rule can only say that a time belongs there. It takes an ended turn; the idle
        // chat in the row above has none and gets an empty caption.
        QTest::newRow("dormant after a turn") << int(P::dormant) << int(S::idle) << false << true << u"textMuted"_qs
                                              << false << u"elapsed"_qs << u"textMuted"_qs << false;
        // The approval outranks the start: without it a starting chat has a neutral dot and
        // "Starting…", as the next row shows.
        QTest::newRow("starting with an approval") << int(P::starting) << int(S::idle) << true << false << u"accent"_qs
                                                   << false << u"Needs you"_qs << u"accent"_qs << true;
        QTest::newRow("starting") << int(P::starting) << int(S::starting) << false << false << u"neutral"_qs << false
                                  << u"Starting…"_qs << u"textMuted"_qs << true;
        QTest::newRow("working") << int(P::running) << int(S::running) << false << true << u"working"_qs << true
                                 << u"Working"_qs << u"working"_qs << true;
        // A waiting chat stays active, but its dot stops pulsing although the status is still
        // running.
        QTest::newRow("working, approval waits") << int(P::running) << int(S::running) << true << true << u"accent"_qs
                                                 << false << u"Needs you"_qs << u"accent"_qs << true;
        // The dormant process decides the dot and the active flag even though the status says
        // running; only the caption and its tone follow the approval.
        QTest::newRow("dormant, approval listed")
            << int(P::dormant) << int(S::running) << true << false << u"textMuted"_qs << false << u"Needs you"_qs
            << u"accent"_qs << false;
        // An ended turn does not bring "elapsed" here, because the exit outranks it.
        QTest::newRow("exited") << int(P::exited) << int(S::exited) << false << true << u"danger"_qs << false
                                << u"Exited"_qs << u"danger"_qs << false;
    }

    void chatRules() {
        QFETCH(int, process);
        QFETCH(int, status);
        QFETCH(bool, waiting);
        QFETCH(bool, turnEnded);
        QFETCH(QString, dot);
        QFETCH(bool, pulses);
        QFETCH(QString, caption);
        QFETCH(QString, tone);
        QFETCH(bool, active);
        const LaneStatus::ChatFacts facts{ThreadState::ProcessState::Kind(process), ThreadState::Status::Kind(status),
                                          waiting, turnEnded};
        // A failed QCOMPARE leaves the function, so a row reports only its first mismatch; the
        // remaining rows still run.
        QCOMPARE(LaneStatus::dotTone(facts), dot);
        QCOMPARE(LaneStatus::dotPulses(facts), pulses);
        QCOMPARE(LaneStatus::caption(facts), caption);
        QCOMPARE(LaneStatus::captionTone(facts), tone);
        QCOMPARE(LaneStatus::active(facts), active);
    }

    // The view follows the chat it is given, and the chat its lane holds after a restart.
    void statusFollowsTheLanesChat() {
        std::unique_ptr<Lane> lane = makeLane(Lane::Kind::thread, workspace, u"chat"_qs);
        LaneStatus status;
        status.setLane(lane.get());
        // Attached after setLane(), so the spy counts signals from changes to the chat and not
        // from the attaching itself.
        QSignalSpy changes(&status, &LaneStatus::changed);
        QCOMPARE(status.dotTone(), u"textMuted"_qs);

        lane->thread()->setProcess({ThreadState::ProcessState::starting});
        // Checked without waiting: no event loop runs in between, so the signal has to be emitted
        // before setProcess() returns.
        QVERIFY(!changes.isEmpty());
        QCOMPARE(status.caption(), u"Starting…"_qs);
        // The process is still starting, which makes this the table's "starting with an approval"
        // case, reached through a real event.
        lane->thread()->apply({approval()});
        QCOMPARE(status.caption(), u"Needs you"_qs);

        std::unique_ptr<Lane> other = makeLane(Lane::Kind::thread, workspace, u"other"_qs);
        // The status is not given the lane again; it has to notice the swap itself. The empty
        // caption shows that the old chat's approval no longer counts.
        lane->setKindModel(other->thread());
        QCOMPARE(status.caption(), QString());
        // Only the replacement chat changes here, so a neutral dot means that the status reads its
        // process and not the old chat's.
        other->thread()->setProcess({ThreadState::ProcessState::running});
        QCOMPARE(status.dotTone(), u"neutral"_qs);
        lane->setArchived(true);
        QVERIFY(!status.active());
    }

    void terminalLabels_data() {
        QTest::addColumn<QVariant>("start");
        QTest::addColumn<QVariant>("handback");
        QTest::addColumn<QVariant>("exitCode");
        QTest::addColumn<QVariant>("agentExitCode");
        QTest::addColumn<bool>("isShell");
        QTest::addColumn<bool>("hasEngine");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("help");
        // An invalid QVariant stands for a fact that is not set, which differs from zero: a shell
        // with exit code 0 reads "Exited", one without an exit code "Shell".
        const QVariant none;
        QTest::newRow("engine running") << none << none << none << none << false << true << u"Running"_qs << false
                                        << u"Running"_qs;
        QTest::newRow("login shell") << none << none << none << none << false << false << u"Shell"_qs << false
                                     << u"Shell"_qs;
        QTest::newRow("engine left a shell, code 0") << none << none << none << QVariant(0) << true << true
                                                     << u"Shell"_qs << false << u"Engine exited (code 0) · shell"_qs;
        // The label describes the shell that runs now, while the failed flag and the help still
        // report the engine's code. Code 0 in the row above gives the same label without the
        // failure.
        QTest::newRow("engine left a shell, code 2") << none << none << none << QVariant(2) << true << true
                                                     << u"Shell"_qs << true << u"Engine exited (code 2) · shell"_qs;
        QTest::newRow("shell exited 0") << none << none << QVariant(0) << none << true << false << u"Exited"_qs << false
                                        << u"Exited"_qs;
        // Label and help match those of code 0; only the failed flag tells the two exits apart.
        QTest::newRow("shell exited 1") << none << none << QVariant(1) << none << true << false << u"Exited"_qs << true
                                        << u"Exited"_qs;
        // The hand-back error outranks the engine's clean exit code 0, and its own text becomes
        // the help.
        QTest::newRow("hand-back failed") << none << QVariant(u"no shell"_qs) << none << QVariant(0) << false << true
                                          << u"Shell failed"_qs << true << u"no shell"_qs;
        QTest::newRow("engine not installed") << QVariant(u"Codex is not installed"_qs) << none << none << none << false
                                              << true << u"Could not start"_qs << true << u"Codex is not installed"_qs;
    }

    void terminalLabels() {
        QFETCH(QVariant, start);
        QFETCH(QVariant, handback);
        QFETCH(QVariant, exitCode);
        QFETCH(QVariant, agentExitCode);
        QFETCH(bool, isShell);
        QFETCH(bool, hasEngine);
        QFETCH(QString, label);
        QFETCH(bool, failed);
        QFETCH(QString, help);
        LaneStatus::TerminalFacts facts;
        // isValid() asks whether a value is present, not whether it is nonzero: QVariant(0) is
        // valid, so exit code 0 does reach the facts. An unset column leaves the field as
        // TerminalFacts made it.
        if (start.isValid()) facts.startError = start.toString();
        if (handback.isValid()) facts.handbackError = handback.toString();
        if (exitCode.isValid()) facts.exitCode = exitCode.toInt();
        if (agentExitCode.isValid()) facts.agentExitCode = agentExitCode.toInt();
        facts.isShell = isShell;
        facts.hasEngine = hasEngine;
        QCOMPARE(LaneStatus::terminalLabel(facts), label);
        QCOMPARE(LaneStatus::terminalFailed(facts), failed);
        QCOMPARE(LaneStatus::terminalHelp(facts), help);
    }

    // Files and browser panes always show a neutral dot; a lane's own icon goes on its tile.
    void panesAndIcons() {
        for (Lane::Kind kind : {Lane::Kind::files, Lane::Kind::browser}) {
            std::unique_ptr<Lane> lane = makeLane(kind, workspace, u"pane"_qs);
            // Declared after the lane, so it is destroyed first and never outlives the lane it was
            // given.
            LaneStatus status;
            status.setLane(lane.get());
            QCOMPARE(status.dotTone(), u"neutral"_qs);
            QCOMPARE(status.caption(), QString());
        }
        // An engine string without a brand icon falls back to "terminal" rather than to an empty
        // name.
        QCOMPARE(LaneStatus::engineSymbol(u"claudeCode"_qs), u"brand:claude"_qs);
        QCOMPARE(LaneStatus::engineSymbol(u"geminiCli"_qs), u"brand:gemini"_qs);
        QCOMPARE(LaneStatus::engineSymbol(u"other"_qs), u"terminal"_qs);
        QCOMPARE(LaneStatus::engineCase(Engine(Engine::codex)), u"codex"_qs);
    }
};

ORMIVA_TEST_GUILESS_MAIN(LaneStatusTest)
#include "lane_status_test.moc"
