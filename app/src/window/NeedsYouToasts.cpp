/*
 * Watches the toast list and dismisses needs-you toasts that outnumber their chat's pending
 * approvals. A newly inserted toast makes its lane followed, and from then on a change in the
 * chat's approvals or in the store's lanes runs settle again. Following ends once the lane has no
 * toasts or no waiting requests, and a later toast starts it anew.
 */
#include "window/NeedsYouToasts.h"

#include <algorithm>

#include "chatstate/ThreadState.h"
#include "design/ToastCenter.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

using Kind = ToastCenter::Toast::Kind;

NeedsYouToasts::NeedsYouToasts(ToastCenter& toasts, LaneStore& store, QObject* parent)
    : QObject(parent), toasts_(toasts), store_(store) {
    connect(&toasts_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { toastsInserted(first, last); });
    connect(&store_, &LaneStore::lanesChanged, this, &NeedsYouToasts::settleAll);
}

void NeedsYouToasts::toastsInserted(int first, int last) {
    QStringList lanes;
    for (int row = first; row <= last && row < toasts_.toasts().size(); ++row) {
        const ToastCenter::Toast& toast = toasts_.toasts()[row];
        if (toast.kind == Kind::needsYou && toast.laneId && !lanes.contains(*toast.laneId)) lanes.append(*toast.laneId);
    }
    // Lane ids are gathered first because settle dismisses toasts, which would shift the rows
    // being read.
    for (const QString& laneId : std::as_const(lanes)) {
        if (!followed_.contains(laneId)) {
            const Lane* lane = store_.lane(laneId);
            const std::shared_ptr<ThreadState> chat = lane ? lane->thread() : nullptr;
            // A toast that names no chat announces no request of one.
            if (!chat) continue;
            followed_.insert(laneId, connect(chat.get(), &ThreadState::pendingApprovalsChanged, this,
                                             [this, laneId] { settle(laneId); }));
        }
        // The request may have been answered before its toast came up.
        settle(laneId);
    }
}

void NeedsYouToasts::settle(const QString& laneId) {
    const Lane* lane = store_.lane(laneId);
    const std::shared_ptr<ThreadState> chat = lane ? lane->thread() : nullptr;
    const qsizetype waiting = chat ? chat->pendingApprovals().size() : 0;
    QList<QUuid> shown;
    for (const ToastCenter::Toast& toast : toasts_.toasts())
        if (toast.kind == Kind::needsYou && toast.laneId == laneId) shown.append(toast.id);
    // With 3 toasts and 1 request waiting, the first 2 in the list go; a negative excess dismisses
    // none. Ids were copied beforehand, as dismissing changes the list.
    for (qsizetype excess = shown.size() - waiting, index = 0; index < excess; ++index) toasts_.dismiss(shown[index]);
    if (std::min(shown.size(), waiting) == 0) disconnect(followed_.take(laneId));
}

void NeedsYouToasts::settleAll() {
    // keys() returns a copy, so settle can remove entries from followed_ during the loop.
    for (const QString& laneId : followed_.keys()) settle(laneId);
}
