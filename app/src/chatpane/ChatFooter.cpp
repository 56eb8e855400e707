/*
 * Gathers the figures of the strip under a chat and keeps the running count up to date. Tokens,
 * counts and path are read on demand and announced by changed, while the running count is cached
 * and has its own signal. recount is the one place that computes it, driven by lane, delegation
 * and status signals and by a one-second timer.
 */
#include "chatpane/ChatFooter.h"

#include <QSet>

#include "chatstate/ThreadState.h"
#include "delegation/DelegationStore.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

ChatFooter::ChatFooter(Lane& lane, LaneStore& store, QObject* parent) : QObject(parent), lane_(lane), store_(store) {
    connect(&lane_, &Lane::changed, this, &ChatFooter::changed);
    connect(&store_, &LaneStore::lanesChanged, this, &ChatFooter::recount);
    // There may be no delegation store yet. One that appears later is not connected here, but
    // recount asks for the current store on each run, so the tick still picks it up.
    if (DelegationStore* delegations = DelegationStore::current())
        connect(delegations, &DelegationStore::delegationsChanged, this, &ChatFooter::recount);
    connect(&counts_, &TranscriptCounts::changed, this, &ChatFooter::changed);
    // A chat of the folder may start or finish a turn without any lane changing.
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &ChatFooter::recount);
    tick_.start();
    recount();
}

void ChatFooter::setState(ThreadState* state) {
    for (const QMetaObject::Connection& connection : stateConnections_) disconnect(connection);
    stateConnections_.clear();
    state_ = state;
    counts_.setState(state);
    if (state_) {
        stateConnections_.append(connect(state_, &ThreadState::lastUsageChanged, this, &ChatFooter::changed));
        stateConnections_.append(connect(state_, &ThreadState::statusChanged, this, &ChatFooter::recount));
    }
    emit changed();
    recount();
}

QString ChatFooter::tokenText(std::uint64_t tokens) {
    // 999 stays "999", 1000 becomes "1.0k" and 12345 becomes "12.3k". There is no larger unit, so
    // 1500000 reads "1500.0k".
    const QString count = tokens < 1000 ? QString::number(tokens) : QString::asprintf("%.1fk", double(tokens) / 1000);
    return count + QStringLiteral(" tokens");
}

QString ChatFooter::tokens() const {
    if (!state_ || !state_->lastUsage()) return {};
    return tokenText(state_->lastUsage()->inputTokens + state_->lastUsage()->outputTokens);
}

QString ChatFooter::counts() const {
    if (!state_) return {};
    return QStringLiteral("%1 tools \u00B7 %2 files").arg(counts_.toolCalls()).arg(counts_.filesEdited());
}

QString ChatFooter::displayPath() const { return lane_.displayPath(); }

QString ChatFooter::runningText() const {
    return QString::number(running_) +
           (running_ == 1 ? QStringLiteral(" running task") : QStringLiteral(" running tasks"));
}

void ChatFooter::recount() {
    const QString folder = lane_.workspace().path;
    int running = 0;
    // A delegation's worker and reviewer chats count through the delegation.
    QSet<QString> delegated;
    if (const DelegationStore* delegations = DelegationStore::current()) {
        for (const Delegation& delegation : delegations->active()) {
            if (delegation.workspacePath != folder) continue;
            ++running;
            delegated.insert(delegation.workerLaneId);
            if (delegation.reviewerLaneId) delegated.insert(*delegation.reviewerLaneId);
        }
    }
    // Delegations must be gathered first, since their chats are skipped here. One delegation with
    // a running worker and reviewer beside one ordinary running chat gives 2, where counting each
    // chat as well would give 4.
    for (const Lane* lane : store_.allLanes()) {
        if (lane->kind() != Lane::Kind::thread || lane->workspace().path != folder || delegated.contains(lane->id()))
            continue;
        const std::shared_ptr<ThreadState> chat = lane->thread();
        if (chat && chat->status().kind == ThreadState::Status::running) ++running;
    }
    // Most ticks find the same number; returning here spares the view a needless update each
    // second.
    if (running == running_) return;
    running_ = running;
    emit runningChanged();
}
