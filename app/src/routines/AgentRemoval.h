#pragma once

#include <QString>

class AgentStore;
class LaneStore;
class RoutineStore;

// The one road by which a named agent is deleted, from its page and from the sidebar: the agent
// leaves the store, its chats become ordinary chats (they stay listed and open), and its routines
// are deleted with it, since nothing in the window could reach them once their agent is gone.
namespace AgentRemoval {

// "Delete agent", "Delete agent and its routine", "Delete agent and its 3 routines".
QString title(const RoutineStore* routines, const QString& agentId);
// The title as a question: "Delete agent and its 3 routines?".
QString confirmation(const RoutineStore* routines, const QString& agentId);
void remove(AgentStore& agents, LaneStore* lanes, RoutineStore* routines, const QString& agentId);

}  // namespace AgentRemoval
