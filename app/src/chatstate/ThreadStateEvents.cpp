// How a chat folds its engine's events into the transcript and its status.

#include <cmath>

#include "chatstate/EngineNotice.h"
#include "chatstate/ThreadState.h"
#include "chatstate/TranscriptModel.h"

namespace {

// Joins the texts of the run of events of one streamed kind that begins at `at`.
template <class Delta>
QString joinRun(const QList<ThreadEvent>& events, qsizetype& at) {
    QString text;
    for (; at < events.size(); ++at) {
        const Delta* delta = events[at].get_if<Delta>();
        if (!delta) break;
        text += delta->text;
    }
    return text;
}

}  // namespace

void ThreadState::apply(const QList<ThreadEvent>& events) {
    // A live event follows the stored ones, and whatever came while they were read.
    if (historyPending()) {
        afterHistory([this, events] { applyLive(events); });
        return;
    }
    applyLive(events);
}

void ThreadState::applyLive(const QList<ThreadEvent>& events) {
    // Any event of the engine means its turn moved on past what it said in passing.
    if (EngineNotice* notice = EngineNotice::find(*this); notice && !events.isEmpty()) notice->clear();
    qsizetype at = 0;
    while (at < events.size()) {
        const ThreadEvent& event = events[at];
        if (event.is<ThreadEvent::thoughtDelta>()) {
            streamThought(joinRun<ThreadEvent::thoughtDelta>(events, at));
        } else if (event.is<ThreadEvent::messageDelta>()) {
            streamAnswer(joinRun<ThreadEvent::messageDelta>(events, at));
        } else {
            apply(event, false);
            ++at;
        }
    }
}

void ThreadState::apply(const ThreadEvent& event, bool replay) {
    if (replay) {
        if (const auto* message = event.get_if<ThreadEvent::userMessage>()) {
            appendItem(Item::make(Item::user, newId(), message->text));
            clearStreaming();
        } else if (const auto* delta = event.get_if<ThreadEvent::messageDelta>()) {
            appendStreaming(delta->text, false);
        } else if (const auto* thought = event.get_if<ThreadEvent::thoughtDelta>()) {
            appendStreaming(thought->text, true);
        } else if (const auto* started = event.get_if<ThreadEvent::toolCallStarted>()) {
            clearStreaming();
            appendItem(Item::toolCall(started->call));
        } else if (const auto* updated = event.get_if<ThreadEvent::toolCallUpdated>()) {
            updateToolCall(updated->call);
        } else if (const auto* completed = event.get_if<ThreadEvent::turnCompleted>()) {
            assign(lastUsage_, std::optional<Usage>(completed->usage), &ThreadState::lastUsageChanged);
            clearStreaming();
        }
        return;
    }

    if (event.is<ThreadEvent::started>()) {
        if (status_.kind == Status::starting) setStatus({Status::idle});
    } else if (const auto* models = event.get_if<ThreadEvent::sessionModels>()) {
        applySessionModels(*models);
    } else if (const auto* message = event.get_if<ThreadEvent::userMessage>()) {
        setAwaitingFirstEngineTurn(false);
        applyEcho(message->text);
        clearStreaming();
    } else if (const auto* delta = event.get_if<ThreadEvent::messageDelta>()) {
        streamAnswer(delta->text);
    } else if (const auto* thought = event.get_if<ThreadEvent::thoughtDelta>()) {
        streamThought(thought->text);
    } else if (const auto* started = event.get_if<ThreadEvent::toolCallStarted>()) {
        closeThought();
        clearStreaming();
        appendItem(Item::toolCall(started->call));
    } else if (const auto* updated = event.get_if<ThreadEvent::toolCallUpdated>()) {
        updateToolCall(updated->call);
    } else if (const auto* approval = event.get_if<ThreadEvent::approvalRequested>()) {
        pendingApprovals_.append(approval->request);
        emit pendingApprovalsChanged();
    } else if (const auto* completed = event.get_if<ThreadEvent::turnCompleted>()) {
        endTurn(*completed);
    } else if (const auto* exited = event.get_if<ThreadEvent::exited>()) {
        exit(*exited);
    } else if (const auto* error = event.get_if<ThreadEvent::error>()) {
        applyError(error->message);
    }
}

QString ThreadState::lastAnswerOf(const QList<ThreadEvent>& events) {
    // As the replay above makes answers: the answer text since the last user message, tool call
    // or end of turn before the last piece of it, thoughts and tool updates between its pieces.
    qsizetype at = events.size();
    while (at > 0 && !events[at - 1].is<ThreadEvent::messageDelta>()) --at;
    QStringList pieces;
    for (; at > 0; --at) {
        const ThreadEvent& event = events[at - 1];
        if (const auto* delta = event.get_if<ThreadEvent::messageDelta>())
            pieces.prepend(delta->text);
        else if (event.is<ThreadEvent::userMessage>() || event.is<ThreadEvent::toolCallStarted>() ||
                 event.is<ThreadEvent::turnCompleted>())
            break;
    }
    return pieces.join(QString());
}

void ThreadState::applySessionModels(const ThreadEvent::sessionModels& models) {
    assign(sessionModels_, std::optional<QList<SessionModel>>(models.available), &ThreadState::sessionModelsChanged);
    assign(currentModel_, models.current, &ThreadState::currentModelChanged);
    setChangingModel(false);
    if (const std::optional<QString> pending = std::exchange(pendingModelSelection_, std::nullopt);
        pending && models.current == pending)
        selectModel(*pending);
}

void ThreadState::applyEcho(const QString& text) {
    // Only prompts the core echoed wait here, in the order they were sent, so the first
    // waiting message is this echo's; its text is not compared.
    if (!awaitingEcho_.isEmpty()) {
        const QString itemId = awaitingEcho_.takeFirst();
        if (delivery_.value(itemId, Delivery::queued) != Delivery::failed) setDelivery(itemId, Delivery::sent);
        return;
    }
    const QString itemId = newId();
    appendItem(Item::make(Item::user, itemId, text));
    setDelivery(itemId, Delivery::sent);
    activeMessage_ = itemId;
}

void ThreadState::updateToolCall(const ToolCall& update) {
    const qsizetype row = indexOf(update.id);
    if (row < 0 || items_[row].kind != Item::tool) return;
    ToolCall call = items_[row].call;
    call.status = update.status;
    if (update.detail) call.detail = update.detail;
    if (update.output) call.output = update.output;
    if (!update.diffs.isEmpty()) call.diffs = update.diffs;
    replaceItem(row, Item::toolCall(call));
}

void ThreadState::endTurn(const ThreadEvent::turnCompleted& completed) {
    if (activeMessage_) {
        // A turn the user stopped is no failure, unless an error already marked its message.
        const bool stopped =
            completed.stopReason == StopReason::cancelled && delivery_.value(*activeMessage_) != Delivery::failed;
        if (completed.stopReason == StopReason::endTurn || stopped) {
            removeDelivery(*activeMessage_);
            messageFiles_.remove(*activeMessage_);
        } else {
            setDelivery(*activeMessage_, Delivery::failed);
        }
    }
    activeMessage_.reset();
    // The engine takes no decision for a turn that is over (a stopped one answered its requests itself).
    assign(pendingApprovals_, {}, &ThreadState::pendingApprovalsChanged);
    closeThought();
    assign(lastUsage_, std::optional<Usage>(completed.usage), &ThreadState::lastUsageChanged);
    setStatus({Status::idle});
    ++turnCount_;
    emit turnCountChanged();
    setTurnStartedAt(std::nullopt);
    assign(lastTurnEndedAt_, std::optional<QDateTime>(QDateTime::currentDateTimeUtc()),
           &ThreadState::lastTurnEndedAtChanged);
    clearStreaming();
}

void ThreadState::exit(const ThreadEvent::exited& exited) {
    assign(exitDetails_, exited.stderrTail, &ThreadState::exitDetailsChanged);
    for (const QString& itemId : delivery_.keys())
        if (delivery_.value(itemId) != Delivery::failed) setDelivery(itemId, Delivery::failed);
    activeMessage_.reset();
    // The echoes of messages handed over just before the engine died may still be on
    // their way; they must find their messages rather than add new ones.
    setStatus({Status::exited, exited.exitCode});
    setProcess({ProcessState::exited, exited.exitCode});
    assign(sessionModels_, {}, &ThreadState::sessionModelsChanged);
    setChangingModel(false);
    // No process is left to take a decision.
    assign(pendingApprovals_, {}, &ThreadState::pendingApprovalsChanged);
}

void ThreadState::applyError(const QString& message) {
    lastTurnError_ = message;
    pendingModelSelection_.reset();
    setChangingModel(false);
    if (activeMessage_) setDelivery(*activeMessage_, Delivery::failed);
    appendItem(Item::make(Item::note, newId(), message));
}

void ThreadState::streamThought(const QString& text) {
    if (!streamingThoughtId_) thoughtStartedAt_ = QDateTime::currentDateTimeUtc();
    appendStreaming(text, true);
}

void ThreadState::streamAnswer(const QString& text) {
    closeThought();
    appendStreaming(text, false);
}

void ThreadState::appendStreaming(const QString& text, bool thought) {
    const std::optional<QString>& target = thought ? streamingThoughtId_ : streamingAssistantId_;
    if (target) {
        if (const qsizetype row = indexOf(*target); row >= 0) {
            Item& item = items_[row];
            if (item.kind == Item::thought || item.kind == Item::assistant) {
                const qsizetype from = item.text.size();
                item.text += text;
                transcript_->rowTextAppended(int(row), from);
                emit itemsChanged();
            }
            return;
        }
    }
    const QString itemId = newId();
    appendItem(Item::make(thought ? Item::thought : Item::assistant, itemId, text));
    if (thought) {
        streamingThoughtId_ = itemId;
    } else {
        streamingAssistantId_ = itemId;
        streamingThoughtId_.reset();
    }
}

void ThreadState::closeThought() {
    if (thoughtStartedAt_ && streamingThoughtId_) {
        const double seconds = double(thoughtStartedAt_->msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
        const int whole = std::max(1, int(std::ceil(seconds)));
        thoughtSeconds_.insert(*streamingThoughtId_, whole);
        // Notified even when the value repeats: another thought got its duration.
        lastThoughtSeconds_ = whole;
        emit lastThoughtSecondsChanged();
    }
    thoughtStartedAt_.reset();
}

void ThreadState::clearStreaming() {
    streamingAssistantId_.reset();
    streamingThoughtId_.reset();
}
