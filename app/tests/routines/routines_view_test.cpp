/*
 * Drives the routines list in a real window and checks both what is drawn and what the stores hold
 * afterwards. A test usually prepares the scripted answers, past runs and definitions first, then
 * calls start() to bring in the scheduler and show() to load the page, and then clicks; that order
 * matters, because start() may already run a missed routine. The scene is rebuilt for each test,
 * so nothing carries over. Changes that reach the screen later are awaited with the QTRY macros,
 * while plain checks cover what must already hold at that point.
 */
#include <QtTest>

#include "lanes/Lane.h"
#include "routines/RoutineJson.h"
#include "support/RoutinesScene.h"
#include "support/TestRegistry.h"

using namespace chatlanes;
using namespace std::chrono_literals;

namespace {

Routine::Cadence daily(int hour) { return {Routine::Daily{hour}}; }
Routine::Cadence manual() { return {Routine::Manual{}}; }
Routine::Cadence hourly() { return {Routine::Hourly{}}; }

// A finished run of the routine, written to the core before the store attaches.
RoutineRun finishedRun(const QString& id, const QString& routineId, const QDateTime& at, RoutineRunOutcome outcome) {
    // Times are whole seconds since the epoch, and the run lasts 42 seconds from a start that was
    // exactly on schedule. No chat and no error are set; tests of failed runs fill in the error
    // themselves.
    RoutineRun run;
    run.id = id;
    run.routineId = routineId;
    run.scheduledAt = at.toSecsSinceEpoch();
    run.startedAt = at.toSecsSinceEpoch();
    run.finishedAt = at.toSecsSinceEpoch() + 42;
    run.outcome = outcome;
    return run;
}

}  // namespace

// The routines section of an agent's page, driven with the mouse and keys: what each row says,
// the arrows, "Run now" and its history, unfolding marks runs seen, deleting, and the switch.
class RoutinesViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RoutinesScene> s_;
    // Holds the toasts shown during a test, each as "title | text".
    Notices notices_;

private slots:
    // Labels such as "Daily at 09:00" and the due times must not depend on the machine's own zone.
    void initTestCase() { RoutinesScene::useUtc(); }
    void init() {
        s_ = std::make_unique<RoutinesScene>();
        QVERIFY(s_->open());
        // Cleared after opening, so that a test counts just the toasts it causes itself.
        notices_.clear();
    }
    void cleanup() {
        // The scene is closed while it is still whole, and destroyed after that.
        s_->close();
        s_.reset();
    }

    // A routines file that does not read stays in place, and the page says so; its button says
    // what it does, and once pressed the message names the file the routines were kept as.
    void anUnreadableFileIsSetAsideByItsButton() {
        const QString file = s_->dataDir() + QStringLiteral("/agents/routines.json");
        {
            // The inner block ends the file's life, which flushes and closes it before the store
            // reads it.
            QFile damaged(file);
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            damaged.write("[{\"id\": ");
        }
        // The scene's first store was made before the damage, so a new one has to read the file.
        // It must be in place before show() loads the page.
        s_->routines = std::make_unique<RoutineStore>(s_->dataDir());
        QVERIFY2(s_->show(), qPrintable(s_->scene.error));
        QTRY_VERIFY(s_->shown(QStringLiteral("routineSaveError")));
        QVERIFY(s_->text(QStringLiteral("routineSaveError")).contains(QStringLiteral("stays as it is")));
        QCOMPARE(s_->text(QStringLiteral("retryRoutineSave")), QStringLiteral("Set file aside"));
        s_->click(QStringLiteral("retryRoutineSave"));
        // Read straight after the click without waiting: the file has been moved by the time the
        // click returns.
        const QString keptAs = s_->routines->keptAs();
        QVERIFY(keptAs.startsWith(file + QStringLiteral(".unreadable-")));
        QTRY_VERIFY(
            s_->text(QStringLiteral("routineSaveError")).endsWith(QStringLiteral("It was kept as ") + keptAs + "."));
        QVERIFY(!s_->shown(QStringLiteral("retryRoutineSave")));
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // A new file with an empty list now stands at the old path, and the damaged one lives on
        // under the other name.
        QVERIFY(RoutineJson::decodeList(written.readAll()).isEmpty());
    }

    void aRowSaysWhenItRuns_data() {
        QTest::addColumn<Routine>("routine");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("withHistory");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("runTitle");
        QTest::addColumn<bool>("runEnabled");

        const Routine morning = RoutinesScene::routine(QStringLiteral("R"), QStringLiteral("Morning"), daily(9));
        Routine disabled = RoutinesScene::routine(QStringLiteral("R"), QStringLiteral("Check"), hourly());
        disabled.enabled = false;
        // The one-off date, two days before launch, is also the last run. The routine therefore
        // has no next run, and start() does not add one that would change the label.
        Routine ranOnce = RoutinesScene::routine(QStringLiteral("R"), QStringLiteral("Release"),
                                                 {Routine::Once{RoutinesScene::launch.addDays(-2)}},
                                                 RoutinesScene::launch.addDays(-5));
        ranOnce.lastRunAt = RoutinesScene::launch.addDays(-2);
        QTest::newRow("paused") << morning << true << false << QStringLiteral("Daily at 09:00 \u00b7 Paused")
                                << QStringLiteral("Run now") << false;
        // Switched off by its own switch, the routine reads "Paused" like the row above, but it
        // can still be run by hand.
        QTest::newRow("disabled hourly") << disabled << false << false << QStringLiteral("Hourly \u00b7 Paused")
                                         << QStringLiteral("Run now") << true;
        QTest::newRow("enabled manual") << RoutinesScene::routine(QStringLiteral("R"), QStringLiteral("Tidy"), manual())
                                        << false << false << QStringLiteral("Manual") << QStringLiteral("Run now")
                                        << true;
        QTest::newRow("enabled daily") << morning << false << false
                                       << QStringLiteral("Next Tue 4 Mar, 09:00 \u00b7 app must be running")
                                       << QStringLiteral("Run now") << true;
        // lastRunAt alone proves that the routine ran. How it ended is known from the run's
        // record, which this row does not have.
        QTest::newRow("ran once, no history")
            << ranOnce << false << false << QStringLiteral("Ran once \u00b7 History unavailable")
            << QStringLiteral("Run again") << true;
        QTest::newRow("ran once, completed") << ranOnce << false << true << QStringLiteral("Ran once \u00b7 Completed")
                                             << QStringLiteral("Run again") << true;
        QTest::newRow("ran once while paused") << ranOnce << true << true << QStringLiteral("Ran once \u00b7 Completed")
                                               << QStringLiteral("Run again") << true;
    }
    // The row's second line and its run button, as the user sees them.
    void aRowSaysWhenItRuns() {
        QFETCH(Routine, routine);
        QFETCH(bool, paused);
        QFETCH(bool, withHistory);
        QFETCH(QString, label);
        QFETCH(QString, runTitle);
        QFETCH(bool, runEnabled);
        // The outcome in the label comes from this record, so it has to be in the core before
        // start(). Rows with history need a lastRunAt, which is read here unchecked.
        if (withHistory)
            s_->client().core()->recordRoutineRun(
                finishedRun(QStringLiteral("run-1"), routine.id, *routine.lastRunAt, RoutineRunOutcome::completed));
        // The pause and the definitions are set before start(), so the scheduler finds them as the
        // row describes them.
        s_->agents->setPaused(paused);
        s_->routines->setDefinitions({routine});
        s_->start();
        QVERIFY2(s_->show(), qPrintable(s_->scene.error));

        QCOMPARE(s_->entryText(routine.id, QStringLiteral("routineSchedule")), label);
        // The page's own function must give the same words as the text drawn in the row.
        QCOMPARE(s_->page()->scheduleLabel(routine), label);
        QQuickItem* run = s_->inEntry(routine.id, QStringLiteral("runRoutine"));
        // Without this check a missing button would crash the test on the next line instead of
        // failing it.
        QVERIFY(run);
        QCOMPARE(run->property("text").toString(), runTitle);
        QCOMPARE(run->isEnabled(), runEnabled);
        // A single routine is counted but not written out: the count is 1 while its text stays
        // empty.
        QCOMPARE(s_->text(QStringLiteral("routineCount")), QString());
        QCOMPARE(s_->shown(QStringLiteral("routineCount"))->property("count").toInt(), 1);
    }

    // No routine: a count of 0 and the invitation, which the form replaces; of two routines the
    // one created later is listed first.
    void theListIsNewestFirst() {
        // No start() in this test: the list needs the definitions, not the scheduler.
        QVERIFY2(s_->show(), qPrintable(s_->scene.error));
        QCOMPARE(s_->shown(QStringLiteral("routineCount"))->property("count").toInt(), 0);
        QVERIFY(s_->shown(QStringLiteral("noRoutines")));
        s_->click(QStringLiteral("newRoutine"));
        QTRY_VERIFY(s_->shown(QStringLiteral("routineForm")));
        QVERIFY(!s_->shown(QStringLiteral("noRoutines")));
        s_->click(QStringLiteral("cancelRoutine"));
        QTRY_VERIFY(s_->shown(QStringLiteral("noRoutines")));

        // Handed over oldest first, so the expected order cannot come from simply keeping the
        // order given.
        s_->routines->setDefinitions({RoutinesScene::routine(QStringLiteral("old"), QStringLiteral("Old"), manual(),
                                                             RoutinesScene::launch.addDays(-1)),
                                      RoutinesScene::routine(QStringLiteral("new"), QStringLiteral("New"), manual())});
        QTRY_COMPARE(s_->shown(QStringLiteral("routineCount"))->property("count").toInt(), 2);
        QVERIFY(!s_->shown(QStringLiteral("noRoutines")));
        QCOMPARE(s_->page()->routineIds(), (QStringList{QStringLiteral("new"), QStringLiteral("old")}));
        // The ids above give the page's order; the positions in the window show that the rows are
        // drawn that way too.
        QTRY_VERIFY(s_->entry(QStringLiteral("new"))->mapToScene({}).y() <
                    s_->entry(QStringLiteral("old"))->mapToScene({}).y());
    }

    // Up and Down move the focus one row and stay at both ends.
    void theArrowsMoveBetweenRows() {
        // Set in reverse, so that by creation time the rows read a, b, c from the top.
        s_->routines->setDefinitions({RoutinesScene::routine(QStringLiteral("c"), QStringLiteral("Third"), manual(),
                                                             RoutinesScene::launch.addDays(-2)),
                                      RoutinesScene::routine(QStringLiteral("b"), QStringLiteral("Second"), manual(),
                                                             RoutinesScene::launch.addDays(-1)),
                                      RoutinesScene::routine(QStringLiteral("a"), QStringLiteral("First"), manual())});
        s_->start();
        QVERIFY2(s_->show(), qPrintable(s_->scene.error));
        // True when the row's button has the keyboard focus and the page names the same routine,
        // so the two cannot drift apart unnoticed.
        const auto focused = [&](const QString& id) {
            QQuickItem* button = s_->inEntry(id, QStringLiteral("routineRowButton"));
            return button && button->hasActiveFocus() && s_->page()->focusedRoutine() == id;
        };
        s_->inEntry(QStringLiteral("a"), QStringLiteral("routineRowButton"))->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(focused(QStringLiteral("a")));
        // Each step gives a key and the row expected after it. A wrap at an end would also show in
        // the following step: if Down on "c" went to "a", the next Up could not land on "b".
        const struct {
            Qt::Key key;
            const char* then;
        } steps[] = {{Qt::Key_Up, "a"},   {Qt::Key_Down, "b"}, {Qt::Key_Down, "c"},
                     {Qt::Key_Down, "c"}, {Qt::Key_Up, "b"},   {Qt::Key_Up, "a"}};
        for (const auto& step : steps) {
            QTest::keyClick(s_->window(), step.key);
            QTRY_VERIFY2(focused(QLatin1String(step.then)), step.then);
        }
        // The arrows only move the focus; no history unfolds.
        QVERIFY(!s_->page()->expanded(QStringLiteral("a")) && !s_->page()->expanded(QStringLiteral("b")));
    }

    // "Run now" asks the page first: a refusal there changes nothing. A started run unfolds the
    // history; a run the scheduler refuses unfolds it too and shows the page's line, which a later
    // successful run removes.
    void runNowUnfoldsTheHistory() {
        // Two answers for the two runs that start. The refused clicks in between use none.
        writeScript(s_->folder(), claudeAnswers({QStringLiteral("First."), QStringLiteral("Second.")}));
        const QString id = QStringLiteral("R1");
        s_->routines->setDefinitions({RoutinesScene::routine(id, QStringLiteral("Report"), manual())});
        s_->start();
        QVERIFY2(s_->show(), qPrintable(s_->scene.error));

        // Makes the page's question be answered with no. The call is still counted, which shows
        // that the page was asked before anything else happened.
        s_->window()->setProperty("allowChat", false);
        s_->clickIn(id, QStringLiteral("runRoutine"));
        QCOMPARE(s_->prepareCalls(), 1);
        QVERIFY(!s_->page()->expanded(id));
        QVERIFY(s_->routines->runRecords().isEmpty());
        QVERIFY(!s_->shown(QStringLiteral("pageRunError")));

        s_->window()->setProperty("allowChat", true);
        s_->clickIn(id, QStringLiteral("runRoutine"));
        QTRY_VERIFY(s_->inEntry(id, QStringLiteral("routineRun")));
        QCOMPARE(s_->routines->runRecords().size(), 1);
        QVERIFY(!s_->shown(QStringLiteral("pageRunError")));

        // Folded, then refused while the first run is still going.
        s_->clickIn(id, QStringLiteral("routineRowButton"));
        QTRY_VERIFY(!s_->inEntry(id, QStringLiteral("routineRun")));
        // The refusal below depends on the first run still being active, so that is checked first.
        QVERIFY(!s_->scheduler->active().isEmpty());
        s_->clickIn(id, QStringLiteral("runRoutine"));
        QTRY_VERIFY(s_->inEntry(id, QStringLiteral("routineRun")));
        // A refused start leaves no record, so the history still holds one run.
        QCOMPARE(s_->routines->runRecords().size(), 1);
        QCOMPARE(s_->text(QStringLiteral("pageRunError")),
                 QStringLiteral("Could not start this routine. See its run history for details"));
        QVERIFY(notices_.toasts.contains(QStringLiteral("Routine is already running | Report")));

        // Waits for the first run to end; until then another click would be refused again.
        QVERIFY(s_->settled());
        s_->clickIn(id, QStringLiteral("runRoutine"));
        QTRY_VERIFY(!s_->shown(QStringLiteral("pageRunError")));
        QCOMPARE(s_->routines->runRecords().size(), 2);
        QTRY_COMPARE(QmlScene::findItems(s_->entry(id), QStringLiteral("routineRun")).size(), 2);
        QVERIFY(s_->settled());
    }

    // Before the scheduler has attached the store, "Run now" says so in the store's line and the
    // page's own, once as a toast, and unfolds the empty history.
    void withoutASchedulerRunNowSaysSo() {
        // start() is left out on purpose, so the store has no scheduler to hand the run to.
        const QString id = QStringLiteral("R1");
        s_->routines->setDefinitions({RoutinesScene::routine(id, QStringLiteral("Report"), manual())});
        QVERIFY2(s_->show(), qPrintable(s_->scene.error));
        // Clicked twice to show that the message repeats neither as a toast nor as a line,
        // although the page is asked both times.
        for (int click = 0; click < 2; ++click) s_->clickIn(id, QStringLiteral("runRoutine"));
        QTRY_COMPARE(s_->text(QStringLiteral("storeRunError")), QStringLiteral("Routine scheduler is not ready"));
        QCOMPARE(s_->text(QStringLiteral("pageRunError")),
                 QStringLiteral("Could not start this routine. See its run history for details"));
        QCOMPARE(notices_.toasts,
                 QStringList{QStringLiteral("Routine history unavailable | Routine scheduler is not ready")});
        QTRY_VERIFY(s_->inEntry(id, QStringLiteral("noRuns")));
        QCOMPARE(s_->prepareCalls(), 2);
    }

    // A routine missed while the application was closed: its caught-up run waits in the inbox and
    // the row says it was missed. Unfolding marks every run seen; folding marks nothing, so a run
    // that finishes later waits again. "Open chat" marks its run seen and focuses the chat.
    void unfoldingMarksTheRunsSeen() {
        // The first answer goes to the caught-up run, the second to the run started by hand
        // further down.
        writeScript(s_->folder(), claudeAnswers({QStringLiteral("Caught up."), QStringLiteral("Again.")}));
        const QString id = QStringLiteral("R1");
        // Created three days before launch, the routine has missed several mornings, yet a single
        // run makes up for them.
        s_->routines->setDefinitions({RoutinesScene::routine(id, QStringLiteral("Morning report"), daily(9),
                                                             RoutinesScene::launch.addDays(-3))});
        s_->start();
        QVERIFY(s_->settled());
        QCOMPARE(s_->routines->inboxRuns().size(), 1);
        QVERIFY2(s_->show(), qPrintable(s_->scene.error));
        QVERIFY(s_->inEntry(id, QStringLiteral("routineMissed")));

        s_->clickIn(id, QStringLiteral("routineRowButton"));
        QTRY_VERIFY(s_->inEntry(id, QStringLiteral("routineRun")));
        QVERIFY(s_->routines->inboxRuns().isEmpty());
        QTRY_VERIFY(!s_->inEntry(id, QStringLiteral("routineMissed")));
        // Seen is not the same as forgotten: the row's missed mark goes, while the run's card
        // still says that it was caught up.
        QVERIFY(s_->inEntry(id, QStringLiteral("runCaughtUp")));

        s_->clickIn(id, QStringLiteral("routineRowButton"));
        QTRY_VERIFY(!s_->inEntry(id, QStringLiteral("routineRun")));
        // Started while the row is folded, so the finished run has to wait in the inbox. The
        // routine is read afresh from the store, with the last run already written to it.
        QVERIFY(s_->scheduler->runNow(*s_->stored(id)));
        QVERIFY(s_->settled());
        QCOMPARE(s_->routines->inboxRuns().size(), 1);
        QVERIFY(!s_->page()->expanded(id));

        // The newest run's chat, from the unfolded history.
        s_->clickIn(id, QStringLiteral("routineRowButton"));
        QTRY_COMPARE(QmlScene::findItems(s_->entry(id), QStringLiteral("routineRun")).size(), 2);
        QVERIFY(s_->routines->inboxRuns().isEmpty());
        // The history is newest first, so first() is the run started by hand and last() the
        // caught-up one.
        const RoutineRun newest = s_->routines->history(id).first();
        Lane* chat = s_->setup.store->lane(*newest.laneId);
        QVERIFY(chat);
        // Focuses the older run's chat by pointer, so that both the focused chat and the focus
        // source must change when "Open chat" is clicked.
        s_->setup.store->focus(*s_->setup.store->lane(*s_->routines->history(id).last().laneId),
                               LaneStore::FocusSource::pointer);
        QQuickItem* open = QmlScene::shownItem(QmlScene::findItems(s_->entry(id), QStringLiteral("routineRun")).first(),
                                               QStringLiteral("openRunChat"));
        QVERIFY(open && open->isEnabled());
        const int calls = s_->prepareCalls();
        s_->click(open);
        QTRY_COMPARE(s_->setup.store->focusedLaneId(), std::optional<QString>(chat->id()));
        // Opening a chat asks the page once as well, just as running a routine does.
        QCOMPARE(s_->prepareCalls(), calls + 1);
        // The source is keyboard even though the button was clicked with the mouse.
        QCOMPARE(s_->setup.store->focusSource(), LaneStore::FocusSource::keyboard);

        // A closed chat: "Open chat" is disabled and explains why.
        s_->setup.store->remove(*chat);
        QTRY_VERIFY(!QmlScene::shownItem(QmlScene::findItems(s_->entry(id), QStringLiteral("routineRun")).first(),
                                         QStringLiteral("openRunChat"))
                         ->isEnabled());
        QCOMPARE(QmlScene::findItems(QmlScene::findItems(s_->entry(id), QStringLiteral("routineRun")).first(),
                                     QStringLiteral("openRunChatHelp"))
                     .first()
                     ->property("text")
                     .toString(),
                 QStringLiteral("This run's chat is no longer available"));
    }

    // The history follows the stores (pausing all agents disables "Retry") while a card whose
    // details are open keeps them open.
    void theHistoryFollowsThePause() {
        const QString id = QStringLiteral("R1");
        // A failed run with an error gives the card both things this test needs: details to open
        // and a "Retry" button.
        RoutineRun failed =
            finishedRun(QStringLiteral("failed"), id, RoutinesScene::launch.addDays(-1), RoutineRunOutcome::failed);
        failed.error = QStringLiteral("Engine exited (1): boom");
        s_->client().core()->recordRoutineRun(failed);
        s_->routines->setDefinitions({RoutinesScene::routine(id, QStringLiteral("Report"), manual())});
        s_->start();
        QVERIFY2(s_->show(), qPrintable(s_->scene.error));
        s_->clickIn(id, QStringLiteral("routineRowButton"));
        QTRY_VERIFY(s_->inEntry(id, QStringLiteral("runDetailsToggle")));
        s_->clickIn(id, QStringLiteral("runDetailsToggle"));
        QTRY_VERIFY(s_->inEntry(id, QStringLiteral("runDetails")));
        QVERIFY(s_->inEntry(id, QStringLiteral("retryRun"))->isEnabled());
        QVERIFY(s_->inEntry(id, QStringLiteral("runRoutine"))->isEnabled());

        // Pausing has to reach an already unfolded history, not just rows drawn later.
        s_->agents->setPaused(true);
        QTRY_VERIFY(!s_->inEntry(id, QStringLiteral("retryRun"))->isEnabled());
        QVERIFY(!s_->inEntry(id, QStringLiteral("runRoutine"))->isEnabled());
        QCOMPARE(s_->entryText(id, QStringLiteral("routineSchedule")), QStringLiteral("Manual \u00b7 Paused"));
        // If the change rebuilt the card, its details would be folded again here.
        QVERIFY(s_->inEntry(id, QStringLiteral("runDetails")));
    }

    // "Delete routine" asks in that row only; "Cancel" goes back. Confirmed, it removes only that
    // routine, closes a form editing it, and leaves its runs and chats.
    void deletingAsksAndKeepsTheRuns() {
        writeScript(s_->folder(), claudeAnswers({QStringLiteral("Done.")}));
        const QString gone = QStringLiteral("gone");
        const QString kept = QStringLiteral("kept");
        s_->routines->setDefinitions(
            {RoutinesScene::routine(kept, QStringLiteral("Kept"), manual(), RoutinesScene::launch.addDays(-1)),
             RoutinesScene::routine(gone, QStringLiteral("Gone"), manual())});
        s_->start();
        // Gives the routine a run and a chat before it is deleted, so there is something that has
        // to stay.
        QVERIFY(s_->scheduler->runNow(*s_->stored(gone)));
        QVERIFY(s_->settled());
        // A copy taken before the deletion, compared with the stored record afterwards.
        const RoutineRun run = s_->routines->runRecords().first();
        QVERIFY2(s_->show(), qPrintable(s_->scene.error));

        // Opens the form on the routine to be deleted, so that the deletion also has to close it.
        s_->clickIn(gone, QStringLiteral("routineOptions"));
        s_->clickMenuRow(QStringLiteral("Edit routine"));
        QTRY_COMPARE(s_->text(QStringLiteral("routineFormTitle")), QStringLiteral("Edit routine"));

        s_->clickIn(gone, QStringLiteral("routineOptions"));
        s_->clickMenuRow(QStringLiteral("Delete routine"));
        QTRY_VERIFY(s_->inEntry(gone, QStringLiteral("cancelButton")));
        QCOMPARE(s_->inEntry(gone, QStringLiteral("destructiveButton"))->property("text").toString(),
                 QStringLiteral("Delete routine?"));
        // The question belongs to one row; the other must not show it.
        QVERIFY(!s_->inEntry(kept, QStringLiteral("destructiveButton")));
        s_->clickIn(gone, QStringLiteral("cancelButton"));
        QTRY_VERIFY(!s_->inEntry(gone, QStringLiteral("destructiveButton")));
        // Cancelling takes the question away and leaves the definition stored.
        QVERIFY(s_->stored(gone));

        s_->clickIn(gone, QStringLiteral("routineOptions"));
        s_->clickMenuRow(QStringLiteral("Delete routine"));
        QTRY_VERIFY(s_->inEntry(gone, QStringLiteral("destructiveButton")));
        s_->clickIn(gone, QStringLiteral("destructiveButton"));
        QTRY_VERIFY(!s_->entry(gone));
        QVERIFY(!s_->stored(gone));
        QVERIFY(s_->stored(kept));
        QVERIFY(s_->entry(kept));
        QVERIFY(!s_->shown(QStringLiteral("routineForm")));
        QCOMPARE(s_->page()->editingId(), QString());
        // A second store on the same folder reads the file, which shows that the deletion was
        // saved and not just made in memory.
        QCOMPARE(RoutineStore(s_->dataDir()).definitions().size(), 1);
        // The whole record is compared, so the run must be unchanged and not merely present.
        QVERIFY(s_->routines->runRecords().contains(run));
        QVERIFY(s_->setup.store->lane(*run.laneId));
    }

    // The switch changes only `enabled` on the routine as stored now: the start a scheduled run
    // wrote after the row was drawn survives, and the routine does not run again.
    void theSwitchKeepsALaterRun() {
        // One answer for the one run this test expects.
        writeScript(s_->folder(), claudeAnswers({QStringLiteral("Morning.")}));
        const QString id = QStringLiteral("R1");
        s_->routines->setDefinitions({RoutinesScene::routine(id, QStringLiteral("Morning report"), daily(11))});
        s_->start();
        QVERIFY2(s_->show(), qPrintable(s_->scene.error));
        // This pointer is used to the end of the test, so the row's switch has to survive the
        // changes to the stored routine.
        QQuickItem* toggle = s_->inEntry(id, QStringLiteral("routineEnabled"));
        QVERIFY(toggle && toggle->property("isOn").toBool());

        // An hour and 30 seconds after launch is past the routine's 11:00, so the scheduler starts
        // it by itself.
        s_->clock->advanceTo(RoutinesScene::launch.addSecs(3600 + 30));
        QCOMPARE(s_->routines->runRecords().size(), 1);
        // Kept to compare after both clicks. A switch that wrote back the routine as first drawn
        // would lose this value.
        const std::optional<QDateTime> ran = s_->stored(id)->lastRunAt;
        QVERIFY(ran);
        QVERIFY(s_->settled());

        s_->click(toggle);
        QTRY_VERIFY(!s_->stored(id)->enabled);
        QCOMPARE(s_->stored(id)->lastRunAt, ran);
        QTRY_VERIFY(!toggle->property("isOn").toBool());
        s_->click(toggle);
        QTRY_VERIFY(s_->stored(id)->enabled);
        QCOMPARE(s_->stored(id)->lastRunAt, ran);
        // Read back from disk, so the saved file has kept the last run too.
        QCOMPARE(RoutineStore(s_->dataDir()).definitions().first().lastRunAt, ran);
        QTRY_VERIFY(toggle->property("isOn").toBool());

        // The due time counts from the last run, so the next one is tomorrow's. Had lastRunAt been
        // lost, counting would restart at the creation, 11:00 would be due again and a second run
        // would appear.
        s_->clock->advance(120s);
        QVERIFY(s_->settled());
        QCOMPARE(s_->routines->runRecords().size(), 1);
    }

    // Ada's page with a routine's history unfolded (a caught-up run, a failed one with its
    // details shown) and the form open on a weekly routine, in both appearances.
    void theAgentPageShowsItsRoutines() {
        writeScript(s_->folder(), claudeAnswers({QStringLiteral("Caught up.")}));
        const QString morning = QStringLiteral("morning");
        const QString notes = QStringLiteral("notes");
        // An older run, recorded before start(). Together with the one caught up at start() it
        // makes the two cards expected below.
        RoutineRun failed = finishedRun(QStringLiteral("failed"), morning, RoutinesScene::launch.addDays(-3),
                                        RoutineRunOutcome::failed);
        failed.error = QStringLiteral("Engine exited (1): the model is not available");
        s_->client().core()->recordRoutineRun(failed);
        // Weekday 6 is Friday, counting from 1 for Sunday, and the form has to show that name.
        s_->routines->setDefinitions(
            {RoutinesScene::routine(morning, QStringLiteral("Morning report"), daily(9),
                                    RoutinesScene::launch.addDays(-3)),
             RoutinesScene::routine(notes, QStringLiteral("Weekly notes"), {Routine::Weekly{6, 16}})});
        s_->start();
        // Waits for the caught-up run to finish, so the page is drawn with its final outcome.
        QVERIFY(s_->settled());
        QVERIFY2(s_->showAgentPage(), qPrintable(s_->scene.error));

        s_->clickIn(morning, QStringLiteral("routineRowButton"));
        QTRY_COMPARE(QmlScene::findItems(s_->entry(morning), QStringLiteral("routineRun")).size(), 2);
        QQuickItem* details = QmlScene::shownItem(s_->entry(morning), QStringLiteral("runDetailsToggle"));
        QVERIFY(details);
        s_->click(details);
        QTRY_VERIFY(QmlScene::shownItem(s_->entry(morning), QStringLiteral("runDetails")));
        s_->clickIn(notes, QStringLiteral("routineOptions"));
        s_->clickMenuRow(QStringLiteral("Edit routine"));
        // The weekday field tells that the form has opened on the weekly routine.
        QTRY_VERIFY(s_->shown(QStringLiteral("routineWeekday")));
        QCOMPARE(s_->page()->weekdayName(), QStringLiteral("Friday"));

        const QDir output(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
        // Creates the output folder itself if it is missing; saving a picture does not create
        // folders.
        output.mkpath(QStringLiteral("."));
        // Writes routines-agent-page-dark.png and routines-agent-page-light.png. The pictures are
        // for looking at: the test checks that they were saved, not what they show.
        for (const QString appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            s_->settings->setAppearance(appearance);
            QCOMPARE(s_->theme->dark(), appearance == QLatin1String("dark"));
            // Waits for the fills to settle after the switch, so that a picture does not catch
            // colours halfway between the two appearances.
            QTRY_VERIFY(QmlScene::fillsSettled(s_->window()->contentItem()));
            QVERIFY(s_->window()->grabWindow().save(
                output.filePath(QStringLiteral("routines-agent-page-") + appearance + QStringLiteral(".png"))));
        }
    }
};

// As the class is declared in this .cpp file, the moc include below has to stay for its slots to
// run.
ORMIVA_TEST_MAIN(RoutinesViewTest)
#include "routines_view_test.moc"
