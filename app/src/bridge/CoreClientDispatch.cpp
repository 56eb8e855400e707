/*
 * Sorts a batch of core events: thread events go to their thread's state in runs, and all others
 * to a callback. A run is applied to the state as a whole before its notifications are posted on
 * the bus, so what a notification announces is already in the state.
 */
#include "bridge/CoreClientDispatch.h"

#include "foundation/CommandBus.h"
#include "chat/ThreadState.h"

namespace {

// The event that matches still belongs to the run; the cut comes after it.
bool endsRun(const ThreadEvent& event) {
    return event.is<ThreadEvent::approvalRequested>() || event.is<ThreadEvent::turnCompleted>() ||
           event.is<ThreadEvent::exited>();
}

void notify(const QList<ThreadEvent>& run, const QString& stateId, CommandBus& bus) {
    for (const ThreadEvent& event : run) {
        if (event.is<ThreadEvent::approvalRequested>()) {
            bus.post(QLatin1String(CommandBus::threadNeedsYou), stateId);
        } else if (event.is<ThreadEvent::turnCompleted>()) {
            bus.post(QLatin1String(CommandBus::laneStateChanged));
            bus.post(QLatin1String(CommandBus::threadTurnCompleted), stateId);
        } else if (event.is<ThreadEvent::exited>() || event.is<ThreadEvent::started>()) {
            bus.post(QLatin1String(CommandBus::laneStateChanged));
        }
    }
}

}  // namespace

void routeCoreEvents(const QList<CoreEvent>& events, ThreadRoutes& routes, bool startsPending,
                     const std::function<void(const CoreEvent&)>& other, CommandBus& bus) {
    qsizetype at = 0;
    while (at < events.size()) {
        const auto* first = events[at].get_if<CoreEvent::thread>();
        if (!first) {
            other(events[at]);
            ++at;
            continue;
        }
        QList<ThreadEvent> run;
        // The first pass takes `first` itself, so `at` moves on. For one thread's delta,
        // turnCompleted, delta the runs hold 2 and 1 events.
        while (at < events.size()) {
            const auto* next = events[at].get_if<CoreEvent::thread>();
            if (!next || next->threadId != first->threadId) break;
            run.append(next->event);
            ++at;
            if (endsRun(next->event)) break;
        }
        if (const std::shared_ptr<ThreadState> state = routes.processStates.value(first->threadId)) {
            state->apply(run);
            notify(run, state->id(), bus);
        } else if (startsPending) {
            // Kept in arrival order while a start is pending; otherwise a run without a state is
            // dropped.
            routes.earlyEvents[first->threadId].append(run);
        }
    }
}
