/*
 * Joins one agent's record, chats and memory file into the state a page shows. The setters may
 * come in any order: those for the agent store, lane store, client and agent id go through
 * `attach`, which reconnects and reads what is there. From then on store signals drive it:
 * `followStore` copies the record, while lane changes run `watchLanes`, `refreshChats` and
 * `chooseCurrent`. Edits go the other way, through `updateRecord` into the store, and reach the
 * page again when the store reports its change. Opening or closing a chat likewise just moves the
 * lane store's focus, which `chooseCurrent` follows.
 */
#include "agentpages/AgentPageModel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

#include "chatstate/ThreadState.h"
#include "design/ToastCenter.h"
#include "engines/ApprovalModeKey.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineSymbol.h"
#include "foundation/CommandBus.h"
#include "foundation/UserDefaults.h"
#include "lanes/AgentChatStart.h"
#include "panes/FileActions.h"
#include "routines/AgentRemoval.h"
#include "routines/RoutineStore.h"
#include "sessions/PromptStore.h"

namespace {

// `grantItems` writes these keys into the menu and `chooseGrant` reads them back, so both must use
// the same text. The last is a prefix that an agent's id follows.
const QString grantKeyAccept = QStringLiteral("accept");
const QString grantKeyAnyone = QStringLiteral("anyone");
const QString grantKeySelected = QStringLiteral("selected");
const QString grantKeyAgent = QStringLiteral("agent:");

}  // namespace

AgentPageModel::AgentPageModel(QObject* parent)
    : QObject(parent), memory_(new AgentMemoryDocument(this)), chats_(new AgentChatList(this)) {
    // Quitting with the page on screen writes what the delayed save would have.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AgentPageModel::saveMemoryBeforeLeaving);
}

// The memory document is a child object, deleted later by the QObject base destructor, so it can
// still be used here.
AgentPageModel::~AgentPageModel() { saveMemoryBeforeLeaving(); }

void AgentPageModel::setAgents(QObject* agents) {
    // An object of another type casts to null, which leaves the page without an agent store.
    AgentStore* store = qobject_cast<AgentStore*>(agents);
    if (agents_ == store) return;
    agents_ = store;
    attach();
}

void AgentPageModel::setStore(LaneStore* store) {
    if (store_ == store) return;
    store_ = store;
    attach();
}

void AgentPageModel::setClient(CoreClient* client) {
    if (client_ == client) return;
    client_ = client;
    attach();
}

QObject* AgentPageModel::routinesObject() const { return routines_; }

void AgentPageModel::setRoutines(QObject* routines) {
    RoutineStore* store = qobject_cast<RoutineStore*>(routines);
    if (routines_ == store) return;
    // No `attach` here: this class connects to no signal of the routine store and reads it when a
    // deletion is asked about or done.
    routines_ = store;
    emit attached();
}

void AgentPageModel::setAgentId(const QString& id) {
    if (agentId_ == id) return;
    agentId_ = id;
    attach();
}

void AgentPageModel::attach() {
    // Dropped first, because the setters call this again and again: a store connected twice would
    // run its handlers twice, and a replaced one would go on driving the page.
    for (const QMetaObject::Connection& connection : storeConnections_) disconnect(connection);
    storeConnections_.clear();
    emit attached();
    if (agents_) {
        storeConnections_ << connect(agents_, &AgentStore::agentsChanged, this, &AgentPageModel::followStore);
        // The signal tells of later changes only, so the present record is read once by hand. The
        // lane store below gets the same treatment.
        followStore();
    }
    if (store_) {
        storeConnections_ << connect(store_, &LaneStore::lanesChanged, this, [this] {
            watchLanes();
            refreshChats();
            chooseCurrent();
        });
        storeConnections_ << connect(store_, &LaneStore::focusedLaneIdChanged, this, &AgentPageModel::chooseCurrent);
        watchLanes();
        refreshChats();
        chooseCurrent();
    }
}

void AgentPageModel::followStore() {
    // The local copy keeps the list alive while `found` points into it.
    const QList<Agent> kept = agents_->agents();
    const auto found = std::find_if(kept.cbegin(), kept.cend(), [&](const Agent& a) { return a.id == agentId_; });
    // A record that left the store stays shown as last seen until the agents page moves on.
    if (found != kept.cend()) agent_ = *found;
    emit agentChanged();
}

void AgentPageModel::watchLanes() {
    // Rebuilt from nothing each time, which also picks up new lanes and a lane's new chat state.
    for (const QMetaObject::Connection& connection : laneConnections_) disconnect(connection);
    laneConnections_.clear();
    for (Lane* lane : store_->allLanes()) {
        // Archived lanes of this agent are watched too; otherwise taking the archive mark off
        // would not bring the chat back.
        if (lane->agentId != agentId_) continue;
        // An archive mark or a pin moves the lane in or out of the list; a finished turn reorders it.
        laneConnections_ << connect(lane, &Lane::changed, this, [this] {
            watchLanes();
            refreshChats();
            chooseCurrent();
        });
        if (const std::shared_ptr<ThreadState> state = lane->thread())
            laneConnections_ << connect(state.get(), &ThreadState::lastTurnEndedAtChanged, this,
                                        &AgentPageModel::refreshChats);
    }
}

QList<Lane*> AgentPageModel::chatOrder(const QList<Lane*>& lanes, const QString& agentId) {
    QList<Lane*> own;
    for (Lane* lane : lanes)
        if (lane->agentId == agentId && !lane->archived()) own.append(lane);
    QList<Lane*> ordered = LaneStore::sorted(own);
    // The stable sort keeps the pinned-first order among equal times. With pinned P and unpinned A
    // both last active at 10:00 and unpinned B at 11:00, the result is B, P, A.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](Lane* a, Lane* b) { return a->lastActivity() > b->lastActivity(); });
    return ordered;
}

void AgentPageModel::refreshChats() {
    const QList<Lane*> ordered = chatOrder(store_->allLanes(), agentId_);
    // Runs before the count check, since the order or the members can change while the count stays
    // the same: one chat archived and another started leaves 3 at 3.
    chats_->show(ordered);
    if (chatCount_ == ordered.size()) return;
    chatCount_ = int(ordered.size());
    emit chatsChanged();
}

void AgentPageModel::chooseCurrent() {
    Lane* chosen = nullptr;
    // The focused lane counts only when it is an unarchived chat of this agent. With any other
    // focus, or none, `chosen` stays null and the page has no open chat.
    if (const std::optional<QString> focused = store_->focusedLaneId())
        for (Lane* lane : store_->allLanes())
            if (lane->id() == *focused && lane->agentId == agentId_ && !lane->archived() &&
                lane->kind() == Lane::Kind::thread)
                chosen = lane;
    const std::shared_ptr<ThreadState> state = chosen ? chosen->thread() : nullptr;
    // The pane follows its lane's chat through restarts; only another lane needs a new one.
    if (chosen == current_ && (pane_ || !chosen)) return;
    // The view still holds the old pane until its split is gone; it releases it then.
    pane_ = nullptr;
    // Set before the pane is made and the unread mark cleared, so a nested call caused by either
    // compares against the new lane.
    current_ = chosen;
    // If a part is missing, the lane is current without a pane. The early return above does not
    // apply then, so a later call, such as the one after `setClient`, tries again.
    if (chosen && state && client_ && agents_) {
        // The page is the pane's parent, so a pane that was never released is deleted with the
        // page at the latest.
        pane_ = new ChatPane(*chosen, state, *store_, *client_, *agents_, &PromptStore::shared(), nullptr, false, this);
        chosen->setUnread(false);
    }
    emit currentChanged();
}

void AgentPageModel::release(ChatPane* pane) {
    // Refuses null, the pane now on show and a pane of another parent. `deleteLater` leaves the
    // object alive until control is back in the event loop, so view code still running can finish
    // with it.
    if (pane && pane != pane_ && pane->parent() == this) pane->deleteLater();
}

QString AgentPageModel::engineName() const { return displayName(engineFromBinaryName(agent_.engine)); }

// The leading `::` picks the free function; without it the name would find this method.
QString AgentPageModel::engineSymbol() const { return ::engineSymbol(engineFromBinaryName(agent_.engine)); }

QString AgentPageModel::grantLabel(const Agent::Grants& grants) {
    if (!grants.canBeAsked) return QStringLiteral("Questions disabled");
    // No list at all means anyone may ask, while an empty list means nobody is chosen. Three ids
    // give "3 selected agents".
    if (!grants.askers.agents) return QStringLiteral("Anyone");
    if (grants.askers.agents->isEmpty()) return QStringLiteral("No agents selected");
    return QString::number(grants.askers.agents->size()) + QStringLiteral(" selected agents");
}

// Works on its own copy and returns it, unchanged for an unknown key. From "Anyone", the key
// "agent:a1" gives the list [a1]; the same key again gives an empty list, which is "No agents
// selected" and not "Anyone".
Agent::Grants AgentPageModel::chooseGrant(Agent::Grants grants, const QString& key) {
    if (key == grantKeyAccept) {
        // Flips the switch and leaves the askers as they are, so a selection survives turning
        // questions off and on.
        grants.canBeAsked = !grants.canBeAsked;
    } else if (key == grantKeyAnyone) {
        grants.askers = Agent::Grants::Askers::anyone();
    } else if (key == grantKeySelected) {
        // Starts from an empty list, even when agents were selected before.
        grants.askers = Agent::Grants::Askers::only({});
    } else if (key.startsWith(grantKeyAgent)) {
        const QString id = key.mid(grantKeyAgent.size());
        QStringList ids = grants.askers.agents.value_or(QStringList());
        if (ids.contains(id))
            ids.removeAll(id);
        else
            ids.append(id);
        grants.askers = Agent::Grants::Askers::only(ids);
    }
    return grants;
}

QVariantList AgentPageModel::grantItems() const {
    const Agent::Grants& grants = agent_.grants;
    const auto item = [](const QString& key, const QString& title, bool checked) {
        return QVariantMap{
            {QStringLiteral("key"), key}, {QStringLiteral("title"), title}, {QStringLiteral("checked"), checked}};
    };
    QVariantList items{item(grantKeyAccept, QStringLiteral("Accept questions"), grants.canBeAsked),
                       QVariantMap{{QStringLiteral("divider"), true}},
                       item(grantKeyAnyone, QStringLiteral("Anyone"), !grants.askers.agents),
                       item(grantKeySelected, QStringLiteral("Selected agents"), grants.askers.agents.has_value())};
    // Without a store the menu still has its fixed entries, but no agents to pick.
    if (!agents_) return items;
    for (const Agent& other : agents_->agents()) {
        // While anyone may ask there is no list, so no agent is ticked.
        QVariantMap entry = item(grantKeyAgent + other.id, other.name,
                                 grants.askers.agents && grants.askers.agents->contains(other.id));
        entry.insert(QStringLiteral("detail"), displayName(engineFromBinaryName(other.engine)));
        items.append(entry);
    }
    return items;
}

void AgentPageModel::updateRecord(const std::function<void(Agent&)>& change) {
    if (!agents_) return;
    // The change is made on a copy; `agent_` itself is replaced in `followStore`, once the store
    // reports the new record.
    Agent changed = agent_;
    change(changed);
    // The store replaces the first record with this id and saves; without one it keeps out.
    agents_->update(changed);
}

void AgentPageModel::setConfirmingDelete(bool confirming) {
    if (confirmingDelete_ == confirming) return;
    confirmingDelete_ = confirming;
    emit viewChanged();
}

void AgentPageModel::setEditingMemory(bool editing) {
    if (editingMemory_ == editing) return;
    editingMemory_ = editing;
    emit viewChanged();
}

void AgentPageModel::setBriefDraft(const QString& draft) {
    if (briefDraft_ == draft) return;
    briefDraft_ = draft;
    emit viewChanged();
}

void AgentPageModel::setNameDraft(const QString& draft) {
    if (nameDraft_ == draft) return;
    nameDraft_ = draft;
    emit viewChanged();
}

void AgentPageModel::startRenaming() {
    // The draft is separate from the record, so a store update while the user types does not
    // overwrite it.
    nameDraft_ = agent_.name;
    editingName_ = true;
    emit viewChanged();
}

void AgentPageModel::saveName() {
    const QString name = nameDraft_.trimmed();
    if (name.isEmpty()) return;
    updateRecord([&](Agent& agent) { agent.name = name; });
    editingName_ = false;
    emit viewChanged();
}

void AgentPageModel::cancelRenaming() {
    // The draft is left as it is, since `startRenaming` fills it anew.
    editingName_ = false;
    emit viewChanged();
}

void AgentPageModel::chooseFace(const QString& face) {
    const std::optional<Agent::Face> chosen = Agent::faceFromRawValue(face);
    // A face name that is not known changes nothing.
    if (chosen) updateRecord([&](Agent& agent) { agent.face = *chosen; });
}

void AgentPageModel::startBriefEditing() {
    briefDraft_ = agent_.brief;
    editingBrief_ = true;
    emit viewChanged();
}

void AgentPageModel::saveBrief() {
    // Unlike a name, a blank brief is accepted; `hasBrief` is then false.
    updateRecord([&](Agent& agent) { agent.brief = briefDraft_; });
    editingBrief_ = false;
    emit viewChanged();
}

void AgentPageModel::cancelBriefEditing() {
    editingBrief_ = false;
    emit viewChanged();
}

void AgentPageModel::chooseGrant(const QString& key) {
    updateRecord([&](Agent& agent) { agent.grants = chooseGrant(agent.grants, key); });
}

void AgentPageModel::editMemory(const QString& text) {
    // Text equal to the document's is no edit, so a view that merely echoes the loaded text does
    // not mark it as changed.
    if (agents_ && text != memory_->text()) memory_->edit(text, agent_, *agents_);
}

// Without an agent store there is nowhere to save, and that counts as success, so callers can go
// on.
bool AgentPageModel::saveMemory() { return !agents_ || memory_->saveIfNeeded(agent_, *agents_); }

void AgentPageModel::saveMemoryBeforeLeaving() {
    if (!agents_) return;
    const std::optional<QString> kept = memory_->saveBeforeLeaving(agent_, *agents_);
    // A path comes back only when the text had to be kept in another file; otherwise there is
    // nothing to tell.
    if (!kept) return;
    // The page is gone by now: its error row can no longer say it.
    const QString body = QStringLiteral("MEMORY.md of %1 changed on disk, so your unsaved text was kept as %2")
                             .arg(agent_.name, QFileInfo(*kept).fileName());
    // The log line gives the full path, the notice only the file name.
    qWarning("%s", qPrintable(body + QStringLiteral(" (") + *kept + QLatin1Char(')')));
    CommandBus::shared().post(QLatin1String(CommandBus::toast), QVariant::fromValue(ToastCenter::Toast::make(
                                                                    QStringLiteral("Memory kept beside MEMORY.md"),
                                                                    body, ToastCenter::Toast::Kind::error)));
}

bool AgentPageModel::saveMemoryOver() { return !agents_ || memory_->saveOver(agent_, *agents_); }

void AgentPageModel::reloadMemory() {
    if (agents_) memory_->reload(agent_, *agents_);
}

bool AgentPageModel::finishMemoryEditing() {
    // A failed save leaves the editor open with the user's text.
    if (!saveMemory()) return false;
    setEditingMemory(false);
    return true;
}

void AgentPageModel::setChatError(const QString& error) {
    if (chatError_ == error) return;
    chatError_ = error;
    emit chatErrorChanged();
}

void AgentPageModel::startChat() {
    if (!agents_ || !store_) return;
    // Its home folder when that is open, else the selected workspace, else the first.
    const QList<WorkspaceInfo> workspaces = client_ ? client_->workspaces() : QList<WorkspaceInfo>();
    const auto withPath = [&](const QString& path) {
        return std::find_if(workspaces.cbegin(), workspaces.cend(),
                            [&](const WorkspaceInfo& w) { return w.path == path; });
    };
    // `cend()` stands for "not found yet" through the three choices. If the home folder is not
    // open, the selected workspace's id is tried, then the first entry. In an empty list the first
    // entry is `cend()` too, and the user is asked to open a workspace instead.
    auto chosen = agent_.homePath ? withPath(*agent_.homePath) : workspaces.cend();
    if (chosen == workspaces.cend() && store_->selectedWorkspaceId())
        chosen = std::find_if(workspaces.cbegin(), workspaces.cend(),
                              [&](const WorkspaceInfo& w) { return w.id == *store_->selectedWorkspaceId(); });
    if (chosen == workspaces.cend()) chosen = workspaces.cbegin();
    if (chosen == workspaces.cend()) {
        CommandBus::shared().post(QLatin1String(CommandBus::openWorkspace));
        return;
    }
    // The prompt reads the memory file, so what was typed goes in first.
    if (!saveMemory()) return;
    // The ids from before the start are how success is told below: an older chat that merely kept
    // the focus must not pass for the new one.
    QSet<QString> before;
    for (Lane* lane : chatOrder(store_->allLanes(), agentId_)) before.insert(lane->id());

    AgentChatStart::Options options;
    options.workspace = *chosen;
    const QVariant storedMode = UserDefaults::standard()->value(QStringLiteral("qv.defaultMode"));
    // A setting that was never stored is passed on as no value, not as an empty key.
    options.mode =
        approvalModeFromStorageKey(storedMode.isValid() ? std::optional<QString>(storedMode.toString()) : std::nullopt);
    AgentChatStart::start(*store_, *agents_, agent_, options);

    // Brings `current_` up to date with the focus before it is tested.
    chooseCurrent();
    if (current_ && !before.contains(current_->id())) {
        current_->setModel(agent_.model);
        store_->scheduleSave();
        // Clears the message an earlier failed start may have left.
        setChatError(QString());
    } else {
        setChatError(QStringLiteral("Could not start the agent chat. Check that its engine is available"));
    }
}

void AgentPageModel::revealMemory() const {
    if (!agents_) return;
    const std::optional<QString> path = agents_->memoryPath(agent_);
    // No path, nothing to show.
    if (path) FileActions::reveal(*path, QFileInfo(*path).absolutePath());
}

QString AgentPageModel::deleteConfirmation() const { return AgentRemoval::confirmation(routines_, agent_.id); }

void AgentPageModel::deleteAgent() {
    // The question closes before the removal, so no member is written after the agent is gone.
    confirmingDelete_ = false;
    emit viewChanged();
    if (agents_) AgentRemoval::remove(*agents_, store_, routines_, agent_.id);
}

void AgentPageModel::closeChat() {
    // The focus change comes back through `chooseCurrent`, which clears the current chat and its
    // pane.
    if (store_) store_->clearFocusedLane();
}

void AgentPageModel::openChat(const QString& laneId) {
    if (!store_) return;
    // An id the store does not know is ignored. Otherwise the focus change makes `chooseCurrent`
    // open the pane.
    if (Lane* lane = store_->lane(laneId)) store_->focus(*lane, LaneStore::FocusSource::pointer);
}
