#pragma once

#include <QQuickItem>
#include <functional>

#include "agents/Agent.h"

// The routines section of an agent's page (its routines, their history, run, edit, create),
// which the routines subsystem fills. It is made with the agent and the page's `prepareChat`,
// which it calls before it starts a routine's run: the page writes the agent's unsaved memory
// there, and the run does not start when that returns false.
class RoutinesView : public QQuickItem {
    Q_OBJECT
public:
    RoutinesView(const Agent& agent, std::function<bool()> prepareChat, QQuickItem* parent = nullptr);
};
