#pragma once

#include <QList>
#include <QString>
#include <optional>

class Lane;

// Which chat the Chat-mode page shows. Candidates are the chats of every open workspace that
// are neither archived nor a named agent's; the focused one wins, else the most recently
// active, where equal times keep pinned first and then the store's order. None: the page
// shows its empty state.
namespace ChatPageChoice {

QList<Lane*> candidates(const QList<Lane*>& allLanes);
Lane* choose(const QList<Lane*>& allLanes, const std::optional<QString>& focusedLaneId);

}  // namespace ChatPageChoice
