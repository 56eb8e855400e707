// The call wrapper against the real core library: status codes become results, thrown
// errors or fatal stops; buffers the core made are released exactly once.

#include <QProcess>
#include <QtTest>
#include <functional>

#include "bridge/CallbackInterfaces.h"
#include "bridge/CoreCall.h"
#include "bridge/CoreProxies.h"
#include "bridge/ValueCodec.h"
#include "support/BridgeTestSupport.h"
#include "support/TestRegistry.h"

using namespace wire;

namespace {

// A null payload, as from QByteArray(), gives a buffer without memory, while other payloads are
// copied into a real core buffer. The callers here do not free that buffer; releasing it is left
// to checkCallStatus.
CoreCallStatus statusWith(std::int8_t code, const QByteArray& payload) {
    return CoreCallStatus{code, payload.isNull() ? CoreBuffer{0, 0, nullptr} : coreBufferFromBytes(payload)};
}

// Cases that stop the application; each runs in a child process of this executable.
const std::map<QString, std::function<void()>>& fatalCases() {
    // The keys are sent to the child process by name, so they must match the "name" column of
    // fatalStopsEndTheProcessWithTheirMessage_data exactly.
    static const std::map<QString, std::function<void()>> cases = {
        {"cancelled",
         [] {
             CoreCallStatus status = statusWith(3, QByteArray());
             checkCallStatus(status, &liftCoreError);
         }},
        {"error in an operation that cannot fail",
         [] {
             // With no error handler, a code 1 status raises a BridgeInternalError, and orStop
             // turns that exception into the fatal message. The expected text therefore has two
             // parts: the prefix from orStop and the text of the error.
             orStop([] {
                 CoreCallStatus status = statusWith(1, join({i32(2), text("x")}));
                 checkCallStatus(status, nullptr);
             });
         }},
        {"clone of a missing sink handle", [] { coreEventSinkCallbacks()->clone(999); }},
    };
    return cases;
}

struct ChildOutcome {
    bool failed = false;
    QByteArray output;
};

// Starts this same executable again with the case name in the environment. runBridgeCallTest sees
// the variable in the child and runs that one case instead of the tests, so a fatal stop ends the
// child and leaves the parent to inspect it.
ChildOutcome runFatalCase(const QString& name) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORMIVA_TEST_FATAL_CASE"), name);
    child.setProcessEnvironment(environment);
    // Merging the channels lets the caller find the fatal message whether it was written to
    // standard output or standard error.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), ormiva::test::selfArguments());
    child.waitForFinished(60000);
    return {child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0, child.readAll()};
}

}  // namespace

// The status rows run in this process because their outcomes are exceptions that can be caught.
// Fatal stops cannot be caught, so they go through runFatalCase and a child process.
class BridgeCallTest : public QObject {
    Q_OBJECT

private slots:
    void statusCodesBecomeResultsOrErrors_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("withHandler");
        QTest::addColumn<int>("failure");  // a BridgeInternalError case, or -1 for the CoreError below
        QTest::addColumn<QString>("text");
        const QString notFound = CoreError{CoreError::NotFound, "abc"}.errorDescription();
        // A failure value of -2 means that nothing may be thrown. It equals neither -1 nor a
        // BridgeInternalError case, so an exception of either type fails the comparison in its
        // catch block.
        QTest::newRow("0 success") << 0 << QByteArray() << true << -2 << QString();
        QTest::newRow("1 with handler") << 1 << join({i32(2), text("abc")}) << true << -1 << notFound;
        // The text column is a null QString here, which tells the test to compare the kind of the
        // failure but not its wording.
        QTest::newRow("1, error tag 7") << 1 << join({i32(7), text("abc")}) << true
                                        << int(BridgeInternalError::unexpectedEnumCase) << QString();
        // The error itself is complete and readable, yet the one byte left over must turn it into
        // incompleteData instead of a NotFound error.
        QTest::newRow("1, error with a trailing byte")
            << 1 << join({i32(2), text("abc"), u8(0)}) << true << int(BridgeInternalError::incompleteData) << QString();
        QTest::newRow("1 without handler")
            << 1 << join({i32(2), text("abc")}) << false << int(BridgeInternalError::unexpectedCallError)
            << QStringLiteral("CALL_ERROR but no errorClass specified");
        // The payload of code 2 is plain text without the leading byte count that text() writes
        // for the errors of code 1.
        QTest::newRow("2 with message") << 2 << QByteArray("boom") << true << int(BridgeInternalError::corePanic)
                                        << QStringLiteral("boom");
        // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, so a damaged panic message
        // is still reported and does not become a second failure.
        QTest::newRow("2 with invalid UTF-8")
            << 2 << hex("61 FF 62") << true << int(BridgeInternalError::corePanic) << QStringLiteral("a\uFFFDb");
        // A panic without a message gets a fixed text, so the error description is not blank.
        QTest::newRow("2 empty") << 2 << QByteArray() << false << int(BridgeInternalError::corePanic)
                                 << QStringLiteral("The core library panicked");
        QTest::newRow("7 undefined") << 7 << QByteArray() << true << int(BridgeInternalError::unexpectedCallStatusCode)
                                     << QStringLiteral("The core library answered with an unexpected call status code");
    }
    void statusCodesBecomeResultsOrErrors() {
        QFETCH(int, code);
        QFETCH(QByteArray, payload);
        QFETCH(bool, withHandler);
        QFETCH(int, failure);
        QFETCH(QString, text);
        CoreCallStatus status = statusWith(std::int8_t(code), payload);
        try {
            checkCallStatus(status, withHandler ? &liftCoreError : nullptr);
            // Control gets here only if checkCallStatus returned normally, which is right for the
            // success row alone.
            QCOMPARE(failure, -2);
        } catch (const CoreError& error) {
            QCOMPARE(failure, -1);
            QCOMPARE(error.errorDescription(), text);
        } catch (const BridgeInternalError& error) {
            QCOMPARE(int(error.kind()), failure);
            // isNull is used instead of isEmpty, so a row could still demand an empty description;
            // a null text means "do not compare".
            if (!text.isNull()) QCOMPARE(error.errorDescription(), text);
        }
    }

    // A real internal failure of the core: an event it cannot read.
    void aCorePanicCarriesTheCoresMessage() {
        auto sink = std::make_shared<RecordingEventSink>();
        // Lowering stores a second reference to the sink in the handle table and gives its handle
        // to the core, which has to free it.
        const std::uint64_t handle = FfiConverter<std::shared_ptr<CoreEventSink>>::lower(sink);
        try {
            makeCoreCall([&](CoreCallStatus* status) {
                kelvaran_core_fn_method_coreeventsink_on_event(handle, coreBufferFromBytes(i32(12)), status);
            });
            QFAIL("the core accepted tag 12");
        } catch (const BridgeInternalError& error) {
            QCOMPARE(error.kind(), BridgeInternalError::corePanic);
            QCOMPARE(error.errorDescription(),
                     QStringLiteral("Failed to convert arg 'event':\nInvalid CoreEvent enum value: 12"));
        }
        QVERIFY(sink->events().empty());
        // A count of 1 shows that the core freed the handle although it could not read the event;
        // a leaked table entry would leave the count at 2.
        QCOMPARE(sink.use_count(), 1L);
    }

    void fatalStopsEndTheProcessWithTheirMessage_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("cancelled") << "cancelled" << "Cancellation not supported yet";
        QTest::newRow("cannot fail")
            << "error in an operation that cannot fail"
            << "Unexpected failure of a core call that cannot fail: CALL_ERROR but no errorClass specified";
        QTest::newRow("clone of a missing handle") << "clone of a missing sink handle"
                                                   << "CoreEventSink: handle 999 was missing in clone";
    }
    void fatalStopsEndTheProcessWithTheirMessage() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        const ChildOutcome outcome = runFatalCase(name);
        QVERIFY2(outcome.failed, outcome.output.constData());
        // The exit state alone is not enough, since an unknown case name would also end the child
        // with an error. The message proves that the intended stop was reached.
        QVERIFY2(outcome.output.contains(message.toUtf8()), outcome.output.constData());
    }

    // The version arrives as text without a byte count, so coreVersion must take the whole buffer
    // as UTF-8 and not read a length first.
    void textResultsAreBareUtf8() { QCOMPARE(coreVersion(), QStringLiteral("0.1.0")); }

    // Proxies without an object never reach the core (freeing handle 0 would be outside its contract).
    void proxiesWithoutAHandleReleaseNothing() {
        { Core proxy{Core::NoHandle{}}; }
        { AgentThread proxy{AgentThread::NoHandle{}}; }
        { PtySession proxy{PtySession::NoHandle{}}; }
        { Worktree proxy{Worktree::NoHandle{}}; }
        { CoreEventSinkImpl proxy{CoreEventSinkImpl::NoHandle{}}; }
        { PtyOutputSinkImpl proxy{PtyOutputSinkImpl::NoHandle{}}; }
    }
};

static int runBridgeCallTest(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QString fatalCase = qEnvironmentVariable("ORMIVA_TEST_FATAL_CASE");
    if (!fatalCase.isEmpty()) {
        // This branch must come before qExec, or the child would run the whole suite and start
        // children of its own. Returning 0 means that the case did not stop the process, which the
        // parent reports as a failed test.
        fatalCases().at(fatalCase)();
        return 0;
    }
    BridgeCallTest test;
    return QTest::qExec(&test, argc, argv);
}

ORMIVA_TEST_ENTRY(runBridgeCallTest)

#include "bridge_call_test.moc"
