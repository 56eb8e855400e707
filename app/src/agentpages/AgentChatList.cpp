/*
 * Turns a list of lanes into model rows and keeps them current. `show` filters the lanes, hands
 * their ids to the base model and then has `watch` connect to each lane and its chat state. Those
 * signals end in dataChanged for one row, and `data` reads the values afresh from the lane, so no
 * row text is cached here.
 */
#include "agentpages/AgentChatList.h"

#include "agentpages/AgentChatStatus.h"
#include "chatstate/ThreadState.h"
#include "lanes/Lane.h"

void AgentChatList::show(const QList<Lane*>& lanes) {
    lanes_.clear();
    QStringList ids;
    for (Lane* lane : lanes) {
        // Skipped before both appends, so `lanes_` and `ids` stay aligned: row n is the same lane
        // in each.
        if (lane->kind() != Lane::Kind::thread) continue;
        lanes_.append(lane);
        ids.append(lane->id());
    }
    // `lanes_` is already filled here, so a `data` call made while the rows change reads the new
    // lanes.
    sync(ids);
    watch();
}

void AgentChatList::watch() {
    // Old connections go first; otherwise each call would add another refresh per signal.
    for (const QMetaObject::Connection& connection : watches_) disconnect(connection);
    watches_.clear();
    for (int row = 0; row < lanes_.size(); ++row) {
        Lane* lane = lanes_[row];
        if (!lane) continue;
        const auto refresh = [this, lane = QPointer<Lane>(lane)] {
            // The row is looked up when the signal comes, because a row number captured earlier
            // could be stale after a reorder. A deleted lane or an id without a row gives -1 and
            // no signal.
            const int at = lane ? int(ids().indexOf(lane->id())) : -1;
            if (at >= 0) emit dataChanged(index(at), index(at));
        };
        // A restart gives the lane a new chat state: follow that one from then on.
        watches_ << connect(lane, &Lane::changed, this, [this, refresh] {
            refresh();
            watch();
        });
        if (const std::shared_ptr<ThreadState> state = lane->thread()) {
            for (auto signal : {&ThreadState::statusChanged, &ThreadState::pendingApprovalsChanged,
                                &ThreadState::lastTurnEndedAtChanged})
                watches_ << connect(state.get(), signal, this, refresh);
        }
    }
}

QVariant AgentChatList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= lanes_.size()) return {};
    const Lane* lane = lanes_[index.row()];
    // The list holds guarded pointers, so a deleted lane reads as null and its row gives empty
    // values.
    if (!lane) return {};
    const std::shared_ptr<ThreadState> state = lane->thread();
    // A lane without a chat state gets the default status: an empty word in the muted tone.
    const AgentChatStatus status = state ? AgentChatStatus::of(*state) : AgentChatStatus{};
    switch (role) {
        case LaneIdRole: return lane->id();
        case TitleRole: return lane->title();
        case RoutineRole: return lane->routineId.has_value();
        case ArchivedRole: return lane->archived();
        case StatusRole: return status.word;
        case StatusToneRole: return status.toneName();
        case LastActivityRole: return lane->lastActivity();
    }
    return {};
}

QHash<int, QByteArray> AgentChatList::roleNames() const {
    return {{LaneIdRole, "laneId"},
            {TitleRole, "title"},
            {RoutineRole, "routine"},
            {ArchivedRole, "archived"},
            {StatusRole, "status"},
            {StatusToneRole, "statusTone"},
            {LastActivityRole, "lastActivity"}};
}
