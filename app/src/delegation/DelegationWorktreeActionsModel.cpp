/*
 * Decides which controls for finishing a worktree are offered, how they are labelled and whether
 * they are refused, and hands accepted actions to the delegation store. The host sets the record,
 * the worker lane and the stores; each setter drops the old object's connections, makes new ones
 * and then signals. The answers are computed from those inputs when read, so `changed` has to be
 * emitted whenever something they depend on moves. The two chats are followed separately, because
 * a lane can swap its chat state while the lane itself stays the same.
 */
#include "delegation/DelegationWorktreeActionsModel.h"

#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegationStore.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "sessionrecords/LayoutRecord.h"

DelegationWorktreeActionsModel::DelegationWorktreeActionsModel(QObject* parent) : QObject(parent) {}

DelegationWorktreeActionsModel::~DelegationWorktreeActionsModel() = default;

// A variant that holds no Delegation yields a default-constructed one, which then replaces the
// record.
void DelegationWorktreeActionsModel::setRecord(const QVariant& record) { setRecord(record.value<Delegation>()); }

void DelegationWorktreeActionsModel::setRecord(const Delegation& record) {
    // Setting an equal record again stops here, so a host that redraws often causes no signals.
    if (record == record_) return;
    record_ = record;
    // The new record may name another reviewer lane, so the watches are renewed before listeners
    // read `blocked`.
    watchChats();
    emit inputsChanged();
    emit changed();
}

void DelegationWorktreeActionsModel::setWorker(Lane* worker) {
    if (worker_ == worker) return;
    // Without this the old lane would go on triggering `changed` for a worktree it no longer
    // belongs to.
    if (worker_) disconnect(worker_, nullptr, this, nullptr);
    worker_ = worker;
    if (worker)
        connect(worker, &Lane::changed, this, [this] {
            // The lane may have replaced its chat state, and the watch on the old one would then
            // stay silent.
            watchChats();
            emit changed();
        });
    watchChats();
    emit inputsChanged();
    emit changed();
}

void DelegationWorktreeActionsModel::setDelegations(DelegationStore* delegations) {
    if (delegations_ == delegations) return;
    if (delegations_) disconnect(delegations_, nullptr, this, nullptr);
    delegations_ = delegations;
    if (delegations) {
        connect(delegations, &DelegationStore::busyChanged, this, &DelegationWorktreeActionsModel::changed);
        // The reviewer's lane is looked up through this store, so it may only be found after such
        // a change.
        connect(delegations, &DelegationStore::delegationsChanged, this, [this] {
            watchChats();
            emit changed();
        });
    }
    watchChats();
    emit inputsChanged();
    emit changed();
}

// The setter itself does not renew the chat watches, since they depend on the worker and the
// delegation store but not on this one. A change of the lanes does, as lanes can come and go.
void DelegationWorktreeActionsModel::setStore(LaneStore* store) {
    if (store_ == store) return;
    if (store_) disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    if (store)
        connect(store, &LaneStore::lanesChanged, this, [this] {
            watchChats();
            emit changed();
        });
    emit inputsChanged();
    emit changed();
}

void DelegationWorktreeActionsModel::setClient(CoreClient* client) {
    if (client_ == client) return;
    if (client_) disconnect(client_, nullptr, this, nullptr);
    client_ = client;
    // Availability of gh decides the push button's title.
    if (client) connect(client, &CoreClient::ghAvailableChanged, this, &DelegationWorktreeActionsModel::changed);
    emit inputsChanged();
    emit changed();
}

void DelegationWorktreeActionsModel::setConfirmingDiscard(bool confirming) {
    if (confirmingDiscard_ == confirming) return;
    confirmingDiscard_ = confirming;
    emit changed();
}

// Compares the chats' current states with those watched and reconnects only where they differ, so
// it can be called after any change. Holding the shared pointer keeps the watched state alive, so
// a new state cannot turn up at the same address and be taken for the old one.
void DelegationWorktreeActionsModel::watchChats() {
    std::shared_ptr<ThreadState> worker = worker_ ? worker_->thread() : nullptr;
    if (worker != workerState_) {
        // Drops this one connection by its handle; disconnecting by object would also cut the
        // reviewer's watch if both lanes shared a state.
        disconnect(workerWatch_);
        workerState_ = std::move(worker);
        if (workerState_)
            workerWatch_ = connect(workerState_.get(), &ThreadState::statusChanged, this,
                                   &DelegationWorktreeActionsModel::changed);
    }
    const Lane* reviewerLane = delegations_ ? delegations_->lane(record_.reviewerLaneId) : nullptr;
    std::shared_ptr<ThreadState> reviewer = reviewerLane ? reviewerLane->thread() : nullptr;
    if (reviewer != reviewerState_) {
        disconnect(reviewerWatch_);
        reviewerState_ = std::move(reviewer);
        if (reviewerState_)
            reviewerWatch_ = connect(reviewerState_.get(), &ThreadState::statusChanged, this,
                                     &DelegationWorktreeActionsModel::changed);
    }
}

// Goes from the record's own status to the store's work on it, then to the worker's and the
// reviewer's chats. Without a delegation store, only the status and the worker's chat can block.
bool DelegationWorktreeActionsModel::blocked() const {
    if (record_.status.active()) return true;
    if (delegations_ && delegations_->busy().contains(record_.id)) return true;
    if (DelegationStore::chatWorks(worker_)) return true;
    return delegations_ && DelegationStore::chatWorks(delegations_->lane(record_.reviewerLaneId));
}

bool DelegationWorktreeActionsModel::finishing() const {
    using S = Delegation::Status;
    const S::Kind status = record_.status.kind;
    return status == S::briefing || status == S::ready || status == S::failed || status == S::merged;
}

// The worker lane's flag hides the menu, not the status merged; with no worker lane the status
// alone decides.
bool DelegationWorktreeActionsModel::mergeShown() const {
    return finishing() && !(worker_ && worker_->worktreeMerged());
}

bool DelegationWorktreeActionsModel::pushShown() const { return finishing(); }

QString DelegationWorktreeActionsModel::baseLabel() const {
    // Asking the store needs both objects; until both are set the label is "main".
    return store_ && worker_ ? store_->baseLabel(*worker_) : QStringLiteral("main");
}

QString DelegationWorktreeActionsModel::branchLabel() const {
    return worker_ ? worker_->branch().value_or(QStringLiteral("branch")) : QStringLiteral("branch");
}

QString DelegationWorktreeActionsModel::mergeLabel() const { return QStringLiteral("Merge into ") + baseLabel(); }

QString DelegationWorktreeActionsModel::mergeHeader() const { return QStringLiteral("Merge ") + branchLabel(); }

// The order is a contract with chooseMergeItem(), which receives only the position: 0 merges, 1
// squashes.
QVariantList DelegationWorktreeActionsModel::mergeItems() const {
    return {
        QVariantMap{{QStringLiteral("id"), newUuidText()},
                    {QStringLiteral("title"), QStringLiteral("Merge (keep history)")},
                    {QStringLiteral("detail"), QStringLiteral("One merge commit on ") + baseLabel()},
                    {QStringLiteral("symbol"), QStringLiteral("arrow.triangle.merge")}},
        QVariantMap{{QStringLiteral("id"), newUuidText()},
                    {QStringLiteral("title"), QStringLiteral("Squash merge")},
                    {QStringLiteral("detail"), QStringLiteral("One commit with the whole diff")},
                    {QStringLiteral("symbol"), QStringLiteral("rectangle.compress.vertical")}},
    };
}

QString DelegationWorktreeActionsModel::pushTitle() const {
    // A missing client and an availability not yet known both count as no gh, which gives "Push".
    return client_ && client_->ghAvailable().value_or(false) ? QStringLiteral("Create PR") : QStringLiteral("Push");
}

QString DelegationWorktreeActionsModel::pushHelp() const {
    return QStringLiteral("Push the branch and open a pull request or compare page");
}

QString DelegationWorktreeActionsModel::discardHelp() const {
    return blocked()
               ? QStringLiteral("Wait for the worker, verification and review to finish before discarding the worktree")
               : QStringLiteral("Removes the worktree and its branch; keeps the delegation history and worker chat");
}

void DelegationWorktreeActionsModel::chooseMergeItem(int index) {
    // The conditions are tested again at the click, because the state can change while the menu is
    // open.
    if (!delegations_ || blocked() || !mergeShown() || index < 0 || index > 1) return;
    delegations_->merge(record_, index == 0 ? MergeMode::merge : MergeMode::squash);
}

void DelegationWorktreeActionsModel::createPR() {
    if (delegations_ && !blocked() && pushShown()) delegations_->createPR(record_);
}

void DelegationWorktreeActionsModel::discard() {
    // A refused call returns before the confirmation is cleared, so that step stays open. Unlike
    // merge and push, this does not ask finishing().
    if (!delegations_ || blocked()) return;
    setConfirmingDiscard(false);
    delegations_->discard(record_);
}
