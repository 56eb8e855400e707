/*
 * Asks the local API for routines and their runs through a client and compares the JSON, status
 * codes and error texts that come back. The definitions and the two error texts come from a store
 * object the test holds, while the runs are recorded in the core, so an answer joins both sources
 * by routine id. The set-up records everything once and the tests after it read the same data.
 * Where a test changes shared state, such as the pause of the agents or a store error, it puts it
 * back before its first check, because a failed check returns from the method at once.
 */
#include <QtTest>

#include "bridge/CoreProxies.h"
#include "localserver/LocalAPI.h"
#include "localserver/LocalAPIRoutines.h"
#include "localserver/LocalAPITestSupport.h"
#include "support/TestRegistry.h"

using nlohmann::json;

namespace {

// The routines as a routine store keeps them, with its two errors.
class TestRoutineStore : public LocalAPIRoutines {
public:
    // The answer lists routines in this order: R1 is expected at index 0 and R2 at index 1.
    QList<Routine> kept;
    // Takes precedence over fileError: with both set, the API is expected to report this one.
    std::optional<QString> historyError;
    std::optional<QString> fileError;

    QList<Routine> routines() const override { return kept; }
    std::optional<QString> runError() const override { return historyError; }
    std::optional<QString> persistenceError() const override { return fileError; }
};

// Fills only the fields that the recorded runs differ in. The end time, lane, turn and token
// counts, error and caught-up mark keep the defaults of RoutineRun unless the caller sets them.
RoutineRun run(const char* id, const char* routine, std::int64_t scheduled, std::optional<std::int64_t> started,
               RoutineRunOutcome outcome) {
    RoutineRun made;
    made.id = QLatin1String(id);
    made.routineId = QLatin1String(routine);
    made.scheduledAt = scheduled;
    made.startedAt = started;
    made.outcome = outcome;
    return made;
}

// Keeps the order of the array, so that comparing the result checks the sorting of the runs as
// well as which runs are there.
QStringList ids(const json& array) {
    QStringList found;
    for (const json& entry : array) found.append(QString::fromStdString(entry["id"]));
    return found;
}

}  // namespace

// The read-only routines of the local API over the core's own run history.
class LocalAPIRoutinesTest : public QObject {
    Q_OBJECT

    APIStores stores_;
    // Attached to the server by address, so an error that refusals() sets here shows in the next
    // answer without attaching again.
    TestRoutineStore routines_;
    // The half second shows that the API keeps fractions: 1,900,000,000 s plus 500 ms must come
    // out as 1900000000.5.
    const QDateTime next_ = QDateTime::fromSecsSinceEpoch(1'900'000'000, Qt::UTC).addMSecs(500);

private slots:
    void initTestCase() {
        QVERIFY(stores_.open());
        // R2 has the same next time as R1 but is switched off by the false before it, so its null
        // nextRunAt cannot come from a missing time.
        routines_.kept = {{QStringLiteral("R1"), QStringLiteral("A1"), QStringLiteral("Morning report"),
                           QStringLiteral("Daily at 9:00"), true, next_},
                          {QStringLiteral("R2"), QStringLiteral("A1"), QStringLiteral("Never ran"),
                           QStringLiteral("Manual"), false, next_}};
        stores_.server->localAPI().attachRoutines(&routines_);
        const std::shared_ptr<Core>& core = stores_.core.client->core();
        // Has a value in nearly all fields, because theFullRunObject() compares this run key by
        // key; only its error stays unset.
        RoutineRun finished = run("run-1", "R1", 1000, 1005, RoutineRunOutcome::completed);
        finished.finishedAt = 1100;
        finished.laneId = QStringLiteral("L1");
        finished.turnCount = 2;
        finished.tokens = 300;
        core->recordRoutineRun(finished);
        // Recorded before run-3 but scheduled after it, 2000 against 1500. The expected order
        // run-2, run-3, run-1 is therefore neither the order of recording nor its reverse.
        core->recordRoutineRun(run("run-2", "R1", 2000, std::nullopt, RoutineRunOutcome::scheduled));
        RoutineRun caught = run("run-3", "R1", 1500, 1501, RoutineRunOutcome::caughtUp);
        caught.caughtUp = true;
        caught.error = QStringLiteral("missed");
        core->recordRoutineRun(caught);
        // No routine in the store has the id GONE. Its run stands for history that outlives its
        // definition.
        core->recordRoutineRun(run("gone-1", "GONE", 100, 101, RoutineRunOutcome::failed));
    }
    void cleanupTestCase() { stores_.close(); }

    void listsRoutinesWithTheirNextAndLastRuns() {
        const APIClient client = stores_.client();
        APIAnswer answer = client.call("GET", "/api/v1/routines");
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body.size(), std::size_t(2));
        const json first = answer.body[0];
        // The last run is run-2, the one with the latest scheduled time, although run-3 was
        // recorded later. It has not started, so "at" can only be its scheduled time, 2000.
        // Comparing the whole object also catches a key too many.
        QCOMPARE(first, json({{"id", "R1"},
                              {"name", "Morning report"},
                              {"agent", "A1"},
                              {"cadence", "Daily at 9:00"},
                              {"nextRunAt", 1'900'000'000.5},
                              {"lastRun", {{"outcome", "scheduled"}, {"laneId", nullptr}, {"at", 2000}}}}));
        QVERIFY(answer.body[1]["lastRun"].is_null());
        QVERIFY(answer.body[1]["nextRunAt"].is_null());

        // While the agents are paused no next run is promised, even for R1, which is switched on
        // and has a time.
        stores_.agents->setPaused(true);
        answer = client.call("GET", "/api/v1/routines");
        stores_.agents->setPaused(false);
        QVERIFY(answer.body[0]["nextRunAt"].is_null());
    }

    void runsNewestFirst_data() {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("runs");
        QTest::newRow("all") << QByteArray("/api/v1/routines/R1/runs") << 200 << QStringList{"run-2", "run-3", "run-1"};
        QTest::newRow("limit 1") << QByteArray("/api/v1/routines/R1/runs?limit=1") << 200 << QStringList{"run-2"};
        // The highest limit allowed; refusals() has the first one past it, 1001. A limit above the
        // number of runs gives all three.
        QTest::newRow("limit 1000") << QByteArray("/api/v1/routines/R1/runs?limit=1000") << 200
                                    << QStringList{"run-2", "run-3", "run-1"};
        // A known routine with no history gives an empty list and 200, unlike an unknown id, which
        // gives 404.
        QTest::newRow("a routine without runs") << QByteArray("/api/v1/routines/R2/runs") << 200 << QStringList();
        // Its definition is missing from the store, but its recorded run is enough for the path to
        // be found.
        QTest::newRow("a routine deleted since")
            << QByteArray("/api/v1/routines/GONE/runs") << 200 << QStringList{"gone-1"};
    }
    void runsNewestFirst() {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        QFETCH(QStringList, runs);
        const APIAnswer answer = stores_.client().call("GET", target);
        // Checked before the body, since ids() expects an array of runs and a refusal has another
        // shape.
        QCOMPARE(answer.status, status);
        QCOMPARE(ids(answer.body), runs);
    }

    void theFullRunObject() {
        const APIAnswer answer = stores_.client().call("GET", "/api/v1/routines/R1/runs");
        // Runs come newest first, so index 2 is run-1, scheduled at 1000. The missing error must
        // be there as null, not left out.
        QCOMPARE(answer.body[2], json({{"id", "run-1"},
                                       {"routineId", "R1"},
                                       {"scheduledAt", 1000},
                                       {"startedAt", 1005},
                                       {"finishedAt", 1100},
                                       {"laneId", "L1"},
                                       {"outcome", "completed"},
                                       {"error", nullptr},
                                       {"turnCount", 2},
                                       {"tokens", 300},
                                       {"caughtUp", false}}));
        // Index 1 is run-3. The outcome is written in snake case, while the flag beside it is a
        // field of its own.
        QCOMPARE(answer.body[1]["outcome"], "caught_up");
        QCOMPARE(answer.body[1]["caughtUp"], true);
        QCOMPARE(answer.body[1]["error"], "missed");
    }

    // The read-only and store checks come before the path.
    void refusals_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("history");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("message");
        // An empty text in the history or file column means that the store has no such error;
        // refusals() turns it into nullopt.
        const QString none;
        const QString history = QStringLiteral("Could not read routine runs: disk I/O error");
        const QString file = QStringLiteral("Could not load routines: bad JSON");
        QTest::newRow("PUT") << QByteArray("PUT") << QByteArray("/api/v1/routines") << none << none << 405
                             << QStringLiteral("read_only") << QStringLiteral("Routine endpoints are read-only.");
        QTest::newRow("DELETE on a path that does not exist")
            << QByteArray("DELETE") << QByteArray("/api/v1/routines/R1/nothing/else") << none << none << 405
            << QStringLiteral("read_only") << QStringLiteral("Routine endpoints are read-only.");
        // Both errors stand here, and the history error is the one answered.
        QTest::newRow("history error") << QByteArray("GET") << QByteArray("/api/v1/routines") << history << file << 503
                                       << QStringLiteral("routine_history") << history;
        QTest::newRow("file error") << QByteArray("GET") << QByteArray("/api/v1/routines/R1/runs") << none << file
                                    << 503 << QStringLiteral("routine_definitions") << file;
        // Together with the next row this fixes the order of the checks: the same path gives 503
        // while an error stands and 404 once there is none.
        QTest::newRow("one routine while an error stands")
            << QByteArray("GET") << QByteArray("/api/v1/routines/R1") << none << file << 503
            << QStringLiteral("routine_definitions") << file;
        QTest::newRow("one routine") << QByteArray("GET") << QByteArray("/api/v1/routines/R1") << none << none << 404
                                     << QStringLiteral("not_found") << QStringLiteral("Endpoint not found.");
        // R9 has neither a definition nor a run; either of them would make the path valid, as the
        // rows for R2 and GONE show.
        QTest::newRow("unknown routine") << QByteArray("GET") << QByteArray("/api/v1/routines/R9/runs") << none << none
                                         << 404 << QStringLiteral("not_found") << QStringLiteral("Routine not found.");
        // With 1001 below, the nearest values outside the range of 1 to 1000. They are refused
        // with 400 rather than moved to the nearest valid limit.
        QTest::newRow("limit 0") << QByteArray("GET") << QByteArray("/api/v1/routines/R1/runs?limit=0") << none << none
                                 << 400 << QStringLiteral("query")
                                 << QStringLiteral("Expected an integer from 1 to 1000.");
        QTest::newRow("limit 1001") << QByteArray("GET") << QByteArray("/api/v1/routines/R1/runs?limit=1001") << none
                                    << none << 400 << QStringLiteral("query")
                                    << QStringLiteral("Expected an integer from 1 to 1000.");
    }
    void refusals() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QString, history);
        QFETCH(QString, file);
        QFETCH(int, status);
        QFETCH(QString, slug);
        QFETCH(QString, message);
        // Set for each row, so no row depends on what the one before it left in the store.
        routines_.historyError = history.isEmpty() ? std::nullopt : std::optional(history);
        routines_.fileError = file.isEmpty() ? std::nullopt : std::optional(file);
        const APIAnswer answer = stores_.client().call(method, target, method == "GET" ? json() : json::object());
        // Reset ahead of the checks, as a failing QCOMPARE would leave the method and keep the
        // errors in the shared store.
        routines_.historyError.reset();
        routines_.fileError.reset();
        QCOMPARE(answer.status, status);
        QCOMPARE(QString::fromStdString(answer.slug()), slug);
        QCOMPARE(QString::fromStdString(answer.message()), message);
    }
};

ORMIVA_TEST_GUILESS_MAIN(LocalAPIRoutinesTest)
#include "local_api_routines_test.moc"
