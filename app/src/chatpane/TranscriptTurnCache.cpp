/*
 * Splits a chat's items into turns, samples the worktree for the active turn and turns the results
 * into change cards and answer times. A refresh first follows the items, then decides which turn
 * is active, stamps its answers, publishes cards and, when the request key has changed, starts a
 * sample on the thread pool. The result returns through applySample, which stores a snapshot and
 * publishes again. Requests, tokens and snapshots are keyed by turn id, cards and times by answer
 * id.
 */
#include "chatpane/TranscriptTurnCache.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QVariantMap>
#include <utility>

#include "bridge/CoreProxies.h"
#include "bridge/CoreResult.h"
#include "lanes/Lane.h"

namespace {

// A failed or unfinished edit does not count; a completed call of another kind does when it
// carries diffs.
bool editsFiles(const ToolCall& call) {
    return call.status == ToolCallStatus::completed &&
           (call.kind == ToolCallKind::edit || call.kind == ToolCallKind::delete_ || !call.diffs.isEmpty());
}

bool unfinished(ToolCallStatus status) {
    return status == ToolCallStatus::pending || status == ToolCallStatus::inProgress;
}

TranscriptTurnCache::Snapshot message(const QString& detail) { return {std::nullopt, 0, 0, detail}; }

}  // namespace

QString TranscriptTurnCache::Snapshot::summary() const {
    if (!files) return detail;
    return QStringLiteral("%1 file%2 changed \u00B7 +%3 \u2212%4")
        .arg(*files)
        .arg(*files == 1 ? QString() : QStringLiteral("s"))
        .arg(additions)
        .arg(deletions);
}

void TranscriptTurnCache::follow(const ThreadState& state) {
    const QList<ThreadState::Item>& items = state.items();
    // The chat counts as grown when it is the same object, has not shrunk and still has the
    // remembered id in place: after 5 items, items[4] must be the one seen last. Otherwise turns
    // and running calls are read anew from item 0, as their stored indexes could point at other
    // items.
    const bool grown = followedChat_ == &state && followedItems_ <= items.size() &&
                       (followedItems_ == 0 || items[followedItems_ - 1].id == followedLastItem_);
    if (!grown) {
        turns_.clear();
        running_.clear();
        followedItems_ = 0;
    }
    followedChat_ = &state;
    // A call going from pending to in progress counts one change and stays in the list; one that
    // then completes counts another and leaves it.
    for (auto call = running_.begin(); call != running_.end();) {
        const ToolCall& now = items[call->item].call;
        if (now.status == call->status) {
            ++call;
            continue;
        }
        Turn& turn = turns_[call->turn];
        ++turn.callChanges;
        turn.edits = turn.edits || editsFiles(now);
        call->status = now.status;
        call = unfinished(now.status) ? call + 1 : running_.erase(call);
    }
    for (qsizetype i = followedItems_; i < items.size(); ++i) {
        const ThreadState::Item& item = items[i];
        if (item.kind == ThreadState::Item::user)
            turns_.append({item.id, {}, 0, 0, false});
        else if (turns_.isEmpty())
            continue;
        else if (item.kind == ThreadState::Item::assistant)
            turns_.last().assistants.append(item.id);
        else if (item.kind == ThreadState::Item::tool)
            addCall(turns_.size() - 1, i, item.call);
    }
    followedItems_ = items.size();
    followedLastItem_ = items.isEmpty() ? QString() : items.last().id;
}

void TranscriptTurnCache::addCall(qsizetype turn, qsizetype item, const ToolCall& call) {
    Turn& into = turns_[turn];
    ++into.calls;
    into.edits = into.edits || editsFiles(call);
    if (unfinished(call.status)) running_.append({turn, item, call.status});
}

void TranscriptTurnCache::refresh(const ThreadState& state, const Lane& lane, const std::shared_ptr<Core>& core) {
    // The sampler holds the shared pointer by value, so the core lives on while a pool thread
    // still samples.
    refresh(state, lane, [core](const QString& cwd) { return core->changes(cwd); });
}

void TranscriptTurnCache::refresh(const ThreadState& state, const Lane& lane, const Sampler& sample) {
    // Taken before follow, which may append turns: decideActiveTurn compares it with the new last
    // turn to tell whether a user message has arrived.
    const std::optional<QString> previousLastId =
        turns_.isEmpty() ? std::nullopt : std::optional<QString>(turns_.last().id);
    follow(state);
    if (turns_.isEmpty()) return;
    decideActiveTurn(state, previousLastId);
    stamp(state);
    const std::optional<QString> worktree = lane.worktreePath();
    // Without a worktree the cards are withdrawn, though the answer times are stamped by then.
    if (!worktree) return setCards({});
    publishCards();
    if (activeTurnId_ == turns_.last().id) sampleActiveTurn(state, *worktree, sample);
}

void TranscriptTurnCache::decideActiveTurn(const ThreadState& state, const std::optional<QString>& previousLastId) {
    const QString lastId = turns_.last().id;
    const std::optional<QDateTime>& started = state.turnStartedAt();
    const std::optional<QDateTime>& ended = state.lastTurnEndedAt();
    // The exchange runs whichever branch is taken below, so the same end counts as unseen in one
    // refresh and not in the next.
    const bool endedUnseen = ended != std::exchange(observedEnd_, ended);
    if (!initialized_) {
        initialized_ = true;
        observedStart_ = started;
        if (started || ended) activeTurnId_ = lastId;
    } else if (!started && endedUnseen && previousLastId != lastId) {
        // A whole turn began and ended between two looks: the turn that came meanwhile is its own.
        activeTurnId_ = lastId;
    } else if (started && started != observedStart_) {
        // A new turn: its user message may not be in the transcript yet.
        observedStart_ = started;
        waitingAfterUserId_ = previousLastId;
        // Say u1 is the last turn when a new start is seen: no turn is active and u1 is
        // remembered, until a running refresh finds u2 last and the branch below makes it active.
        // Had u2 come in this same refresh, it would be active at once.
        activeTurnId_ = previousLastId == lastId ? std::nullopt : std::optional<QString>(lastId);
    } else if (state.status().kind == ThreadState::Status::running && !activeTurnId_ && waitingAfterUserId_ != lastId) {
        activeTurnId_ = lastId;
    }
}

void TranscriptTurnCache::stamp(const ThreadState& state) {
    const Turn& last = turns_.last();
    if (activeTurnId_ != last.id) return;
    // An answer is stamped when it ends: when something follows it (now, as the pane refreshes
    // right after), or when its turn ended (then). The answer still being written waits.
    const bool running = state.status().kind == ThreadState::Status::running;
    // When the last item is a tool call or a note, no answer matches this id, so the answers
    // before it are stamped.
    const QString writing = running && !state.items().isEmpty() ? state.items().last().id : QString();
    const QDateTime at =
        !running && state.lastTurnEndedAt() ? *state.lastTurnEndedAt() : QDateTime::currentDateTimeUtc();
    // Answers are stamped in order, so the unstamped ones are the newest.
    QStringList stamped;
    for (auto id = last.assistants.crbegin(); id != last.assistants.crend(); ++id) {
        if (*id == writing) continue;
        if (timestamps_.contains(*id)) break;
        timestamps_.insert(*id, at);
        stamped.append(*id);
    }
    if (!stamped.isEmpty()) emit timestampsChanged(stamped);
}

void TranscriptTurnCache::sampleActiveTurn(const ThreadState& state, const QString& worktree, const Sampler& sample) {
    const Turn& last = turns_.last();
    // Sampled again when a call starts, changes its status or ends.
    const QString key = worktree + QLatin1Char('|') + QString::number(state.turnCount()) + QLatin1Char('|') +
                        QString::number(int(state.status().kind)) + QLatin1Char('|') + QString::number(last.calls) +
                        QLatin1Char('|') + QString::number(last.callChanges) + QLatin1Char('|') +
                        (last.assistants.isEmpty() ? QStringLiteral("false") : QStringLiteral("true"));
    if (requests_.value(last.id) == key) return;
    requests_.insert(last.id, key);
    publishCards();
    const QUuid token = QUuid::createUuid();
    tokens_.insert(last.id, token);

    // The result comes back through the application object, so a pane closed meanwhile
    // drops it.
    QThreadPool::globalInstance()->start(
        [cache = QPointer<TranscriptTurnCache>(this), sample, worktree, turnId = last.id, token] {
            const CoreResult<QList<ChangedFile>> result = attempt([&] { return sample(worktree); });
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [cache, turnId, token, result] {
                    if (cache) cache->applySample(turnId, token, result.value, result.error);
                },
                Qt::QueuedConnection);
        });
}

void TranscriptTurnCache::applySample(const QString& turnId, const QUuid& token,
                                      const std::optional<QList<ChangedFile>>& files, const QString& error) {
    // Samples may finish out of order. The token of a turn's newest request has replaced the
    // earlier ones, so an older result is dropped here.
    if (tokens_.value(turnId) != token) return;
    Snapshot snapshot = message(QStringLiteral("Changes unavailable: ") + error);
    if (files) {
        // The first sample has nothing to compare with and marks no turn. The baseline then
        // carries over between turns, so a new turn's first sample is held against the last one
        // kept from before. A late result for an earlier turn leaves the baseline alone.
        if (previousFiles_ && *previousFiles_ != *files) changedTurns_.insert(turnId);
        if (!turns_.isEmpty() && turns_.last().id == turnId) previousFiles_ = files;
        snapshot = {files->size(), 0, 0, {}};
        for (const ChangedFile& file : *files) {
            snapshot.additions += file.additions;
            snapshot.deletions += file.deletions;
        }
    }
    snapshots_.insert(turnId, snapshot);
    publishCards();
}

void TranscriptTurnCache::publishCards() {
    QHash<QString, Snapshot> cards;
    for (qsizetype i = 0; i < turns_.size(); ++i) {
        const Turn& turn = turns_[i];
        if (turn.assistants.isEmpty()) continue;
        const bool qualifies = i == 0 || turn.edits || changedTurns_.contains(turn.id);
        if (!qualifies) continue;
        // A stored snapshot wins over both texts, so while a turn is sampled again its card keeps
        // the last counts.
        const bool loading = i == turns_.size() - 1 && requests_.contains(turn.id);
        cards.insert(turn.assistants.last(),
                     snapshots_.value(turn.id, message(loading ? QStringLiteral("Loading changes…")
                                                               : QStringLiteral("Historical changes unavailable"))));
    }
    setCards(std::move(cards));
}

void TranscriptTurnCache::setCards(QHash<QString, Snapshot> cards) {
    QStringList changed;
    // A card that moves from answer a1 to a2 of the same turn is reported under both ids: a2 as
    // new here, a1 as gone in the loop below.
    for (auto card = cards.cbegin(); card != cards.cend(); ++card)
        if (const auto shown = cards_.constFind(card.key()); shown == cards_.cend() || *shown != *card)
            changed.append(card.key());
    for (auto shown = cards_.cbegin(); shown != cards_.cend(); ++shown)
        if (!cards.contains(shown.key())) changed.append(shown.key());
    if (changed.isEmpty()) return;
    // Stored before the signal, so a slot that calls cardView reads the new card.
    cards_ = std::move(cards);
    emit cardsChanged(changed);
}

QVariant TranscriptTurnCache::cardView(const QString& answerId) const {
    const auto card = cards_.constFind(answerId);
    if (card == cards_.cend()) return {};
    return QVariantMap{{QStringLiteral("counted"), card->files.has_value()},
                       {QStringLiteral("summary"), card->summary()}};
}

QVariant TranscriptTurnCache::timestampView(const QString& answerId) const {
    const auto stamp = timestamps_.constFind(answerId);
    return stamp == timestamps_.cend() ? QVariant() : QVariant(*stamp);
}
