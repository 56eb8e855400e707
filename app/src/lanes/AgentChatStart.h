#pragma once

#include <QString>
#include <optional>

#include "agents/Agent.h"
#include "boundary/BoundaryRecords.h"
#include "bridge/CoreResult.h"
#include "lanes/LaneStore.h"

class AgentStore;
class Lane;

// The one way a named agent's chat starts, from its page or from the local API: the agent's
// brief and the chat rules as system prompt, the chat's own tool endpoint when the app's tools
// are on, the engine thread started, and the chat added as a lane in agent mode.
namespace AgentChatStart {

// What the caller chooses; the agent gives the engine, the brief and the default model.
struct Options {
    WorkspaceInfo workspace;
    // The workspace's own worktree for the chat; none: the workspace folder.
    std::optional<WorktreeInfo> worktree;
    ApprovalMode mode = ApprovalMode::supervised;
    // None: the agent's model.
    std::optional<QString> model;
    std::optional<QString> effort;
    QString draft;
    // Empty: "Chat with " and the agent's name.
    QString title;
    // Whether the new chat becomes the focused lane; false: it starts beside the focused one,
    // which keeps the focus.
    bool focus = true;
    // The title stays as given: renaming from the first message leaves it.
    bool titleLocked = false;
    // The routine whose run the chat is.
    std::optional<QString> routineId;
    // None: a new one.
    std::optional<QString> laneId;
};

QString defaultTitle(const Agent& agent);

// The new chat, added at the end of its workspace and focused unless the options say not; after
// a failure none, with the failing step's own text (also left in the client's lastError). The
// agent is used as the caller read it.
CoreResult<Lane*> launch(LaneStore& store, const AgentStore& agents, const Agent& agent, const Options& options);
// The same, for callers that show the failure through the client's lastError.
Lane* start(LaneStore& store, const AgentStore& agents, const Agent& agent, const Options& options);

}  // namespace AgentChatStart
