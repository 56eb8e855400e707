/*
 * Checks the stored form of routines in both directions. The table feeds bytes to decodeList and
 * either compares what encodeList writes back, byte for byte, or compares the message of the
 * RoutineJsonError that was thrown. The small helpers build those bytes, so that a row shows just
 * the part it tests. A last slot sends routines made in code through both calls and expects equal
 * values.
 */
#include <QtTest>

#include "routines/RoutineJson.h"
#include "support/TestRegistry.h"

namespace {

// One stored routine with the given cadence and more keys before its creation date, in the written order.
QByteArray routineObject(const QByteArray& cadence, const QByteArray& more = {}) {
    // The order of the keys matters, because the written bytes are compared exactly. `more` is
    // pasted in as it is and has to bring its own leading comma.
    return R"({"id":"R1","agentId":"A1","name":"Digest","prompt":"Sum up","cadence":)" + cadence +
           R"(,"enabled":true)" + more + R"(,"createdAt":762768000.25})";
}

QByteArray file(const QByteArray& routine) { return "[" + routine + "]"; }

}  // namespace

// routines.json: read whole or not at all, written compactly without a last run it never had.
class RoutineJsonTest : public QObject {
    Q_OBJECT

private slots:
    void readingRules_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("writtenBack");  // empty: the file cannot be read
        QTest::addColumn<QString>("failure");

        const QByteArray daily = R"({"daily":{"hour":9}})";
        QTest::newRow("manual") << file(routineObject(R"({"manual":{}})")) << file(routineObject(R"({"manual":{}})"))
                                << "";
        // Dates are numbers that may have a fraction, and reading them must not round it away.
        QTest::newRow("once, fraction kept") << file(routineObject(R"({"once":{"_0":762854400.5}})"))
                                             << file(routineObject(R"({"once":{"_0":762854400.5}})")) << "";
        QTest::newRow("hourly") << file(routineObject(R"({"hourly":{}})")) << file(routineObject(R"({"hourly":{}})"))
                                << "";
        // Neither weekday 9 nor hour 25 is valid, yet reading does not clamp or refuse them. The
        // routine form clamps such values when one is edited.
        QTest::newRow("weekly, payload stored unchanged")
            << file(routineObject(R"({"weekly":{"weekday":9,"hour":25}})"))
            << file(routineObject(R"({"weekly":{"weekday":9,"hour":25}})")) << "";
        // 9.0 has no fractional part, so it is read as the integer 9 and written back as "9". The
        // row with 9.5 further down is refused.
        QTest::newRow("an hour written with a zero fraction")
            << file(routineObject(R"({"daily":{"hour":9.0}})")) << file(routineObject(daily)) << "";
        QTest::newRow("a last run") << file(routineObject(daily, R"(,"lastRunAt":762771600.125)"))
                                    << file(routineObject(daily, R"(,"lastRunAt":762771600.125)")) << "";
        // Null counts as absent, and writing leaves the key out instead of repeating the null.
        QTest::newRow("a null last run is none")
            << file(routineObject(daily, R"(,"lastRunAt":null)")) << file(routineObject(daily)) << "";
        // Extra keys sit at three levels: beside the hour, beside the cadence's case and in the
        // routine itself. None is an error and none is written back. "note" is not counted as a
        // second case either.
        QTest::newRow("unknown keys ignored")
            << file(routineObject(R"({"daily":{"hour":9,"minute":5},"note":"x"})", R"(,"colour":3)"))
            << file(routineObject(daily)) << "";
        QTest::newRow("an empty list") << QByteArray("[]") << QByteArray("[]") << "";

        // Two known cases are as wrong as none. The next row has one key, but an unknown one, so
        // the count there is zero and the message is the same.
        QTest::newRow("two cases") << file(routineObject(R"({"manual":{},"hourly":{}})")) << QByteArray()
                                   << "Invalid number of keys found, expected one.";
        QTest::newRow("no case") << file(routineObject(R"({"every":{}})")) << QByteArray()
                                 << "Invalid number of keys found, expected one.";
        QTest::newRow("a payload that is no object")
            << file(routineObject(R"({"manual":true})")) << QByteArray() << "\"manual\" is not an object";
        QTest::newRow("a daily without hour")
            << file(routineObject(R"({"daily":{}})")) << QByteArray() << "Missing key \"hour\"";
        QTest::newRow("an hour with a fraction")
            << file(routineObject(R"({"daily":{"hour":9.5}})")) << QByteArray() << "\"hour\" is not an integer";
        QTest::newRow("an hour as text") << file(routineObject(R"({"daily":{"hour":"9"}})")) << QByteArray()
                                         << "\"hour\" is not an integer";
        QTest::newRow("a once without date")
            << file(routineObject(R"({"once":{}})")) << QByteArray() << "Missing key \"_0\"";
        // Spelled out in full because routineObject puts in the enabled flag each time.
        QTest::newRow("no enabled flag")
            << file(
                   R"({"id":"R1","agentId":"A1","name":"Digest","prompt":"Sum up","cadence":{"manual":{}},"createdAt":1})")
            << QByteArray() << "Missing key \"enabled\"";
        // Null is accepted for this key, but text is not taken as a missing date.
        QTest::newRow("a last run as text")
            << file(routineObject(daily, R"(,"lastRunAt":"today")")) << QByteArray() << "\"lastRunAt\" is not a number";
        // The first routine is valid, but it is not returned on its own: the error in the second
        // ends the whole read.
        QTest::newRow("one bad routine fails the file")
            << "[" + routineObject(daily) + "," + routineObject(R"({})") + "]" << QByteArray()
            << "Invalid number of keys found, expected one.";
        QTest::newRow("no list") << routineObject(daily) << QByteArray() << "The routines are not a list";
        QTest::newRow("no JSON") << QByteArray("[{") << QByteArray() << "The data is not valid JSON";
    }
    void readingRules() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, writtenBack);
        QFETCH(QString, failure);
        try {
            const QList<Routine> routines = RoutineJson::decodeList(bytes);
            // Reached when the bytes were read. If the row expects a failure, the test stops here;
            // in the opposite case the catch compares the thrown message with an empty text, so
            // the unexpected message is printed.
            QVERIFY2(failure.isEmpty(), "the file was read");
            QCOMPARE(RoutineJson::encodeList(routines), writtenBack);
        } catch (const RoutineJsonError& error) { QCOMPARE(QString::fromUtf8(error.what()), failure); }
    }

    // A routine written and read again is the same value, in the same order.
    void roundTrip() {
        Routine first = Routine::make(QStringLiteral("A1"));
        // A character outside ASCII, and below it quotes and a line break, which JSON has to
        // escape, check that text comes back unchanged.
        first.name = QStringLiteral("Morning digest \u2600");
        first.prompt = QStringLiteral("Sum up \"yesterday\"\nin bullets");
        first.cadence = {Routine::Weekly{2, 7}};
        first.enabled = false;
        Routine second = Routine::make(QStringLiteral("A2"));
        // The current time normally has milliseconds, so equality also needs the fraction of a
        // second to survive the way through a number.
        second.cadence = {Routine::Once{QDateTime::currentDateTimeUtc().addDays(1)}};
        second.lastRunAt = QDateTime::currentDateTimeUtc();
        const QList<Routine> routines{first, second};
        QCOMPARE(RoutineJson::decodeList(RoutineJson::encodeList(routines)), routines);
        // `first` never ran, so its key must be missing altogether, not written as null.
        QVERIFY(!RoutineJson::encodeList({first}).contains("lastRunAt"));
    }
};

ORMIVA_TEST_GUILESS_MAIN(RoutineJsonTest)
#include "routine_json_test.moc"
