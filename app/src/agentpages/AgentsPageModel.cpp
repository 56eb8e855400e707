/*
 * Picks the id of the one agent to show from a store's list and selection. A change of either, or
 * of the store itself, runs follow(), which works the id out afresh and signals when it differs
 * from the last one; the error text is read straight from the store.
 */
#include "agentpages/AgentsPageModel.h"

#include <algorithm>

#include "agents/AgentStore.h"

QObject* AgentsPageModel::agentsObject() const { return agents_; }

void AgentsPageModel::setAgents(QObject* agents) {
    AgentStore* store = qobject_cast<AgentStore*>(agents);
    if (agents_ == store) return;
    if (agents_) disconnect(agents_, nullptr, this, nullptr);
    agents_ = store;
    if (agents_) {
        connect(agents_, &AgentStore::agentsChanged, this, &AgentsPageModel::follow);
        connect(agents_, &AgentStore::selectedAgentIdChanged, this, &AgentsPageModel::follow);
        connect(agents_, &AgentStore::errorChanged, this, &AgentsPageModel::errorChanged);
    }
    follow();
    // The agents property shares this signal, so it goes out even when follow() kept the id.
    emit shownChanged();
    emit errorChanged();
}

QString AgentsPageModel::error() const { return agents_ ? agents_->error() : QString(); }

void AgentsPageModel::follow() {
    const QList<Agent> kept = agents_ ? agents_->agents() : QList<Agent>();
    const std::optional<QString> selected = agents_ ? agents_->selectedAgentId() : std::nullopt;
    const auto found =
        std::find_if(kept.cbegin(), kept.cend(), [&](const Agent& agent) { return agent.id == selected; });
    const QString shown = found != kept.cend() ? found->id : kept.isEmpty() ? QString() : kept.first().id;
    if (shown == shown_) return;
    shown_ = shown;
    emit shownChanged();
}
