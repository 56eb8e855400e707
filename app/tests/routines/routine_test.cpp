/*
 * Checks when routines fall due and how their dates read, by calling the routine type directly
 * with fixed times, so no result depends on the current time. Most cases come as tables: a `_data`
 * slot fills rows of plain strings, and the slot of the same name runs once per row, turns the
 * strings into a cadence, a zone and instants, and compares the outcome. Many rows sit on the two
 * nights of 2025 when Berlin's clock changes: 30 March, when 02:00 to 03:00 is skipped, and 26
 * October, when that hour passes twice.
 */
#include <QtTest>

#include "routines/Routine.h"
#include "support/TestRegistry.h"

namespace {

// Built before main runs, when no test can fail yet, so initTestCase checks that the zone was
// found.
const QTimeZone berlin("Europe/Berlin");

// The offset comes from the text itself ("Z" or "+01:00"). QDateTime compares instants, so a
// result in Berlin time equals an expected value written with a fixed offset. Text that does not
// read gives an invalid date, not an error.
QDateTime at(const QString& iso) { return QDateTime::fromString(iso, Qt::ISODate); }

// A cadence written as "manual", "once <ISO date>", "hourly", "daily <hour>" or "weekly <weekday> <hour>".
Routine::Cadence cadenceFrom(const QString& written) {
    // An ISO date holds a "T" and no space, so "once 2025-03-05T08:00:00Z" splits into exactly two
    // words.
    const QStringList words = written.split(QLatin1Char(' '));
    if (words[0] == QStringLiteral("once")) return {Routine::Once{at(words[1])}};
    if (words[0] == QStringLiteral("hourly")) return {Routine::Hourly{}};
    // The hour is passed on unchecked: "daily 25" and "daily -3" have to reach Routine out of
    // range, because the clamping is what those rows test.
    if (words[0] == QStringLiteral("daily")) return {Routine::Daily{words[1].toInt()}};
    if (words[0] == QStringLiteral("weekly")) return {Routine::Weekly{words[1].toInt(), words[2].toInt()}};
    // Any other first word ends here as well, so a misspelt cadence in a row turns into a manual
    // one.
    return {Routine::Manual{}};
}

QTimeZone zoneNamed(const QByteArray& name) { return name == "UTC" ? QTimeZone::utc() : QTimeZone(name); }

}  // namespace

// When routines fall due, how their cadences read, and the one-off dates a user types.
class RoutineTest : public QObject {
    Q_OBJECT

private slots:
    // A failure here stops the remaining tests, which would otherwise report wrong times where the
    // system has no data for Berlin.
    void initTestCase() { QVERIFY(berlin.isValid()); }

    void nextRun_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("cadence");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("expected");  // empty: none

        QTest::newRow("daily, later today") << QByteArray("Europe/Berlin") << "daily 9" << "2025-03-04T08:59:59+01:00"
                                            << "2025-03-04T09:00:00+01:00";
        QTest::newRow("daily, past today") << QByteArray("Europe/Berlin") << "daily 9" << "2025-03-04T10:30:00+01:00"
                                           << "2025-03-05T09:00:00+01:00";
        QTest::newRow("daily, strictly later") << QByteArray("Europe/Berlin") << "daily 9"
                                               << "2025-03-04T09:00:00+01:00" << "2025-03-05T09:00:00+01:00";
        // At 02:00 on 30 March the clock jumps to 03:00, so the due time moves to the first moment
        // after the gap, 01:00 UTC.
        QTest::newRow("daily, the hour the clock skips") << QByteArray("Europe/Berlin") << "daily 2"
                                                         << "2025-03-29T12:00:00+01:00" << "2025-03-30T03:00:00+02:00";
        QTest::newRow("daily, the hour passed twice: the first")
            << QByteArray("Europe/Berlin") << "daily 2" << "2025-10-25T12:00:00+02:00" << "2025-10-26T02:00:00+02:00";
        // 02:30+02:00 is 00:30 UTC, and the second 02:00 still lies ahead at 01:00 UTC. It is
        // passed over, so a daily routine does not run twice on that date.
        QTest::newRow("daily, between the two: the next day")
            << QByteArray("Europe/Berlin") << "daily 2" << "2025-10-26T02:30:00+02:00" << "2025-10-27T02:00:00+01:00";
        QTest::newRow("daily, hour 25 as 23") << QByteArray("Europe/Berlin") << "daily 25"
                                              << "2025-03-04T10:00:00+01:00" << "2025-03-04T23:00:00+01:00";
        QTest::newRow("daily, hour -3 as 0") << QByteArray("Europe/Berlin") << "daily -3"
                                             << "2025-03-04T10:00:00+01:00" << "2025-03-05T00:00:00+01:00";
        QTest::newRow("daily, over the year's end") << QByteArray("UTC") << "daily 0" << "2025-12-31T23:59:59Z"
                                                    << "2026-01-01T00:00:00Z";
        // Weekdays count from 1 for Sunday to 7 for Saturday, so 2 is Monday. 4 March 2025 is a
        // Tuesday, which makes 10 March the next match.
        QTest::newRow("weekly, Monday") << QByteArray("Europe/Berlin") << "weekly 2 7" << "2025-03-04T10:00:00+01:00"
                                        << "2025-03-10T07:00:00+01:00";
        // Numbers outside 1 to 7 go to the nearer end and do not wrap around: 0 becomes 1
        // (Sunday), and 9 below becomes 7 (Saturday).
        QTest::newRow("weekly, weekday 0 as Sunday") << QByteArray("Europe/Berlin") << "weekly 0 8"
                                                     << "2025-03-04T10:00:00+01:00" << "2025-03-09T08:00:00+01:00";
        QTest::newRow("weekly, weekday 9 as Saturday") << QByteArray("Europe/Berlin") << "weekly 9 8"
                                                       << "2025-03-04T10:00:00+01:00" << "2025-03-08T08:00:00+01:00";
        QTest::newRow("weekly, same weekday and hour: a week on")
            << QByteArray("UTC") << "weekly 3 9" << "2025-03-04T09:00:00Z" << "2025-03-11T09:00:00Z";
        QTest::newRow("weekly, into the skipped hour") << QByteArray("Europe/Berlin") << "weekly 1 2"
                                                       << "2025-03-27T12:00:00+01:00" << "2025-03-30T03:00:00+02:00";
        QTest::newRow("hourly, not aligned") << QByteArray("UTC") << "hourly" << "2025-03-04T10:17:30Z"
                                             << "2025-03-04T11:17:30Z";
        // An hour of elapsed time, not of clock reading: 01:30+01:00 is 00:30 UTC, and 01:30 UTC
        // reads 03:30 in summer time.
        QTest::newRow("hourly, over the skipped hour")
            << QByteArray("Europe/Berlin") << "hourly" << "2025-03-30T01:30:00+01:00" << "2025-03-30T03:30:00+02:00";
        QTest::newRow("manual") << QByteArray("UTC") << "manual" << "2025-03-04T10:00:00Z" << "";
        QTest::newRow("once, before") << QByteArray("UTC") << "once 2025-03-05T08:00:00Z" << "2025-03-04T10:00:00Z"
                                      << "2025-03-05T08:00:00Z";
        // The next run is strictly later than `after`, so a one-off date equal to it yields none.
        QTest::newRow("once, at its own date") << QByteArray("UTC") << "once 2025-03-05T08:00:00Z"
                                               << "2025-03-05T08:00:00Z" << "";
    }
    void nextRun() {
        QFETCH(QByteArray, zone);
        QFETCH(QString, cadence);
        QFETCH(QString, after);
        QFETCH(QString, expected);
        const std::optional<QDateTime> next = cadenceFrom(cadence).nextRun(at(after), zoneNamed(zone));
        // Both sides are optionals, so a missing date and a wrong date both fail the comparison.
        QCOMPARE(next, expected.isEmpty() ? std::nullopt : std::optional<QDateTime>(at(expected)));
    }

    void labels_data() {
        QTest::addColumn<QString>("cadence");
        QTest::addColumn<QString>("label");
        QTest::newRow("manual") << "manual" << "Manual";
        QTest::newRow("hourly") << "hourly" << "Hourly";
        QTest::newRow("daily") << "daily 7" << "Daily at 07:00";
        QTest::newRow("daily, clamped") << "daily 25" << "Daily at 23:00";
        QTest::newRow("weekly") << "weekly 2 7" << "Weekly on Monday at 07:00";
        QTest::newRow("weekly, weekday 0") << "weekly 0 8" << "Weekly on Sunday at 08:00";
        // The label shows the clamped values, the same ones nextRun works with: 9 reads as
        // Saturday and -1 as 00:00.
        QTest::newRow("weekly, both clamped") << "weekly 9 -1" << "Weekly on Saturday at 00:00";
    }
    void labels() {
        QFETCH(QString, cadence);
        QFETCH(QString, label);
        QCOMPARE(cadenceFrom(cadence).label(), label);
    }

    void datesAsTheUserReadsAndTypesThem() {
        const QDateTime date = at(QStringLiteral("2025-03-04T08:30:00Z"));
        QCOMPARE(Routine::displayDate(date, berlin), QStringLiteral("Tue 4 Mar, 09:30"));
        QCOMPARE(Routine::dateInput(date, berlin), QStringLiteral("2025-03-04 09:30"));
        // What dateInput writes, parseOnce reads back to the same instant. This holds because the
        // date has no seconds, which the written form would drop.
        QCOMPARE(Routine::parseOnce(Routine::dateInput(date, berlin), date, berlin), std::optional(date));
        // label() is given no zone, so the expected text is built with displayDate's default zone
        // instead of being spelled out.
        QCOMPARE(cadenceFrom(QStringLiteral("once 2025-03-04T08:30:00Z")).label(),
                 QStringLiteral("Once, at ") + Routine::displayDate(date));
    }

    void parseOnce_data() {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");  // empty: none
        const QString now = QStringLiteral("2025-03-04T10:00:00+01:00");

        QTest::newRow("in hours, any case") << now << "In 2 Hours" << "2025-03-04T12:00:00+01:00";
        QTest::newRow("in a fraction of hours") << now << "in 1.5 hours" << "2025-03-04T11:30:00+01:00";
        QTest::newRow("in minutes, singular") << now << "in 90 minute" << "2025-03-04T11:30:00+01:00";
        // 366 days are 366 * 24 = 8784 hours, and the limit itself is refused. The next row is one
        // minute below it: 366 * 1440 - 1 = 527039 minutes, which gives 5 March 2026 at 09:59.
        QTest::newRow("in 366 days") << now << "in 8784 hours" << "";
        QTest::newRow("in a minute under 366 days") << now << "in 527039 minutes" << "2026-03-05T09:59:00+01:00";
        QTest::newRow("in 0 minutes") << now << "in 0 minutes" << "";
        QTest::newRow("in minus 5 minutes") << now << "in -5 minutes" << "";
        QTest::newRow("in inf hours") << now << "in inf hours" << "";
        QTest::newRow("in days") << now << "in 3 days" << "";
        QTest::newRow("in words") << now << "in two hours" << "";
        QTest::newRow("tomorrow, one-digit minute") << now << "tomorrow 9:5" << "2025-03-05T09:05:00+01:00";
        QTest::newRow("tomorrow, two spaces") << now << "tomorrow  09:30" << "2025-03-05T09:30:00+01:00";
        QTest::newRow("tomorrow at midnight") << now << "Tomorrow 0:00" << "2025-03-05T00:00:00+01:00";
        QTest::newRow("tomorrow with a sign") << now << "tomorrow +9:30" << "2025-03-05T09:30:00+01:00";
        // Hours above 23 and minutes above 59 are refused, not carried over into the next day or
        // hour.
        QTest::newRow("tomorrow 24:00") << now << "tomorrow 24:00" << "";
        QTest::newRow("tomorrow 9:60") << now << "tomorrow 9:60" << "";
        QTest::newRow("tomorrow 9") << now << "tomorrow 9" << "";
        QTest::newRow("tomorrow with seconds") << now << "tomorrow 9:30:00" << "";
        QTest::newRow("tomorrow without hour") << now << "tomorrow :30" << "";
        // Typed times differ from cadences here: a daily routine moves out of the skipped hour,
        // while a typed time that does not exist is refused.
        QTest::newRow("tomorrow, a skipped time") << "2025-03-29T10:00:00+01:00" << "tomorrow 2:30" << "";
        QTest::newRow("tomorrow, a time passed twice")
            << "2025-10-25T10:00:00+02:00" << "tomorrow 2:30" << "2025-10-26T02:30:00+02:00";
        // 09:30 is half an hour before `now`, so a written date may lie in the past. The spaces
        // and line break around it are ignored.
        QTest::newRow("a date, padded") << now << " 2025-03-04 09:30\n" << "2025-03-04T09:30:00+01:00";
        QTest::newRow("a date in summer time") << now << "2025-07-01 18:00" << "2025-07-01T18:00:00+02:00";
        // Written dates need their leading zeros, unlike the time after "tomorrow", where 9:5 is
        // read as 09:05.
        QTest::newRow("a date without leading zeros") << now << "2025-3-4 9:30" << "";
        QTest::newRow("a date with T") << now << "2025-03-04T09:30" << "";
        QTest::newRow("a day that is none") << now << "2025-02-30 09:30" << "";
        QTest::newRow("a date in the skipped hour") << now << "2025-03-30 02:30" << "";
        QTest::newRow("a date passed twice: the first") << now << "2025-10-26 02:30" << "2025-10-26T02:30:00+02:00";
        QTest::newRow("nothing") << now << "  " << "";
    }
    void parseOnce() {
        QFETCH(QString, now);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(Routine::parseOnce(text, at(now), berlin),
                 expected.isEmpty() ? std::nullopt : std::optional<QDateTime>(at(expected)));
    }

    void whenARoutineFallsDue() {
        Routine routine = Routine::make(QStringLiteral("A1"), at(QStringLiteral("2025-03-04T10:30:00+01:00")));
        QCOMPARE(routine.agentId, QStringLiteral("A1"));
        // The id has to be in upper case, and the next check has it read as a UUID that is not
        // null.
        QCOMPARE(routine.id, routine.id.toUpper());
        QVERIFY(!QUuid::fromString(routine.id).isNull());
        QVERIFY(routine.enabled);
        QCOMPARE(routine.cadence, Routine::Cadence{Routine::Manual{}});
        QCOMPARE(routine.nextRunAt(berlin), std::nullopt);

        // Never run: after its creation.
        routine.cadence = {Routine::Daily{9}};
        // Created at 10:30, after that day's 09:00, so the first run is due the next morning.
        QCOMPARE(routine.nextRunAt(berlin), std::optional(at(QStringLiteral("2025-03-05T09:00:00+01:00"))));
        routine.cadence = {Routine::Hourly{}};
        // Once a run is recorded, its start replaces the creation time as the point to count from:
        // 10:17:30 plus an hour.
        routine.lastRunAt = at(QStringLiteral("2025-03-06T10:17:30+01:00"));
        QCOMPARE(routine.nextRunAt(berlin), std::optional(at(QStringLiteral("2025-03-06T11:17:30+01:00"))));
        // It has a last run, but ranOnce() is true just for a one-off cadence that has run.
        QVERIFY(!routine.ranOnce());

        // A one-off date in the past falls due at once, until the routine has run.
        const QDateTime past = at(QStringLiteral("2025-03-01T08:00:00+01:00"));
        // The date lies before the routine's creation. Counting strictly from the creation would
        // give no run, so nextRunAt has to return a one-off date as it stands while lastRunAt is
        // empty.
        routine.cadence = {Routine::Once{past}};
        routine.lastRunAt.reset();
        QCOMPARE(routine.nextRunAt(berlin), std::optional(past));
        QVERIFY(!routine.ranOnce());
        routine.lastRunAt = at(QStringLiteral("2025-03-04T10:31:00+01:00"));
        QCOMPARE(routine.nextRunAt(berlin), std::nullopt);
        QVERIFY(routine.ranOnce());
    }
};

// Q_OBJECT in a .cpp file needs the moc include below, without which the test slots are not found.
ORMIVA_TEST_GUILESS_MAIN(RoutineTest)
#include "routine_test.moc"
