/*
 * Splits a batch of core events into per-thread runs and applies each to its chat, all within the
 * caller's call. The first function below decides where a run is cut, the second turns an applied
 * run into bus posts, and the third picks engine notices out of diagnostics. The route maps are
 * the only state kept between batches.
 */
#include "coreclient/CoreClientDispatch.h"

#include "chatstate/EngineNotice.h"
#include "chatstate/ThreadState.h"
#include "foundation/CommandBus.h"

namespace {

// Cutting here lets listeners see the chat as it stood at this event: text, turnCompleted, started
// becomes two runs, so the completion is posted before started is applied.
bool endsRun(const ThreadEvent& event) {
    return event.is<ThreadEvent::approvalRequested>() || event.is<ThreadEvent::turnCompleted>() ||
           event.is<ThreadEvent::exited>();
}

// Runs after the events were applied, so listeners that read the chat find them included.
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

// An adapter's passing notice about its thread: "[codex <thread id>] Reconnecting... 2/5", at the
// info level (failures come as thread events). Gives the thread id and the text.
std::optional<std::pair<QString, QString>> engineNotice(const CoreEvent& event) {
    const auto* note = event.get_if<CoreEvent::diagnostic>();
    if (!note || note->level != DiagLevel::info || !note->message.startsWith(QLatin1Char('['))) return std::nullopt;
    const qsizetype space = note->message.indexOf(QLatin1Char(' '));
    const qsizetype close = note->message.indexOf(QStringLiteral("] "));
    // In "[codex t1] Hi" the space is at 6 and the bracket at 9, giving "t1" and "Hi"; "[codex]
    // Hi" has its bracket before the space and is refused.
    if (space < 0 || close < space) return std::nullopt;
    return std::pair(note->message.mid(space + 1, close - space - 1), note->message.mid(close + 2));
}

}  // namespace

void routeCoreEvents(const QList<CoreEvent>& events, ThreadRoutes& routes, bool startsPending,
                     const std::function<void(const CoreEvent&)>& other, CommandBus& bus) {
    qsizetype at = 0;
    while (at < events.size()) {
        const auto* first = events[at].get_if<CoreEvent::thread>();
        if (!first) {
            if (const auto notice = engineNotice(events[at]))
                if (const std::shared_ptr<ThreadState> state = routes.processStates.value(notice->first))
                    EngineNotice::of(*state).show(notice->second);
            // A notice shown in its chat is still passed on here.
            other(events[at]);
            ++at;
            continue;
        }
        QList<ThreadEvent> run;
        while (at < events.size()) {
            const auto* next = events[at].get_if<CoreEvent::thread>();
            if (!next || next->threadId != first->threadId) break;
            run.append(next->event);
            ++at;
            if (endsRun(next->event)) break;
        }
        // This copy of the pointer keeps the chat alive even if a listener removes its route.
        if (const std::shared_ptr<ThreadState> state = routes.processStates.value(first->threadId)) {
            state->apply(run);
            notify(run, state->id(), bus);
        } else if (startsPending) {
            routes.earlyEvents[first->threadId].append(run);
        }
    }
}
