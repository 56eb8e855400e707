#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "boundary/BoundaryEvents.h"

class CommandBus;
class ThreadState;

// Where the core client sends thread events: the running chats by core thread id, and
// the events of threads not yet running, parked while any start is pending.
struct ThreadRoutes {
    QHash<QString, std::shared_ptr<ThreadState>> processStates;
    QHash<QString, QList<ThreadEvent>> earlyEvents;
};

// Walks a batch in order. Consecutive thread events of one thread form a run, which ends
// right after an approval request, a completed turn or an exit: a run of a running chat
// is applied in one ThreadState::apply, then its notifications are posted on the bus in
// event order; a run of another thread is parked while `startsPending`, else dropped.
// Every other event goes to `other` at its place in the batch.
void routeCoreEvents(const QList<CoreEvent>& events, ThreadRoutes& routes, bool startsPending,
                     const std::function<void(const CoreEvent&)>& other, CommandBus& bus);
