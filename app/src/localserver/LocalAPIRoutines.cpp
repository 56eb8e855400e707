// The read-only routines of the local API: the routines with their next and last runs, and the
// run history of one routine from the core.
#include "localserver/LocalAPIRoutines.h"
#include "agents/AgentStore.h"
#include "bridge/CoreProxies.h"
#include "coreclient/CoreClient.h"
#include "localserver/LocalAPI.h"
#include "localserver/OptionalJson.h"

namespace {

using Failure = LocalAPI::Failure;
using json = nlohmann::json;

std::string outcomeName(RoutineRunOutcome outcome) { return LocalAPIRoutines::outcomeWord(outcome).toStdString(); }

// An absent time becomes null, so it cannot be mistaken for the Unix time 0.
json seconds(const std::optional<std::int64_t>& value) { return value ? json(*value) : json(nullptr); }

// A run that has not started yet shows its scheduled time under the key at.
json lastRun(const RoutineRun& run) {
    return {{"outcome", outcomeName(run.outcome)},
            {"laneId", optionalText(run.laneId)},
            {"at", run.startedAt.value_or(run.scheduledAt)}};
}

}  // namespace

// There is no default case, so a compiler that checks enum switches can point out a new outcome
// without a word.
QString LocalAPIRoutines::outcomeWord(RoutineRunOutcome outcome) {
    switch (outcome) {
        case RoutineRunOutcome::scheduled: return QStringLiteral("scheduled");
        case RoutineRunOutcome::running: return QStringLiteral("running");
        case RoutineRunOutcome::completed: return QStringLiteral("completed");
        case RoutineRunOutcome::failed: return QStringLiteral("failed");
        case RoutineRunOutcome::skipped: return QStringLiteral("skipped");
        case RoutineRunOutcome::caughtUp: return QStringLiteral("caught_up");
    }
    // Reached only by a value outside the listed outcomes.
    return QStringLiteral("scheduled");
}

json LocalAPIRoutines::apiObject(const RoutineRun& run) {
    return {{"id", run.id.toStdString()},
            {"routineId", run.routineId.toStdString()},
            {"scheduledAt", run.scheduledAt},
            {"startedAt", seconds(run.startedAt)},
            {"finishedAt", seconds(run.finishedAt)},
            {"laneId", optionalText(run.laneId)},
            {"outcome", outcomeName(run.outcome)},
            {"error", optionalText(run.error)},
            {"turnCount", run.turnCount},
            {"tokens", run.tokens},
            {"caughtUp", run.caughtUp}};
}

// Serves two paths: the list of routines, and the runs of one routine at routines/ID/runs. Both
// pass the same checks first.
MCPHTTPReply LocalAPI::routines(const Request& request, const QStringList& pieces) const {
    if (request.method != QLatin1String("GET"))
        throw Failure(405, QStringLiteral("read_only"), QStringLiteral("Routine endpoints are read-only."));
    if (!routines_ || !client_)
        throw Failure(503, QStringLiteral("starting"), QStringLiteral("Routine history is not ready."));
    // Either store error stops the whole answer, so a caller does not take a partly loaded list
    // for a complete one.
    if (const std::optional<QString> error = routines_->runError())
        throw Failure(503, QStringLiteral("routine_history"), *error);
    if (const std::optional<QString> error = routines_->persistenceError())
        throw Failure(503, QStringLiteral("routine_definitions"), *error);
    const QList<LocalAPIRoutines::Routine> routines = routines_->routines();
    if (pieces.size() == 3) {
        // Without an agent store nothing counts as paused.
        const bool paused = agents_ && agents_->paused();
        json answer = json::array();
        for (const LocalAPIRoutines::Routine& routine : routines) {
            // One core query per routine, limited to a single run, as only the last one is shown.
            const QList<RoutineRun> runs = client_->core()->routineRuns(routine.id, 1);
            json next = nullptr;
            // A next run is promised only when the routine is enabled, agents are not paused and a
            // time is set. The time keeps its milliseconds as a fraction, so 5500 ms becomes 5.5
            // seconds, while run times are whole seconds.
            if (routine.enabled && !paused && routine.nextRunAt)
                next = double(routine.nextRunAt->toMSecsSinceEpoch()) / 1000.0;
            answer.push_back({{"id", routine.id.toStdString()},
                              {"name", routine.name.toStdString()},
                              {"agent", routine.agentId.toStdString()},
                              {"cadence", routine.cadence.toStdString()},
                              {"nextRunAt", next},
                              {"lastRun", runs.isEmpty() ? json(nullptr) : lastRun(runs.first())}});
        }
        return {200, std::nullopt, std::move(answer)};
    }
    // routines/ID without the last part is not an endpoint and gets a 404 too.
    if (pieces.size() != 5 || pieces[4] != QLatin1String("runs"))
        throw Failure(404, QStringLiteral("not_found"), QStringLiteral("Endpoint not found."));
    const std::int64_t limit = integer(request.item("limit"), 20, 1, 1000);
    const QString& routineId = pieces[3];
    const QList<RoutineRun> runs = client_->core()->routineRuns(routineId, std::uint32_t(limit));
    // The store's list is consulted as well as the history. A known routine that has never run
    // gives an empty array, a routine gone from the store still shows the runs the core kept, and
    // only an id with neither is a 404.
    const bool known = std::any_of(routines.begin(), routines.end(),
                                   [&](const LocalAPIRoutines::Routine& routine) { return routine.id == routineId; });
    if (runs.isEmpty() && !known) throw Failure(404, QStringLiteral("not_found"), QStringLiteral("Routine not found."));
    json answer = json::array();
    for (const RoutineRun& run : runs) answer.push_back(LocalAPIRoutines::apiObject(run));
    return {200, std::nullopt, std::move(answer)};
}
