#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

#include "agents/Agent.h"

// The user's named agents, in stored order, which of them is selected and whether their
// work is held back. A store that keeps no agents is never paused and selects nothing.
class AgentStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QList<Agent> agents() const = 0;

    // While paused no question to an agent and no routine run starts.
    virtual bool paused() const { return false; }
    virtual void setPaused(bool) {}
    virtual std::optional<QString> selectedAgentId() const { return std::nullopt; }
    virtual void setSelectedAgentId(const std::optional<QString>&) {}
    // Drops the agent from the list (its folder stays on disk); when it was selected, the first
    // agent left is selected.
    virtual void remove(const QString&) {}

signals:
    void agentsChanged();
    void pausedChanged();
    void selectedAgentIdChanged();
};
