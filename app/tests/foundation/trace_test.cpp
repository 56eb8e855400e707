/*
 * Starts its own executable as a child, with QV_TRACE set or absent, and compares what the child
 * writes. runTraceTest picks the role: "--scenario" as first argument runs runScenario, anything
 * else runs TraceTest, whose tests get the child's output through runChild. The calls in
 * runScenario fix both the order of the lines and the count of details that the tests expect, so
 * the two must change together. Number formatting is checked directly, without a child.
 */
#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <cstdio>
#include <stdexcept>

#include "foundation/QVTrace.h"
#include "support/TestRegistry.h"

namespace {

// Runs in a child process, because whether lines are written is fixed at first use.
int runScenario() {
    int detailsBuilt = 0;
    // Returns a function rather than a text, and the counter rises only when that function is
    // called. The total thus shows whether QVTrace built a detail at all: six calls with trace on,
    // none with it off.
    auto detail = [&](const char* text) {
        return [&detailsBuilt, text] {
            ++detailsBuilt;
            return QString::fromUtf8(text);
        };
    };
    const QVTrace::Span span = QVTrace::begin("core.events");
    QVTrace::end(span, detail("12 events"));
    QVTrace::end(QVTrace::begin("LaneGrid.body"));
    // An empty detail is still built and counted, but its line must end at "ms" with no space
    // after it.
    QVTrace::end(QVTrace::begin("empty.detail"), detail(""));
    QVTrace::event("migrate.dataDir");
    QVTrace::event("split.commit", detail("one layout update on release"));
    QVTrace::memoryMark(detail("reason=test"));
    QVTrace::memoryMark(detail(""));
    const int value = QVTrace::measure("measure.ok", [] { return 42; });
    bool caught = false;
    try {
        // The exception has to pass through measure() to the catch below, and with trace on the
        // span's line is written all the same, as the ninth and last.
        QVTrace::measure("measure.fails", detail("failing body"), []() -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) { caught = true; }
    // Results go to standard output, apart from the trace lines on standard error, so they can be
    // compared with trace on and off: `value` and `caught` must be the same in both.
    std::printf("details=%d value=%d caught=%d\n", detailsBuilt, value, caught ? 1 : 0);
    return 0;
}

struct ChildRun {
    QStringList lines;
    QByteArray out;
};

ChildRun runChild(bool withTrace) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed first, so that a variable set in the tester's own environment cannot turn trace on
    // in the run that expects it off.
    environment.remove(QStringLiteral("QV_TRACE"));
    if (withTrace) environment.insert(QStringLiteral("QV_TRACE"), QString());
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), ormiva::test::selfArguments({QStringLiteral("--scenario")}));
    child.waitForFinished(10000);
    const QString errors = QString::fromUtf8(child.readAllStandardError());
    // Splitting drops empty parts, so the newline that ends the last line does not count as a
    // further line.
    return {errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts), child.readAllStandardOutput().trimmed()};
}

}  // namespace

class TraceTest : public QObject {
    Q_OBJECT

private slots:
    void linesWithTraceOn() {
        const ChildRun run = runChild(true);
        QCOMPARE(run.out, QByteArray("details=6 value=42 caught=1"));
        const QStringList& lines = run.lines;
        QCOMPARE(lines.size(), 9);
        QVERIFY(QRegularExpression(QStringLiteral("^\\[qv-trace\\] core\\.events \\d+\\.\\d\\d ms 12 events$"))
                    .match(lines[0])
                    .hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^\\[qv-trace\\] LaneGrid\\.body \\d+\\.\\d\\d ms$"))
                    .match(lines[1])
                    .hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^\\[qv-trace\\] empty\\.detail \\d+\\.\\d\\d ms$"))
                    .match(lines[2])
                    .hasMatch());
        QCOMPARE(lines[3], QStringLiteral("[qv-trace] migrate.dataDir"));
        QCOMPARE(lines[4], QStringLiteral("[qv-trace] split.commit one layout update on release"));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\[qv-trace\\] memory [1-9]\\d* MB reason=test$"))
                     .match(lines[5])
                     .hasMatch(),
                 qPrintable(lines[5]));
        QVERIFY(QRegularExpression(QStringLiteral("^\\[qv-trace\\] memory \\d+ MB$")).match(lines[6]).hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^\\[qv-trace\\] measure\\.ok \\d+\\.\\d\\d ms$"))
                    .match(lines[7])
                    .hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^\\[qv-trace\\] measure\\.fails \\d+\\.\\d\\d ms failing body$"))
                    .match(lines[8])
                    .hasMatch());
    }

    void nothingAndNoDetailsWithTraceOff() {
        const ChildRun run = runChild(false);
        QCOMPARE(run.out, QByteArray("details=0 value=42 caught=1"));
        QVERIFY2(run.lines.isEmpty(), qPrintable(run.lines.join(QLatin1Char('\n'))));
    }

    void numbersNeverUseExponents() {
        // Two decimals throughout: 0.004 rounds to 0.00 and 1.234 to 1.23. The large value
        // 12345678.9 would become 1.23457e+07 in Qt's default number format of six significant
        // digits.
        QCOMPARE(QVTrace::spanLine("s", 0.004, {}), QStringLiteral("[qv-trace] s 0.00 ms"));
        QCOMPARE(QVTrace::spanLine("s", 1500.0, {}), QStringLiteral("[qv-trace] s 1500.00 ms"));
        QCOMPARE(QVTrace::spanLine("s", 1.234, QStringLiteral("12 events")),
                 QStringLiteral("[qv-trace] s 1.23 ms 12 events"));
        QCOMPARE(QVTrace::spanLine("s", 12345678.9, {}), QStringLiteral("[qv-trace] s 12345678.90 ms"));
        QCOMPARE(QVTrace::memoryLine(413, {}), QStringLiteral("[qv-trace] memory 413 MB"));
    }
};

static int runTraceTest(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    // Decided before QTest::qExec sees the arguments, since "--scenario" is not an option of Qt
    // Test. The application object above comes first because runChild needs it for the
    // executable's path.
    if (argc > 1 && qstrcmp(argv[1], "--scenario") == 0) return runScenario();
    TraceTest test;
    return QTest::qExec(&test, argc, argv);
}

ORMIVA_TEST_ENTRY(runTraceTest)

#include "trace_test.moc"
