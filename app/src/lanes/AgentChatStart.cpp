#include "lanes/AgentChatStart.h"

#include <memory>

#include "agents/AgentStore.h"
#include "chat/ThreadState.h"
#include "engines/EngineBinaryName.h"
#include "lanes/Lane.h"
#include "lanes/LayoutRecord.h"

namespace AgentChatStart {

QString defaultTitle(const Agent& agent) { return QStringLiteral("Chat with ") + agent.name; }

Lane* start(LaneStore& store, const AgentStore& agents, const Agent& agent, const Options& options) {
    const QString laneId = newUuidText();
    const Engine engine = engineFromBinaryName(agent.engine);
    const QString folder = options.worktree ? options.worktree->path : options.workspace.path;
    const std::optional<QString> model = options.model ? options.model : agent.model;
    const std::shared_ptr<ThreadState> state = store.startChatThread(
        laneId, options.workspace, engine, folder, options.mode, model, options.effort, agents.systemPrompt(agent));
    if (!state) return nullptr;
    state->setDraft(options.draft);
    auto made =
        std::make_unique<Lane>(laneId, options.workspace, state, engine, folder,
                               options.worktree ? std::optional<QString>(options.worktree->branch) : std::nullopt,
                               options.worktree ? std::optional<QString>(options.worktree->path) : std::nullopt,
                               options.title.isEmpty() ? defaultTitle(agent) : options.title);
    made->agentId = agent.id;
    made->setModel(model);
    made->setEffort(options.effort);
    made->setTitleLocked(options.titleLocked);
    Lane* lane = made.get();
    store.add(std::move(made));
    if (options.focus) store.focus(*lane, LaneStore::FocusSource::pointer);
    store.scheduleSave();
    return lane;
}

}  // namespace AgentChatStart
