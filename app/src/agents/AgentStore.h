#pragma once

#include <QList>
#include <QObject>

#include "agents/Agent.h"

// The user's named agents, in stored order.
class AgentStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QList<Agent> agents() const = 0;

signals:
    void agentsChanged();
};
