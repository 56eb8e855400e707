// The real executable next to a core library that was built with one altered
// compatibility value stops at its first bridge entry with the check's fatal message.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "bridge/BindingCheck.h"
#include "bridge/ValueCodec.h"
#include "support/BridgeTestSupport.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "test_paths.h"

// Copies the application executable into a fresh folder beside a core library that does not match
// it, runs the copy, and expects it to fail with a message naming the mismatch. This depends on
// the copy loading the library that lies next to it. The last test makes a core call inside the
// test process itself and looks for the event in its own sink.
class BindingCheckTest : public QObject {
    Q_OBJECT

    ScratchHome home_;

private slots:
    void aMismatchedLibraryStopsTheApplication_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("message");
        QTest::newRow("contract version 31") << QString::fromStdString(KELVARAN_CORE_CONTRACT_SKEW_LIBRARY)
                                             << QStringLiteral("speaks another bridge contract version");
        QTest::newRow("constructor checksum, the last one checked")
            << QString::fromStdString(KELVARAN_CORE_CHECKSUM_SKEW_LIBRARY)
            << QStringLiteral("other interface checksums");
    }
    void aMismatchedLibraryStopsTheApplication() {
        QFETCH(QString, library);
        QFETCH(QString, message);
        QTemporaryDir folder;
        const QString executable = folder.filePath(QFileInfo(QString::fromStdString(ORMIVA_EXECUTABLE)).fileName());
        // QFile::copy refuses to overwrite, which the new folder makes harmless, and both files
        // keep their names so that the library is found under the one the executable asks for.
        QVERIFY(QFile::copy(QString::fromStdString(ORMIVA_EXECUTABLE), executable));
        QVERIFY(QFile::copy(library, folder.filePath(QFileInfo(library).fileName())));

        QProcess app;
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(executable, {});
        // False means that the copy did not start or was still running after 30 seconds, so a
        // mismatch that the application overlooks fails the test here.
        QVERIFY(app.waitForFinished(30000));
        const QByteArray output = app.readAll();
        // A fatal stop may end as a crash or as a plain exit with a non-zero code. Either is
        // accepted, and the message checks below tell it from an unrelated failure.
        QVERIFY2(app.exitStatus() == QProcess::CrashExit || app.exitCode() != 0, output.constData());
        QVERIFY2(output.contains(message.toUtf8()), output.constData());
        QVERIFY2(output.contains("Clean and rebuild the project."), output.constData());
    }

    // With the matching library, the check passes and the callback tables are registered:
    // the core can reach an application sink.
    void aMatchingLibraryReachesApplicationSinks() {
        QCOMPARE(BindingCheck::initializationResult(), BindingCheck::Result::Ok);
        auto sink = std::make_shared<RecordingEventSink>();
        makeCoreCall([&](CoreCallStatus* status) {
            kelvaran_core_fn_method_coreeventsink_on_event(
                FfiConverter<std::shared_ptr<CoreEventSink>>::lower(sink),
                FfiConverter<CoreEvent>::lower(CoreEvent::workspaceClosed{"w"}), status);
        });
        QCOMPARE(sink->events().size(), std::size_t(1));
    }
};

ORMIVA_TEST_GUILESS_MAIN(BindingCheckTest)
#include "binding_check_test.moc"
