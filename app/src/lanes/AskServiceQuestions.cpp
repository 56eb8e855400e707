// The question service's lifecycle: asking, starting the agent chat, watching it and ending.

#include <QUuid>
#include <algorithm>

#include "agents/AgentStore.h"
#include "agents/AskService.h"
#include "bridge/CoreProxies.h"
#include "coreclient/CoreClient.h"
#include "engines/ApprovalModeKey.h"
#include "engines/EngineBinaryName.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "foundation/Graphemes.h"
#include "lanes/AgentChatStart.h"
#include "lanes/AskTranscript.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "mcpinterface/MCPRedaction.h"

using State = AskService::Note::State;

namespace {

// How often tick() looks for what no signal reports: a vanished chat, an exited engine, a passed
// deadline. A normal answer usually arrives sooner, through the connection made in start().
constexpr auto pollInterval = std::chrono::milliseconds(250);
// Counted from the start of the agent chat, so time spent queued while agents are paused is free.
// The timeout text in tick() spells out the 5 minutes and must change with it.
constexpr qint64 answerSeconds = 300;
// Measured in graphemes on the question as given, without the context added to the prompt. The
// refusal in ask() spells this number out.
constexpr qsizetype questionCharacters = 24000;
// Cuts only the reply handed to the completion; the note keeps the whole redacted answer.
constexpr qsizetype replyCharacters = 12000;
// Agents told to consult each other would otherwise open one chat and engine per level, and
// one per agent asked at each level: questions are bounded in depth and in breadth.
constexpr int chainDepthLimit = 3;
// Counts queued questions as well as running ones: with three open, a fourth is refused until one
// ends.
constexpr int openQuestionsLimit = 3;

const QString chatGone = QStringLiteral("The calling chat is no longer available.");
const QString cancelledByUser = QStringLiteral("Question cancelled");

QString upperUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

AgentQuestions::Reply failure(const QString& text) { return {text, true}; }

// Used both when the question is asked and when it leaves the queue, as the grant may change in
// between.
QString refusal(const Agent& agent) {
    return QStringLiteral("Agent ") + agent.name + QStringLiteral(" does not accept questions from this chat");
}

// The lower of two modes: supervised < acceptEdits < auto < fullAccess.
ApprovalMode lower(ApprovalMode a, ApprovalMode b) { return int(a) < int(b) ? a : b; }

// Whether the agent takes questions from a chat of that agent (none: a plain chat).
bool allowed(const Agent& agent, const std::optional<QString>& askerAgentId) {
    if (!agent.grants.canBeAsked) return false;
    // No list admits every chat. With a list, a plain chat is refused because it has no agent id
    // to look up, and an empty list refuses everyone.
    const std::optional<QStringList>& askers = agent.grants.askers.agents;
    return !askers || (askerAgentId && askers->contains(*askerAgentId));
}

// How many questions deep the chat is answering: 0 for a chat answering none, 1 for the agent chat
// of a question still going, 2 when that question came from such a chat, and so on; each step
// climbs to the chat that asked, and a chain never needs more steps than the limit to be refused.
int answeringDepth(const QList<AskService::Record>& records, const std::function<bool(const QString&)>& going,
                   QString chat) {
    // Example: chat A asked B, B asked C and C asked D, all still going. From D the climb passes
    // C, B and A, giving 3, so D may not ask; C stands at 2 and still may.
    int depth = 0;
    while (depth < chainDepthLimit) {
        // Records outlive their questions, so going() must filter them: an agent chat whose
        // question has ended counts as depth 0 again and may ask like any other chat.
        const auto answering = std::find_if(records.cbegin(), records.cend(), [&](const AskService::Record& r) {
            return r.note.chatId == chat && going(r.id);
        });
        if (answering == records.cend()) break;
        ++depth;
        chat = answering->sourceId;
    }
    return depth;
}

QString askTitle(const QString& question) { return QStringLiteral("Ask: ") + Lane::promptTitle(question); }

}  // namespace

// Takes effect once, on the first call with a store; later calls change nothing, not even a
// missing agent store or client. The members are set before restore() and applyAll() run.
void AskService::attach(AgentStore* agents, LaneStore* store, CoreClient* client) {
    if (store_ || !store) return;
    agents_ = agents;
    store_ = store;
    client_ = client;
    restore();
    if (agents)
        subscriptions_.append(connect(
            agents, &AgentStore::pausedChanged, this,
            [this] {
                // Questions asked during the pause wait in queue_ and start here, from the event
                // loop rather than inside the store's signal.
                if (agents_ && !agents_->paused()) flush();
            },
            Qt::QueuedConnection));
    // A burst of lane changes is applied once, after it.
    subscriptions_.append(connect(store, &LaneStore::lanesChanged, this, [this] {
        if (applyPending_) return;
        applyPending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before applying, so that a lane change caused by applyAll() itself
                // schedules another pass instead of being lost.
                applyPending_ = false;
                applyAll();
            },
            Qt::QueuedConnection);
    }));
    subscriptions_.append(
        connect(&CommandBus::shared(), &CommandBus::posted, this, [this](const QString& name, const QVariant& object) {
            if (name == QLatin1String(CommandBus::laneRemoved)) removeAskingChat(object.toString());
        }));
    applyAll();
}

// The pointer goes into records_ and lasts only until that list is next changed; look the record
// up again by id after anything that may add or remove one.
AskService::Record* AskService::record(const QString& id) {
    const auto found = std::find_if(records_.begin(), records_.end(), [&](const Record& r) { return r.id == id; });
    return found == records_.end() ? nullptr : &*found;
}

// A lane without a thread counts as missing, so callers may use lane->thread() unchecked once they
// have a lane.
Lane* AskService::chatLane(const QString& laneId) const {
    Lane* lane = store_ ? store_->mcpSession(laneId) : nullptr;
    return lane && lane->thread() ? lane : nullptr;
}

// The lane alone is not enough: if it now holds another thread, the conversation that asked is
// gone and an answer would land in the wrong one.
bool AskService::askingChatPresent(const Request& request) const {
    if (!request.valid()) return false;
    const Lane* lane = chatLane(request.sourceId);
    return lane && lane->thread()->id() == request.sourceThreadId;
}

// A returned id means a record exists, even if the question has already failed; completion can run
// before this returns. No id means that no record was made yet, and while history is pending the
// question may still go ahead later.
std::optional<QString> AskService::ask(const QString& agentName, const QString& question, Lane& from,
                                       const std::optional<QString>& userMessage, const QStringList& attachments,
                                       std::function<bool()> valid, std::function<void(Reply)> completion) {
    if (!valid) valid = [] { return true; };
    const std::shared_ptr<ThreadState> chat = from.thread();
    if (!agents_ || !chat || !valid()) {
        completion(failure(chatGone));
        return std::nullopt;
    }
    // The question and its note follow the asking chat's stored history, read off the main thread.
    if (chat->historyPending()) {
        // Starts over with the same arguments once the history is there. The service and the lane
        // may both be destroyed during the wait, hence the guarded pointers.
        chat->afterHistory(
            [service = QPointer<AskService>(this), agentName, question, from = QPointer<Lane>(&from), userMessage,
             attachments, valid, completion] {
                if (!service || !from) return completion(failure(chatGone));
                service->ask(agentName, question, *from, userMessage, attachments, valid, completion);
            },
            [completion] { completion(failure(chatGone)); });
        return std::nullopt;
    }
    const QList<Agent> agents = agents_->agents();
    std::optional<Agent> agent;
    // An exact id wins over any name, so an agent can be reached even when its name is shared.
    for (const Agent& candidate : agents)
        if (candidate.id == agentName) {
            agent = candidate;
            break;
        }
    if (!agent) {
        QList<Agent> named;
        for (const Agent& candidate : agents)
            if (candidate.name.compare(agentName, Qt::CaseInsensitive) == 0) named.append(candidate);
        // Names ignore case and must match exactly one agent: with "Review" and "review" both
        // present, either spelling is ambiguous and only an id works.
        if (named.size() != 1) {
            completion(failure(named.isEmpty() ? QStringLiteral("Agent not found.")
                                               : QStringLiteral("Ambiguous agent name; use an id.")));
            return std::nullopt;
        }
        agent = named.first();
    }

    // A chain too deep or a chat with too many questions open is refused: an engine's question
    // at once, as a tool error; a user's, as a failed note under the message, which stays.
    const std::optional<QString> bounded = questionBound(from.id());
    if (bounded && !userMessage) {
        completion(failure(*bounded));
        return std::nullopt;
    }

    // Read before the user's message is appended below; otherwise the question would appear in the
    // prompt twice, as context and as the question.
    const QString context = AskTranscript::context(chat->items());
    Record made;
    made.id = QStringLiteral("ask-") + upperUuid();
    made.sourceId = from.id();
    made.userMessage = userMessage;
    // The note's place is kept as a count that skips notes and question items, so adding those
    // later does not shift it. A user message, an answer and a note give 2.
    made.afterItemCount = AskTranscript::countedItems(chat->items(), questionIds());
    if (userMessage)
        chat->appendItem(
            ThreadState::Item::make(ThreadState::Item::user, made.id + QStringLiteral("-question"), *userMessage));
    const std::optional<QString> refused = bounded                          ? bounded
                                           : !allowed(*agent, from.agentId) ? std::optional(refusal(*agent))
                                                                            : std::nullopt;
    made.note.agent = *agent;
    // A refusal outranks a pause: a refused question is failed from the start and never enters the
    // queue.
    made.note.state = refused ? State::failed : agents_->paused() ? State::paused : State::asking;
    if (refused) made.note.answer = *refused;
    const QString id = made.id;
    // Must come before any finish() for this id, which does nothing without a record.
    records_.append(made);
    publish(id);
    if (refused) {
        completion(failure(*refused));
        return id;
    }
    // Blank text counts as empty; 24,000 graphemes pass and 24,001 fail. Checked after the record
    // is made, so the failure shows as a note in the chat.
    if (question.trimmed().isEmpty() || Graphemes(question).size() > questionCharacters) {
        const QString text = QStringLiteral("Question must contain 1\u201324,000 characters.");
        finish(id, State::failed, text, false);
        // No request is stored yet, so finish() has no completion to call and it is called here
        // instead.
        completion(failure(text));
        return id;
    }
    // The two empty optionals are the deadline and the target thread, both filled in by start().
    // Until then a missing deadline tells tick() that the question is still queued.
    requests_.insert(id, Request{from.id(), chat->id(), question, attachments, AskTranscript::prompt(question, context),
                                 std::move(valid), std::move(completion), std::nullopt, std::nullopt});
    queue_.append(id);
    // One timer serves all open questions; stopTimerWhenIdle() drops it when the last request is
    // gone.
    if (!timer_)
        timer_ = clock_.repeat(pollInterval, [service = QPointer<AskService>(this)] {
            if (service) service->tick();
        });
    flush();
    return id;
}

std::optional<QString> AskService::questionBound(const QString& chatId) const {
    if (answeringDepth(records_, [this](const QString& id) { return hasRequest(id); }, chatId) >= chainDepthLimit)
        return QStringLiteral("This chat is answering a chain of %1 questions between agents; it may not ask another "
                              "agent. Answer with what you know.")
            .arg(chainDepthLimit);
    // Counts requests rather than records, so a question frees its place as soon as it ends.
    const auto open = std::count_if(requests_.cbegin(), requests_.cend(),
                                    [&](const Request& request) { return request.sourceId == chatId; });
    if (open >= openQuestionsLimit)
        return QStringLiteral("This chat has %1 questions to agents open; it may ask another once one of them has "
                              "ended. Go on with what you know meanwhile.")
            .arg(openQuestionsLimit);
    return std::nullopt;
}

// Starts waiting questions in the order asked. Everything ask() checked may have changed during a
// pause, so the asking chat, agent, grant and engine are checked again; one failing question does
// not hold up the rest.
void AskService::flush() {
    if (!agents_ || !store_ || !client_) return;
    while (!agents_->paused() && !queue_.isEmpty()) {
        const QString id = queue_.takeFirst();
        Record* found = record(id);
        if (!requests_.contains(id) || !found) continue;
        Request& request = requests_[id];
        if (!askingChatPresent(request)) {
            // No agent chat has been started at this point, so there is no turn to interrupt.
            finish(id, State::cancelled, chatGone, false);
            continue;
        }
        const QList<Agent> agents = agents_->agents();
        const auto agent =
            std::find_if(agents.begin(), agents.end(), [&](const Agent& a) { return a.id == found->note.agent.id; });
        if (agent == agents.end()) {
            finish(id, State::failed, QStringLiteral("Agent no longer exists."), false);
            continue;
        }
        // chatLane() cannot be null here, because askingChatPresent() has just found the same
        // lane.
        if (!allowed(*agent, chatLane(request.sourceId)->agentId)) {
            finish(id, State::failed, refusal(*agent), false);
            continue;
        }
        const QList<EngineInfo>& engines = client_->engines();
        // The agent stores its engine as a binary name, such as "claude", so the client's engines
        // are compared through binaryName(). An engine without a thread protocol cannot hold a
        // chat.
        const bool runsChats = std::any_of(engines.begin(), engines.end(), [&](const EngineInfo& engine) {
            return binaryName(engine.engine) == agent->engine && engine.threadProtocol != LaneProtocol::none;
        });
        if (!runsChats) {
            finish(id, State::failed, QStringLiteral("Agent engine is unavailable: ") + agent->engine, false);
            continue;
        }
        // The note takes over the agent as it is now, and start() reads it from there.
        found->note.agent = *agent;
        if (const std::optional<QString> failed = start(id, request, *found)) finish(id, State::failed, *failed, false);
    }
}

// Returns the failure text, or nothing once the prompt has been sent. Expects the asking chat to
// be present, as flush() has checked.
std::optional<QString> AskService::start(const QString& id, Request& request, Record& made) {
    const QString couldNotStart = QStringLiteral("Could not start the agent chat.");
    const Agent agent = made.note.agent;
    Lane* source = chatLane(request.sourceId);
    WorkspaceInfo workspace = source->workspace();
    // The agent's home is used only while it is among the client's workspaces; otherwise the agent
    // works in the asking chat's workspace.
    if (agent.homePath) {
        const QList<WorkspaceInfo>& open = client_->workspaces();
        const auto home =
            std::find_if(open.begin(), open.end(), [&](const WorkspaceInfo& w) { return w.path == *agent.homePath; });
        if (home != open.end()) workspace = *home;
    }
    if (!store_->client()) return couldNotStart;
    // Example: the asking chat has fullAccess and the default is acceptEdits. An engine's question
    // to an agent at home elsewhere runs with acceptEdits; the user's own question, or one in the
    // same workspace, keeps fullAccess.
    ApprovalMode mode = source->thread()->mode();
    // An engine's question never gives the agent more access elsewhere than the user's default.
    if (!made.userMessage && workspace.id != source->workspace().id)
        mode = lower(mode, approvalModeFromStorageKey(AppSettings::defaultModeValue()));
    AgentChatStart::Options options;
    options.workspace = workspace;
    options.mode = mode;
    options.draft = request.prompt;
    options.title = askTitle(request.question);
    options.titleLocked = true;
    // The asker stays where it is; the agent chat works beside it.
    options.focus = false;
    Lane* lane = AgentChatStart::start(*store_, *agents_, agent, options);
    const std::shared_ptr<ThreadState> chat = lane ? lane->thread() : nullptr;
    if (!chat) return couldNotStart;

    made.note.state = State::asking;
    made.note.chatId = lane->id();
    // Deadline and target thread are set before send(), since completed() ignores a thread that
    // does not match the target.
    request.deadline = clock_.now().addSecs(answerSeconds);
    request.targetThreadId = chat->id();
    chat->setAttachments(request.attachments);
    publish(id);
    const QString threadId = chat->id();
    // Connected before send(), so the first finished turn cannot be missed. The weak pointer
    // matters: the connection belongs to the chat, and a strong one would keep the chat alive
    // through its own connection.
    turns_.insert(id, connect(chat.get(), &ThreadState::turnCountChanged, this,
                              [this, id, threadId, weak = std::weak_ptr<ThreadState>(chat)] {
                                  const std::shared_ptr<ThreadState> current = weak.lock();
                                  if (current && current->turnCount() > 0) completed(id, threadId);
                              }));
    chat->send();
    return std::nullopt;
}

void AskService::tick() {
    // Works on a copy of the keys, because finish() removes requests and its completion may add or
    // end others; each id is therefore looked up again.
    const QStringList ids = requests_.keys();
    for (const QString& id : ids) {
        const auto found = requests_.constFind(id);
        if (found == requests_.constEnd()) continue;
        // Copied, as finish() takes the stored request out of the map.
        const Request request = *found;
        if (!askingChatPresent(request)) {
            finish(id, State::cancelled, chatGone, true);
            continue;
        }
        if (!request.deadline) continue;
        const Record* made = record(id);
        Lane* agentChat = made && made->note.chatId ? chatLane(*made->note.chatId) : nullptr;
        if (!agentChat) {
            finish(id, State::failed, QStringLiteral("The agent chat was closed."), false);
            continue;
        }
        const std::shared_ptr<ThreadState> chat = agentChat->thread();
        if (chat->id() != request.targetThreadId) {
            finish(id, State::failed, QStringLiteral("The agent chat was restarted before answering."), false);
            continue;
        }
        // Catches a finished turn that the signal did not deliver; completed() returns at once if
        // the question has already ended.
        if (chat->turnCount() >= 1) {
            completed(id, chat->id());
            continue;
        }
        // While the process lives, a turn error or the deadline ends the question and interrupts
        // the turn. An exited process has nothing left to interrupt.
        if (chat->process().kind != ThreadState::ProcessState::exited) {
            if (chat->lastTurnError())
                finish(id, State::failed, *chat->lastTurnError(), true);
            else if (clock_.now() >= *request.deadline)
                finish(id, State::failed, QStringLiteral("Agent question timed out after 5 minutes."), true);
            continue;
        }
        finish(id, State::failed, chat->lastTurnError().value_or(QStringLiteral("Agent exited before answering.")),
               false);
    }
}

// Reached from both the signal and tick(). Whichever comes first removes the request, and the
// other then finds none.
void AskService::completed(const QString& id, const QString& threadId) {
    const auto found = requests_.constFind(id);
    if (found == requests_.constEnd()) return;
    if (!askingChatPresent(*found)) return finish(id, State::cancelled, chatGone, false);
    if (found->targetThreadId != threadId) return;
    const Record* made = record(id);
    Lane* agentChat = made && made->note.chatId ? chatLane(*made->note.chatId) : nullptr;
    const std::shared_ptr<ThreadState> chat = agentChat ? agentChat->thread() : nullptr;
    if (!chat || chat->id() != threadId) return;
    if (chat->lastTurnError()) return finish(id, State::failed, *chat->lastTurnError(), false);
    // The chat was started for this one question, so all its assistant messages together are the
    // answer, joined by blank lines.
    QStringList answers;
    for (const ThreadState::Item& item : chat->items())
        if (item.kind == ThreadState::Item::assistant) answers.append(item.text);
    const QString answer = answers.join(QStringLiteral("\n\n")).trimmed();
    if (answer.isEmpty()) return finish(id, State::failed, QStringLiteral("Agent completed without an answer."), false);
    finish(id, State::answered, answer, false);
}

// Every end of a recorded question after its creation passes through here. It does not check
// whether the question has already ended, so callers look in requests_ first to avoid overwriting
// a final state.
void AskService::finish(const QString& id, State state, const QString& text, bool interrupt) {
    Record* made = record(id);
    if (!made) return;
    // Taken out before anything else runs, so the completion is called at most once and a question
    // asked from inside it finds this place free.
    const std::optional<Request> request =
        requests_.contains(id) ? std::optional<Request>(requests_.take(id)) : std::nullopt;
    if (turns_.contains(id)) disconnect(turns_.take(id));
    queue_.removeAll(id);
    if (interrupt && request && request->targetThreadId && made->note.chatId) {
        const Lane* agentChat = chatLane(*made->note.chatId);
        const std::shared_ptr<ThreadState> chat = agentChat ? agentChat->thread() : nullptr;
        // A lane restarted with another thread is left alone: that turn is not this question's.
        if (chat && chat->id() == *request->targetThreadId && chat->thread()) {
            try {
                chat->thread()->interrupt();
            } catch (...) {
                // The question ends whether or not the engine stopped its turn.
            }
        }
    }
    made->note.state = state;
    made->note.answer = MCPRedaction::redact(text);
    const QString stored = made->note.answer;
    publish(id);
    // The agent chat did its one piece of work: its engine stops as an idle chat's does, once
    // the turn has settled, and starts again if the user goes on in it.
    if (request && request->targetThreadId && made->note.chatId)
        QMetaObject::invokeMethod(
            this,
            [this, chatId = *made->note.chatId, threadId = *request->targetThreadId] {
                // Looked up again by id, since the lane may have closed or changed its thread
                // before this queued call runs.
                Lane* agentChat = chatLane(chatId);
                if (agentChat && agentChat->thread()->id() == threadId) store_->stopEngineWhenIdle(*agentChat);
            },
            Qt::QueuedConnection);
    if (request)
        request->completion({MCPRedaction::firstCharacters(stored, replyCharacters), state != State::answered});
    stopTimerWhenIdle();
    emit finished(id);
}

// A question that has already ended is left as it is, so a late cancel cannot replace its answer.
void AskService::cancel(const QString& id) {
    if (requests_.contains(id)) finish(id, State::cancelled, cancelledByUser, true);
}

void AskService::stopTimerWhenIdle() {
    if (requests_.isEmpty()) timer_.reset();
}

void AskService::removeAskingChat(const QString& laneId) {
    QStringList ids;
    for (const Record& made : std::as_const(records_))
        if (made.sourceId == laneId) ids.append(made.id);
    if (ids.isEmpty()) return;
    // Open questions end while their records still exist, because finish() needs the record to
    // find and interrupt the agent chat.
    for (const QString& id : ids)
        if (requests_.contains(id)) finish(id, State::cancelled, cancelledByUser, true);
    records_.removeIf([&](const Record& made) { return made.sourceId == laneId; });
    saveJournal();
}
