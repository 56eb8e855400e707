/*
 * Setters and remove change plain public fields and emit the matching signals before they return,
 * so listeners hear of each call at once. A test that writes the fields directly emits nothing.
 */
#pragma once

#include <optional>

#include "agents/AgentStore.h"

// The named agents kept in memory, as the views that list them and the palette use them.
class MemoryAgents : public AgentStore {
public:
    QList<Agent> list;
    bool paused_ = false;
    std::optional<QString> selected;

    QList<Agent> agents() const override { return list; }
    bool paused() const override { return paused_; }
    void setPaused(bool paused) override {
        paused_ = paused;
        emit pausedChanged();
    }
    std::optional<QString> selectedAgentId() const override { return selected; }
    void setSelectedAgentId(const std::optional<QString>& id) override {
        selected = id;
        emit selectedAgentIdChanged();
    }
    void remove(const QString& id) override {
        list.removeIf([&](const Agent& agent) { return agent.id == id; });
        // Removing the selected agent selects the first one left, or none: from a, b, c with b
        // selected, a follows.
        if (selected == id) selected = list.isEmpty() ? std::nullopt : std::optional<QString>(list.first().id);
        emit agentsChanged();
        emit selectedAgentIdChanged();
    }
};
