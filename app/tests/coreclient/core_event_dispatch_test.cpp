/*
 * Feeds batches of core events to routeCoreEvents and checks what it applies, posts, hands on,
 * parks or drops. The recording thread states, a listener on the command bus and the callback for
 * other events all append to one string list, so a row's expected log pins the order between the
 * three kinds of output, not just their content. A second test calls the router twice with the
 * same ThreadRoutes, because parked events have to survive from one batch to the next.
 */
#include <QtTest>

#include "coreclient/CoreClientDispatch.h"
#include "foundation/CommandBus.h"
#include "support/RecordingThreadState.h"
#include "support/TestRegistry.h"

namespace {

using Batch = QList<CoreEvent>;

ThreadEvent delta() { return ThreadEvent::messageDelta{QStringLiteral("x")}; }
ThreadEvent approval() { return ThreadEvent::approvalRequested{}; }
ThreadEvent turnDone() { return ThreadEvent::turnCompleted{}; }
ThreadEvent exitEvent() { return ThreadEvent::exited{1, {}}; }
ThreadEvent started() { return ThreadEvent::started{}; }

CoreEvent on(const char* thread, const ThreadEvent& event) { return CoreEvent::thread{QLatin1String(thread), event}; }
CoreEvent warning(const char* message) { return CoreEvent::diagnostic{DiagLevel::warn, QLatin1String(message)}; }

}  // namespace

// Thread "a" and "b" run as chats A and B; "c" does not run. The log shows applies,
// bus posts and other events in the order they happened, with chat ids written as A, B.
class CoreEventDispatchTest : public QObject {
    Q_OBJECT

private slots:
    // The column names and types must match the QFETCH lines in the test function below.
    void routesRunsAndPostsInOrder_data() {
        QTest::addColumn<Batch>("batch");
        QTest::addColumn<bool>("startsPending");
        QTest::addColumn<QStringList>("log");
        // The number of events expected to be held for thread "c" after the call.
        QTest::addColumn<int>("parked");

        QTest::newRow("empty batch") << Batch{} << false << QStringList{} << 0;
        // The approval closes the run it belongs to: six events become an apply of four, the post,
        // then an apply of the last two.
        QTest::newRow("deltas, approval, deltas: two runs, the notice between")
            << Batch{on("a", delta()),    on("a", delta()), on("a", delta()),
                     on("a", approval()), on("a", delta()), on("a", delta())}
            << false
            << QStringList{"apply A messageDelta,messageDelta,messageDelta,approvalRequested",
                           "post qv.threadNeedsYou A", "apply A messageDelta,messageDelta"}
            << 0;
        QTest::newRow("two threads interleaved: one run per event")
            << Batch{on("a", delta()), on("b", delta()), on("a", delta()), on("b", delta())} << false
            << QStringList{"apply A messageDelta", "apply B messageDelta", "apply A messageDelta",
                           "apply B messageDelta"}
            << 0;
        QTest::newRow("completed turn: lane state before turn completed")
            << Batch{on("a", delta()), on("a", turnDone())} << false
            << QStringList{"apply A messageDelta,turnCompleted", "post qv.laneStateChanged",
                           "post qv.threadTurnCompleted A"}
            << 0;
        // Both lane posts wait until the three-event run has been applied, and the delta after the
        // exit starts a new run.
        QTest::newRow("started goes on in its run, exit ends one")
            << Batch{on("a", started()), on("a", delta()), on("a", exitEvent()), on("a", delta())} << false
            << QStringList{"apply A started,messageDelta,exited", "post qv.laneStateChanged",
                           "post qv.laneStateChanged", "apply A messageDelta"}
            << 0;
        QTest::newRow("other events split runs and keep their place")
            << Batch{on("a", delta()), warning("w"), on("a", delta())} << false
            << QStringList{"apply A messageDelta", "other w", "apply A messageDelta"} << 0;
        // The parked approval posts nothing, and the running thread's delta is still applied in
        // the same call.
        QTest::newRow("thread not running, a start pending: parked")
            << Batch{on("c", delta()), on("c", approval()), on("c", delta()), on("a", delta())} << true
            << QStringList{"apply A messageDelta"} << 3;
        // A dropped event does not reach the callback for other events either, or the log would
        // show it.
        QTest::newRow("thread not running, no start pending: dropped")
            << Batch{on("c", delta()), on("a", delta())} << false << QStringList{"apply A messageDelta"} << 0;
    }

    void routesRunsAndPostsInOrder() {
        QFETCH(Batch, batch);
        QFETCH(bool, startsPending);
        QFETCH(QStringList, log);
        QFETCH(int, parked);

        auto written = std::make_shared<QStringList>();
        auto a = std::make_shared<RecordingThreadState>(written);
        auto b = std::make_shared<RecordingThreadState>(written);
        ThreadRoutes routes;
        // "c" is left out of processStates, which is what makes it count as not running.
        routes.processStates.insert(QStringLiteral("a"), a);
        routes.processStates.insert(QStringLiteral("b"), b);

        CommandBus& bus = CommandBus::shared();
        QSignalSpy posts(&bus, &CommandBus::posted);
        // The lambda holds references to this function's locals while the bus is shared, so the
        // connection must be cut before the function returns.
        const auto connection =
            connect(&bus, &CommandBus::posted, this, [&](const QString& name, const QVariant& object) {
                // A post without an object gets no suffix, so the lane state rows carry no chat
                // id.
                written->append(QStringLiteral("post %1").arg(name) +
                                (object.isValid() ? QLatin1Char(' ') + object.toString() : QString()));
            });
        routeCoreEvents(
            batch, routes, startsPending,
            [&](const CoreEvent& event) {
                // Assumes that every non-thread event in a row is a diagnostic, as the result of
                // get_if is used without a check.
                written->append(QStringLiteral("other ") + event.get_if<CoreEvent::diagnostic>()->message);
            },
            bus);
        disconnect(connection);

        QStringList named = *written;
        // Chat ids are swapped for fixed letters so that the expected rows can be written as
        // constants.
        named.replaceInStrings(a->id(), QStringLiteral("A")).replaceInStrings(b->id(), QStringLiteral("B"));
        QCOMPARE(named, log);
        // value() yields an empty list for an absent key, so this alone cannot tell "no entry"
        // from "empty entry".
        QCOMPARE(routes.earlyEvents.value(QStringLiteral("c")).size(), parked);
        // Checks the number of threads with an entry: one when events were parked, and not even an
        // empty one when they were dropped.
        QCOMPARE(routes.earlyEvents.size(), parked > 0 ? 1 : 0);
        QCOMPARE(posts.size(), qsizetype(log.filter(QStringLiteral("post ")).size()));
    }

    // Parked runs of one thread join into one list, in arrival order.
    void parkedEventsKeepTheirOrderAcrossBatches() {
        // Kept across both calls, so the delta has to be appended behind the two events already
        // parked.
        ThreadRoutes routes;
        const auto none = [](const CoreEvent&) {};
        routeCoreEvents({on("c", started()), on("c", approval())}, routes, true, none, CommandBus::shared());
        routeCoreEvents({on("c", delta())}, routes, true, none, CommandBus::shared());
        const QList<ThreadEvent> expected{started(), approval(), delta()};
        QCOMPARE(routes.earlyEvents.value(QStringLiteral("c")), expected);
    }
};

ORMIVA_TEST_GUILESS_MAIN(CoreEventDispatchTest)
#include "core_event_dispatch_test.moc"
