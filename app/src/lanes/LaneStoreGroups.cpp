// Slots (the grid's cards) derived from the workspace lists, and the operations that
// change grouping and order.
#include <algorithm>

#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

namespace {

// Threads have no place on the grid; a lane of another kind counts as a pane.
bool isPane(const Lane& lane) { return lane.kind() != Lane::Kind::thread; }

}  // namespace

// A group's card stands where its first unarchived member stands in the list, and later members
// join it there. Lanes a, b, c, d with b and d in group g give the cards a, g with b and d, and c.
// The card's id is the group id, or the lane's own id when it has no group. A card is created with
// a lane in it, and callers rely on it never being empty.
QList<LaneStore::Slot> LaneStore::slotsFor(const std::optional<QString>& workspaceId) const {
    QList<Slot> result;
    // Maps a group to its card's index in the result. The indexes hold because cards are only
    // appended until the sort, which comes after the last lookup.
    QHash<QString, qsizetype> groupSlot;
    for (Lane* lane : lanes(workspaceId)) {
        if (!isPane(*lane) || lane->archived()) continue;
        const std::optional<QString> group = lane->groupId();
        if (!group) {
            result.append({lane->id(), {lane}});
        } else if (const auto found = groupSlot.constFind(*group); found != groupSlot.cend()) {
            result[*found].lanes.append(lane);
        } else {
            groupSlot.insert(*group, result.size());
            result.append({*group, {lane}});
        }
    }
    // One pinned lane moves its whole card to the front. The sort is stable, so pinned and
    // unpinned cards each keep the order of the lane list.
    std::stable_sort(result.begin(), result.end(), [](const Slot& a, const Slot& b) {
        const auto pinned = [](const Slot& slot) {
            return std::any_of(slot.lanes.begin(), slot.lanes.end(), [](const Lane* lane) { return lane->pinned(); });
        };
        return pinned(a) && !pinned(b);
    });
    return result;
}

// The recorded tab comes first, then the focused lane if it is on this card, then the first lane.
// A recorded tab can be off the card, for instance once it is archived, so a miss falls through.
// The card must hold at least one lane.
Lane* LaneStore::activeLane(const Slot& slot) const {
    if (const auto active = activeTab_.constFind(slot.id); active != activeTab_.cend())
        for (Lane* lane : slot.lanes)
            if (lane->id() == *active) return lane;
    if (focusedLaneId_)
        for (Lane* lane : slot.lanes)
            if (lane->id() == *focusedLaneId_) return lane;
    return slot.lanes.first();
}

// Both lanes must be panes of the same workspace; otherwise nothing changes.
void LaneStore::joinGroup(const QString& laneId, const QString& targetId) {
    if (laneId == targetId) return;
    Lane* moving = lane(laneId);
    Lane* target = lane(targetId);
    if (!moving || !target || moving->workspace().id != target->workspace().id || !isPane(*moving) || !isPane(*target))
        return;
    // Already tabs of one card: just their order and the shown tab change.
    if (moving->groupId() && moving->groupId() == target->groupId()) {
        reorder(laneId, targetId, true);
        setActiveTab(*moving->groupId(), laneId);
    } else {
        // The old group is left before the new id is set, because leaveGroup reads the lane's
        // present group and then clears it. Leaving may also dissolve the old group.
        leaveGroup(*moving);
        // A target without a group starts one under a fresh id, so it must be given the id as
        // well.
        const QString group = target->groupId().value_or(newUuidText());
        target->setGroupId(group);
        moving->setGroupId(group);
        setActiveTab(group, laneId);
        reorder(laneId, targetId, true);
    }
    setFocusedLaneId(laneId);
    announce();
    scheduleSave();
}

// Puts the lane at the index the target had. The list must hold both lanes; ids from two different
// workspaces match no list and nothing moves.
void LaneStore::reorder(const QString& laneId, const QString& targetId, bool keepGroup) {
    if (laneId == targetId) return;
    for (auto& [workspaceId, workspaceLanes] : lanes_) {
        const auto indexOf = [&](const QString& id) {
            return std::find_if(workspaceLanes.begin(), workspaceLanes.end(),
                                [&](const auto& lane) { return lane->id() == id; }) -
                   workspaceLanes.begin();
        };
        const qsizetype from = indexOf(laneId);
        // The index is taken before the erase, so the side depends on the direction. In a, b, c,
        // dropping a on c gives b, c, a, while dropping c on a gives c, a, b. It stays in range,
        // as it is at most the size of the shortened list.
        const qsizetype to = indexOf(targetId);
        const qsizetype count = qsizetype(workspaceLanes.size());
        if (from == count || to == count) continue;
        const std::optional<QString> targetGroup = workspaceLanes[to]->groupId();
        std::unique_ptr<Lane> moving = std::move(workspaceLanes[from]);
        workspaceLanes.erase(workspaceLanes.begin() + from);
        // A lane dropped on a member of its own group keeps its group.
        if (!keepGroup && moving->groupId() && moving->groupId() != targetGroup) leaveGroup(*moving);
        workspaceLanes.insert(workspaceLanes.begin() + to, std::move(moving));
        announce();
        scheduleSave();
        return;
    }
}

// The lane's id is cleared first, so the scan finds the members that stay. A group needs two: a
// last member becomes a card of its own and the group's tab entry is dropped. If the shown tab
// leaves a larger group, the first remaining member is shown.
void LaneStore::leaveGroup(Lane& leaving) {
    const std::optional<QString> group = leaving.groupId();
    if (!group) return;
    leaving.setGroupId(std::nullopt);
    QList<Lane*> remaining;
    for (Lane* lane : allLanes())
        if (lane->groupId() == group) remaining.append(lane);
    if (remaining.size() < 2) {
        for (Lane* lane : remaining) lane->setGroupId(std::nullopt);
        setActiveTab(*group, std::nullopt);
    } else if (activeTab_.value(*group) == leaving.id()) {
        setActiveTab(*group, remaining.first()->id());
    }
    announce();
    scheduleSave();
}

// Card positions and list positions differ once lanes are grouped or pinned. With a and b in one
// group followed by c, card 1 is c, but its list index is 2. A slot past the last card gives no
// index.
std::optional<int> LaneStore::listIndex(int slot, const QString& workspaceId) const {
    const QList<Slot> cards = slotsFor(workspaceId);
    const auto* workspaceLanes = list(workspaceId);
    if (slot < 0 || slot >= cards.size() || !workspaceLanes) return std::nullopt;
    const QString first = cards[slot].lanes.first()->id();
    for (std::size_t i = 0; i < workspaceLanes->size(); ++i)
        if ((*workspaceLanes)[i]->id() == first) return int(i);
    return std::nullopt;
}

// Places the lane in front of the card now at the given slot, counted from zero, or at the end
// when the slot is past the last card. Among cards a, b, c, moving a to slot 2 gives b, a, c.
void LaneStore::move(const QString& laneId, int slot) {
    Lane* moving = lane(laneId);
    if (!moving || !isPane(*moving)) return;
    const QString workspaceId = moving->workspace().id;
    const QList<Slot> cards = slotsFor(workspaceId);
    std::optional<QString> anchor;
    if (slot < cards.size()) {
        const Slot& card = cards[slot];
        if (card.lanes.size() == 1 && card.lanes.first() == moving) return;
        // The anchor is a lane id, not an index, because leaving the group and the erase shift
        // things. On the lane's own group card a tabmate is the anchor, so the lane ends up before
        // it as a separate card.
        for (const Lane* lane : card.lanes)
            if (lane != moving) {
                anchor = lane->id();
                break;
            }
    }
    if (moving->groupId()) leaveGroup(*moving);
    auto* workspaceLanes = list(workspaceId);
    if (!workspaceLanes) return;
    const auto found = std::find_if(workspaceLanes->begin(), workspaceLanes->end(),
                                    [&](const auto& lane) { return lane.get() == moving; });
    if (found == workspaceLanes->end()) return;
    std::unique_ptr<Lane> taken = std::move(*found);
    workspaceLanes->erase(found);
    const auto at = anchor ? std::find_if(workspaceLanes->begin(), workspaceLanes->end(),
                                          [&](const auto& lane) { return lane->id() == *anchor; })
                           : workspaceLanes->end();
    workspaceLanes->insert(at, std::move(taken));
    announce();
    scheduleSave();
}

// Swaps two places in the workspace's list and leaves the rest alone: in a, b, c, moving a by 2
// gives c, b, a. A step past either end is cut to the end. Lanes that show no card of their own
// occupy list places too.
void LaneStore::move(Lane& moving, int step) {
    auto* workspaceLanes = list(moving.workspace().id);
    if (!workspaceLanes || workspaceLanes->empty()) return;
    const auto found = std::find_if(workspaceLanes->begin(), workspaceLanes->end(),
                                    [&](const auto& lane) { return lane.get() == &moving; });
    if (found == workspaceLanes->end()) return;
    const qsizetype from = found - workspaceLanes->begin();
    const qsizetype to = std::clamp<qsizetype>(from + step, 0, qsizetype(workspaceLanes->size()) - 1);
    if (to == from) return;
    std::swap((*workspaceLanes)[from], (*workspaceLanes)[to]);
    announce();
    scheduleSave();
}

void LaneStore::toggleExpanded(Lane& lane) {
    // A span still open from an earlier toggle is ended with a note, so that the new one does not
    // replace it unfinished.
    if (expandSpan) {
        QVTrace::end(*expandSpan, [] { return QStringLiteral("no layout pass"); });
        expandSpan.reset();
    }
    expandSpan = QVTrace::begin("maximize.toggle");
    // Compared by lane, not by card: toggling another tab of the maximised card moves the view to
    // that tab instead of closing it.
    setExpandedLaneId(expandedLaneId_ == lane.id() ? std::nullopt : std::optional<QString>(lane.id()));
    setFocusedLaneId(lane.id());
}
