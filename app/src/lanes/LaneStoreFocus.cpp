// Focus: the one way every part of the application opens a lane, the keyboard ring, and
// keyboard moves between the grid's cards.
#include <cmath>

#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

namespace {

// Returns a pointer into the list it was given, so a caller that uses the card must keep that list
// in a local. Null stands both for a missing id and for a lane on no card, such as a thread or an
// archived lane.
const LaneStore::Slot* slotHolding(const QList<LaneStore::Slot>& cards, const std::optional<QString>& laneId) {
    if (!laneId) return nullptr;
    for (const LaneStore::Slot& slot : cards)
        for (const Lane* lane : slot.lanes)
            if (lane->id() == *laneId) return &slot;
    return nullptr;
}

}  // namespace

// Unarchiving comes first because slotsFor leaves archived lanes out: the card lookup further down
// would miss a lane that was still archived.
void LaneStore::focus(Lane& lane, FocusSource source) {
    focusedTabGroupId_.reset();
    unarchive(lane);
    setSelectedWorkspaceId(lane.workspace().id);
    setFocusedLaneId(lane.id());
    lane.setUnread(false);
    // The agent id is tested before the kind, so a thread lane that belongs to an agent opens in
    // agent mode, not in chat mode.
    if (lane.agentId)
        setMode(AppMode::agent);
    else if (lane.kind() == Lane::Kind::thread)
        setMode(AppMode::chat);
    else
        setMode(AppMode::code);
    // activeLane prefers the tab recorded here, so a grouped lane has to be recorded to be the one
    // its card shows. An ungrouped lane is alone on its card and needs no entry.
    if (const auto group = lane.groupId()) setActiveTab(*group, lane.id());
    if (expandedLaneId_ && *expandedLaneId_ != lane.id() && mode_ == AppMode::code &&
        lane.kind() != Lane::Kind::thread) {
        const QList<Slot> cards = slotsFor(lane.workspace().id);
        const Slot* card = slotHolding(cards, lane.id());
        // The maximised view follows the focus to another card, not to another tab of its own.
        if (card && !slotHolding({*card}, expandedLaneId_)) setExpandedLaneId(lane.id());
    }
    noteFocusSource(source);
}

// The timer is stopped for either source: a pointer focus must not leave an earlier countdown
// running, and a keyboard focus begins a full new one. The tick rises with each keyboard focus, so
// two moves in a row can be told apart although the ring was visible all along.
void LaneStore::noteFocusSource(FocusSource source) {
    focusSource_ = source;
    ringTimer_.stop();
    if (source == FocusSource::pointer) {
        keyboardRingVisible_ = false;
    } else {
        keyboardRingVisible_ = true;
        ++keyboardFocusTick_;
        ringTimer_.start();
    }
    emit keyboardRingChanged();
}

// The early return matters because focus calls this each time: without it, opening a lane that is
// not archived would write the layout to disk.
void LaneStore::unarchive(Lane& lane) {
    if (!lane.archived()) return;
    lane.setArchived(false);
    announce();
    saveNow();
}

void LaneStore::showTab(Lane& lane) {
    if (const auto group = lane.groupId()) setActiveTab(*group, lane.id());
    focus(lane, FocusSource::pointer);
}

// Steps from the tab the card shows and wraps at both ends. A card with fewer than two lanes is
// left alone, which also keeps the modulo below from dividing by zero.
void LaneStore::cycleTab(int step) {
    const QList<Slot> cards = slotsFor(selectedWorkspaceId_);
    const Slot* card = slotHolding(cards, focusedLaneId_);
    if (!card || card->lanes.size() < 2) return;
    const qsizetype shown = card->lanes.indexOf(activeLane(*card));
    if (shown < 0) return;
    const qsizetype count = card->lanes.size();
    // C++ keeps the sign of a remainder, hence the second modulo. With three tabs, tab 0 and step
    // -1, the inner part gives -1, adding 3 gives 2, and the last tab is chosen.
    Lane* chosen = card->lanes[((shown + step) % count + count) % count];
    // Read before the focus moves. focus leaves the maximised view alone when the new lane is a
    // tab of the same card, so the view is handed to the chosen tab here.
    const bool wasExpanded = slotHolding({*card}, expandedLaneId_) != nullptr;
    setActiveTab(card->id, chosen->id());
    focus(*chosen, FocusSource::keyboard);
    if (wasExpanded) setExpandedLaneId(chosen->id());
}

// Picks a card, then focuses the tab it shows. The start is the focused lane's card; when that
// lane is on no card of the selected workspace, the first card is taken whatever the direction.
void LaneStore::moveFocus(FocusDirection direction) {
    const QList<Slot> cards = slotsFor(selectedWorkspaceId_);
    if (cards.isEmpty()) return;
    // While a card is maximised, every move stays on it.
    if (const Slot* expanded = slotHolding(cards, expandedLaneId_)) {
        focus(*activeLane(*expanded), FocusSource::keyboard);
        return;
    }
    std::optional<QString> target;
    if (const Slot* current = slotHolding(cards, focusedLaneId_)) {
        target = nearestSlot(current->id, slotFrames, direction);
        // Nothing lies that way, so the focus stays where it is.
        if (!target) return;
    } else {
        target = cards.first().id;
    }
    // The target came from the frames, which may name a card this workspace does not have; then no
    // card matches and nothing happens.
    for (const Slot& card : cards)
        if (card.id == *target) {
            focus(*activeLane(card), FocusSource::keyboard);
            return;
        }
}

// Tries two passes. The first takes cards that share a stretch with the origin across the
// direction of travel and ranks them by the gap between edges; the second, run when the first
// finds none, ranks by centres. An origin without a frame gives no result.
std::optional<QString> LaneStore::nearestSlot(const QString& from, const QHash<QString, QRectF>& frames,
                                              FocusDirection direction) {
    const auto origin = frames.constFind(from);
    if (origin == frames.cend()) return std::nullopt;
    const QRectF r0 = *origin;
    const bool horizontal = direction == FocusDirection::left || direction == FocusDirection::right;

    struct Candidate {
        QString id;
        double score;
        double offset;
        double lead;
    };
    // Frames are visited in id order, so near-ties resolve the same way every time.
    QStringList ids = frames.keys();
    ids.sort();

    const auto best = [&](bool centrePass) -> std::optional<QString> {
        std::optional<Candidate> chosen;
        for (const QString& id : ids) {
            if (id == from) continue;
            const QRectF r = frames.value(id);
            const double offset =
                horizontal ? std::abs(r.center().y() - r0.center().y()) : std::abs(r.center().x() - r0.center().x());
            const double lead = horizontal ? r.top() : r.left();
            double score = 0;
            if (!centrePass) {
                // The shared stretch must exceed one point, so cards that merely touch at a corner
                // do not count as neighbours. The gap may be as low as -1, which admits edges
                // overlapping by a rounding error.
                const bool overlaps = horizontal ? r.top() < r0.bottom() - 1 && r.bottom() > r0.top() + 1
                                                 : r.left() < r0.right() - 1 && r.right() > r0.left() + 1;
                double gap = 0;
                switch (direction) {
                    case FocusDirection::left: gap = r0.left() - r.right(); break;
                    case FocusDirection::right: gap = r.left() - r0.right(); break;
                    case FocusDirection::up: gap = r0.top() - r.bottom(); break;
                    case FocusDirection::down: gap = r.top() - r0.bottom(); break;
                }
                if (!overlaps || gap < -1) continue;
                score = gap;
            } else {
                double d = 0;
                switch (direction) {
                    case FocusDirection::left: d = r0.center().x() - r.center().x(); break;
                    case FocusDirection::right: d = r.center().x() - r0.center().x(); break;
                    case FocusDirection::up: d = r0.center().y() - r.center().y(); break;
                    case FocusDirection::down: d = r.center().y() - r0.center().y(); break;
                }
                // Cards level with the origin, or behind it, are no candidates.
                if (d <= 0) continue;
                // Sideways distance counts double, so a card straight ahead beats a nearer one off
                // the line: 150 ahead and 0 aside scores 150, while 100 ahead and 30 aside scores
                // 160.
                score = d + 2 * offset;
            }
            const Candidate candidate{id, score, offset, lead};
            if (!chosen) {
                chosen = candidate;
                continue;
            }
            // Scores within half a point are a tie, so gaps of 8 and 8.4 count as equal. Ties go
            // to the smaller sideways offset, then to the upper card (the left one for vertical
            // moves), then to the smaller id.
            const bool tied = std::abs(candidate.score - chosen->score) <= 0.5;
            if (candidate.score < chosen->score - 0.5 || (tied && candidate.offset < chosen->offset) ||
                (tied && candidate.offset == chosen->offset && candidate.lead < chosen->lead) ||
                (tied && candidate.offset == chosen->offset && candidate.lead == chosen->lead &&
                 candidate.id < chosen->id))
                chosen = candidate;
        }
        return chosen ? std::optional<QString>(chosen->id) : std::nullopt;
    };
    if (const auto found = best(false)) return found;
    return best(true);
}
