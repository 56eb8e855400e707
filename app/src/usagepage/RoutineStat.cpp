/*
 * Joins usage sessions to routines through the open chats, then names and orders the result. The
 * first pass adds up runs per routine id; the second looks up each routine and its agent in the
 * current lists, with fallbacks for deleted ones, before sorting.
 */
#include "usagepage/RoutineStat.h"

#include <algorithm>

#include "agents/Agent.h"
#include "lanes/Lane.h"
#include "routines/Routine.h"

namespace {

// Each session is one chat, so each one counted is one run.
struct Runs {
    std::int64_t runs = 0;
    std::int64_t last = 0;
    std::int64_t seconds = 0;
    // The agent of the first chat met, for a routine that was deleted since.
    std::optional<QString> agentId;
};

// The pointer goes into `list`, so it holds only while the list lives unchanged.
template <typename T>
const T* withId(const QList<T>& list, const QString& id) {
    const auto found = std::find_if(list.begin(), list.end(), [&](const T& entry) { return entry.id == id; });
    return found == list.end() ? nullptr : &*found;
}

}  // namespace

QList<RoutineStat> RoutineStat::count(const QList<UsageSummary::Session>& sessions,
                                      const QHash<QString, Lane*>& lanesByKey, const QList<Routine>& routines,
                                      const QList<Agent>& agents) {
    QHash<QString, Runs> byRoutine;
    for (const UsageSummary::Session& session : sessions) {
        // A session without a key, without an open chat or whose chat has no routine id is left
        // out.
        const Lane* lane = session.key.isEmpty() ? nullptr : lanesByKey.value(session.key);
        if (!lane || !lane->routineId) continue;
        auto found = byRoutine.find(*lane->routineId);
        // The agent is stored only on insertion, so later chats of the routine do not change it.
        if (found == byRoutine.end()) { found = byRoutine.insert(*lane->routineId, {0, 0, 0, lane->agentId}); }
        found->runs += 1;
        found->last = std::max(found->last, session.last);
        found->seconds = UsageSummary::plus(found->seconds, session.seconds);
    }

    QList<RoutineStat> stats;
    for (auto entry = byRoutine.cbegin(); entry != byRoutine.cend(); ++entry) {
        const QString& routineId = entry.key();
        const Runs& runs = entry.value();
        const Routine* routine = withId(routines, routineId);
        // An existing routine's present agent wins over the one its chats ran with.
        const std::optional<QString> wanted = routine ? std::optional<QString>(routine->agentId) : runs.agentId;
        const Agent* agent = wanted ? withId(agents, *wanted) : nullptr;
        stats.append({routineId, routine ? routine->name : QStringLiteral("Deleted routine"),
                      agent ? std::optional<QString>(agent->id) : std::nullopt,
                      agent ? agent->name : QStringLiteral("Deleted agent"), runs.runs,
                      QDateTime::fromSecsSinceEpoch(runs.last, Qt::UTC), runs.seconds});
    }
    // The hash yields its entries in no fixed order, so the comparison ends with the unique id to
    // give the same list every time.
    std::sort(stats.begin(), stats.end(), [](const RoutineStat& a, const RoutineStat& b) {
        if (a.runs != b.runs) return a.runs > b.runs;
        if (a.lastRun != b.lastRun) return a.lastRun > b.lastRun;
        return a.id < b.id;
    });
    return stats;
}
