// 64 waits of the local API held open at once over 2,000 lanes (1,000 chats and 1,000 terminals in
// 10 workspaces), each polling its lane every 0.25 s until its 3-second time-out: prints the share
// of the main thread's time taken meanwhile (its CPU time over the wall time), which is the waits'
// checks and their timers, beside the load average. Goal: under 5 %; fails when it is missed.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>

#include "localserver/LocalAPI.h"
#include "support/LaneStoreFixture.h"

namespace {

constexpr int kLanes = 2000;
constexpr int kWorkspaces = 10;
constexpr int kWaits = 64;
constexpr double kGoalShare = 0.05;

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTemporaryDir dir;
    FixtureLaneStore store(dir.path());
    QStringList ids;
    for (int i = 0; i < kLanes; ++i) {
        WorkspaceInfo workspace{QStringLiteral("W%1").arg(i % kWorkspaces), dir.path(), QStringLiteral("w"), {}};
        std::unique_ptr<Lane> lane = makeLane(i % 2 ? Lane::Kind::terminal : Lane::Kind::thread, workspace,
                                              QStringLiteral("Lane %1").arg(i), Engine(Engine::claudeCode));
        ids.append(lane->id());
        store.add(std::move(lane));
    }
    LocalAPI api(dir.path(), [] { return true; });
    api.listen(4321);
    api.attach(&store, nullptr);
    const QHash<QString, QString> headers{
        {QStringLiteral("authorization"), "Bearer " + QString::fromLatin1(api.token())}};

    int answered = 0;
    int reachedNone = 0;
    const double cpuBefore = threadSeconds();
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < kWaits; ++i) {
        // Spread over the store, so a lookup walks on average half of it.
        const QString& id = ids[(i * kLanes) / kWaits + (kLanes / kWaits) / 2];
        const MCPHTTPRequest request{QStringLiteral("GET"),
                                     QStringLiteral("/api/v1/sessions/%1/wait?until=needs-you&timeout=3").arg(id),
                                     headers,
                                     {},
                                     {}};
        api.receive(request, [&](const MCPHTTPReply& reply) {
            if (reply.status == 200 && reply.body && (*reply.body)["reached"] == false) ++reachedNone;
            if (++answered == kWaits) application.quit();
        });
    }
    application.exec();
    const double cpu = threadSeconds() - cpuBefore;
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double share = cpu / seconds;
    std::printf("local api waits: %d waits over %d lanes for %.2f s: main thread busy %.3f s, %.2f %% of the time "
                "(goal < %.0f %%); load average %s\n",
                kWaits, kLanes, seconds, cpu, share * 100, kGoalShare * 100, loadAverage().constData());
    if (reachedNone != kWaits) {
        std::fprintf(stderr, "only %d of %d waits timed out as expected\n", reachedNone, kWaits);
        return 1;
    }
    return share < kGoalShare ? 0 : 1;
}
