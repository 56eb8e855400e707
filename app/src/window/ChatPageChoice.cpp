/*
 * Narrows the lanes to eligible chats, then picks one: a match on the focused id returns at once,
 * otherwise two sorts in a row decide.
 */
#include "window/ChatPageChoice.h"

#include <algorithm>

#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

namespace ChatPageChoice {

QList<Lane*> candidates(const QList<Lane*>& allLanes) {
    QList<Lane*> result;
    for (Lane* lane : allLanes)
        if (lane->kind() == Lane::Kind::thread && !lane->agentId && !lane->archived()) result.append(lane);
    return result;
}

Lane* choose(const QList<Lane*>& allLanes, const std::optional<QString>& focusedLaneId) {
    QList<Lane*> chats = candidates(allLanes);
    if (chats.isEmpty()) return nullptr;
    if (focusedLaneId)
        for (Lane* lane : chats)
            if (lane->id() == *focusedLaneId) return lane;
    // The store's order goes in first, because the stable sort by time leaves equal times as they
    // stand.
    chats = LaneStore::sorted(chats);
    std::stable_sort(chats.begin(), chats.end(),
                     [](Lane* a, Lane* b) { return a->lastActivity() > b->lastActivity(); });
    return chats.first();
}

}  // namespace ChatPageChoice
