// The routine store over 10,000 stored runs in the core's SQLite file: prints the attach (seen
// marks and the whole history read), one run write (an update and the re-sort of the copy) and
// one seen mark with its write of the marks file (over 5,000 marks), beside the load average.
// Goals: attach under 200 ms, a write and a mark each under 5 ms (medians); fails when one is
// missed.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "Spread.h"
#include "bridge/CoreProxies.h"
#include "routines/RoutineStore.h"
#include "support/ScratchHome.h"

namespace {

constexpr int kRuns = 10'000;
constexpr int kRoutines = 50;
constexpr int kRepeats = 50;
constexpr double kAttachGoalMs = 200;
constexpr double kStepGoalMs = 5;

QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

double msSince(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

RoutineRun finishedRun(int i) {
    RoutineRun run;
    run.id = QStringLiteral("run-%1").arg(i, 5, 10, QLatin1Char('0'));
    run.routineId = QStringLiteral("routine-%1").arg(i % kRoutines);
    run.scheduledAt = 1'700'000'000 + std::int64_t(i) * 60;
    run.startedAt = run.scheduledAt + 2;
    run.finishedAt = run.scheduledAt + 40;
    run.laneId = QStringLiteral("lane-%1").arg(i);
    run.outcome = RoutineRunOutcome::completed;
    run.turnCount = 1;
    run.tokens = 1200;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ScratchHome home;
    QTemporaryDir data;
    const std::shared_ptr<Core> core = Core::open(data.path());
    for (int i = 0; i < kRuns; ++i) core->recordRoutineRun(finishedRun(i));
    {
        // Half the runs already seen, as after a long use of the inbox.
        RoutineStore seeding(data.path());
        seeding.attach(core, nullptr);
        for (int i = 0; i < kRuns; i += 2) seeding.markSeen(finishedRun(i));
    }

    std::vector<double> attaches;
    for (int i = 0; i < 5; ++i) {
        RoutineStore store(data.path());
        QElapsedTimer timer;
        timer.start();
        store.attach(core, nullptr);
        attaches.push_back(msSince(timer));
    }

    RoutineStore store(data.path());
    store.attach(core, nullptr);
    std::vector<double> writes;
    std::vector<double> marks;
    for (int i = 0; i < kRepeats; ++i) {
        RoutineRun run = finishedRun(kRuns / 2 + i);
        run.tokens += 1;
        QElapsedTimer timer;
        timer.start();
        if (!store.persist(run, false)) {
            std::fprintf(stderr, "a run write failed: %s\n", qPrintable(store.runError().value_or(QString())));
            return 1;
        }
        writes.push_back(msSince(timer));
        timer.restart();
        store.markSeen(finishedRun(2 * i + 1));
        marks.push_back(msSince(timer));
    }

    const Spread attach = spread(attaches);
    const Spread write = spread(writes);
    const Spread mark = spread(marks);
    std::printf("routine history, %d runs: attach median %.1f ms (slowest %.1f, goal < %.0f); persist median %.2f ms "
                "(p95 %.2f, goal < %.0f); markSeen with the marks write median %.2f ms (p95 %.2f, goal < %.0f); "
                "load average %s\n",
                kRuns, attach.median, attach.slowest, kAttachGoalMs, write.median, write.p95, kStepGoalMs, mark.median,
                mark.p95, kStepGoalMs, loadAverage().constData());
    return attach.median < kAttachGoalMs && write.median < kStepGoalMs && mark.median < kStepGoalMs ? 0 : 1;
}
