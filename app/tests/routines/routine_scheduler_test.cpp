/*
 * Checks when routines start, how their runs end, what is stored and what the user is told.
 * Fixtures are built anew for every test; a test then prepares the engine's script, the
 * definitions and any failure it needs before it calls start(), because start() may begin a due
 * run at once. From there the manual clock brings due times closer, and settle() lets deferred
 * work and the core's events through. Results are read from the records in RoutineStore, from the
 * rows the core returns and from the collected toasts. Storage failures are produced by renaming a
 * table while the core is running.
 */
#include <QStandardPaths>
#include <QtTest>
#include <ctime>

#include "agents/AgentStore.h"
#include "bridge/CoreProxies.h"
#include "coreclient/CoreClient.h"
#include "lanes/Lane.h"
#include "routines/RoutineScheduler.h"
#include "routines/RoutineStore.h"
#include "support/ChatLaneSupport.h"
#include "support/ManualClock.h"
#include "support/RoutineTestSupport.h"
#include "support/StoreShell.h"
#include "support/TestRegistry.h"

using namespace chatlanes;
using namespace std::chrono_literals;

namespace {

// The time each test's clock begins at. Noon lies after a 09:00 slot, so a routine for that hour,
// created days before, is already overdue when the scheduler starts.
const QDateTime launch = QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);

// A second connection to the core's SQLite file, from the sqlite3 program: renames a table away
// and back, so the core's own writes and reads of it fail in between.
void renameTable(const QString& dataDir, const char* from, const char* to) {
    // Table names cannot be bound as SQL parameters, so they are put into the text; callers pass
    // literals. A failed rename ends the program, because a test that goes on with the table still
    // in place would check nothing.
    if (!storeshell::run(dataDir,
                         QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(QLatin1String(from), QLatin1String(to))))
        qFatal("sqlite3 failed");
}

// The creation time decides which slots count. By default it is 7 March at 12:00, so the first
// 09:00 slot that belongs to the routine is on 8 March.
Routine routine(const QString& id, const QString& name, Routine::Cadence cadence,
                const QDateTime& created = launch.addDays(-3)) {
    return routinetests::adaRoutine(id, name, std::move(cadence), created);
}

// The hour is a wall-clock hour. The tests write the expected slots in UTC, which matches because
// initTestCase() sets that zone.
Routine::Cadence daily(int hour) { return {Routine::Daily{hour}}; }
// Has no slot of its own, so such a routine starts through runNow() and no movement of the clock
// sets it off.
Routine::Cadence manual() { return {Routine::Manual{}}; }

}  // namespace

// The scheduler over the real core, a workspace, the scripted Claude engine and a clock moved
// by hand.
class RoutineSchedulerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatLaneSetup> setup_;
    // The scheduler is constructed with a reference to this clock, so a test that wants another
    // time needs a new scheduler as well.
    std::unique_ptr<ManualClock> clock_;
    std::unique_ptr<AgentStore> agents_;
    std::unique_ptr<RoutineStore> routines_;
    std::unique_ptr<RoutineScheduler> scheduler_;
    // Collects the toasts and their kinds. It is made anew for each test, which lets tests compare
    // the whole list and not just its end.
    std::unique_ptr<Notices> notices_;

    QString dataDir() const { return setup_->core.dataDir.path(); }
    QString folder() const { return setup_->core.workspace.path; }
    CoreClient& client() const { return *setup_->core.client; }

    // Call this after the definitions are set and any failure is in place: it loads the history
    // and evaluates in the same call, so a due run can be recorded before it returns.
    void start() { scheduler_->start(*routines_, *agents_, *setup_->store, client()); }
    // Runs what is deferred to now until `done` holds, letting the core's events in between.
    bool settle(const std::function<bool()>& done) { return routinetests::settle(*clock_, done); }
    // Waits for the active runs to end. That does not mean their records are stored: a run whose
    // final write failed leaves active() and stays in pendingWrites().
    bool settled() {
        return settle([this] { return scheduler_->active().isEmpty(); });
    }
    // Reads the history back through the core. Comparing it with runRecords() shows that the
    // stored rows and the records in memory agree, including their order.
    QList<RoutineRun> stored() const { return client().core()->routineRuns(std::nullopt, 1000); }
    // Null for a run without a lane id, such as one that failed before its chat was made. Callers
    // check the result before using it.
    Lane* laneOf(const RoutineRun& run) const { return run.laneId ? setup_->store->lane(*run.laneId) : nullptr; }

private slots:
    // The zone is set before any routine's hour is turned into a point in time; otherwise 09:00
    // would mean a different moment on each machine.
    void initTestCase() {
        qputenv("TZ", "UTC");
        tzset();
    }

    void init() {
        // Comes first because the data directory and the client used below are taken from it.
        setup_ = std::make_unique<ChatLaneSetup>();
        QVERIFY(setup_->open());
        clock_ = std::make_unique<ManualClock>(launch);
        agents_ = std::make_unique<AgentStore>(dataDir());
        // The agent the routines name as "ada". Without it in the store, a due routine would be
        // paused and not run.
        routinetests::addAda(*agents_);
        routines_ = std::make_unique<RoutineStore>(dataDir());
        // Created but not started, so that a test can still set up scripts, definitions and
        // failures.
        scheduler_ = std::make_unique<RoutineScheduler>(*clock_);
        notices_ = std::make_unique<Notices>();
    }

    void cleanup() {
        // The scheduler goes first, so that closing the setup cannot reach it and end runs through
        // stores that are being taken down. The clock is left for the next init() to replace, when
        // no scheduler refers to it any more.
        scheduler_.reset();
        setup_->close();
        routines_.reset();
        agents_.reset();
        setup_.reset();
        notices_.reset();
    }

    // Created three days before launch, a daily routine missed two slots: it runs once, late,
    // for the first missed slot; a slot after launch is an ordinary run.
    void aMissedRoutineIsCaughtUpOnce() {
        // Written before start(), which launches the overdue run at once. The answer has two lines
        // so that the toast can be seen to carry only the first.
        writeScript(folder(), claudeAnswers({QStringLiteral("Report ready.\nThree items follow.")}));
        const Routine morning = routine(QStringLiteral("R1"), QStringLiteral("Morning report"), daily(9));
        routines_->setDefinitions({morning});
        start();

        // Checked without settling: the record exists as soon as start() returns, while the chat
        // is still working.
        QCOMPARE(routines_->runRecords().size(), 1);
        const RoutineRun started = routines_->runRecords().first();
        QCOMPARE(started.caughtUp, true);
        // While open, a late run has this outcome where an ordinary one has `running`; both become
        // `completed` in the end. The `caughtUp` field is what stays to tell them apart.
        QCOMPARE(started.outcome, RoutineRunOutcome::caughtUp);
        // The first 09:00 after the creation on 7 March at noon. The slots of 9 and 10 March have
        // passed too but get no runs of their own.
        QCOMPARE(started.scheduledAt, QDateTime(QDate(2026, 3, 8), QTime(9, 0), Qt::UTC).toSecsSinceEpoch());
        QCOMPARE(started.startedAt, std::optional<std::int64_t>(launch.toSecsSinceEpoch()));
        Lane* lane = laneOf(started);
        QVERIFY(lane);
        QCOMPARE(lane->routineId, std::optional<QString>(QStringLiteral("R1")));
        QCOMPARE(lane->agentId, std::optional<QString>(QStringLiteral("ada")));
        QCOMPARE(lane->title(), morning.prompt);
        // A run that starts by itself must not take the focus from the chat the user is in. One
        // started by hand does take it, as aRunEndsAsItsChatDoes() checks.
        QVERIFY(setup_->store->focusedLaneId() != std::optional<QString>(lane->id()));
        // A new store reads the file again, so this shows that the last run was saved while the
        // run was still open. The value is the actual start, not the missed slot.
        QCOMPARE(RoutineStore(dataDir()).definitions().first().lastRunAt, std::optional<QDateTime>(launch));

        QVERIFY(settled());
        const RoutineRun done = routines_->runRecords().first();
        QCOMPARE(done.outcome, RoutineRunOutcome::completed);
        QCOMPARE(done.error, std::nullopt);
        QCOMPARE(done.turnCount, 1u);
        QCOMPARE(done.tokens, 2u);
        QCOMPARE(stored(), routines_->runRecords());
        QVERIFY(notices_->toasts.contains(QStringLiteral("Routine finished \u00b7 Morning report | Report ready.")));
        QCOMPARE(userTexts(*lane->thread()), QStringList{morning.prompt});

        // Another pass finds nothing due, since the last run at 12:00 lies after each of the
        // missed slots.
        clock_->advance(60s);
        QCOMPARE(routines_->runRecords().size(), 1);

        writeScript(folder(), claudeAnswers({QStringLiteral("Again.")}));
        // Half a minute past the slot still counts as on time: the run keeps 09:00 as its
        // scheduled time and is not marked as caught up.
        clock_->advanceTo(QDateTime(QDate(2026, 3, 11), QTime(9, 0, 30), Qt::UTC));
        QCOMPARE(routines_->runRecords().size(), 2);
        // The newest record comes first, so the run that has just begun is at the front and the
        // caught-up one is behind it.
        const RoutineRun next = routines_->runRecords().first();
        QCOMPARE(next.caughtUp, false);
        QCOMPARE(next.outcome, RoutineRunOutcome::running);
        QCOMPARE(next.scheduledAt, QDateTime(QDate(2026, 3, 11), QTime(9, 0), Qt::UTC).toSecsSinceEpoch());
        QVERIFY(settled());
        QCOMPARE(routines_->runRecords().first().outcome, RoutineRunOutcome::completed);
    }

    // A run the last quit left open fails at the next launch with its fields kept, and its start
    // counts as the routine's last run, so the slot it ran for is not run again.
    void aRunOpenAtQuitFailsAtTheNextLaunch() {
        delete clock_.release();
        // Before that day's 09:00, so the latest slot already passed is the one of 9 March, which
        // is the slot the open run was made for.
        const QDateTime relaunch = QDateTime(QDate(2026, 3, 10), QTime(8, 0), Qt::UTC);
        clock_ = std::make_unique<ManualClock>(relaunch);
        scheduler_ = std::make_unique<RoutineScheduler>(*clock_);
        const std::int64_t slot = QDateTime(QDate(2026, 3, 9), QTime(9, 0), Qt::UTC).toSecsSinceEpoch();
        // The state a quit leaves behind: a start, an outcome that still means open, and no
        // finish. The counts are set to odd values so that it shows if they get lost.
        RoutineRun open;
        open.id = QStringLiteral("open");
        open.routineId = QStringLiteral("R1");
        open.scheduledAt = slot;
        open.startedAt = slot + 30;
        open.laneId = QStringLiteral("L-old");
        open.outcome = RoutineRunOutcome::caughtUp;
        open.turnCount = 3;
        open.tokens = 7;
        open.caughtUp = true;
        // Written straight to the core before start(), because the scheduler reads the history
        // when it starts.
        client().core()->recordRoutineRun(open);
        // A one-off routine counts only the run made for its date.
        const QDateTime date = QDateTime(QDate(2026, 3, 5), QTime(10, 0), Qt::UTC);
        RoutineRun forDate = open;
        forDate.id = QStringLiteral("once-date");
        forDate.routineId = QStringLiteral("R2");
        forDate.scheduledAt = date.toSecsSinceEpoch();
        forDate.startedAt = date.toSecsSinceEpoch() + 5;
        forDate.finishedAt = date.toSecsSinceEpoch() + 50;
        forDate.outcome = RoutineRunOutcome::completed;
        // Scheduled one hour after the routine's date, so it does not stand for the planned run.
        // If it counted, the last run would become 11:00 instead of 10:00:05.
        RoutineRun byHand = forDate;
        byHand.id = QStringLiteral("once-by-hand");
        byHand.scheduledAt = date.toSecsSinceEpoch() + 3600;
        byHand.startedAt = date.toSecsSinceEpoch() + 3600;
        client().core()->recordRoutineRun(forDate);
        client().core()->recordRoutineRun(byHand);
        // R1 is old enough to have earlier slots. If the open run were not counted as its last
        // run, start() would catch the routine up and active() would not be empty.
        routines_->setDefinitions(
            {routine(QStringLiteral("R1"), QStringLiteral("Morning report"), daily(9), relaunch.addDays(-5)),
             routine(QStringLiteral("R2"), QStringLiteral("Release"), {Routine::Once{date}}, relaunch.addDays(-7))});
        start();

        QVERIFY(scheduler_->ready());
        QVERIFY(scheduler_->active().isEmpty());
        // The expected record is a copy with three fields changed, so the comparison also proves
        // that the lane, the counts and the start are kept. The finish is the time of the
        // relaunch, as the time of the quit is not recorded.
        RoutineRun failed = open;
        failed.outcome = RoutineRunOutcome::failed;
        failed.finishedAt = relaunch.toSecsSinceEpoch();
        failed.error = QStringLiteral("Ormiva closed before this run finished");
        const QList<RoutineRun> history = stored();
        QCOMPARE(history.size(), 3);
        QCOMPARE(*std::find_if(history.begin(), history.end(), [](const RoutineRun& run) { return run.id == "open"; }),
                 failed);
        const QList<Routine> saved = RoutineStore(dataDir()).definitions();
        // The start of the open run, 30 seconds after its slot, read back from disk through a new
        // store.
        QCOMPARE(saved[0].lastRunAt, std::optional<QDateTime>(QDateTime::fromSecsSinceEpoch(slot + 30, Qt::UTC)));
        QCOMPARE(saved[1].lastRunAt, std::optional<QDateTime>(date.addSecs(5)));
        // Closing runs left over from the last session is not announced; the user finds the
        // failure in the history.
        QVERIFY(notices_->toasts.isEmpty());
    }

    // With no folder open a due routine is not recorded and says so once; a folder opening
    // starts it at once.
    void withNoFolderARoutineWaits() {
        client().closeWorkspace(setup_->core.workspace.id);
        // Closing goes through the core and takes effect later. Starting before the list is empty
        // would let the routine find a folder and run.
        QTRY_VERIFY_WITH_TIMEOUT(client().workspaces().isEmpty(), 30000);
        writeScript(folder(), claudeAnswers({QStringLiteral("Done.")}));
        routines_->setDefinitions({routine(QStringLiteral("R1"), QStringLiteral("Morning report"), daily(9))});
        start();
        // With the pass made by start(), the routine is found due several times, yet the list must
        // hold a single notice.
        clock_->advance(60s);
        clock_->advance(60s);
        QCOMPARE(notices_->toasts, QStringList{"Routine waiting: add a folder first | Morning report"});
        QCOMPARE(notices_->kinds, QList<ToastCenter::Toast::Kind>{ToastCenter::Toast::Kind::info});
        QVERIFY(routines_->runRecords().isEmpty());
        // Waiting must leave no last run behind, or the slot would count as done and the routine
        // would not start once a folder is there.
        QCOMPARE(routines_->definitions().first().lastRunAt, std::nullopt);

        // The clock is not moved from here until the run appears, so it is the opened folder that
        // starts the routine and not the next minute's pass.
        QVERIFY(openWorkspaceNow(client(), folder()));
        QTRY_COMPARE_WITH_TIMEOUT(routines_->runRecords().size(), 1, 30000);
        QVERIFY(routines_->runRecords().first().caughtUp);
        QVERIFY(settled());
        QCOMPARE(routines_->runRecords().first().outcome, RoutineRunOutcome::completed);
    }

    // At launch the scheduler waits for the restore to open its folders: a routine due then is
    // not told to wait for a folder, and runs once the folder is back.
    void aLaunchRunsADueRoutineOnceTheRestoreHasOpenedItsFolders() {
        client().closeWorkspace(setup_->core.workspace.id);
        QTRY_VERIFY_WITH_TIMEOUT(client().workspaces().isEmpty(), 30000);
        writeScript(folder(), claudeAnswers({QStringLiteral("Done.")}));
        routines_->setDefinitions({routine(QStringLiteral("R1"), QStringLiteral("Morning report"), daily(9))});
        // The restore has to be under way before start(). The check below makes sure it has not
        // finished yet, as the test would otherwise not cover the waiting.
        setup_->store->restore({folder()});
        QVERIFY(setup_->store->restoring());
        start();
        QTRY_VERIFY_WITH_TIMEOUT(!setup_->store->restoring(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(routines_->runRecords().size(), 1, 30000);
        QVERIFY(settled());
        QCOMPARE(routines_->runRecords().first().outcome, RoutineRunOutcome::completed);
        // Looks for this one notice instead of an empty list, because the finished run adds a
        // toast of its own.
        QVERIFY2(!notices_->toasts.contains(QStringLiteral("Routine waiting: add a folder first | Morning report")),
                 qPrintable(notices_->toasts.join(QLatin1Char('\n'))));
    }

    // A chat that cannot be made fails the run with the failing step's own text.
    void aRunWhoseChatCannotStartFailsWithThatStepsText_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("summary");
        QTest::newRow("engine missing")
            << "engine"
            << QStringLiteral("Claude Code is not installed \u00b7 Install: npm i -g @anthropic-ai/claude-code");
        QTest::newRow("no tool endpoint")
            << "endpoint" << QStringLiteral("Ormiva tools could not start: ") + QLatin1String(MCPServer::notReady);
        // An empty summary means that the text is not compared here; the test then asks only that
        // there is an error and that it is not the older one.
        QTest::newRow("stored history unreadable") << "history" << QString();
    }
    // Each step takes away one thing a chat needs, and runNow() must then report failure, leave a
    // failed record and leave no lane behind.
    void aRunWhoseChatCannotStartFailsWithThatStepsText() {
        QFETCH(QString, step);
        QFETCH(QString, summary);
        const QByteArray engineOverride = qgetenv("QV_ENGINE_BINARY_CLAUDE");
        if (step == QLatin1String("engine")) {
            // Without the override the engine is searched for on the machine, and an installed one
            // would be found. The skip comes before the variable is removed, so it leaves the
            // environment as it was.
            if (!QStandardPaths::findExecutable(QStringLiteral("claude")).isEmpty())
                QSKIP("Claude Code is installed on this machine");
            qunsetenv("QV_ENGINE_BINARY_CLAUDE");
        } else if (step == QLatin1String("endpoint")) {
            setup_->server.ready = false;
        } else {
            renameTable(dataDir(), "thread_events", "thread_events_away");
        }
        const Routine byHand = routine(QStringLiteral("R1"), QStringLiteral("Triage"), manual());
        routines_->setDefinitions({byHand});
        start();
        // An error left in the client from earlier must not be taken for the cause of this
        // failure; the check further down compares against this text.
        client().setLastError(QStringLiteral("An older error"));
        const bool ran = scheduler_->runNow(byHand);
        // Put back before the first check, because a failing QVERIFY leaves the function and later
        // tests would otherwise run without the scripted engine.
        qputenv("QV_ENGINE_BINARY_CLAUDE", engineOverride);
        if (step == QLatin1String("history")) renameTable(dataDir(), "thread_events_away", "thread_events");

        QVERIFY(!ran);
        QCOMPARE(routines_->runRecords().size(), 1);
        const RoutineRun run = routines_->runRecords().first();
        QCOMPARE(run.outcome, RoutineRunOutcome::failed);
        QCOMPARE(run.laneId, std::nullopt);
        const QString error = run.error.value_or(QString());
        QVERIFY(!error.isEmpty());
        QVERIFY(error != QLatin1String("An older error"));
        if (!summary.isEmpty()) QCOMPARE(RoutineStore::failureSummary(error), summary);
        QVERIFY(setup_->store->allLanes().isEmpty());
        // The toast carries the error itself, while failureSummary() gives the form compared with
        // the table above.
        QCOMPARE(notices_->toasts.last(), QStringLiteral("Routine failed \u00b7 Triage | ") + error);
        QCOMPARE(stored(), routines_->runRecords());
    }

    // Checks that end a run as soon as it is recorded.
    void runsThatEndAtOnce_data() {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("agentId");
        QTest::addColumn<QString>("homePath");
        QTest::addColumn<bool>("folderOpen");
        QTest::addColumn<QString>("error");
        // A prompt made of blanks and line breaks counts as empty.
        QTest::newRow("empty prompt") << " \n\t" << "ada" << QString() << true
                                      << QStringLiteral("The routine prompt is empty");
        // The test's own folder is open in this row, but an agent with a home folder is not run
        // elsewhere in its place.
        QTest::newRow("home folder not open")
            << "Go" << "homed" << "/nowhere/project" << true
            << QStringLiteral("Open the agent's workspace to run this routine: /nowhere/project");
        // Started by hand, the routine fails at once when no folder is open. One that comes due
        // waits instead, as withNoFolderARoutineWaits() checks.
        QTest::newRow("no folder, by hand")
            << "Go" << "ada" << QString() << false << QStringLiteral("Add a workspace to run this routine");
    }
    // runNow() returns false here and still leaves a record, unlike the refusals in runsByHand(),
    // which leave none.
    void runsThatEndAtOnce() {
        QFETCH(QString, prompt);
        QFETCH(QString, agentId);
        QFETCH(QString, homePath);
        QFETCH(bool, folderOpen);
        QFETCH(QString, error);
        Agent homed;
        homed.id = QStringLiteral("homed");
        homed.name = QStringLiteral("Homed");
        homed.engine = QStringLiteral("claude");
        homed.homePath = QStringLiteral("/nowhere/project");
        agents_->add(homed);
        if (!folderOpen) {
            client().closeWorkspace(setup_->core.workspace.id);
            QTRY_VERIFY_WITH_TIMEOUT(client().workspaces().isEmpty(), 30000);
        }
        Routine byHand = routine(QStringLiteral("R1"), QStringLiteral("Triage"), manual());
        byHand.prompt = prompt;
        byHand.agentId = agentId;
        routines_->setDefinitions({byHand});
        start();
        QVERIFY(!scheduler_->runNow(byHand));
        QCOMPARE(routines_->runRecords().size(), 1);
        const RoutineRun run = routines_->runRecords().first();
        QCOMPARE(run.outcome, RoutineRunOutcome::failed);
        QCOMPARE(run.error, std::optional<QString>(error));
        QCOMPARE(run.turnCount, 0u);
        // A manual routine has no slot, so the time of the request serves as its scheduled time.
        QCOMPARE(run.scheduledAt, launch.toSecsSinceEpoch());
        QVERIFY(scheduler_->active().isEmpty());
        // A run that failed at once still counts as the routine's last run.
        QCOMPARE(routines_->definitions().first().lastRunAt, std::optional<QDateTime>(launch));
        QCOMPARE(notices_->toasts, QStringList{QStringLiteral("Routine failed \u00b7 Triage | ") + error});
    }

    // A routine's prompt of a megabyte titles its chat with one line of its start, and that is
    // what layout.json keeps; the prompt itself goes to the engine whole.
    void aLongPromptTitlesItsChatWithOneLine() {
        writeScript(folder(), claudeAnswers({QStringLiteral("Done.")}));
        Routine byHand = routine(QStringLiteral("R1"), QStringLiteral("Triage"), manual());
        // The two lines have 62 characters with their breaks, and 1000000 / 62 gives 16129
        // repeats, so the prompt is 999998 characters long.
        byHand.prompt = QStringLiteral("Triage the new issues\nand label each one by area and urgency.\n")
                            .repeated(1000 * 1000 / 62);
        routines_->setDefinitions({byHand});
        start();
        QVERIFY(scheduler_->runNow(byHand));
        Lane* lane = laneOf(routines_->runRecords().first());
        QVERIFY(lane);
        // The line break has become a space and the title ends before the first full stop, so it
        // holds one sentence of the first repeat.
        QCOMPARE(lane->title(), QStringLiteral("Triage the new issues and label each one by area and urgency"));
        // Whole, as a chat sends any message: without the line break that ends it.
        QCOMPARE(userTexts(*lane->thread()), QStringList{byHand.prompt.trimmed()});
        QVERIFY(settled());
        // Writes the layout right away, so the file can be read without waiting for a later save.
        setup_->store->saveNow();
        QFile saved(setup_->store->layoutPath());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray layout = saved.readAll();
        // The closing quote is part of the search, which proves that the stored title ends here
        // and is not the start of a longer one.
        QVERIFY(layout.contains("Triage the new issues and label each one by area and urgency\""));
        // The prompt alone is close to a million characters, so a layout below 64 KiB cannot hold
        // it under another key either.
        QVERIFY(layout.size() < 64 * 1024);

        // A title that came from a file before is one line of at most 256 characters too.
        lane->setTitle(byHand.prompt);
        QCOMPARE(lane->title(), Lane::boundedTitle(byHand.prompt));
        QCOMPARE(lane->title().size(), 256);
        QVERIFY(!lane->title().contains(QLatin1Char('\n')));
    }

    // A routine whose agent is not in the store (a damaged agents.json; deleting an agent deletes
    // its routines) is paused with one notice when it comes due, instead of a failed run at every
    // due time; started by hand it says so again, and no run is recorded either way.
    void aRoutineWithoutItsAgentIsPausedOnce() {
        // Overdue at launch, so start() itself comes upon the missing agent and the clock need not
        // move.
        Routine orphan = routine(QStringLiteral("R1"), QStringLiteral("Triage"), daily(9));
        orphan.agentId = QStringLiteral("gone");
        routines_->setDefinitions({orphan});
        start();
        const QString notice = QStringLiteral("Routine paused \u00b7 Triage | Its agent is missing from agents.json. "
                                              "Turn the routine on again once the agent is back.");
        QCOMPARE(notices_->toasts, QStringList{notice});
        QVERIFY(!routines_->definitions().first().enabled);
        // The pause has to reach the file as well, or the routine would be enabled again after a
        // restart and give the same notice.
        QVERIFY(!RoutineStore(dataDir()).definitions().first().enabled);
        QVERIFY(routines_->runRecords().isEmpty());

        // Two further due times go by. The routine is disabled now, so neither brings a run or a
        // second notice.
        clock_->advanceTo(QDateTime(QDate(2026, 3, 11), QTime(9, 0, 30), Qt::UTC));
        clock_->advanceTo(QDateTime(QDate(2026, 3, 12), QTime(9, 0, 30), Qt::UTC));
        QCOMPARE(notices_->toasts.size(), 1);
        QVERIFY(routines_->runRecords().isEmpty());

        // The definition is fetched again because `orphan` is a copy that is still enabled. Being
        // disabled does not block a start by hand, so it is the missing agent that stops it.
        QVERIFY(!scheduler_->runNow(routines_->definitions().first()));
        // The parentheses keep the comma between the braces from splitting the macro's arguments.
        QCOMPARE(notices_->toasts, (QStringList{notice, notice}));
        QVERIFY(routines_->runRecords().isEmpty());
        QVERIFY(setup_->store->allLanes().isEmpty());
    }

    // How the chat of a run ends decides the run.
    void aRunEndsAsItsChatDoes_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("closeLane");
        QTest::addColumn<QString>("error");
        QTest::addColumn<uint>("turns");
        QTest::newRow("answered") << QByteArray::fromStdString(claudeAnswers({QStringLiteral("Fine.\nMore.")}).dump())
                                  << false << QString() << 1u;
        // The opening message shared by the scripts that do not answer. The tests below differ in
        // how the engine or the chat ends after it.
        const json init = out({{"type", "system"}, {"subtype", "init"}, {"session_id", "S1"}});
        // What the engine writes before it exits is added to the exit code in the error; the next
        // row has no such output and expects the code alone.
        QTest::newRow("engine exits with output")
            << QByteArray::fromStdString(
                   json::array({init, {{"await", 2}}, {{"err", "fatal: out of credit"}}, {{"exit", 2}}}).dump())
            << false << QStringLiteral("Engine exited (2): fatal: out of credit") << 0u;
        QTest::newRow("engine exits quietly")
            << QByteArray::fromStdString(json::array({init, {{"await", 2}}, {{"exit", 2}}}).dump()) << false
            << QStringLiteral("Engine exited (2)") << 0u;
        // The script contains no answer, so the turn is still open when the test removes the lane.
        QTest::newRow("chat closed during the turn")
            << QByteArray::fromStdString(json::array({init, {{"await", 2}}, {{"await_eof", true}}}).dump()) << true
            << QStringLiteral("The chat was closed before the routine finished") << 0u;
    }
    void aRunEndsAsItsChatDoes() {
        QFETCH(QByteArray, script);
        QFETCH(bool, closeLane);
        QFETCH(QString, error);
        QFETCH(uint, turns);
        writeScript(folder(), json::parse(script.toStdString()));
        const Routine byHand = routine(QStringLiteral("R1"), QStringLiteral("Triage"), manual());
        routines_->setDefinitions({byHand});
        start();
        QVERIFY(scheduler_->runNow(byHand));
        const RoutineRun started = routines_->runRecords().first();
        Lane* lane = laneOf(started);
        QVERIFY(lane);
        // A start by hand brings its chat to the front and switches the application to the agent
        // mode, since the user asked for it.
        QCOMPARE(setup_->store->focusedLaneId(), std::optional<QString>(lane->id()));
        QCOMPARE(setup_->store->mode(), LaneStore::AppMode::agent);
        if (closeLane) {
            // Waits until the engine has received the prompt. Removing the lane earlier would test
            // a chat closed before its turn had begun.
            QTRY_VERIFY_WITH_TIMEOUT(receivedLines(folder()).contains(QStringLiteral("Write the morning report")),
                                     30000);
            setup_->store->remove(*lane);
        }
        QVERIFY(settled());
        const RoutineRun done = routines_->runRecords().first();
        // An empty cell stands for no error at all, so a successful run must store nothing here
        // and not an empty string.
        QCOMPARE(done.error, error.isEmpty() ? std::nullopt : std::optional<QString>(error));
        QCOMPARE(done.outcome, error.isEmpty() ? RoutineRunOutcome::completed : RoutineRunOutcome::failed);
        QCOMPARE(done.turnCount, turns);
        QCOMPARE(stored(), routines_->runRecords());
        const QString toast = error.isEmpty() ? QStringLiteral("Routine finished \u00b7 Triage | Fine.")
                                              : QStringLiteral("Routine failed \u00b7 Triage | ") + error;
        QCOMPARE(notices_->toasts.last(), toast);
    }

    // A run whose final write failed holds every other run back until a later pass, or the
    // application's quit, writes it.
    void aFailedFinalWriteHoldsRunsBack_data() {
        QTest::addColumn<bool>("atQuit");
        QTest::newRow("written by a later evaluation") << false;
        QTest::newRow("written as the application quits") << true;
    }
    // The table is moved away between the start of a run and its end, so the start is stored and
    // only the final write fails. Both rows then bring the table back and differ in what triggers
    // the second try.
    void aFailedFinalWriteHoldsRunsBack() {
        QFETCH(bool, atQuit);
        writeScript(folder(), claudeAnswers({QStringLiteral("Fine.")}));
        const Routine byHand = routine(QStringLiteral("R1"), QStringLiteral("Triage"), manual());
        const Routine other = routine(QStringLiteral("R2"), QStringLiteral("Digest"), manual());
        // Created at launch, so its first slot is at 23:00 the same day. It stays disabled until
        // the history is blocked, which keeps it out of the first part.
        Routine due = routine(QStringLiteral("R3"), QStringLiteral("Nightly"), daily(23), launch);
        due.enabled = false;
        routines_->setDefinitions({byHand, other, due});
        start();
        QVERIFY(scheduler_->runNow(byHand));
        // Kept because another run may be at the front of the records by the time the write is
        // checked.
        const QString runId = routines_->runRecords().first().id;
        renameTable(dataDir(), "routine_runs", "routine_runs_away");
        // The chat ends and the run leaves the active list although its record could not be
        // written; the id is then found among the pending writes.
        QVERIFY(settled());
        QVERIFY(scheduler_->pendingWrites().contains(runId));
        // Only the start is compared, as the rest is the text of the storage error.
        QVERIFY(routines_->runError().value_or(QString()).startsWith(QStringLiteral("Could not save routine run: ")));

        QVERIFY(!scheduler_->runNow(other));
        QCOMPARE(routines_->runError(),
                 std::optional<QString>(QStringLiteral("Save routine history before starting another run")));
        QVERIFY(notices_->toasts.contains(
            QStringLiteral("Routine history unavailable | Save routine history before starting another run")));
        // A routine that comes due meanwhile does not start either.
        QList<Routine> definitions = routines_->definitions();
        definitions[2].enabled = true;
        routines_->setDefinitions(definitions);
        // Past the slot, so the routine is due, but the pass may not start it while a write is
        // pending. The single lane is the one of the first run.
        clock_->advanceTo(QDateTime(QDate(2026, 3, 10), QTime(23, 0, 30), Qt::UTC));
        QVERIFY(scheduler_->active().isEmpty());
        QCOMPARE(setup_->store->allLanes().size(), 1);

        renameTable(dataDir(), "routine_runs_away", "routine_runs");
        if (atQuit) {
            // aboutToQuit is a private signal and cannot be emitted from here directly. Invoking
            // it by name reaches the connected slots without ending the test.
            QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
            QVERIFY(scheduler_->pendingWrites().isEmpty());
            // Quitting writes what is pending but must not start the routine that was held back.
            QVERIFY(scheduler_->active().isEmpty());
        } else {
            clock_->advance(60s);
            QVERIFY(scheduler_->pendingWrites().isEmpty());
            // The held-back routine starts in the same pass.
            QCOMPARE(scheduler_->active().size(), 1);
            // Lets the run that has just started come to its end, so the history read below is not
            // changing.
            QVERIFY(settled());
        }
        const QList<RoutineRun> history = stored();
        // Searched by id, because in the later-evaluation row the nightly run has been added to
        // the history as well.
        const auto written =
            std::find_if(history.begin(), history.end(), [&](const RoutineRun& run) { return run.id == runId; });
        QVERIFY(written != history.end());
        QCOMPARE(written->outcome, RoutineRunOutcome::completed);
        QCOMPARE(written->turnCount, 1u);
    }

    // While the history cannot be read nothing runs; each minute tries again.
    void anUnreadableHistoryAtLaunchHoldsEverything() {
        // The script is needed although nothing runs at first: the routine starts in the very pass
        // that manages to read the history.
        writeScript(folder(), claudeAnswers({QStringLiteral("Fine.")}));
        const Routine morning = routine(QStringLiteral("R1"), QStringLiteral("Morning report"), daily(9));
        routines_->setDefinitions({morning});
        // Moved away before start(), so the first load of the history is the one that fails.
        renameTable(dataDir(), "routine_runs", "routine_runs_away");
        start();
        QVERIFY(!scheduler_->ready());
        QVERIFY(
            routines_->runError().value_or(QString()).startsWith(QStringLiteral("Could not load routine history: ")));
        QCOMPARE(notices_->toasts.size(), 1);
        QVERIFY(notices_->toasts.first().startsWith(QStringLiteral("Routine history unavailable | Could not load")));
        // A start by hand is held back too. Without the history, the scheduler cannot know which
        // runs were left open or which slots are done.
        QVERIFY(!scheduler_->runNow(morning));
        clock_->advance(60s);
        QVERIFY(!scheduler_->ready());
        QVERIFY(setup_->store->allLanes().isEmpty());

        renameTable(dataDir(), "routine_runs_away", "routine_runs");
        // One pass reads the history, becomes ready and catches up the missed 09:00 slot, so no
        // further minute is needed.
        clock_->advance(60s);
        QVERIFY(scheduler_->ready());
        QCOMPARE(routines_->runRecords().size(), 1);
        QVERIFY(routines_->runRecords().first().caughtUp);
        QVERIFY(settled());
    }

    // Runs by hand: the refusals, and the due time each kind of routine gets.
    void runsByHand() {
        // The engine announces itself and gives no answer, so the runs stay open for the checks on
        // runs already going.
        writeScript(folder(), json::array({out({{"type", "system"}, {"subtype", "init"}, {"session_id", "S1"}}),
                                           {{"await_eof", true}}}));
        const QDateTime date = launch.addDays(-1);
        // Its date is a day in the past, so it would be due at once if it were enabled. That makes
        // the check after resuming meaningful.
        Routine once = routine(QStringLiteral("R1"), QStringLiteral("Release"), {Routine::Once{date}});
        once.enabled = false;
        const Routine byHand = routine(QStringLiteral("R2"), QStringLiteral("Triage"), manual());
        routines_->setDefinitions({once, byHand});
        agents_->setPaused(true);
        start();
        start();  // a second start changes nothing
        // A refusal for paused agents gives a notice and leaves no record, so the attempt does not
        // count as a run.
        QVERIFY(!scheduler_->runNow(byHand));
        QCOMPARE(notices_->toasts, QStringList{"Resume agents to run this routine | Triage"});
        QVERIFY(routines_->runRecords().isEmpty());

        // Moves the clock off the launch time, so the scheduled time of the manual run below can
        // be told from it.
        clock_->advance(5s);
        agents_->setPaused(false);
        // Resuming evaluates: the disabled one-off routine does not start by itself.
        QVERIFY(routines_->runRecords().isEmpty());
        QVERIFY(scheduler_->runNow(once));
        // A one-off routine started by hand keeps its own date as the scheduled time, while the
        // manual one below gets the current time, 12:00:05.
        QCOMPARE(routines_->runRecords().first().scheduledAt, date.toSecsSinceEpoch());
        QVERIFY(scheduler_->runNow(byHand));
        QCOMPARE(routines_->runRecords().first().scheduledAt, launch.addSecs(5).toSecsSinceEpoch());
        // A second run of the same routine is refused while the first is open. Two different
        // routines may run side by side, so the count stays at 2.
        QVERIFY(!scheduler_->runNow(byHand));
        QCOMPARE(notices_->toasts.last(), QStringLiteral("Routine is already running | Triage"));
        QCOMPARE(scheduler_->active().size(), 2);

        // An approval asked in a run's chat calls the user; one in another chat does not.
        const RoutineRun running = routines_->runRecords().first();
        Lane* lane = laneOf(running);
        QVERIFY(lane);
        // Emptied so that the next comparison sees only what the two posts bring: one toast for
        // the run's own thread and none for the unknown one.
        notices_->clear();
        CommandBus::shared().post(QLatin1String(CommandBus::threadNeedsYou), lane->thread()->id());
        CommandBus::shared().post(QLatin1String(CommandBus::threadNeedsYou), QStringLiteral("another chat"));
        QCOMPARE(notices_->toasts, QStringList{"Routine needs you \u00b7 Triage | Open the chat to continue"});

        // A routine deleted while it runs ends under the removed name.
        routines_->setDefinitions({once});
        setup_->store->remove(*lane);
        // Waits for one remaining run, not for none: the one-off routine's chat stays open, so
        // settled() would not become true.
        QVERIFY(settle([&] { return scheduler_->active().size() == 1; }));
        QCOMPARE(notices_->toasts.last(),
                 QStringLiteral("Routine failed \u00b7 Routine (removed) | The chat was closed before the routine "
                                "finished"));
    }
};

ORMIVA_TEST_GUILESS_MAIN(RoutineSchedulerTest)
#include "routine_scheduler_test.moc"
