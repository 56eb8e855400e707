/*
 * Collects what waits for the user from several stores into one sorted list, and carries the
 * user's decisions back to where they belong. A change in a watched object goes through
 * scheduleRecompute to recompute, which renews the watches, gathers the four groups, sorts them
 * and hands the result to the model. decide and markAllRead change the sources first and then call
 * recompute directly, so the list is current when they return. Between rebuilds only the
 * first-seen times and the newest-run cache carry over; the cache holds pointers into the routine
 * store's records and has to be dropped whenever those change.
 */
#include "inbox/InboxStore.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>

#include "bridge/ApprovalDecisionName.h"
#include "chatstate/TextLines.h"
#include "chatstate/ThreadState.h"
#include "connectors/AuditStore.h"
#include "connectors/ConnectorStore.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegationStore.h"
#include "foundation/Clock.h"
#include "foundation/DockBadge.h"
#include "foundation/Graphemes.h"
#include "foundation/ReferenceDate.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "routines/RoutineStore.h"
#include "sessionrecords/LayoutRecord.h"

namespace {

// Counted in graphemes, the ellipsis included.
constexpr qsizetype summaryLimit = 160;

// An item with the date it is ordered by.
struct Dated {
    InboxItem item;
    QDateTime date;
};

}  // namespace

InboxStore::InboxStore(ConnectorStore& connectors, Clock& clock, QObject* parent)
    : LocalAPIInbox(parent), connectors_(connectors), clock_(clock), model_(new InboxItemModel(this)) {}

void InboxStore::attach(LaneStore* store, RoutineStore* routines, DelegationStore* delegations) {
    store_ = store;
    // Without this, a store attached earlier would go on clearing the cache. On the first call the
    // handle is empty and nothing happens.
    disconnect(runsWatch_);
    routines_ = routines;
    newestRuns_.reset();
    // Kept apart from the delayed watches because the cached pointers must go at once: decide may
    // rebuild within the 50 ms and would otherwise read records of the old history.
    if (routines)
        runsWatch_ = connect(routines, &RoutineStore::runRecordsChanged, this, [this] { newestRuns_.reset(); });
    delegations_ = delegations;
}

// Needs a routine store: recompute checks routines_ before it calls this. The cache is filled on
// first use after a reset, and a chat without a run has no entry, so a lookup by its lane id gives
// null.
const QHash<QString, const RoutineRun*>& InboxStore::newestRuns() {
    if (!newestRuns_) {
        // The history is newest first: the first run of a chat is its newest.
        newestRuns_.emplace();
        for (const RoutineRun& record : routines_->runRecords())
            if (record.laneId && !newestRuns_->contains(*record.laneId)) newestRuns_->insert(*record.laneId, &record);
    }
    return *newestRuns_;
}

LaneStore* InboxStore::store() const { return store_; }

RoutineStore* InboxStore::routines() const { return routines_; }

DelegationStore* InboxStore::delegations() const { return delegations_; }

std::optional<InboxItem> InboxStore::item(const QString& id) const {
    for (const InboxItem& listed : items_)
        if (listed.id() == id) return listed;
    return std::nullopt;
}

template <typename Sender, typename Signal>
void InboxStore::watch(Sender* sender, Signal signal) {
    // The handle is kept so that subscribe can undo exactly these connections and leave runsWatch_
    // alone.
    subscriptions_.append(connect(sender, signal, this, &InboxStore::scheduleRecompute));
}

void InboxStore::subscribe() {
    QList<QPointer<QObject>> watched;
    if (store_) {
        // Stores that are missing and lanes without a chat still take a place, as null. A chat
        // that a lane gains later therefore makes the lists differ and gets its connections at the
        // next rebuild.
        watched = {store_.data(), routines_.data(), delegations_.data()};
        for (Lane* lane : store_->allLanes()) {
            watched.append(lane);
            watched.append(lane->thread().get());
        }
    }
    // The same objects as at the last rebuild, none of them gone since: the watches stand as they
    // are, which spares a streaming chat's rebuilds a thousand reconnections over many lanes.
    // A watched object that is gone reads as null here, so a new one at its address is no match.
    if (watched == watchedObjects_ && !subscriptions_.isEmpty()) return;
    // All old connections go before new ones are made; a lane present in both sets would otherwise
    // be connected twice and call back twice for one change.
    for (const QMetaObject::Connection& subscription : std::as_const(subscriptions_)) disconnect(subscription);
    subscriptions_.clear();
    watchedObjects_ = watched;
    if (!store_) return;
    watch(&connectors_, &ConnectorStore::pendingChanged);
    watch(&connectors_, &ConnectorStore::connectorsChanged);
    watch(store_.data(), &LaneStore::lanesChanged);
    if (routines_) {
        watch(routines_.data(), &RoutineStore::definitionsChanged);
        watch(routines_.data(), &RoutineStore::runRecordsChanged);
    }
    if (delegations_) watch(delegations_.data(), &DelegationStore::delegationsChanged);
    const QList<Lane*> lanes = store_->allLanes();
    for (Lane* lane : lanes) watch(lane, &Lane::changed);
    for (Lane* lane : lanes) {
        const std::shared_ptr<ThreadState> chat = lane->thread();
        if (!chat) continue;
        watch(chat.get(), &ThreadState::pendingApprovalsChanged);
        watch(chat.get(), &ThreadState::statusChanged);
        watch(chat.get(), &ThreadState::itemsChanged);
        watch(chat.get(), &ThreadState::lastTurnEndedAtChanged);
    }
}

void InboxStore::scheduleRecompute() {
    // Later changes do not restart the delay, so a chat that streams without pause still gets its
    // rebuilds. Changes at 0, 20 and 40 ms lead to one rebuild at 50 ms; one at 60 ms leads to the
    // next at 110 ms.
    if (recomputeScheduled_) return;
    recomputeScheduled_ = true;
    clock_.after(rebuildDelay, this, [this] {
        // Cleared before the rebuild, so a change signalled while it runs schedules another one
        // instead of being lost.
        recomputeScheduled_ = false;
        recompute();
    });
}

void InboxStore::recompute() {
    if (!store_) return;
    // Comes first so that lanes and chats added since the last rebuild are watched from now on.
    subscribe();
    // One moment serves the whole rebuild: decisions first met in the same pass get equal times,
    // and the stable sort leaves them in the order they were gathered.
    const QDateTime now = clock_.now();
    const QList<Lane*> lanes = store_->allLanes();
    const auto laneWithId = [&lanes](const QString& id) -> Lane* {
        const auto found =
            std::find_if(lanes.cbegin(), lanes.cend(), [&id](const Lane* lane) { return lane->id() == id; });
        return found == lanes.cend() ? nullptr : *found;
    };

    QList<InboxItem> decisions;
    // A copy: cancelling a call of a closed chat removes it from the store's list.
    const QList<ConnectorApproval> pending = connectors_.pending();
    for (const ConnectorApproval& approval : pending) {
        if (Lane* lane = laneWithId(approval.laneId))
            decisions.append({lane, lane->id(), InboxItem::PendingConnectorCall{approval}});
        else
            connectors_.cancel(approval.laneId);
    }

    QList<Dated> ready;
    if (delegations_)
        for (const Delegation& delegation : delegations_->readyUnseen()) {
            Lane* lane = laneWithId(delegation.workerLaneId);
            if (!lane) continue;
            // The last review dates the delegation, or its creation when it has none. date()
            // applies the same rule, so the sort order and the shown age agree.
            const QDateTime date = delegation.reviews.isEmpty() ? delegation.createdAt : delegation.reviews.last().at;
            ready.append({{lane, lane->id(), InboxItem::ReadyDelegation{delegation}}, date});
        }

    QList<Dated> finished;
    QList<InboxItem> stopped;
    for (Lane* lane : lanes) {
        const std::shared_ptr<ThreadState> chat = lane->thread();
        if (!chat) continue;
        for (const ApprovalRequest& request : chat->pendingApprovals())
            decisions.append({lane, lane->id(), InboxItem::PendingApproval{request}});
        // A chat with an open approval is listed by its approvals alone, not also as finished or
        // stopped. A waiting connector call has no such effect.
        if (!chat->pendingApprovals().isEmpty()) continue;

        const RoutineRun* run = routines_ ? newestRuns().value(lane->id()) : nullptr;
        if (run) {
            // A routine's chat comes in only once the user wrote in it or it answered after the run.
            const qsizetype userMessages =
                std::count_if(chat->items().cbegin(), chat->items().cend(),
                              [](const ThreadState::Item& item) { return item.kind == ThreadState::Item::user; });
            const std::optional<QDateTime>& ended = chat->lastTurnEndedAt();
            // Both sides are compared in whole seconds. For a run finished at second 1000, a turn
            // that ended at 1000.7 counts as 1000 and is not later, while one that ended at 1001
            // is.
            const bool answeredLater = ended && run->finishedAt && *run->finishedAt < ended->toSecsSinceEpoch();
            // A run still going keeps its chat out whatever was written in it. After the run, one
            // user message is not enough; two are, or one with a later answer.
            if (!run->finishedAt || (userMessages < 2 && !answeredLater)) continue;
        }
        // Placed after the approvals, which are listed even for a chat already read. Finished
        // chats and stopped engines both need the unread mark.
        if (!lane->unread()) continue;

        const ThreadState::Status status = chat->status();
        if (status.kind == ThreadState::Status::idle) {
            const std::optional<QDateTime>& ended = chat->lastTurnEndedAt();
            // An idle chat in which no turn has ended has nothing to report. A delegation's lane
            // is left out here because the delegation itself is listed once it is ready.
            if (!ended || lane->delegationId) continue;
            // Only a routine's chat without a run in the history is listed under the routine's
            // name. One with a run that passed the test above is listed as a finished chat with
            // its summary.
            if (lane->routineId && !run) {
                QString name = QLatin1String(removedRoutine);
                if (routines_)
                    for (const ::Routine& routine : routines_->definitions())
                        if (routine.id == *lane->routineId) {
                            name = routine.name;
                            break;
                        }
                finished.append({{lane, lane->id(), InboxItem::RoutineChat{name}}, *ended});
            } else {
                finished.append(
                    {{lane, lane->id(), InboxItem::FinishedChat{*ended, summary(chat->lastAssistantText())}}, *ended});
            }
        } else if (status.kind == ThreadState::Status::exited && status.exitCode != 0) {
            stopped.append({lane, lane->id(), InboxItem::ExitedEngine{status.exitCode}});
        }
    }

    // Must come before the sort, which reads these times. An id already present keeps its first
    // time, so rebuilds do not make a waiting item look new.
    for (const QList<InboxItem>* list : {&decisions, &stopped})
        for (const InboxItem& listed : *list) {
            const QString id = listed.id();
            if (!firstSeen_.contains(id)) firstSeen_.insert(id, now);
        }
    std::stable_sort(decisions.begin(), decisions.end(), [this, &now](const InboxItem& a, const InboxItem& b) {
        return firstSeen_.value(a.id(), now) < firstSeen_.value(b.id(), now);
    });
    const auto newestFirst = [](const Dated& a, const Dated& b) { return a.date > b.date; };
    std::stable_sort(finished.begin(), finished.end(), newestFirst);
    std::stable_sort(ready.begin(), ready.end(), newestFirst);

    QList<InboxItem> rebuilt;
    rebuilt.reserve(ready.size() + decisions.size() + finished.size() + stopped.size());
    for (const Dated& dated : std::as_const(ready)) rebuilt.append(dated.item);
    rebuilt.append(decisions);
    for (const Dated& dated : std::as_const(finished)) rebuilt.append(dated.item);
    rebuilt.append(stopped);

    QSet<QString> live;
    live.reserve(rebuilt.size());
    for (const InboxItem& listed : std::as_const(rebuilt)) live.insert(listed.id());
    // Ids that left the list are forgotten, so the hash does not grow without end, and an item
    // that returns under the same id starts with a fresh time.
    firstSeen_.removeIf(
        [&live](const QHash<QString, QDateTime>::iterator entry) { return !live.contains(entry.key()); });

    items_ = std::move(rebuilt);
    QList<QDateTime> dates;
    dates.reserve(items_.size());
    // Read after the pruning above, which kept the entries of all listed items; date() looks the
    // first-seen times up there.
    for (const InboxItem& listed : std::as_const(items_)) dates.append(date(listed));
    model_->setItems(items_, dates);
    // The count first, so whoever follows the list reads both new.
    setNeedsYouCount(int(decisions.size()));
    emit itemsChanged();
}

void InboxStore::setNeedsYouCount(int count) {
    // An unchanged count neither signals nor touches the badge, though recompute calls this after
    // every rebuild.
    if (count == needsYouCount_) return;
    needsYouCount_ = count;
    emit needsYouCountChanged();
    if (QCoreApplication::instance()) DockBadge::shared().setCount(count);
}

QDateTime InboxStore::date(const InboxItem& item) const {
    // An item without an entry, such as a decision that has left the list, counts from the current
    // moment and so has age zero.
    const auto seen = [this, &item] { return firstSeen_.value(item.id(), clock_.now()); };
    switch (item.kind()) {
        case InboxItem::Kind::finished: return std::get<InboxItem::FinishedChat>(item.payload).at;
        case InboxItem::Kind::routine: {
            const std::shared_ptr<ThreadState> chat = item.lane ? item.lane->thread() : nullptr;
            // The item's payload carries only the routine's name, so the time comes from the chat
            // as it is now. It can be newer than the one the list was sorted by.
            return chat && chat->lastTurnEndedAt() ? *chat->lastTurnEndedAt() : seen();
        }
        case InboxItem::Kind::delegation: {
            const Delegation& delegation = std::get<InboxItem::ReadyDelegation>(item.payload).delegation;
            return delegation.reviews.isEmpty() ? delegation.createdAt : delegation.reviews.last().at;
        }
        case InboxItem::Kind::approval:
        case InboxItem::Kind::connectorCall:
        case InboxItem::Kind::exited: return seen();
    }
    return seen();
}

bool InboxStore::seen(const InboxItem& item) const {
    if (const auto* call = std::get_if<InboxItem::PendingConnectorCall>(&item.payload))
        return connectors_.approvalSeen(call->approval.id);
    const auto* approval = std::get_if<InboxItem::PendingApproval>(&item.payload);
    const std::shared_ptr<ThreadState> chat = approval && item.lane ? item.lane->thread() : nullptr;
    // For items that are no approval the chat stays null, so the answer is false.
    return chat && chat->approvalSeen(approval->request.id);
}

bool InboxStore::decide(const InboxItem& item, ApprovalDecision decision, CoreClient& client,
                        const std::optional<QString>& source) {
    // A denial needs no look at the whole text, since it lets nothing run. The test applies only
    // to calls without a source.
    if (!source && decision != ApprovalDecision::deny && !seen(item)) return false;
    if (const auto* call = std::get_if<InboxItem::PendingConnectorCall>(&item.payload)) {
        // A call no longer waiting was not decided here: the answer says so.
        const QList<ConnectorApproval>& waiting = connectors_.pending();
        const QString& id = call->approval.id;
        if (std::none_of(waiting.cbegin(), waiting.cend(),
                         [&id](const ConnectorApproval& entry) { return entry.id == id; }))
            return false;
        // The connector call gets a plain yes or no: whatever is not a denial counts as yes. This
        // path returns before the note and the log entry below, so a source leaves no trace here.
        connectors_.resolve(id, MCPResult<bool>(decision != ApprovalDecision::deny));
        recompute();
        return true;
    }
    const auto* approval = std::get_if<InboxItem::PendingApproval>(&item.payload);
    if (!approval || !item.lane) return false;
    const std::shared_ptr<ThreadState> chat = item.lane->thread();
    if (!chat) return false;
    const ApprovalRequest& request = approval->request;
    // Only a request the chat is waiting on reaches its engine.
    const QList<ApprovalRequest>& waiting = chat->pendingApprovals();
    if (std::none_of(waiting.cbegin(), waiting.cend(),
                     [&request](const ApprovalRequest& entry) { return entry.id == request.id; }))
        return false;
    // The approval is removed from the chat only after the client has taken the decision. On
    // failure it stays in the chat and in the list, and the user can decide again.
    if (!client.decide(request.id, decision)) return false;
    chat->removeApproval(request.id);
    // The chat's note reads "<title> · <decision> via <source>"; the log entry has the request's
    // id in place of the title, and the lane's title beside it.
    if (source) {
        const QString how = approvalDecisionName(decision) + QStringLiteral(" via ") + *source;
        chat->appendItem(ThreadState::Item::make(ThreadState::Item::note, newUuidText(),
                                                 request.toolCall.title + QStringLiteral(" \u00B7 ") + how));
        const ConnectorCall::Outcome outcome = decision == ApprovalDecision::deny
                                                   ? ConnectorCall::Outcome(ConnectorCall::Denied{})
                                                   : ConnectorCall::Outcome(ConnectorCall::Ok{0});
        connectors_.audit().record(
            ConnectorCall::make(QLatin1String(localAPIConnector), how + QStringLiteral(" \u00B7 ") + request.id,
                                item.lane->title(), outcome, newUuidText(), ReferenceDate::seconds(clock_.now())));
    }
    recompute();
    return true;
}

bool InboxStore::decide(Lane& lane, const ApprovalRequest& approval, ApprovalDecision decision, CoreClient& client,
                        const std::optional<QString>& source) {
    // Wrapped as an item, the approval passes the same tests as one from the page, including the
    // one that the chat still waits for it.
    return decide(InboxItem{&lane, lane.id(), InboxItem::PendingApproval{approval}}, decision, client, source);
}

void InboxStore::markAllRead() {
    // Clearing a mark can signal a lane change, but that only schedules a rebuild, so items_ is
    // not replaced while this loop walks it.
    for (const InboxItem& listed : std::as_const(items_)) {
        const InboxItem::Kind kind = listed.kind();
        // Stopped engines keep their unread mark and therefore stay listed, as do decisions and
        // ready delegations.
        if ((kind == InboxItem::Kind::finished || kind == InboxItem::Kind::routine) && listed.lane)
            listed.lane->setUnread(false);
    }
    if (routines_) routines_->markSeen(routines_->inboxRuns());
    recompute();
}

QString InboxStore::summary(const QString& text) {
    const auto isLineBreak = [](QChar c) {
        return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == QChar(0x85) || c == QChar(0x2028) ||
               c == QChar(0x2029);
    };
    QString joined;
    qsizetype start = 0;
    // Runs one step past the end so that a last line without a break is added too; the size test
    // comes first and keeps text[at] in range. "Done.\r\n\nTests pass" yields two empty lines
    // between the texts, both dropped, and becomes "Done. Tests pass".
    for (qsizetype at = 0; at <= text.size(); ++at) {
        if (at < text.size() && !isLineBreak(text[at])) continue;
        const QString line = trimmedHorizontally(QStringView(text).sliced(start, at - start));
        if (!line.isEmpty()) {
            if (!joined.isEmpty()) joined += QLatin1Char(' ');
            joined += line;
        }
        start = at + 1;
    }
    const Graphemes characters(joined);
    if (characters.size() <= summaryLimit) return joined;
    // 160 characters stay whole, while 161 become 159 and the ellipsis. Trimming the cut avoids a
    // space before the ellipsis and can make the result shorter.
    return trimmedHorizontally(characters.slice(0, summaryLimit - 1)) + QChar(0x2026);
}
