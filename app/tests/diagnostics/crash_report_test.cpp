// A real program crashes with crash reporting on; the next start sends its record, rebuilt from
// the allow-list, over HTTPS to a receiver on 127.0.0.1, or sends nothing when the user opted out.

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <pwd.h>

#include "diagnostics/CrashReportBackend.h"
#include "diagnostics/Diagnostics.h"
#include "foundation/BundleInfo.h"
#include "foundation/UserDefaults.h"
#include "support/EnvelopeReceiver.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "test_paths.h"

namespace {

constexpr int deadline = 60000;
const QByteArray argumentSecret = "sk-ARGSECRET-4417";
const QByteArray environmentSecret = "ENVSECRET-9021";

CrashReportBackend& crashBackend() { return static_cast<CrashReportBackend&>(Diagnostics::backend()); }

void setOptIn(bool on) {
    auto defaults = UserDefaults::standard();
    UserDefaults::store(*defaults, QLatin1String(Diagnostics::preferenceKey), on);
}

QStringList records() {
    return QDir(crashBackend().cache()).entryList({QStringLiteral("crash-*.record")}, QDir::Files, QDir::Name);
}

int permissions(const QString& path) {
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
}

QString userName() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

}  // namespace

class CrashReportTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    EnvelopeReceiver receiver_;
    QString helper_ = QString::fromStdString(ORMIVA_HELPER_CRASH_REPORT_CHILD);

    // Runs the crashing program; its signal, or -1 when it did not die by one.
    int crashChild(const QString& how) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORMIVA_TEST_SECRET"), QString::fromLatin1(environmentSecret));
        child.setProcessEnvironment(environment);
        child.start(helper_,
                    {how, receiver_.dsn(), QStringLiteral("--api-token=") + QString::fromLatin1(argumentSecret)});
        if (!child.waitForFinished(deadline)) return -1;
        return child.exitStatus() == QProcess::CrashExit ? child.exitCode() : -1;
    }

    // Reporting stopped and its cache gone, as after a start with the preference off.
    void stopReporting() {
        setOptIn(false);
        Diagnostics::start();
    }

    void startReporting() {
        setOptIn(true);
        Diagnostics::start();
    }

private slots:
    void initTestCase() {
        QVERIFY(receiver_.listening());
        qputenv("XDG_CACHE_HOME", home_.filePath(QStringLiteral("cache")).toLocal8Bit());
        // The program lies under the home folder, so its path is one the report must not hold.
        qputenv("HOME", QFileInfo(helper_).absolutePath().toLocal8Bit());
        Diagnostics::overrideEndpointEntry(receiver_.dsn());
    }

    void init() {
        stopReporting();
        receiver_.answerWith(200);
    }

    void cleanupTestCase() { stopReporting(); }

    void crashIsSentAtTheNextStart_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("signal");
        QTest::newRow("segmentation fault") << QStringLiteral("segv") << int(SIGSEGV);
        QTest::newRow("abort") << QStringLiteral("abort") << int(SIGABRT);
    }

    void crashIsSentAtTheNextStart() {
        QFETCH(QString, how);
        QFETCH(int, signal);
        QCOMPARE(crashChild(how), signal);

        // What stayed on the machine: a record only its owner can read, in a folder only they enter.
        const QStringList left = records();
        QCOMPARE(left.size(), 1);
        const QString recordPath = QDir(crashBackend().cache()).filePath(left.first());
        QCOMPARE(permissions(crashBackend().cache()), 0700);
        QCOMPARE(permissions(recordPath), 0600);
        QFile record(recordPath);
        QVERIFY(record.open(QIODevice::ReadOnly));
        const QByteArray recorded = record.readAll();
        QVERIFY(recorded.startsWith("signal " + QByteArray::number(signal) + '\n'));
        QVERIFY(recorded.contains("\nmarker engine.start\n"));
        QVERIFY(!recorded.contains(argumentSecret));
        QVERIFY(!recorded.contains(environmentSecret));

        const qsizetype before = receiver_.received().size();
        startReporting();
        QTRY_COMPARE_WITH_TIMEOUT(receiver_.received().size(), before + 1, deadline);
        const EnvelopeReceiver::Received& sent = receiver_.received().last();
        QCOMPARE(sent.path, QByteArray("/api/42/envelope/"));
        QVERIFY(sent.auth.contains("sentry_key=publickey"));

        const QJsonObject event = sent.event();
        QCOMPARE(event.value("event_id").toString().size(), 32);
        QCOMPARE(event.value("level").toString(), QStringLiteral("fatal"));
        QCOMPARE(event.value("platform").toString(), QStringLiteral("native"));
        QCOMPARE(event.value("release").toString(),
                 QStringLiteral("ormiva@") +
                     BundleInfo::entry(QStringLiteral("CFBundleShortVersionString")).toString());
        QCOMPARE(event.value("tags").toObject(), QJsonObject({{"app.marker", "engine.start"}}));
        const QJsonArray exceptions = event.value("exception").toObject().value("values").toArray();
        QCOMPARE(exceptions.size(), 1);
        QCOMPARE(exceptions.first().toObject().value("type").toString(), QStringLiteral("KelvaranError"));
        const QJsonArray frames =
            exceptions.first().toObject().value("stacktrace").toObject().value("frames").toArray();
        QVERIFY(frames.size() >= 3);
        bool programFrame = false;
        for (const QJsonValue& frame : frames) {
            QVERIFY(frame.toObject().value("instruction_addr").toString().startsWith(QLatin1String("0x")));
            if (frame.toObject().value("in_app").toBool()) {
                programFrame = true;
                QCOMPARE(frame.toObject().value("package").toString(), QStringLiteral("~/…"));
            }
        }
        QVERIFY(programFrame);
        const QJsonArray images = event.value("debug_meta").toObject().value("images").toArray();
        QVERIFY(images.size() >= 2);
        bool programImage = false;
        for (const QJsonValue& value : images) {
            const QJsonObject image = value.toObject();
            QCOMPARE(image.value("type").toString(), QStringLiteral("elf"));
            QVERIFY(image.value("image_addr").toString().startsWith(QLatin1String("0x")));
            QVERIFY(image.value("image_size").toInteger() > 0);
            if (image.value("code_file").toString() == QStringLiteral("~/…")) {
                programImage = true;
                QVERIFY(image.value("debug_id").toString() != QStringLiteral("00000000-0000-0000-0000-000000000000"));
            } else {
                QVERIFY(image.value("code_file").toString() == QStringLiteral("[path]"));
            }
        }
        QVERIFY(programImage);
        for (const QByteArray& leak : {argumentSecret, environmentSecret, QDir::homePath().toUtf8(),
                                       QFileInfo(helper_).fileName().toUtf8(), ("/" + userName() + "/").toUtf8()})
            QVERIFY2(!sent.body.contains(leak), leak.constData());

        // Delivered, so the record is gone; this run's own record is empty.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(recordPath), deadline);
    }

    // Switched off by the next start: the record is removed with the cache, and nothing is sent.
    void optedOutAtTheNextStartSendsNothing() {
        QCOMPARE(crashChild(QStringLiteral("segv")), int(SIGSEGV));
        QCOMPARE(records().size(), 1);
        const qsizetype before = receiver_.received().size();

        stopReporting();
        QVERIFY(!QFileInfo::exists(crashBackend().cache()));

        // The next event to arrive is the report made now, not the crash.
        startReporting();
        Diagnostics::backend().report(Diagnostics::Context::coreOperation);
        QTRY_COMPARE_WITH_TIMEOUT(receiver_.received().size(), before + 1, deadline);
        QCOMPARE(receiver_.received().last().event().value("level").toString(), QStringLiteral("error"));
        QCOMPARE(receiver_.received().last().event().value("tags").toObject().value("app.context").toString(),
                 QStringLiteral("core.operation"));
    }

    // A record the endpoint did not take waits for the next start; of many, the newest five wait.
    void unsentRecordsWaitForTheNextStart() {
        QCOMPARE(crashChild(QStringLiteral("abort")), int(SIGABRT));
        const QString cache = crashBackend().cache();
        const QString newest = QDir(cache).filePath(records().first());
        for (int older = 1; older <= 6; ++older)
            QVERIFY(QFile::copy(newest, QDir(cache).filePath(
                                            QStringLiteral("crash-%1-1.record").arg(older, 16, 10, QLatin1Char('0')))));
        QCOMPARE(records().size(), 7);

        receiver_.answerWith(503);
        QSignalSpy finished(&crashBackend().client(), &CrashReportClient::sendFinished);
        startReporting();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 5, deadline);
        for (const QList<QVariant>& arguments : std::as_const(finished)) QCOMPARE(arguments.first().toBool(), false);
        QStringList waiting = records();
        QCOMPARE(waiting.size(), 5 + 1);  // with this run's own
        QVERIFY(waiting.contains(QFileInfo(newest).fileName()));
        QVERIFY(!waiting.contains(QStringLiteral("crash-%1-1.record").arg(1, 16, 10, QLatin1Char('0'))));
        QVERIFY(!waiting.contains(QStringLiteral("crash-%1-1.record").arg(2, 16, 10, QLatin1Char('0'))));

        // The next start of the client, the preference still on.
        receiver_.answerWith(200);
        const qsizetype before = receiver_.received().size();
        crashBackend().start(receiver_.dsn());
        QTRY_COMPARE_WITH_TIMEOUT(receiver_.received().size(), before + 5, deadline);
        QTRY_COMPARE_WITH_TIMEOUT(records().size(), 1, deadline);
    }

    // Started twice with the preference on, the client starts once: a left record is sent once.
    void secondStartStartsNothing() {
        QCOMPARE(crashChild(QStringLiteral("segv")), int(SIGSEGV));
        const qsizetype before = receiver_.received().size();
        startReporting();
        startReporting();
        QVERIFY(Diagnostics::running());
        QTRY_COMPARE_WITH_TIMEOUT(receiver_.received().size(), before + 1, deadline);
        Diagnostics::backend().report(Diagnostics::Context::coreOperation);
        QTRY_COMPARE_WITH_TIMEOUT(receiver_.received().size(), before + 2, deadline);
        QCOMPARE(receiver_.received().last().event().value("level").toString(), QStringLiteral("error"));
    }

    // A fault on another thread while the first fault's record is being written ends the process
    // at once by its own signal, although the first handler never finishes its record.
    void aSecondFaultWhileRecordingEndsTheProcess() {
        QCOMPARE(crashChild(QStringLiteral("second-fault")), int(SIGSEGV));
    }

    // A build without an endpoint never starts, and says so once on the trace.
    void unconfiguredBuildTracesOnce() {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QV_TRACE"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(helper_, {QStringLiteral("unconfigured")});
        QVERIFY(child.waitForFinished(deadline));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QList<QByteArray> lines = child.readAllStandardError().split('\n');
        QCOMPARE(lines.count("[qv-trace] diagnostics.disabled Crash reporting is not configured in this build"), 1);
    }
};

ORMIVA_TEST_GUILESS_MAIN(CrashReportTest)
#include "crash_report_test.moc"
