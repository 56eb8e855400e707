/*
 * Ties the registered chats to their engine threads in the core, from registration through start
 * and stop to closing. `threads_` finds a chat by its own id, while `routes_.processStates` finds
 * it by the id of its core thread and holds an entry only while one is attached. ensureRunning()
 * starts an engine in the background and lets concurrent callers share one start; finishStart()
 * then attaches the result or closes it again if the chat has gone. stopThread() undoes the
 * attachment, and closeThread() builds on it to remove the chat.
 */
#include "coreclient/CoreClient.h"

#include <QPointer>

#include "bridge/CoreProxies.h"
#include "bridge/CoreResult.h"
#include "chatstate/ThreadState.h"
#include "foundation/CommandBus.h"
#include "foundation/CredentialRedaction.h"
#include "mcpinterface/MCPServer.h"

namespace {

QFuture<bool> answered(bool value) { return QtFuture::makeReadyFuture(value); }

}  // namespace

MCPServer* CoreClient::mcpServer() const { return mcpServer_; }

// The search hook holds the core and not this client, so it does not touch the client from the
// server's threads. A null server only clears the pointer.
void CoreClient::setMCPServer(MCPServer* server) {
    mcpServer_ = server;
    if (!server) return;
    // The server's tool calls run on its own threads; the core's search may run on any.
    server->searchMessages = [core = core_](const QString& query, const QList<SearchSession>& sessions,
                                            const std::optional<QString>& agentId) {
        return core->searchMessages(query, sessions, agentId);
    };
}

void CoreClient::registerThread(const std::shared_ptr<ThreadState>& state) {
    threads_.insert(state->id(), state);
    emit threadsChanged();
    if (const std::optional<QString> key = state->config().persistKey; key && restoreDelegationCards)
        restoreDelegationCards(*state, *key);
    state->reportError = [client = QPointer<CoreClient>(this)](const QString& text) {
        if (client) client->setLastError(text);
    };
    // The state is held weakly because it stores this function itself: a shared pointer here would
    // be a cycle that keeps the chat alive.
    state->startProcess = [client = QPointer<CoreClient>(this), weak = std::weak_ptr<ThreadState>(state)] {
        const std::shared_ptr<ThreadState> strong = weak.lock();
        if (!client || !strong) return answered(false);
        return client->ensureRunning(strong);
    };
}

// Starts the engine on the calling thread and waits for it. No value means success; otherwise the
// text is the error with credentials redacted, and the chat is dormant again.
std::optional<QString> CoreClient::startThreadFailure(const std::shared_ptr<ThreadState>& state) {
    state->setProcess({ThreadState::ProcessState::starting});
    const CoreResult<std::shared_ptr<AgentThread>> started =
        attempt([&] { return core_->startThread(state->startConfig()); });
    if (!started.value) {
        state->setProcess({ThreadState::ProcessState::dormant});
        setLastError(started.error);
        return redactCredentials(started.error);
    }
    state->connect(*started.value);
    routes_.processStates.insert((*started.value)->id(), state);
    return std::nullopt;
}

QFuture<bool> CoreClient::ensureRunning(const std::shared_ptr<ThreadState>& state) {
    const QString id = state->id();
    // Fails for a chat that is not registered and also for an older object whose id now belongs to
    // another one.
    if (threads_.value(id) != state) return answered(false);
    if (state->process().kind == ThreadState::ProcessState::running) return answered(true);
    auto waiter = std::make_shared<QPromise<bool>>();
    waiter->start();
    // A start for this chat is already under way: join its waiters, since a second start would
    // give the chat two engines.
    if (const auto pending = starts_.find(id); pending != starts_.end()) {
        pending->append(waiter);
        return waiter->future();
    }
    // An engine that exited still has its thread attached: close that one first.
    if (state->thread() && !stopThread(state)) return answered(false);
    state->setProcess({ThreadState::ProcessState::starting});
    // This copy goes to both the start and finishStart(), which compares it with the chat's
    // settings as they are by then.
    const ThreadConfig config = state->startConfig();
    // Entered before the background work begins, so that calls made from now on join this start.
    starts_.insert(id, {waiter});
    // The answer holds the chat weakly: an answer still queued when the application ends is
    // destroyed in Qt's own clean-up, under its event queue's lock, where a chat released
    // last would wait forever on that lock.
    inBackground(
        Priority::userInitiated, [core = core_, config] { return attempt([&] { return core->startThread(config); }); },
        [this, weak = std::weak_ptr<ThreadState>(state), config,
         id](const CoreResult<std::shared_ptr<AgentThread>>& started) {
            const bool running = finishStart(weak.lock(), config, started);
            // Taken out before the promises finish: code that runs on an answer may call
            // ensureRunning() again and must get a new start, not a place in this finished list.
            const QList<std::shared_ptr<QPromise<bool>>> waiters = starts_.take(id);
            // Events are parked for threads whose start is not finished; with no start pending,
            // nobody is left to claim them.
            if (starts_.isEmpty()) routes_.earlyEvents.clear();
            for (const auto& waiting : waiters) {
                waiting->addResult(running);
                waiting->finish();
            }
        });
    return waiter->future();
}

bool CoreClient::finishStart(const std::shared_ptr<ThreadState>& state, const ThreadConfig& config,
                             const CoreResult<std::shared_ptr<AgentThread>>& started) {
    if (!state || threads_.value(state->id()) != state) {
        // The chat was closed (or released) while its engine started: close the engine again.
        if (started.value) {
            const QString threadId = (*started.value)->id();
            const CoreResult<bool> closed = attempt([&] {
                core_->closeThread(threadId);
                return true;
            });
            if (!closed.value) setLastError(closed.error);
            // Events parked for this thread have no chat to go to any more.
            routes_.earlyEvents.remove(threadId);
        }
        return false;
    }
    if (!started.value) {
        state->setProcess({ThreadState::ProcessState::dormant});
        setLastError(started.error);
        return false;
    }
    const std::shared_ptr<AgentThread>& thread = *started.value;
    state->connect(thread);
    // The user may have switched the mode while the engine started with the old one, so the
    // difference is applied now.
    if (state->mode() != config.approvalMode)
        state->applyMode(state->mode(), [](AgentThread& running, ApprovalMode mode) { running.setApprovalMode(mode); });
    const QString threadId = thread->id();
    // The route goes in before the replay, so the thread id already leads to this chat when
    // handle() gets the parked events.
    routes_.processStates.insert(threadId, state);
    const QList<ThreadEvent> parked = routes_.earlyEvents.take(threadId);
    if (!parked.isEmpty()) {
        QList<CoreEvent> replay;
        replay.reserve(parked.size());
        for (const ThreadEvent& event : parked) replay.append(CoreEvent::thread{threadId, event});
        handle(replay);
    }
    CommandBus::shared().post(QLatin1String(CommandBus::laneStateChanged));
    // Read after connecting and the replay, so the waiters get the state the chat ended up in, not
    // just the fact that the start succeeded.
    return state->process().kind == ThreadState::ProcessState::running;
}

bool CoreClient::stopThread(const std::shared_ptr<ThreadState>& state) {
    const std::shared_ptr<AgentThread> thread = state->thread();
    // With no thread attached, only a dormant chat counts as stopped; one that is still starting
    // gives false.
    if (!thread) return state->process().kind == ThreadState::ProcessState::dormant;
    // Read before closing, while the thread is attached; the configured id is the fallback when
    // the thread has none.
    const std::optional<QString> resumeId = thread->resumeId() ? thread->resumeId() : state->config().resumeId;
    const QString threadId = thread->id();
    try {
        core_->closeThread(threadId);
    } catch (const CoreError& error) {
        // A thread the core no longer knows has stopped already; any other failure leaves it running.
        if (error.kind != CoreError::NotFound) {
            setLastError(error.description());
            return false;
        }
    } catch (const BridgeInternalError& error) {
        setLastError(error.errorDescription());
        return false;
    }
    // Reached only when the thread is closed or unknown to the core, so a failed close leaves the
    // chat attached and routed.
    routes_.processStates.remove(threadId);
    state->disconnect(resumeId);
    return true;
}

bool CoreClient::closeThread(const QString& stateId, const std::optional<QString>& deleteHistory) {
    if (const std::shared_ptr<ThreadState> state = threads_.value(stateId)) {
        // If the engine cannot be stopped, the chat stays registered and its history is kept.
        if (state->thread() && !stopThread(state)) return false;
        state->setProcess({ThreadState::ProcessState::dormant});
        state->startProcess = nullptr;
        if (const QStringList endpoints = state->config().mcpHttpEndpoints; mcpServer_ && !endpoints.isEmpty())
            mcpServer_->revoke(endpoints);
        // A start still in progress notices this removal in finishStart(), which then closes the
        // new engine.
        threads_.remove(stateId);
        emit threadsChanged();
    }
    // Runs for an unregistered `stateId` too, so history can be deleted without an open chat.
    if (deleteHistory) core_->deleteThreadHistory(*deleteHistory);
    return true;
}
