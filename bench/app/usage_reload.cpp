// One reload of the usage page over 50,000 usage rows in the core's SQLite file, all inside the
// 30-day period: the core's query and the summary of the rows, each timed on its own, then the
// page's own reload after every completed turn (both on its worker): how long the main thread is
// held at once and when the answer shows, beside the load average. The page's 200 chats are open
// lanes, a quarter of them routines' runs, so the tables that name them are filled on the main
// thread with each answer. Goal: the main thread held under 16 ms (median); fails when it is
// missed.
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "Spread.h"
#include "bridge/CoreProxies.h"
#include "coreclient/CoreClient.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "routines/RoutineStore.h"
#include "support/LaneStoreFixture.h"
#include "support/ScratchHome.h"
#include "usagepage/UsageFormats.h"
#include "usagepage/UsagePage.h"
#include "usagepage/UsageSummary.h"

namespace {

constexpr int kRows = 50'000;
constexpr int kRepeats = 30;
constexpr double kGoalMs = 16;

QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

double msSince(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

// Rows spread evenly over the last 29 days, four engines, 200 chats, written by the sqlite3
// program into the store the core made.
bool seed(const QString& dataDir) {
    const std::int64_t first = UsageFormats::since(30, QDateTime::currentDateTime()) + 60;
    const std::int64_t step = (QDateTime::currentSecsSinceEpoch() - first) / kRows;
    const QString statement =
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                       "INSERT INTO usage (ts, persist_key, engine, workspace, input_tokens, output_tokens, seconds, "
                       "tool_calls, tool_failures) SELECT %2 + i * %3, 'lane-' || (i % 200), "
                       "CASE i % 4 WHEN 0 THEN 'claude' WHEN 1 THEN 'codex' WHEN 2 THEN 'gemini' ELSE 'opencode' END, "
                       "'/work/site', 1000 + i % 5000, 100 + i % 700, i % 300, i % 9, i % 2 FROM n")
            .arg(kRows - 1)
            .arg(first)
            .arg(step);
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {dataDir + QStringLiteral("/kelvaran.sqlite"), statement});
    return sqlite.waitForFinished(120000) && sqlite.exitCode() == 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ScratchHome home;
    qputenv("SHELL", "/bin/sh");
    const QString dataDir = home.filePath(QStringLiteral("data"));
    CoreClient client(dataDir);
    if (!client.core() || !seed(dataDir)) {
        std::fprintf(stderr, "could not write the usage rows\n");
        return 1;
    }
    LaneStore store(dataDir, std::make_unique<NoQuestions>());
    for (int chat = 0; chat < 200; ++chat) {
        auto lane = std::make_unique<Lane>(QStringLiteral("lane-%1").arg(chat), WorkspaceInfo{},
                                           std::shared_ptr<ThreadState>(), Engine(Engine::claudeCode), QString(),
                                           std::nullopt, std::nullopt, QStringLiteral("Chat %1").arg(chat));
        if (chat % 4 == 0) lane->routineId = QStringLiteral("routine-%1").arg(chat % 20);
        store.add(std::move(lane));
    }
    RoutineStore routines(dataDir);
    UsagePage page;
    page.setClient(&client);
    page.setStore(&store);
    page.setRoutines(&routines);
    bool firstAnswer = false;
    QObject::connect(&page, &UsagePage::loaded, [&] { firstAnswer = true; });
    page.setRange(QStringLiteral("30"));
    while (!firstAnswer) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (page.summary().totals().turns != kRows) {
        std::fprintf(stderr, "the page read %lld rows, not %d: %s\n",
                     static_cast<long long>(page.summary().totals().turns), kRows, qPrintable(page.error()));
        return 1;
    }

    const QDateTime now = QDateTime::currentDateTime();
    const std::int64_t since = UsageFormats::since(30, now);
    std::vector<double> queries;
    std::vector<double> summaries;
    std::vector<double> roundTrips;
    std::vector<double> stalls;
    for (int i = 0; i < kRepeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QList<UsageRow> rows = client.core()->usage(since);
        queries.push_back(msSince(timer));
        timer.restart();
        const UsageSummary summary(rows);
        summary.dayChart(30, now);
        summaries.push_back(msSince(timer));

        // The page's own reload: the longest the main thread is held at once, and the time until
        // the answer is shown.
        bool answered = false;
        const QMetaObject::Connection done = QObject::connect(&page, &UsagePage::loaded, [&] { answered = true; });
        double longest = 0;
        timer.restart();
        page.load();
        while (!answered) {
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents();
            longest = std::max(longest, msSince(turn));
        }
        roundTrips.push_back(msSince(timer));
        stalls.push_back(longest);
        QObject::disconnect(done);
    }

    const Spread query = spread(queries);
    const Spread summary = spread(summaries);
    const Spread roundTrip = spread(roundTrips);
    const Spread stall = spread(stalls);
    std::printf("usage reload, %d rows: query median %.1f ms (p95 %.1f); summary median %.1f ms (p95 %.1f), both on "
                "the worker; answer shown after median %.1f ms (p95 %.1f); main thread held at most median %.2f ms "
                "(p95 %.2f, goal < %.0f); load average %s\n",
                kRows, query.median, query.p95, summary.median, summary.p95, roundTrip.median, roundTrip.p95,
                stall.median, stall.p95, kGoalMs, loadAverage().constData());
    return stall.median < kGoalMs ? 0 : 1;
}
