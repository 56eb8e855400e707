/*
 * Starts the engine's thread first and builds the lane only after that succeeded, so a failed
 * start adds no lane to the store. launch does the work and returns the error; start calls it and
 * reduces a failure to null.
 */
#include "lanes/AgentChatStart.h"

#include <memory>

#include "agents/AgentStore.h"
#include "chatstate/ThreadState.h"
#include "engines/EngineBinaryName.h"
#include "lanes/Lane.h"
#include "sessionrecords/LayoutRecord.h"

namespace AgentChatStart {

QString defaultTitle(const Agent& agent) { return QStringLiteral("Chat with ") + agent.name; }

CoreResult<Lane*> launch(LaneStore& store, const AgentStore& agents, const Agent& agent, const Options& options) {
    // Settled before anything starts, because the thread and the lane must carry the same id.
    const QString laneId = options.laneId.value_or(newUuidText());
    const Engine engine = engineFromBinaryName(agent.engine);
    const QString folder = options.worktree ? options.worktree->path : options.workspace.path;
    // Resolved once, so the thread runs with the same model that the lane shows.
    const std::optional<QString> model = options.model ? options.model : agent.model;
    const CoreResult<std::shared_ptr<ThreadState>> started = store.startChatThread(
        laneId, options.workspace, engine, folder, options.mode, model, options.effort, agents.systemPrompt(agent));
    if (!started.value) return {std::nullopt, started.error};
    const std::shared_ptr<ThreadState>& state = *started.value;
    state->setDraft(options.draft);
    auto made =
        std::make_unique<Lane>(laneId, options.workspace, state, engine, folder,
                               options.worktree ? std::optional<QString>(options.worktree->branch) : std::nullopt,
                               options.worktree ? std::optional<QString>(options.worktree->path) : std::nullopt,
                               options.title.isEmpty() ? defaultTitle(agent) : options.title);
    // These fields are set before the store takes the lane, so whoever reacts to its arrival finds
    // it complete.
    made->agentId = agent.id;
    made->routineId = options.routineId;
    made->setModel(model);
    made->setEffort(options.effort);
    made->setTitleLocked(options.titleLocked);
    // Taken before the move, which leaves made empty. The store owns the lane from then on, and
    // the caller gets a plain pointer.
    Lane* lane = made.get();
    store.add(std::move(made));
    if (options.focus) store.focus(*lane, LaneStore::FocusSource::pointer);
    store.scheduleSave();
    return {lane, {}};
}

Lane* start(LaneStore& store, const AgentStore& agents, const Agent& agent, const Options& options) {
    return launch(store, agents, agent, options).value.value_or(nullptr);
}

}  // namespace AgentChatStart
