/*
 * Words the delete question from the number of routines the agent owns, then carries the deletion
 * through the agent, lane and routine stores. The last two may be null and are then left out of
 * the work.
 */
#include "routines/AgentRemoval.h"

#include "agents/AgentStore.h"
#include "lanes/LaneStore.h"
#include "routines/RoutineStore.h"

namespace AgentRemoval {

QString title(const RoutineStore* routines, const QString& agentId) {
    // A null store counts as zero routines, giving plain "Delete agent".
    const qsizetype count = routines ? routines->routinesFor(agentId).size() : 0;
    if (count == 0) return QStringLiteral("Delete agent");
    if (count == 1) return QStringLiteral("Delete agent and its routine");
    return QStringLiteral("Delete agent and its %1 routines").arg(count);
}

QString confirmation(const RoutineStore* routines, const QString& agentId) {
    return title(routines, agentId) + QLatin1Char('?');
}

void remove(AgentStore& agents, LaneStore* lanes, RoutineStore* routines, const QString& agentId) {
    agents.remove(agentId);
    if (lanes) lanes->releaseAgentChats(agentId);
    if (routines) routines->removeRoutinesOf(agentId);
}

}  // namespace AgentRemoval
