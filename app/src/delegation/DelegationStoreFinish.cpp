// Finishing a delegation through its worker lane's worktree (merge, pull request, discard),
// and the records' own end: seen, removed.
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegationStore.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

// A null lane or one without a thread counts as idle, so callers can pass a lookup result straight
// in. A chat still starting counts as working.
bool DelegationStore::chatWorks(const Lane* lane) {
    if (!lane || !lane->thread()) return false;
    const ThreadState::Status::Kind status = lane->thread()->status().kind;
    return status == ThreadState::Status::running || status == ThreadState::Status::starting;
}

void DelegationStore::merge(const Delegation& delegation, MergeMode mode) {
    Lane* worker = store_ ? store_->lane(delegation.workerLaneId) : nullptr;
    // The busy entry acts as a lock per delegation: merge, createPR, discard and remove all return
    // early while it is set. It is set before the asynchronous call, so a second click finds it.
    if (!worker || busy_.contains(delegation.id)) return;
    setBusy(delegation.id,
            mode == MergeMode::squash ? QStringLiteral("Squash merging\u2026") : QStringLiteral("Merging\u2026"));
    store_->mergeWorktree(
        *worker, mode, std::nullopt,
        [self = QPointer<DelegationStore>(this), id = delegation.id](std::optional<MergeResult> result) {
            // The callback may run after the store is gone, hence the guarded pointer and the id
            // held by value.
            if (!self) return;
            self->setBusy(id, std::nullopt);
            // Without a commit in the result no event is fed, so the delegation keeps its status.
            if (result && result->commit) self->feed(id, {Delegation::Event::merged});
        });
}

void DelegationStore::createPR(const Delegation& delegation) {
    Lane* worker = store_ ? store_->lane(delegation.workerLaneId) : nullptr;
    if (!worker || busy_.contains(delegation.id)) return;
    // This choice affects only the label; the same call follows either way, and a null client
    // counts as no gh.
    const bool gh = client_ && client_->ghAvailable().value_or(false);
    setBusy(delegation.id, gh ? QStringLiteral("Creating PR\u2026") : QStringLiteral("Pushing\u2026"));
    store_->createPR(*worker, [self = QPointer<DelegationStore>(this), id = delegation.id](std::optional<QString>) {
        if (self) self->setBusy(id, std::nullopt);
    });
}

void DelegationStore::discard(const Delegation& delegation) {
    // The caller's copy may be old, so the status check below uses the stored record.
    const std::optional<Delegation> record = this->delegation(delegation.id);
    if (!record) return;
    using S = Delegation::Status;
    const S::Kind status = record->status.kind;
    if (status != S::briefing && status != S::ready && status != S::failed && status != S::merged) return;
    Lane* worker = workerLane(*record);
    if (!store_ || !worker || !worker->worktreePath()) return;
    // The reviewer chat is opened in the worker's directory, so neither chat may be mid-turn when
    // the worktree goes.
    if (chatWorks(worker) || chatWorks(lane(record->reviewerLaneId))) return;
    if (busy_.contains(record->id)) return;
    setBusy(record->id, QStringLiteral("Discarding\u2026"));
    store_->discardWorktree(*worker, [self = QPointer<DelegationStore>(this), id = record->id](bool removed) {
        if (!self) return;
        self->setBusy(id, std::nullopt);
        if (removed) self->feed(id, {Delegation::Event::discarded});
    });
}

void DelegationStore::markSeen(const QString& id) {
    Delegation* record = find(id);
    if (!record || record->seen) return;
    record->seen = true;
    emit delegationsChanged();
    save();
}

void DelegationStore::remove(const Delegation& delegation) {
    if ((delegation.status.active() && !stranded(delegation)) || busy_.contains(delegation.id)) return;
    delegations_.removeIf([&](const Delegation& record) { return record.id == delegation.id; });
    waitingPrompts_.remove(delegation.id);
    waitingReviews_.remove(delegation.id);
    // The chats outlive the record. A link is cleared only if it still names this delegation, so a
    // chat tied to another one keeps its link.
    for (Lane* chat : {lane(delegation.workerLaneId), lane(delegation.reviewerLaneId)})
        if (chat && chat->delegationId == delegation.id) chat->delegationId.reset();
    emit delegationsChanged();
    if (store_) store_->scheduleSave();
    save();
}
