// The handle tables and callback entry points, driven by the real core library: the
// core's callback-method exports clone, call and free application sinks exactly as a
// core thread would.

#include <QTemporaryFile>
#include <QtTest>
#include <thread>
#include <unistd.h>

#include "bridge/BindingCheck.h"
#include "bridge/CallbackInterfaces.h"
#include "bridge/ValueCodec.h"
#include "support/BridgeTestSupport.h"
#include "support/TestRegistry.h"

using namespace wire;

namespace {

using EventSinkConverter = FfiConverter<std::shared_ptr<CoreEventSink>>;
using OutputSinkConverter = FfiConverter<std::shared_ptr<PtyOutputSink>>;

// What `run` wrote on standard output.
template <class Run>
QByteArray standardOutputOf(Run run) {
    // Text that is already buffered must go out before the redirection, or it would end up in the
    // capture and be taken for output of `run`.
    std::fflush(stdout);
    QTemporaryFile capture;
    if (!capture.open()) return "cannot capture";
    // The copy keeps the real standard output open while descriptor 1 points to the temporary
    // file, so it can be put back afterwards.
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(capture.handle(), STDOUT_FILENO);
    // `run` must not let an exception out, because the redirection is undone by the plain
    // statements that follow. A failing QCOMPARE or QFAIL inside a lambda returns from that lambda
    // only, so it still gets to them.
    run();
    // This flush has to happen while the redirection is in place; later, the buffered lines would
    // go to the real output and be missing from the capture.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // The duplicated descriptor shares its file position with the temporary file, so after writing
    // it stands at the end and reading would give nothing.
    capture.seek(0);
    return capture.readAll();
}

// Calls the registered entry point directly, as the core does.
CoreCallStatus deliver(std::uint64_t handle, const QByteArray& eventBytes) {
    // The status starts as a success with no buffer, so a failure code seen by a test was put
    // there by the entry point.
    CoreCallStatus status{KELVARAN_CORE_CALL_OK, CoreBuffer{0, 0, nullptr}};
    std::uint8_t scratch[8];
    // The entry point takes over the event buffer, so it is not freed here. `scratch` fills the
    // place for a return value, which the tests do not read.
    coreEventSinkCallbacks()->on_event(handle, coreBufferFromBytes(eventBytes), scratch, &status);
    return status;
}

// Lifting consumes the buffer in the status, so call this once per failed delivery and do not use
// status.error afterwards.
QString takeText(CoreCallStatus& status) { return FfiConverter<QString>::lift(status.error); }

const CoreEvent kDiagnostic = CoreEvent::diagnostic{DiagLevel::warn, "w"};

}  // namespace

// The tests approach the tables from three sides: a HandleMap of their own, the registered entry
// points called directly, and the real core calling those entries. Released handles are detected
// through use_count, liveTestSinks and the line that a free of a missing handle prints.
class BridgeCallbacksTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before the other tests, so the callback tables are registered with the core before a
    // test asks it to call back.
    void initTestCase() { BindingCheck::ensureCoreInitialized(); }

    void handlesAreOddIncreasingAndKeepTheirObjectAlive() {
        HandleMap<CoreEventSink> map;
        auto sink = std::make_shared<RecordingEventSink>();
        std::weak_ptr<RecordingEventSink> watch = sink;
        QCOMPARE(map.insert(sink), 1u);
        // Inserting the same object again makes a second, independent entry. Handles grow by two,
        // so they run 1, 3, 5 and stay odd.
        QCOMPARE(map.insert(sink), 3u);
        QCOMPARE(map.clone(1), 5u);
        // From here on the object lives through the entries 1, 3 and 5 alone. It must survive the
        // removal of 1 and 5 and go with 3.
        sink.reset();
        QVERIFY(map.remove(1));
        QVERIFY(map.remove(5));
        QVERIFY(!watch.expired());
        QVERIFY(map.get(3));
        QVERIFY(map.remove(3));
        QVERIFY(watch.expired());
        // An empty table does not start again at 1. Because numbers are not reused, the stale
        // handle 5 below is recognised and cannot reach a newer object.
        QCOMPARE(map.insert(std::make_shared<RecordingEventSink>()), 7u);
        QVERIFY_THROWS_EXCEPTION(BridgeInternalError, map.get(5));
        QVERIFY_THROWS_EXCEPTION(BridgeInternalError, map.clone(5));
        QVERIFY_THROWS_EXCEPTION(BridgeInternalError, map.remove(5));
    }

    void aSecondFreeOfAHandleOnlyPrintsALine() {
        // The table holds the only reference to this sink, so the first free also destroys it,
        // which the count of live sinks confirms at the end.
        const std::uint64_t handle = EventSinkConverter::lower(std::make_shared<RecordingEventSink>());
        const QByteArray first = standardOutputOf([&] { coreEventSinkCallbacks()->free(handle); });
        const QByteArray second = standardOutputOf([&] { coreEventSinkCallbacks()->free(handle); });
        QCOMPARE(first, QByteArray());
        QCOMPARE(second, QByteArray("CoreEventSink: handle ") + QByteArray::number(handle) + " was missing in free\n");
        QCOMPARE(liveTestSinks.load(), 0);
    }

    void anEntryForAFreedHandleReportsCode2AndTouchesNoSink() {
        auto sink = std::make_shared<RecordingEventSink>();
        const std::uint64_t handle = EventSinkConverter::lower(sink);
        coreEventSinkCallbacks()->free(handle);
        CoreCallStatus status = deliver(handle, FfiConverter<CoreEvent>::lowerBytes(kDiagnostic));
        QCOMPARE(status.code, KELVARAN_CORE_CALL_INTERNAL_FAILURE);
        QCOMPARE(takeText(status), QStringLiteral("The object in the handle map has been dropped already"));
        QVERIFY(sink->events().empty());
    }

    void anUnreadableEventReportsCode2AndTouchesNoSink() {
        auto sink = std::make_shared<RecordingEventSink>();
        const std::uint64_t handle = EventSinkConverter::lower(sink);
        // The added byte is noticed only after a complete event has been read, so this shows that
        // the sink is called after the end check and not before it.
        CoreCallStatus status = deliver(handle, FfiConverter<CoreEvent>::lowerBytes(kDiagnostic) + u8(0));
        QCOMPARE(status.code, KELVARAN_CORE_CALL_INTERNAL_FAILURE);
        QCOMPARE(takeText(status), QStringLiteral("The buffer still has data after lifting its containing value"));
        QVERIFY(sink->events().empty());
        // A failed delivery does not use up the handle: the same one still reaches the sink.
        // Overwriting the status is fine because takeText has already consumed its buffer.
        status = deliver(handle, FfiConverter<CoreEvent>::lowerBytes(kDiagnostic));
        QCOMPARE(status.code, KELVARAN_CORE_CALL_OK);
        QCOMPARE(sink->events().size(), std::size_t(1));
        coreEventSinkCallbacks()->free(handle);
        QCOMPARE(sink.use_count(), 1L);
    }

    // The core wraps a stale handle, calls the entry, and reports our failure text back.
    void theCoreReportsAnEntryFailureAsAPanic() {
        const std::uint64_t handle = EventSinkConverter::lower(std::make_shared<RecordingEventSink>());
        coreEventSinkCallbacks()->free(handle);
        const QByteArray printed = standardOutputOf([&] {
            try {
                makeCoreCall([&](CoreCallStatus* status) {
                    kelvaran_core_fn_method_coreeventsink_on_event(handle, FfiConverter<CoreEvent>::lower(kDiagnostic),
                                                                   status);
                });
                QFAIL("the stale handle was accepted");
            } catch (const BridgeInternalError& error) {
                QCOMPARE(error.kind(), BridgeInternalError::corePanic);
                QCOMPARE(error.errorDescription(),
                         QStringLiteral(
                             "Callback interface failure: The object in the handle map has been dropped already"));
            }
        });
        // The core's proxy still frees the handle it owned, which was gone already.
        QVERIFY(printed.contains("was missing in free"));
    }

    void liftingTakesAnApplicationSinkBackOutOfItsTable() {
        auto sink = std::make_shared<RecordingEventSink>();
        const std::uint64_t handle = EventSinkConverter::lower(sink);
        // Handles from the application's table are odd, as the HandleMap test shows with 1, 3 and
        // 5.
        QCOMPARE(handle % 2, 1u);
        QCOMPARE(EventSinkConverter::lift(handle), std::shared_ptr<CoreEventSink>(sink));
        // Lifting removed the table entry, so the local pointer is the last owner, and lifting the
        // same handle again must fail.
        QCOMPARE(sink.use_count(), 1L);
        QVERIFY_THROWS_EXCEPTION(BridgeInternalError, EventSinkConverter::lift(handle));
    }

    // A proxy around an application handle: every call clones the handle through the
    // application's table, the core consumes the clone, and each handle is freed once.
    void everyHandleIsFreedExactlyOnce() {
        {
            auto events = std::make_shared<RecordingEventSink>();
            auto output = std::make_shared<RecordingOutputSink>();
            const QByteArray printed = standardOutputOf([&] {
                // The proxies own the lowered handles and are destroyed when this lambda ends,
                // while output is still captured. A double free would therefore show up in
                // `printed`.
                CoreEventSinkImpl eventProxy(EventSinkConverter::lower(events));
                PtyOutputSinkImpl outputProxy(OutputSinkConverter::lower(output));
                eventProxy.onEvent(kDiagnostic);
                eventProxy.onEvent(CoreEvent::workspaceClosed{"w"});
                outputProxy.onOutput("ab");
                outputProxy.onExit(3);
            });
            QCOMPARE(printed, QByteArray());
            QCOMPARE(events->events().size(), std::size_t(2));
            QCOMPARE(output->outputs(), std::vector<QByteArray>{"ab"});
            QCOMPARE(output->exits(), std::vector<std::int32_t>{3});
            QCOMPARE(events.use_count(), 1L);
            QCOMPARE(output.use_count(), 1L);
        }
        // Checked outside the block, after the local pointers are gone, so an entry left in either
        // table would show as a live sink.
        QCOMPARE(liveTestSinks.load(), 0);
    }

    // Core threads deliver concurrently; the tables stay consistent and every handle goes.
    void concurrentDeliveriesReachTheSinkAndReleaseEveryHandle() {
        auto sink = std::make_shared<RecordingEventSink>();
        {
            auto proxy = std::make_shared<CoreEventSinkImpl>(EventSinkConverter::lower(sink));
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t) {
                // The threads share one proxy, so their calls clone the same handle at the same
                // time and put the locking of the table under load.
                threads.emplace_back([proxy, t] {
                    for (int i = 0; i < 200; ++i) proxy->onEvent(CoreEvent::ptyExited{QString::number(t), i});
                });
            }
            for (auto& thread : threads) thread.join();
        }
        // 8 threads with 200 events each give 1600, so a lost or repeated delivery changes the
        // count. The proxy is gone by now, and with it the last handle.
        QCOMPARE(sink->events().size(), std::size_t(1600));
        QCOMPARE(sink.use_count(), 1L);
    }
};

ORMIVA_TEST_GUILESS_MAIN(BridgeCallbacksTest)
#include "bridge_callbacks_test.moc"
