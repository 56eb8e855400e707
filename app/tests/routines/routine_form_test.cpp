/*
 * Plays the routine form through the real page. init builds a new scene for each test or table
 * row; the test may put definitions into the store, then calls start() and show() and works on
 * items found by their object names. Outcomes are read in three places: on the page, in the
 * running store, and through a second RoutineStore opened on the same data folder. The scene's
 * launch time is the "now" of these tests: Monday 3 March 2025, 10:00 UTC, which the expected
 * dates are counted from.
 */
#include <QtTest>

#include "support/RoutinesScene.h"
#include "support/TestRegistry.h"

using namespace std::chrono_literals;

namespace {

Routine::Cadence once(const QDateTime& at) { return {Routine::Once{at}}; }

}  // namespace

// The routine form on the routines section, typed into and clicked as a user does, over the
// real routine store: what the date line says, when "Save routine" is enabled, what is stored.
class RoutineFormTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RoutinesScene> s_;

    // Waits until the page reports the new cadence, because the fields that callers look at next
    // depend on it. A failed wait returns from this helper alone; the calling test goes on and is
    // still marked as failed.
    void chooseCadence(const QString& title) {
        s_->click(QStringLiteral("routineCadence"));
        s_->clickMenuRow(title);
        QTRY_COMPARE(s_->page()->cadenceTitle(), title);
    }
    // The button is used without a null check, so the form has to be open.
    bool saveEnabled() const { return s_->shown(QStringLiteral("saveRoutine"))->isEnabled(); }
    QColor dateLineColour() const {
        return s_->shown(QStringLiteral("routineDateLine"))->property("color").value<QColor>();
    }
    // Opens the form through the options menu of one routine's entry. The wait for the title lets
    // callers read the filled fields straight away.
    void openEditor(const QString& id) {
        s_->clickIn(id, QStringLiteral("routineOptions"));
        s_->clickMenuRow(QStringLiteral("Edit routine"));
        QTRY_COMPARE(s_->text(QStringLiteral("routineFormTitle")), QStringLiteral("Edit routine"));
    }

private slots:
    // Runs once before the tests. Dates are shown and typed in local time, so without a fixed zone
    // the expected texts would differ between machines.
    void initTestCase() { RoutinesScene::useUtc(); }
    void init() {
        s_ = std::make_unique<RoutinesScene>();
        QVERIFY(s_->open());
    }
    // Runs after each test or row, a failed one included, so no scene is left over for the next.
    // The scene is closed before it is destroyed.
    void cleanup() {
        s_->close();
        s_.reset();
    }

    void aNewRoutineIsStoredAsTyped_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("cadence");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("dateLine");
        QTest::addColumn<bool>("canSave");
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<Routine::Cadence>("storedCadence");

        const QString hint = QStringLiteral("Enter a future date and time, for example tomorrow 9:00");
        // Filler for rows that cannot be saved; the test returns before it looks at the stored
        // cadence.
        const Routine::Cadence none;
        // Launch at 10:00 plus 7200 seconds gives 12:00 on the same day, both in the line and in
        // the store.
        QTest::newRow("in 2 hours") << "Report" << "Write it" << "Once, at\u2026" << "in 2 hours"
                                    << "Runs Mon 3 Mar, 12:00" << true << "Report"
                                    << once(RoutinesScene::launch.addSecs(7200));
        // The text can be read as a date, but one before launch, so the hint appears and saving
        // stays off. The next row does the same with a full date.
        QTest::newRow("yesterday") << "Report" << "Write it" << "Once, at\u2026" << "yesterday" << hint << false
                                   << QString() << none;
        QTest::newRow("a past date") << "Report" << "Write it" << "Once, at\u2026" << "2020-01-01 10:00" << hint
                                     << false << QString() << none;
        // Blanks around the date do not matter: it is read as 5 March, 09:30.
        QTest::newRow("a padded date") << "Report" << "Write it" << "Once, at\u2026" << "  2025-03-05 09:30  "
                                       << "Runs Wed 5 Mar, 09:30" << true << "Report"
                                       << once(QDateTime(QDate(2025, 3, 5), QTime(9, 30), Qt::UTC));
        // The name is stored trimmed, while the prompt keeps its outer blanks. Weekday 2 and hour
        // 9 are the form's defaults, as the test picks neither; weekdays count from Sunday as 1,
        // so 2 is Monday.
        QTest::newRow("spaces around name and prompt")
            << "  Weekly notes  " << "  Sum up the week  " << "Weekly" << QString() << QString() << true
            << "Weekly notes" << Routine::Cadence{Routine::Weekly{2, 9}};
        // A name of nothing but blanks counts as missing, and the next row shows the same for the
        // prompt.
        QTest::newRow("a blank name") << "   " << "Write it" << "Hourly" << QString() << QString() << false << QString()
                                      << none;
        QTest::newRow("a blank prompt") << "Report" << "  " << "Daily" << QString() << QString() << false << QString()
                                        << none;
    }
    // "New routine": typed name, prompt and cadence (and date), then "Save routine".
    void aNewRoutineIsStoredAsTyped() {
        QFETCH(QString, name);
        QFETCH(QString, prompt);
        QFETCH(QString, cadence);
        QFETCH(QString, date);
        QFETCH(QString, dateLine);
        QFETCH(bool, canSave);
        QFETCH(QString, storedName);
        QFETCH(Routine::Cadence, storedCadence);
        s_->start();
        QVERIFY2(s_->show(), qPrintable(s_->scene.error));
        s_->click(QStringLiteral("newRoutine"));
        QTRY_COMPARE(s_->text(QStringLiteral("routineFormTitle")), QStringLiteral("New routine"));
        QCOMPARE(s_->page()->cadenceTitle(), QStringLiteral("Manual"));
        // The date and hour fields belong to other cadences and must be absent while "Manual" is
        // chosen.
        QVERIFY(!s_->shown(QStringLiteral("routineDateField")) && !s_->shown(QStringLiteral("routineHour")));
        // Name and prompt are still empty, so there is nothing to save yet.
        QVERIFY(!saveEnabled());

        s_->retype(QStringLiteral("routineNameField"), name);
        s_->retype(QStringLiteral("routinePromptField"), prompt);
        chooseCadence(cadence);
        if (cadence == QStringLiteral("Once, at\u2026")) {
            // Choosing a one-off date fills in a proposal that is already valid: the day after
            // launch at 9:00. It is checked before the row's own date replaces it.
            QCOMPARE(s_->text(QStringLiteral("routineDateField")), QStringLiteral("tomorrow 9:00"));
            QCOMPARE(s_->text(QStringLiteral("routineDateLine")), QStringLiteral("Runs Tue 4 Mar, 09:00"));
            s_->retype(QStringLiteral("routineDateField"), date);
            QTRY_COMPARE(s_->text(QStringLiteral("routineDateLine")), dateLine);
            // The line is muted while it names a run and takes the danger colour while it shows
            // the hint.
            QCOMPARE(
                dateLineColour().rgba(),
                (dateLine.startsWith(QStringLiteral("Runs ")) ? s_->theme->textMuted() : s_->theme->danger()).rgba());
        }
        const bool weekly = cadence == QStringLiteral("Weekly");
        QCOMPARE(bool(s_->shown(QStringLiteral("routineWeekday"))), weekly);
        if (weekly) QCOMPARE(s_->page()->weekdayName(), QStringLiteral("Monday"));
        // An hour is asked for weekly and daily routines; "Hourly" and a one-off date have no hour
        // field.
        QCOMPARE(bool(s_->shown(QStringLiteral("routineHour"))), weekly || cadence == QStringLiteral("Daily"));
        QTRY_COMPARE(saveEnabled(), canSave);

        // Clicked even when the button is disabled. In that case the click must neither store
        // anything nor close the form.
        s_->click(QStringLiteral("saveRoutine"));
        if (!canSave) {
            QVERIFY(s_->routines->definitions().isEmpty());
            QVERIFY(s_->shown(QStringLiteral("routineForm")));
            return;
        }
        QTRY_COMPARE(s_->routines->definitions().size(), 1);
        // A second store on the same folder shows what reached the disk, not just what the running
        // store holds in memory.
        const Routine stored = RoutineStore(s_->dataDir()).definitions().first();
        QCOMPARE(stored.name, storedName);
        // Compared with the text as typed, outer blanks included; the name above is compared with
        // its trimmed form.
        QCOMPARE(stored.prompt, prompt);
        QCOMPARE(stored.cadence, storedCadence);
        // The test picks no agent, so this is the one the form chose by itself.
        QCOMPARE(stored.agentId, QStringLiteral("ada"));
        QVERIFY(stored.enabled);
        QCOMPARE(stored.lastRunAt, std::nullopt);
        // The creation time comes from the scene's clock, which is why it can be compared exactly.
        QCOMPARE(stored.createdAt, RoutinesScene::launch);
        QTRY_VERIFY(!s_->shown(QStringLiteral("routineForm")));
        QVERIFY(s_->entry(stored.id));

        // Closed and reset: the next "New routine" starts from the defaults.
        s_->click(QStringLiteral("newRoutine"));
        QTRY_VERIFY(s_->shown(QStringLiteral("routineForm")));
        QCOMPARE(s_->text(QStringLiteral("routineNameField")), QString());
        // cadence() gives the key "manual", whereas cadenceTitle() gives the title shown,
        // "Manual".
        QCOMPARE(s_->page()->cadence(), QStringLiteral("manual"));
    }

    // Editing fills the form from the stored routine: a one-off date as "yyyy-MM-dd HH:mm", an hour
    // and weekday out of range clamped; saving keeps id, `enabled` and `createdAt`, and a one-off
    // routine's last run only while its date stays.
    void editingFillsAndSaves() {
        // A date still ahead of launch, so the form accepts it unchanged. The last run and the
        // disabled state set below are values that a careless save would lose.
        const QDateTime date(QDate(2025, 3, 4), QTime(9, 30), Qt::UTC);
        Routine release = RoutinesScene::routine(QStringLiteral("once"), QStringLiteral("Release"), once(date),
                                                 RoutinesScene::launch.addDays(-4));
        release.lastRunAt = RoutinesScene::launch.addDays(-1);
        release.enabled = false;
        // Hour 25 is above the highest hour, 23, and weekday 0 below is under the lowest, 1. The
        // store accepts both as they are.
        const Routine late = RoutinesScene::routine(QStringLiteral("daily"), QStringLiteral("Late"),
                                                    {Routine::Daily{25}}, RoutinesScene::launch.addDays(-3));
        const Routine sunday = RoutinesScene::routine(QStringLiteral("weekly"), QStringLiteral("Sunday"),
                                                      {Routine::Weekly{0, 8}}, RoutinesScene::launch.addDays(-2));
        s_->routines->setDefinitions({release, late, sunday});
        s_->start();
        QVERIFY2(s_->show(), qPrintable(s_->scene.error));

        openEditor(release.id);
        QCOMPARE(s_->text(QStringLiteral("routineDateField")), QStringLiteral("2025-03-04 09:30"));
        QCOMPARE(s_->text(QStringLiteral("routineNameField")), QStringLiteral("Release"));
        s_->click(QStringLiteral("saveRoutine"));
        QTRY_VERIFY(!s_->shown(QStringLiteral("routineForm")));
        // Saved without a change, the routine is equal in each compared field, its last run
        // included.
        QCOMPARE(*s_->stored(release.id), release);

        openEditor(release.id);
        // The same routine again, now with a new date: this is the case where the last run must be
        // dropped.
        s_->retype(QStringLiteral("routineDateField"), QStringLiteral("2025-03-06 08:00"));
        QTRY_COMPARE(s_->text(QStringLiteral("routineDateLine")), QStringLiteral("Runs Thu 6 Mar, 08:00"));
        s_->click(QStringLiteral("saveRoutine"));
        QTRY_VERIFY(!s_->shown(QStringLiteral("routineForm")));
        Routine moved = release;
        moved.cadence = once(QDateTime(QDate(2025, 3, 6), QTime(8, 0), Qt::UTC));
        // The last run belonged to the old date. If it stayed, the routine would count as having
        // run already.
        moved.lastRunAt.reset();
        QCOMPARE(*s_->stored(release.id), moved);
        // The edited routine also keeps its first place in the list on disk.
        QCOMPARE(RoutineStore(s_->dataDir()).definitions().first(), moved);

        openEditor(late.id);
        // The clamped hour is already visible in the form before anything is saved: 25 is shown as
        // 23:00.
        QCOMPARE(QmlScene::shownItem(s_->shown(QStringLiteral("routineHour")), QStringLiteral("valueText"))
                     ->property("text")
                     .toString(),
                 QStringLiteral("23:00"));
        s_->click(QStringLiteral("saveRoutine"));
        QTRY_COMPARE(s_->stored(late.id)->cadence, Routine::Cadence{Routine::Daily{23}});

        openEditor(sunday.id);
        QCOMPARE(s_->page()->weekdayName(), QStringLiteral("Sunday"));
        QVERIFY(QmlScene::showsText(s_->shown(QStringLiteral("routineWeekday")), QStringLiteral("Sunday")));
        s_->click(QStringLiteral("saveRoutine"));
        // Weekday 0 was raised to 1, Sunday, and the valid hour 8 was left alone.
        QTRY_COMPARE(s_->stored(sunday.id)->cadence, (Routine::Cadence{Routine::Weekly{1, 8}}));
        // Four saves later there are still three routines: an edit replaces its routine and does
        // not add one.
        QCOMPARE(s_->routines->definitions().size(), 3);
    }

    // A routine deleted while its form is open: saving stores nothing and closes the form.
    void savingADeletedRoutineStoresNothing() {
        const Routine report =
            RoutinesScene::routine(QStringLiteral("R"), QStringLiteral("Report"), {Routine::Hourly{}});
        s_->routines->setDefinitions({report});
        s_->start();
        QVERIFY2(s_->show(), qPrintable(s_->scene.error));
        openEditor(report.id);
        s_->retype(QStringLiteral("routineNameField"), QStringLiteral("Renamed"));
        // The routine goes after the form was filled and changed but before the save. A save that
        // added instead of replacing would bring it back as "Renamed".
        s_->routines->setDefinitions({});
        s_->click(QStringLiteral("saveRoutine"));
        QTRY_VERIFY(!s_->shown(QStringLiteral("routineForm")));
        QVERIFY(s_->routines->definitions().isEmpty());
        QVERIFY(RoutineStore(s_->dataDir()).definitions().isEmpty());
    }

    // "Run again" of a routine that ran once proposes tomorrow 9:00; saving makes it due again.
    void runAgainProposesTomorrow() {
        // The one-off date lies two days before launch and the last run is set to the same moment,
        // so this routine is done.
        Routine release =
            RoutinesScene::routine(QStringLiteral("R"), QStringLiteral("Release"),
                                   once(RoutinesScene::launch.addDays(-2)), RoutinesScene::launch.addDays(-5));
        release.lastRunAt = RoutinesScene::launch.addDays(-2);
        s_->routines->setDefinitions({release});
        s_->agents->setPaused(true);
        s_->start();
        QVERIFY2(s_->show(), qPrintable(s_->scene.error));
        // The last run is what turns the button's text from "Run now" into "Run again".
        QCOMPARE(s_->entryText(release.id, QStringLiteral("runRoutine")), QStringLiteral("Run again"));
        // For a finished one-off routine the button opens the form instead of starting a run.
        s_->clickIn(release.id, QStringLiteral("runRoutine"));
        QTRY_VERIFY(s_->shown(QStringLiteral("routineForm")));
        QCOMPARE(s_->text(QStringLiteral("routineFormTitle")), QStringLiteral("Edit routine"));
        QCOMPARE(s_->page()->cadenceTitle(), QStringLiteral("Once, at\u2026"));
        // An ordinary edit fills in the stored date. That date is past here and could not be
        // saved, so the proposal takes its place.
        QCOMPARE(s_->text(QStringLiteral("routineDateField")), QStringLiteral("tomorrow 9:00"));
        QCOMPARE(s_->text(QStringLiteral("routineDateLine")), QStringLiteral("Runs Tue 4 Mar, 09:00"));
        QVERIFY(saveEnabled());
        s_->click(QStringLiteral("saveRoutine"));
        QTRY_COMPARE(s_->stored(release.id)->cadence, once(QDateTime(QDate(2025, 3, 4), QTime(9, 0), Qt::UTC)));
        // The date changed, so the last run is cleared, and the button goes back to "Run now".
        QCOMPARE(s_->stored(release.id)->lastRunAt, std::nullopt);
        QTRY_COMPARE(s_->entryText(release.id, QStringLiteral("runRoutine")), QStringLiteral("Run now"));
    }
};

ORMIVA_TEST_MAIN(RoutineFormTest)
#include "routine_form_test.moc"
