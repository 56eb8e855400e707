/*
 * Builds the change cards and answer times of one chat pane. Each refresh() splits the transcript
 * again, decides which turn is active, stamps its finished answers and publishes the cards; if the
 * active turn is the last one, it may also start a sample of the worktree on a pool thread. The
 * result returns through the application object to applySample(), which stores it and publishes
 * again. Turns are rebuilt every time, so what must outlast a refresh is kept in maps keyed by
 * turn or answer id.
 */
#include "chat/TranscriptTurnCache.h"

#include <algorithm>
#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include "bridge/CoreProxies.h"
#include "bridge/CoreResult.h"
#include "lanes/Lane.h"

namespace {

// A text that changes whenever a call's id, status or diffs change; compared only with
// keys of the same run.
QString toolSignature(const QList<ToolCall>& tools) {
    QString calls;
    for (const ToolCall& call : tools) {
        QString diffs;
        // The separators keep a shift of text between path, old and new content from giving the
        // same string. A missing old text gets its own mark, so it differs from an empty one.
        for (const FileDiff& diff : call.diffs)
            diffs +=
                diff.path + QChar(0) + diff.oldText.value_or(QStringLiteral("\1")) + QChar(0) + diff.newText + QChar(0);
        calls += call.id + QLatin1Char('|') + QString::number(int(call.status)) + QLatin1Char('|') +
                 QString::number(qHash(diffs)) + QChar(0);
    }
    return QString::number(qHash(calls));
}

bool editsFiles(const ToolCall& call) {
    // A call still pending or failed does not count. A completed call of another kind does when it
    // carries diffs.
    return call.status == ToolCallStatus::completed &&
           (call.kind == ToolCallKind::edit || call.kind == ToolCallKind::delete_ || !call.diffs.isEmpty());
}

TranscriptTurnCache::Snapshot message(const QString& detail) { return {std::nullopt, 0, 0, detail}; }

}  // namespace

QString TranscriptTurnCache::Snapshot::summary() const {
    // Zero takes the plural too: "0 files changed", but "1 file changed".
    if (!files) return detail;
    return QStringLiteral("%1 file%2 changed \u00B7 +%3 \u2212%4")
        .arg(*files)
        .arg(*files == 1 ? QString() : QStringLiteral("s"))
        .arg(additions)
        .arg(deletions);
}

QList<TranscriptTurnCache::Turn> TranscriptTurnCache::split(const QList<ThreadState::Item>& items) {
    // For the items note, u1, a1, tool, u2 the result is two turns: u1 with one answer and one
    // tool call, and u2 with neither.
    QList<Turn> turns;
    for (const ThreadState::Item& item : items) {
        if (item.kind == ThreadState::Item::user)
            turns.append({item.id, {}, {}});
        else if (turns.isEmpty())
            continue;
        else if (item.kind == ThreadState::Item::assistant)
            turns.last().assistants.append(item.id);
        else if (item.kind == ThreadState::Item::tool)
            turns.last().tools.append(item.call);
    }
    return turns;
}

void TranscriptTurnCache::refresh(const ThreadState& state, const Lane& lane, const std::shared_ptr<Core>& core) {
    // The lambda holds its own shared pointer, so the core outlives a sample still running on the
    // pool.
    refresh(state, lane, [core](const QString& cwd) { return core->changes(cwd); });
}

void TranscriptTurnCache::refresh(const ThreadState& state, const Lane& lane, const Sampler& sample) {
    // Must be read before split() replaces turns_; decideActiveTurn() uses it to see whether a new
    // user message has arrived.
    const std::optional<QString> previousLastId =
        turns_.isEmpty() ? std::nullopt : std::optional<QString>(turns_.last().id);
    turns_ = split(state.items());
    // The steps below take turns_.last(), which needs at least one turn.
    if (turns_.isEmpty()) return;
    decideActiveTurn(state, previousLastId);
    stamp(state);
    const std::optional<QString> worktree = lane.worktreePath();
    // Without a worktree there is nothing to sample and no cards are shown, but the answers have
    // already been stamped.
    if (!worktree) {
        cards_.clear();
        emit cardsChanged();
        return;
    }
    publishCards();
    if (activeTurnId_ == turns_.last().id) sampleActiveTurn(state, *worktree, sample);
}

void TranscriptTurnCache::decideActiveTurn(const ThreadState& state, const std::optional<QString>& previousLastId) {
    const QString lastId = turns_.last().id;
    const std::optional<QDateTime>& started = state.turnStartedAt();
    if (!initialized_) {
        initialized_ = true;
        observedStart_ = started;
        // On the first refresh the last turn is adopted only if the chat knows a start or end
        // time. Otherwise no turn is active, so nothing is stamped or sampled.
        if (started || state.lastTurnEndedAt()) activeTurnId_ = lastId;
    } else if (started && started != observedStart_) {
        // A new turn: its user message may not be in the transcript yet.
        observedStart_ = started;
        // If the last user item is still u1 when the new start is seen, no turn is active and u1
        // is remembered. When u2 appears while the chat runs, the branch below makes u2 active. If
        // u2 is already there, it becomes active at once.
        waitingAfterUserId_ = previousLastId;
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
    // The last item counts as still being written while the turn runs. With u1, a1 the answer a1
    // waits; with u1, a1, tool it is stamped now.
    const QString writing = running && !state.items().isEmpty() ? state.items().last().id : QString();
    const QDateTime at =
        !running && state.lastTurnEndedAt() ? *state.lastTurnEndedAt() : QDateTime::currentDateTimeUtc();
    bool stamped = false;
    for (const QString& id : last.assistants) {
        // The first stamp stays, so later refreshes do not move an answer's time.
        if (id == writing || timestamps_.contains(id)) continue;
        timestamps_.insert(id, at);
        stamped = true;
    }
    if (stamped) emit timestampsChanged();
}

void TranscriptTurnCache::sampleActiveTurn(const ThreadState& state, const QString& worktree, const Sampler& sample) {
    const Turn& last = turns_.last();
    // Everything that makes a new sample worthwhile. The status is part of it, so the end of a
    // turn asks once more; the text of an answer is not, so streaming alone starts no sample.
    const QString key = worktree + QLatin1Char('|') + QString::number(state.turnCount()) + QLatin1Char('|') +
                        QString::number(int(state.status().kind)) + QLatin1Char('|') + toolSignature(last.tools) +
                        QLatin1Char('|') +
                        (last.assistants.isEmpty() ? QStringLiteral("false") : QStringLiteral("true"));
    if (requests_.value(last.id) == key) return;
    requests_.insert(last.id, key);
    // Published after the request is recorded, so a turn without a snapshot shows the loading
    // text. A turn sampled before keeps its last counts until the new result arrives.
    publishCards();
    // Each request replaces the turn's token. If two samples overlap, the older one no longer
    // matches in applySample() and is dropped, whichever finishes first.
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
                    // The pointer is tested here, on the application object's thread, and not on
                    // the pool thread.
                    if (cache) cache->applySample(turnId, token, result.value, result.error);
                },
                Qt::QueuedConnection);
        });
}

void TranscriptTurnCache::applySample(const QString& turnId, const QUuid& token,
                                      const std::optional<QList<ChangedFile>>& files, const QString& error) {
    if (tokens_.value(turnId) != token) return;
    Snapshot snapshot = message(QStringLiteral("Changes unavailable: ") + error);
    if (files) {
        // The first sample only sets the baseline. If it held a.cpp and the next turn's sample
        // holds a.cpp and b.cpp, that next turn is marked as changed, and it stays marked even if
        // the files later go back.
        if (previousFiles_ && *previousFiles_ != *files) changedTurns_.insert(turnId);
        // A late result for an earlier turn still updates that turn's card but must not become the
        // baseline for the current one.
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
        // The card hangs on an answer's id, so a turn without an answer has no place for it yet.
        if (turn.assistants.isEmpty()) continue;
        const bool qualifies =
            i == 0 || std::any_of(turn.tools.begin(), turn.tools.end(), editsFiles) || changedTurns_.contains(turn.id);
        if (!qualifies) continue;
        // Only the last turn can be waiting for a first result; an earlier turn that was never
        // sampled gets the historical message.
        const bool loading = i == turns_.size() - 1 && requests_.contains(turn.id);
        cards.insert(turn.assistants.last(),
                     snapshots_.value(turn.id, message(loading ? QStringLiteral("Loading changes…")
                                                               : QStringLiteral("Historical changes unavailable"))));
    }
    // The map is replaced whole, so when a turn gains another answer the card leaves the previous
    // one.
    cards_ = cards;
    emit cardsChanged();
}

QVariantMap TranscriptTurnCache::cardsForView() const {
    QVariantMap cards;
    for (auto card = cards_.cbegin(); card != cards_.cend(); ++card)
        cards.insert(card.key(), QVariantMap{{QStringLiteral("counted"), card->files.has_value()},
                                             {QStringLiteral("summary"), card->summary()}});
    return cards;
}

QVariantMap TranscriptTurnCache::timestampsForView() const {
    QVariantMap stamps;
    for (auto stamp = timestamps_.cbegin(); stamp != timestamps_.cend(); ++stamp)
        stamps.insert(stamp.key(), stamp.value());
    return stamps;
}
