// The lanes' life after start-up: listening to the chats' turns, requests and exits, the
// notices they raise (unread mark, toast, system notification), the idle sweep that stops
// unused engines, waking a stopped chat, and archiving and closing lanes.
#include <QFile>
#include <QGuiApplication>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "chatstate/EngineSwitchHistory.h"
#include "coreclient/CoreClient.h"
#include "design/ToastCenter.h"
#include "engines/EngineBinaryName.h"
#include "foundation/CommandBus.h"
#include "foundation/Notifier.h"
#include "foundation/OutsideJson.h"
#include "foundation/UserDefaults.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "lanes/PaneModels.h"
#include "lanes/ReaderModeKey.h"

namespace {

// A delegation file that cannot be read or decoded; what() says why.
struct DelegationsError {
    QString description;
};

// The statuses of the delegations in delegations.json, by delegation id; a status is
// stored as its name, or as an object keyed by it when it carries values.
QHash<QString, QString> delegationStatuses(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw DelegationsError{file.errorString()};
    nlohmann::json list;
    // JSON exceptions are turned into the one error type that the idle sweep catches.
    try {
        list = OutsideJson::parse(file.readAll());
    } catch (const nlohmann::json::exception& error) { throw DelegationsError{QString::fromUtf8(error.what())}; }
    if (!list.is_array()) throw DelegationsError{QStringLiteral("the delegations are no JSON list")};
    QHash<QString, QString> statuses;
    // One bad entry fails the whole file, so a caller never works with a partial list.
    for (const nlohmann::json& delegation : list) {
        if (!delegation.is_object() || !delegation.contains("id") || !delegation.at("id").is_string() ||
            !delegation.contains("status"))
            throw DelegationsError{QStringLiteral("a delegation has no id or status")};
        // Both "merged" and an object whose single key is "merged" read as merged. An object with
        // no key or with several has no clear name and is refused.
        const nlohmann::json& status = delegation.at("status");
        std::string name;
        if (status.is_string())
            name = status.get<std::string>();
        else if (status.is_object() && status.size() == 1)
            name = status.begin().key();
        else
            throw DelegationsError{QStringLiteral("a delegation's status cannot be read")};
        // If an id appears twice, the later entry's status replaces the earlier one.
        statuses.insert(QString::fromStdString(delegation.at("id").get<std::string>()), QString::fromStdString(name));
    }
    return statuses;
}

// A payload that is not a string gives no id, which threadEvent ignores.
std::optional<QString> threadIdOf(const QVariant& object) {
    return object.typeId() == QMetaType::QString ? std::optional<QString>(object.toString()) : std::nullopt;
}

}  // namespace

void LaneStore::postToast(const QString& title, const QString& body, ToastCenter::Toast::Kind kind,
                          const std::optional<QString>& laneId) {
    CommandBus::shared().post(QLatin1String(CommandBus::toast),
                              QVariant::fromValue(ToastCenter::Toast::make(title, body, kind, laneId)));
}

// Can be called again with another client: the bus is connected just once, so no event is handled
// twice. While there is no client, the idle sweep and the waking of chats do nothing.
void LaneStore::attach(CoreClient* client) {
    client_ = client;
    idleTimer_.start();
    if (!busConnection_)
        busConnection_ = connect(&CommandBus::shared(), &CommandBus::posted, this, &LaneStore::observe);
}

void LaneStore::observe(const QString& name, const QVariant& object) {
    // Each runs after the posting code has finished.
    const auto later = [this](auto work) { QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection); };
    if (name == QLatin1String(CommandBus::laneStateChanged)) {
        // A lane's state change may be an exit, so each one also looks for exits not yet noted.
        later([this] {
            scheduleSave();
            noteExits();
        });
    } else if (name == QLatin1String(CommandBus::threadTurnCompleted)) {
        // The id is taken out of the payload now and captured by value, because the reference may
        // be gone when the queued work runs.
        later([this, id = threadIdOf(object)] { threadEvent(id, false); });
    } else if (name == QLatin1String(CommandBus::threadNeedsYou)) {
        later([this, id = threadIdOf(object)] { threadEvent(id, true); });
    } else if (name == QLatin1String(CommandBus::newLane)) {
        // A payload without an integer clears the insertion place, so a place from an earlier
        // request does not linger.
        const std::optional<int> slot =
            object.typeId() == QMetaType::Int ? std::optional<int>(object.toInt()) : std::nullopt;
        later([this, slot] { sessionInsertion_ = slot; });
    }
}

bool LaneStore::isActive() const {
    // When set, this hook replaces the check of the real application state. Without a
    // QGuiApplication the answer is no.
    if (applicationActive) return applicationActive();
    return qGuiApp && qGuiApp->applicationState() == Qt::ApplicationActive;
}

// ---- idle sweep

bool LaneStore::betweenTurns(const IdleLane& lane) {
    // A chat the user has focused, one waiting for an approval, one with a message on its way and
    // one with a protected delegation all keep their engine, even though the status is idle.
    return lane.process.kind == ThreadState::ProcessState::running && lane.status.kind == ThreadState::Status::idle &&
           !lane.focused && !lane.pendingApproval && !lane.sending && !lane.protectedDelegation;
}

// A chat with no finished turn on record is never stopped. The limit must be exceeded, not just
// reached: at 10 minutes, a chat idle for exactly 600 seconds stays and one idle for 600.001 goes.
// A limit of zero turns stopping off.
bool LaneStore::shouldStop(const IdleLane& lane, const QDateTime& now) {
    return lane.idleStopMinutes > 0 && betweenTurns(lane) && lane.lastTurnEndedAt &&
           double(lane.lastTurnEndedAt->msecsTo(now)) / 1000.0 > lane.idleStopMinutes * 60;
}

// The lane must have a thread, since its state is read without a check. The delegation is marked
// unprotected here because its status is in a file; the sweep looks that up later for the few
// lanes that need it.
LaneStore::IdleLane LaneStore::idleLane(const Lane& lane, double minutes) const {
    const std::shared_ptr<ThreadState> state = lane.thread();
    return {state->process(),
            state->status(),
            state->lastTurnEndedAt(),
            focusedLaneId_ == lane.id(),
            !state->pendingApprovals().isEmpty(),
            state->sending(),
            false,
            minutes};
}

// Gathers the chats idle for too long, removes those whose delegation is unfinished or unknown,
// and stops the rest. The time is passed in, so all chats of a sweep are measured against the same
// moment.
void LaneStore::sweepIdleChats(const QDateTime& now) {
    if (!client_) return;
    const double minutes = AppSettings::idleStopMinutesValue();
    if (minutes <= 0) return;
    QList<Lane*> candidates;
    for (Lane* lane : allThreadLanes())
        if (shouldStop(idleLane(*lane, minutes), now)) candidates.append(lane);
    // The delegations file is read only when a candidate belongs to a delegation, so other sweeps
    // leave it alone.
    if (std::any_of(candidates.begin(), candidates.end(),
                    [](const Lane* lane) { return lane->delegationId.has_value(); })) {
        QHash<QString, QString> statuses;
        bool readable = true;
        try {
            statuses = delegationStatuses(dataDir_ + QStringLiteral("/delegations.json"));
        } catch (const DelegationsError& error) {
            // An unreadable file keeps every delegated chat running, while the other candidates
            // can still be stopped.
            reportError(QStringLiteral("Cannot check idle delegations: ") + error.description);
            readable = false;
        }
        candidates.removeIf([&](const Lane* lane) {
            if (!lane->delegationId) return false;
            if (!readable) return true;
            const auto status = statuses.constFind(*lane->delegationId);
            // A delegation absent from the file counts as unknown: it is reported and its chat
            // keeps running.
            if (status == statuses.cend()) {
                reportError(QStringLiteral("Cannot check idle chat: delegation ") + *lane->delegationId +
                            QStringLiteral(" is missing."));
                return true;
            }
            const bool finished = *status == QLatin1String("merged") || *status == QLatin1String("discarded");
            // Candidates have already passed the checks for running, idle and unfocused, so those
            // values are written in as fixed. What can still turn the answer is the protection: a
            // status other than merged or discarded makes shouldStop say no.
            const IdleLane idle{{ThreadState::ProcessState::running},
                                {ThreadState::Status::idle},
                                lane->thread()->lastTurnEndedAt(),
                                false,
                                false,
                                false,
                                !finished,
                                minutes};
            return !shouldStop(idle, now);
        });
    }
    bool stopped = false;
    // Each candidate is tried even if an earlier one did not stop; one success is enough to
    // require a save.
    for (Lane* lane : std::as_const(candidates))
        if (client_->stopThread(lane->thread())) stopped = true;
    if (!stopped) return;
    // layout.json keeps each stopped chat's resume id.
    announce();
    saveNow();
}

// Asks for no idle time at all: the 0 minutes passed on is not read by betweenTurns. False means
// the chat is busy, focused or without a thread, or that its engine was not stopped.
bool LaneStore::stopEngineWhenIdle(Lane& lane) {
    if (!client_ || !lane.thread() || !betweenTurns(idleLane(lane, 0))) return false;
    if (!client_->stopThread(lane.thread())) return false;
    // layout.json keeps the stopped chat's resume id.
    announce();
    scheduleSave();
    return true;
}

// Typing in the focused chat wakes its dormant engine. A chat in any other process state is left
// as it is.
void LaneStore::composerEdited(Lane& lane) {
    if (focusedLaneId_ != lane.id() || !client_) return;
    const std::shared_ptr<ThreadState> state = lane.thread();
    if (!state || state->process().kind != ThreadState::ProcessState::dormant) return;
    // Queued, so the edit finishes first. The weak pointer keeps a pending wake from holding a
    // closed chat in memory.
    QMetaObject::invokeMethod(
        this,
        [this, weak = std::weak_ptr<ThreadState>(state)] {
            const std::shared_ptr<ThreadState> chat = weak.lock();
            if (!chat) return;
            // The engine resumes what the stored history holds: it starts once that is applied.
            chat->afterHistory([store = QPointer<LaneStore>(this), weak] {
                // Checked again because the history may be applied much later: by then the chat or
                // the store may be gone, the client detached, or the chat may have a reason not to
                // start.
                const std::shared_ptr<ThreadState> shown = weak.lock();
                if (!shown || !store || !store->client_ || (shown->canStartEngine && !shown->canStartEngine())) return;
                store->client_->ensureRunning(shown);
            });
        },
        Qt::QueuedConnection);
}

// ---- notices

void LaneStore::noteExits() {
    // Marks a chat unread once when it exits with a code other than zero. The ids already handled
    // are remembered, since this runs after every lane state change and would otherwise bring back
    // a mark the user has cleared.
    QSet<QString> live;
    for (Lane* lane : allThreadLanes()) {
        const std::shared_ptr<ThreadState> state = lane->thread();
        live.insert(state->id());
        const ThreadState::Status status = state->status();
        if (status.kind != ThreadState::Status::exited || status.exitCode == 0 || exitsNoted_.contains(state->id()))
            continue;
        exitsNoted_.insert(state->id());
        // No mark for a chat the user is looking at, which takes all three: focused, in chat mode
        // and with the application active.
        if (!(focusedLaneId_ == lane->id() && mode_ == AppMode::chat && isActive())) lane->setUnread(true);
    }
    // Ids of chats whose lanes are gone are dropped, so the set does not keep growing.
    exitsNoted_.intersect(live);
}

void LaneStore::threadEvent(const std::optional<QString>& threadId, bool needsYou) {
    if (!threadId) return;
    Lane* lane = nullptr;
    // The event carries a thread id, not a lane id, so the lane is found through its chat. The
    // event is dropped if that lane has been closed in the meantime.
    for (Lane* candidate : allLanes())
        if (const auto state = candidate->thread(); state && state->id() == *threadId) {
            lane = candidate;
            break;
        }
    if (!lane) return;
    const bool active = isActive();
    const bool focusedHere = focusedLaneId_ == lane->id();
    // The mark comes before the delegation and settings checks, so it appears even when
    // notifications are turned off.
    if (!(focusedHere && mode_ == AppMode::chat && active)) lane->setUnread(true);
    // A delegated chat that finishes a turn gets no notice beyond the mark; one that needs the
    // user goes on.
    if (lane->delegationId && !needsYou) return;
    const bool enabled =
        UserDefaults::boolValue(needsYou ? QStringLiteral("qv.notifyNeedsYou") : QStringLiteral("qv.notifyDone"), true);
    const QString engine = displayName(lane->engine());

    const QList<ThreadState::Item>& items = lane->thread()->items();
    // Exactly one user message means this is the review's first turn. Later turns of the same chat
    // get the ordinary notice.
    const bool firstReviewTurn =
        !needsYou && lane->handoffFrom && lane->title().startsWith(QLatin1String("Review of ")) &&
        std::count_if(items.begin(), items.end(),
                      [](const ThreadState::Item& item) { return item.kind == ThreadState::Item::user; }) == 1;
    if (firstReviewTurn) {
        const QString title = QStringLiteral("Review by ") + engine + QStringLiteral(" finished");
        // This toast appears even with notifications turned off or the chat focused. The system
        // notification still needs the setting and an inactive application.
        postToast(title, lane->title(), ToastCenter::Toast::Kind::done, lane->id());
        if (enabled && !active) Notifier::shared().post(title, lane->title(), lane->id());
        return;
    }
    // Unlike the unread mark, this ignores the mode: a focused lane in the active application
    // raises no notice even outside chat mode.
    if (!enabled || (active && focusedHere)) return;
    const QString title = (needsYou ? QStringLiteral("Needs you \u00B7 ") : QStringLiteral("Done \u00B7 ")) + engine;
    Notifier::shared().post(title, lane->title(), lane->id());
    postToast(title, lane->title(), needsYou ? ToastCenter::Toast::Kind::needsYou : ToastCenter::Toast::Kind::done,
              lane->id());
}

// ---- archive and close

void LaneStore::archive(Lane& lane) {
    // Files and browser lanes cannot be archived. An already archived lane returns here too, which
    // spares a save and a change of focus.
    if (lane.kind() == Lane::Kind::files || lane.kind() == Lane::Kind::browser || lane.archived()) return;
    // Set before the next chat is picked, so the filter below leaves this lane out.
    lane.setArchived(true);
    if (focusedLaneId_ == lane.id()) {
        // The focus goes to the most recently active chat that is neither archived nor an agent's.
        // With none left, no lane is focused.
        QList<Lane*> chats;
        for (Lane* other : allLanes())
            if (other->kind() == Lane::Kind::thread && !other->agentId && !other->archived()) chats.append(other);
        std::stable_sort(chats.begin(), chats.end(),
                         [](const Lane* a, const Lane* b) { return a->lastActivity() > b->lastActivity(); });
        if (chats.isEmpty())
            setFocusedLaneId(std::nullopt);
        else
            focus(*chats.first(), FocusSource::pointer);
    }
    announce();
    saveNow();
}

// The order matters: the engine is closed before anything changes, the successor's position is
// noted while the lane is still in the lists, and the focus moves on once the lane is out of them.
void LaneStore::remove(Lane& lane) {
    const QString id = lane.id();
    const std::shared_ptr<ThreadState> state = lane.thread();
    // An engine that does not stop keeps its lane, so no engine runs without one.
    if (state && client_ && !client_->closeThread(state->id(), id)) return;
    // A view may still hold the terminal's model for a moment; its program ends now.
    if (const std::shared_ptr<TerminalPaneModel> terminal = lane.terminal()) terminal->kill();
    // The focused card on the grid on screen hands the focus on: a tab's card to the tab it shows
    // next, a card of its own to the card shown next in its place (or before it, when it was last).
    const QString workspaceId = lane.workspace().id;
    // Decided now, because the focused id is cleared further down.
    const bool handsOn = focusedLaneId_ == id && mode_ == AppMode::code && selectedWorkspaceId_ == workspaceId;
    // At most one of these is filled: the remaining tabs for a grouped lane, or the card's
    // position for a lane on its own.
    QList<Lane*> tabsLeft;
    qsizetype place = -1;
    if (handsOn && lane.groupId()) {
        for (Lane* other : allLanes())
            if (other != &lane && other->groupId() == lane.groupId()) tabsLeft.append(other);
    } else if (handsOn) {
        const QList<Slot> cards = slotsFor(workspaceId);
        for (qsizetype i = 0; i < cards.size() && place < 0; ++i)
            if (cards[i].lanes.contains(&lane)) place = i;
    }
    // Must run while the lane still has its group: it passes the shown tab to a remaining member,
    // which activeLane then returns below.
    leaveGroup(lane);
    std::unique_ptr<Lane> gone = take(id);
    // The focused and maximised ids must not name a lane that is no longer in the store.
    if (focusedLaneId_ == id) setFocusedLaneId(std::nullopt);
    if (expandedLaneId_ == id) setExpandedLaneId(std::nullopt);
    const QList<Slot> cards = handsOn ? slotsFor(workspaceId) : QList<Slot>();
    // The card is found by its members, not by the group id: if one tab was left, the group was
    // dissolved and the card now has that lane's id.
    for (const Slot& card : tabsLeft.isEmpty() ? QList<Slot>() : cards)
        if (std::any_of(card.lanes.cbegin(), card.lanes.cend(), [&](Lane* tab) { return tabsLeft.contains(tab); })) {
            focus(*activeLane(card), FocusSource::pointer);
            break;
        }
    // After the removal, the next card has moved into the old position. Of three cards, closing
    // position 1 focuses the former third; closing position 2 is cut to 1, the card before it.
    if (place >= 0 && !cards.isEmpty())
        if (Lane* next = activeLane(cards[std::min(place, cards.size() - 1)])) focus(*next, FocusSource::pointer);
    // Views may still hold it until they have seen the change.
    if (gone) gone.release()->deleteLater();
    forgetLaneFiles(id, state != nullptr);
    scheduleSave();
    // Posted last, so a listener finds the store already without the lane.
    CommandBus::shared().post(QLatin1String(CommandBus::laneRemoved), id);
}

void LaneStore::forgetLaneFiles(const QString& laneId, bool chat) {
    if (const std::optional<QString> path = SwitchHistoryFile::pathFor(dataDir_, laneId);
        chat && path && QFile::exists(*path)) {
        // A history file that cannot be deleted is reported, but the lane stays closed and its
        // reader mode is still dealt with.
        QFile history(*path);
        if (!history.remove())
            reportError(QStringLiteral("Could not delete engine switch history: ") + history.errorString());
    }
    // The card's reader mode goes with the lane; the defaults file is rewritten only when it has one.
    if (const auto defaults = UserDefaults::standard(); defaults && defaults->contains(readerModeKey(laneId)))
        UserDefaults::store(*defaults, readerModeKey(laneId), QVariant());
}

// Chats without an agent id are ordinary ones: focus then opens them in chat mode, and archive may
// pick them as the next chat. Nothing is saved if the agent had none.
void LaneStore::releaseAgentChats(const QString& agentId) {
    bool released = false;
    for (Lane* lane : allLanes()) {
        if (lane->agentId != agentId) continue;
        lane->agentId.reset();
        released = true;
    }
    if (!released) return;
    announce();
    scheduleSave();
}

// Removes the lanes one by one, so each closes its engine and its files as usual. A lane whose
// engine does not stop remains in the list.
void LaneStore::removeAll(const QString& workspaceId) {
    for (Lane* lane : lanes(workspaceId)) remove(*lane);
    // A chat whose engine did not stop keeps its workspace's list.
    if (const auto* left = list(workspaceId); left && left->empty()) {
        // The list and the workspace's place in the order are dropped together, so the order names
        // no workspace whose list was erased here.
        lanes_.erase(workspaceId);
        workspaceOrder_.removeAll(workspaceId);
    }
}
