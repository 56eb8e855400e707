/*
 * Turns the lane store, the core client and the agent store into one flat list of sidebar rows,
 * chosen by the app mode, and carries the user's actions back to them. Their change signals lead
 * to rebuild(), which makes the whole list anew; a chat's own signals go through bump() and its
 * timer first. Message search runs beside this: setQuery() waits for a pause, searchMessages()
 * asks the core, and the answer causes another rebuild. Inputs may be null and may be set in any
 * order. Closing goes through askToClose(), which waits for confirmClose() where chat history
 * would be lost.
 */
#include "sidebar/SidebarModel.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUrl>
#include <algorithm>

#include "agents/AgentStore.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegationStore.h"
#include "engines/EngineBinaryName.h"
#include "foundation/AppSettings.h"
#include "foundation/Clock.h"
#include "foundation/CommandBus.h"
#include "foundation/HomePath.h"
#include "foundation/UserDefaults.h"
#include "grid/LaneStatus.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "markdown/InlineMarkdown.h"
#include "routines/AgentRemoval.h"
#include "routines/RoutineStore.h"
#include "sidebar/ChatListContent.h"

namespace {

// A pause in typing this long asks the core; keystrokes closer together do not.
constexpr std::chrono::milliseconds kTypingPause{250};

}  // namespace

SidebarModel::SidebarModel(QObject* parent)
    : QObject(parent), rows_(new SidebarRows(this)), searchClock_(&Clock::system()) {
    // A replaceable function; the menus test that it is set before calling it.
    revealFolder = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    // Single shot, so one burst of bump() calls ends in one rebuild and the timer then rests until
    // the next change.
    tick_.setSingleShot(true);
    tick_.setInterval(coalesceMs);
    connect(&tick_, &QTimer::timeout, this, &SidebarModel::rebuild);
    // Ignored outside chat mode, the one mode whose rows depend on the search text.
    connect(&CommandBus::shared(), &CommandBus::posted, this, [this](const QString& name) {
        if (name == QLatin1String(CommandBus::focusSidebarSearch) && store_ &&
            store_->mode() == LaneStore::AppMode::chat)
            emit searchFocusRequested();
    });
}

SidebarModel::~SidebarModel() = default;

void SidebarModel::setStore(LaneStore* store) {
    if (store_ == store) return;
    store_ = store;
    attachInputs();
}

void SidebarModel::setClient(CoreClient* client) {
    if (client_ == client) return;
    client_ = client;
    attachInputs();
}

// No rows are made from the settings and none of their signals are connected here, so announcing
// the new input is enough.
void SidebarModel::setSettings(AppSettings* settings) {
    if (settings_ == settings) return;
    settings_ = settings;
    emit inputsChanged();
}

void SidebarModel::setAgents(AgentStore* agents) {
    if (agents_ == agents) return;
    agents_ = agents;
    attachInputs();
}

void SidebarModel::setDelegations(DelegationStore* delegations) {
    if (delegations_ == delegations) return;
    delegations_ = delegations;
    attachInputs();
}

AgentStore* SidebarModel::agents() const { return agents_; }
DelegationStore* SidebarModel::delegations() const { return delegations_; }
QObject* SidebarModel::agentsObject() const { return agents_; }
// An object of another type casts to null and so clears the agents, just as passing null does. The
// routines and delegations setters behave alike.
void SidebarModel::setAgentsObject(QObject* agents) { setAgents(qobject_cast<AgentStore*>(agents)); }
QObject* SidebarModel::delegationsObject() const { return delegations_; }
RoutineStore* SidebarModel::routines() const { return routines_; }
QObject* SidebarModel::routinesObject() const { return routines_; }
void SidebarModel::setRoutinesObject(QObject* routines) {
    RoutineStore* store = qobject_cast<RoutineStore*>(routines);
    if (routines_ == store) return;
    routines_ = store;
    // Routines serve the removal title, the confirmation text and the removal itself, not the
    // rows, so no rebuild follows.
    emit inputsChanged();
}
void SidebarModel::setDelegationsObject(QObject* delegations) {
    setDelegations(qobject_cast<DelegationStore*>(delegations));
}

// Reconnects all inputs whenever one of them is replaced. The old connections go first: without
// that, setting the client after the store would connect the store twice, and one lane change
// would rebuild twice.
void SidebarModel::attachInputs() {
    for (const QMetaObject::Connection& connection : inputConnections_) disconnect(connection);
    inputConnections_.clear();
    const auto rebuildNow = [this] { rebuild(); };
    if (store_) {
        // The highlight is cleared before the rebuild because its id belongs to the old mode's
        // targets, and navigate() would otherwise start from an id the new mode does not have.
        inputConnections_ << connect(store_, &LaneStore::modeChanged, this, [this] {
            // A new mode starts without a highlighted row; the search text stays.
            setNavigationId(std::nullopt);
            emit modeChanged();
            rebuild();
        });
        for (auto signal :
             {&LaneStore::lanesChanged, &LaneStore::selectedWorkspaceIdChanged, &LaneStore::focusedLaneIdChanged,
              &LaneStore::expandedWorkspacesChanged, &LaneStore::missingWorkspacesChanged})
            inputConnections_ << connect(store_, signal, this, rebuildNow);
    }
    if (client_) inputConnections_ << connect(client_, &CoreClient::workspacesChanged, this, rebuildNow);
    if (agents_) {
        for (auto signal : {&AgentStore::agentsChanged, &AgentStore::selectedAgentIdChanged})
            inputConnections_ << connect(agents_, signal, this, rebuildNow);
        // Pausing alters no row, so the signal is passed on without a rebuild; the delegation
        // count below is handled the same way.
        inputConnections_ << connect(agents_, &AgentStore::pausedChanged, this, &SidebarModel::agentsStateChanged);
    }
    if (delegations_)
        inputConnections_ << connect(delegations_, &DelegationStore::delegationsChanged, this,
                                     &SidebarModel::countersChanged);
    // The values read by the views come from several inputs, so all of them are announced
    // whichever input was replaced.
    emit inputsChanged();
    emit modeChanged();
    emit countersChanged();
    emit agentsStateChanged();
    rebuild();
}

// ---- state read by the views

QString SidebarModel::mode() const {
    // Without a store the mode reads as code, so the views still get a valid name.
    return store_ ? LaneStore::modeName(store_->mode()) : LaneStore::modeName(LaneStore::AppMode::code);
}

void SidebarModel::setQuery(const QString& query) {
    if (query_ == query) return;
    query_ = query;
    emit queryChanged();
    // These matches belong to the previous query and would otherwise show under the new one until
    // the core answers.
    messageResults_.clear();
    // Each keystroke would be a search of every stored message: the core is asked once typing pauses.
    const quint64 generation = ++searchGeneration_;
    // Set before the pause starts, so that chatRows() holds back "No chats match" during the wait.
    // A query of spaces alone is not sent to the core, though the local match in ChatListContent
    // still runs on it.
    messageSearchPending_ = !query_.trimmed().isEmpty() && client_ && store_;
    if (messageSearchPending_)
        searchClock_->after(kTypingPause, this, [this, generation] {
            // Drops timers that a later keystroke has overtaken. With "a" at 0 ms and "ab" at 100
            // ms, the first timer fires at 250 ms holding the older generation and does nothing;
            // the second fires at 350 ms and searches.
            if (generation == searchGeneration_) searchMessages();
        });
    // Shows the local matches at once, without waiting for the core.
    rebuild();
}

int SidebarModel::delegationCount() const { return delegations_ ? int(delegations_->active().size()) : 0; }

bool SidebarModel::paused() const { return agents_ && agents_->paused(); }

bool SidebarModel::showFolderPicker() const {
    return store_ && store_->mode() == LaneStore::AppMode::chat && client_ && !client_->workspaces().isEmpty();
}

QString SidebarModel::pickerTitle() const {
    // Without a client or an open folder the title is an invitation. Otherwise a selection that is
    // missing or no longer open falls back to the first folder.
    if (!client_ || client_->workspaces().isEmpty()) return QStringLiteral("Pick a folder");
    const std::optional<QString> selected = store_ ? store_->selectedWorkspaceId() : std::nullopt;
    for (const WorkspaceInfo& info : client_->workspaces())
        if (info.id == selected) return info.name;
    return client_->workspaces().first().name;
}

bool SidebarModel::archivedExpanded() const {
    return UserDefaults::boolValue(QLatin1String(archivedExpandedKey), false);
}

// closingId_ carries no kind, so each source is asked in turn whether it knows the id. What
// remains is treated as a lane, and an archived one is worded as a deletion.
QString SidebarModel::closingConfirmation() const {
    if (closingId_.isEmpty()) return {};
    // The agent's page asks the same question.
    if (isAgent(closingId_)) return AgentRemoval::confirmation(routines_, closingId_);
    if (workspace(closingId_)) return QStringLiteral("Close workspace?");
    if (missingWorkspace(closingId_)) return QStringLiteral("Remove folder?");
    const Lane* found = lane(closingId_);
    if (found && found->archived()) return QStringLiteral("Delete chat?");
    return QStringLiteral("Close chat?");
}

void SidebarModel::setEditingId(const QString& id) {
    if (editingId_ == id) return;
    editingId_ = id;
    emit editingChanged();
}

QString SidebarModel::userInitial() {
    const QString name = QDir::home().dirName();
    return name.isEmpty() ? QString() : name.left(1).toUpper();
}

// Null without a store. A caller that gets a lane back therefore knows store_ is set, which is why
// togglePin(), archive(), rename() and others use store_ without testing it.
Lane* SidebarModel::lane(const QString& id) const { return store_ ? store_->lane(id) : nullptr; }

std::optional<WorkspaceInfo> SidebarModel::workspace(const QString& id) const {
    if (!client_) return std::nullopt;
    for (const WorkspaceInfo& info : client_->workspaces())
        if (info.id == id) return info;
    return std::nullopt;
}

bool SidebarModel::missingWorkspace(const QString& path) const {
    return store_ && store_->missingWorkspaces().contains(path);
}

// ---- rows

void SidebarModel::rebuild() {
    // A pending tick would only repeat the work done here.
    tick_.stop();
    QList<SidebarRow> rows;
    if (store_) {
        switch (store_->mode()) {
            case LaneStore::AppMode::agent: rows = agentRows(); break;
            case LaneStore::AppMode::code: rows = workspaceRows(); break;
            case LaneStore::AppMode::chat: rows = chatRows(); break;
        }
    }
    // The rows come first, then the chat connections, since lanes may have come or gone since the
    // last build; rowsRebuilt is emitted when both are up to date.
    rows_->update(std::move(rows));
    watchChats();
    emit rowsRebuilt();
}

void SidebarModel::bump() {
    // A running timer is left alone, not restarted. During a steady stream of changes the rows
    // therefore still refresh once per interval; restarting would put the rebuild off for as long
    // as changes kept coming.
    if (!tick_.isActive()) tick_.start();
}

// A chat's own changes (its last turn, its transcript) reach no store: they are watched here.
void SidebarModel::watchChats() {
    // Old connections are dropped before the mode is checked, so leaving chat mode ends the
    // watching.
    for (const QMetaObject::Connection& connection : chatConnections_) disconnect(connection);
    chatConnections_.clear();
    if (!store_ || store_->mode() != LaneStore::AppMode::chat) return;
    for (Lane* chat : ChatListContent::chats(store_->allLanes())) {
        if (const std::shared_ptr<ThreadState> state = chat->thread()) {
            // The end of a turn can move a chat to another date group, so it is watched in any
            // case. Transcript changes matter only while a query is set, because the text is then
            // searched.
            chatConnections_ << connect(state.get(), &ThreadState::lastTurnEndedAtChanged, this, &SidebarModel::bump);
            if (!query_.isEmpty())
                chatConnections_ << connect(state.get(), &ThreadState::itemsChanged, this, &SidebarModel::bump);
        }
    }
}

SidebarRow SidebarModel::titleRow(const QString& kind, const QString& key, const QString& title, int count) {
    SidebarRow row;
    row.kind = kind;
    row.key = key;
    row.title = title;
    row.count = count;
    return row;
}

// Called from rebuild's row builders, which run only with a store, so store_ is used without a
// test. The row holds the lane itself as well as its id.
SidebarRow SidebarModel::laneRow(Lane& lane) const {
    SidebarRow row;
    row.kind = QStringLiteral("lane");
    row.key = row.navigationId = lane.id();
    row.title = lane.title();
    row.selected = store_->focusedLaneId() == lane.id();
    row.lane = &lane;
    row.engineCase = LaneStatus::engineCase(lane.engine());
    return row;
}

QList<SidebarRow> SidebarModel::agentRows() const {
    QList<SidebarRow> rows;
    rows.append(titleRow(QStringLiteral("section"), QStringLiteral("section:Agents"), QStringLiteral("Agents")));
    const QList<Agent> all = agents_ ? agents_->agents() : QList<Agent>();
    const std::optional<QString> selected = agents_ ? agents_->selectedAgentId() : std::nullopt;
    for (const Agent& agent : all) {
        QList<Lane*> chats;
        // The agent's own chats that are not archived; navigationTargets() filters and sorts the
        // same way, and the two must stay in step for the keyboard to follow the visible order.
        for (Lane* lane : store_->allLanes())
            if (lane->agentId == agent.id && !lane->archived()) chats.append(lane);
        chats = LaneStore::sorted(chats);
        SidebarRow row;
        row.kind = QStringLiteral("agent");
        row.key = row.navigationId = agent.id;
        row.title = agent.name;
        // An agent without chats gets -1, not 0; workspace rows do likewise.
        row.count = chats.isEmpty() ? -1 : int(chats.size());
        row.selected = selected == agent.id;
        row.agent = QVariant::fromValue(agent);
        rows.append(row);
        // The chats are counted for every agent but listed under the selected one alone.
        if (!row.selected) continue;
        for (Lane* chat : chats) rows.append(laneRow(*chat));
    }
    if (all.isEmpty())
        rows.append(titleRow(QStringLiteral("note"), QStringLiteral("note:agents"),
                             QStringLiteral("No agents yet. Name one, say what it's for, and hand it work")));
    return rows;
}

QList<SidebarRow> SidebarModel::workspaceRows() const {
    QList<SidebarRow> rows;
    rows.append(
        titleRow(QStringLiteral("section"), QStringLiteral("section:Workspaces"), QStringLiteral("Workspaces")));
    // Without a client the list ends after its heading, leaving out the missing folders as well.
    if (!client_) return rows;
    for (const WorkspaceInfo& info : client_->workspaces()) {
        const QList<Lane*> panes = store_->terminalLanes(info.id);
        SidebarRow row;
        row.kind = QStringLiteral("workspace");
        row.key = row.navigationId = info.id;
        row.title = info.name;
        row.detail = info.path;
        row.count = panes.isEmpty() ? -1 : int(panes.size());
        row.selected = store_->selectedWorkspaceId() == info.id;
        row.expanded = store_->expandedWorkspaces().contains(info.id);
        rows.append(row);
        // A collapsed workspace still carries its count, but its lanes get no rows, and
        // navigationTargets() skips them too.
        if (!row.expanded) continue;
        for (Lane* pane : panes) rows.append(laneRow(*pane));
    }
    // Saved folders that are gone, keyed by their path, until the user removes them.
    for (const QString& path : store_->missingWorkspaces()) {
        // This row gets no navigationId, in keeping with the keyboard walk, which has no target
        // for a missing folder.
        SidebarRow row;
        row.kind = QStringLiteral("missingWorkspace");
        row.key = path;
        row.title = QFileInfo(path).fileName();
        row.detail = homeRelativePath(path);
        rows.append(row);
    }
    return rows;
}

QList<SidebarRow> SidebarModel::chatRows() const {
    QList<SidebarRow> rows;
    const QList<Lane*> chats = ChatListContent::chats(store_->allLanes());
    // With a single folder open the name would tell the chats apart no better, so rows show it
    // from two folders on.
    const bool showFolder = client_ && client_->workspaces().size() > 1;
    const auto chatRow = [&](Lane* lane, const QString& snippet) {
        SidebarRow row;
        row.kind = QStringLiteral("chat");
        // navigationId stays unset because the keyboard walk does not run in chat mode.
        row.key = lane->id();
        row.title = lane->title();
        row.selected = store_->focusedLaneId() == lane->id();
        row.lane = lane;
        row.showFolder = showFolder;
        row.folder = lane->workspace().name;
        // The excerpt is cut from stored Markdown, so its markup is removed for display.
        row.detail = InlineMarkdown::plainText(snippet);
        row.engineCase = LaneStatus::engineCase(lane->engine());
        return row;
    };
    const auto section = [](const QString& title, int count = -1) {
        return titleRow(QStringLiteral("section"), QStringLiteral("section:") + title, title, count);
    };
    const auto note = [](const QString& text) {
        return titleRow(QStringLiteral("note"), QStringLiteral("note:") + text, text);
    };
    if (!query_.isEmpty()) {
        const QList<ChatListContent::Result> results = ChatListContent::results(chats, query_);
        // The core's matches in the rest of the stored messages: one row per chat not listed
        // already, with its newest match (the core answers newest first), opening the chat there.
        QSet<QString> listed;
        // Seeded with the local results, this set keeps a chat from appearing twice. If chat A
        // matched locally and the core answers B, A, B, one message row is added, for the first B.
        // Matches whose lane is gone are skipped as well.
        for (const ChatListContent::Result& result : results) listed.insert(result.lane->id());
        QList<SidebarRow> messages;
        for (const MessageSearchResult& match : messageResults_) {
            if (listed.contains(match.sessionId) || !lane(match.sessionId)) continue;
            listed.insert(match.sessionId);
            SidebarRow row =
                titleRow(QStringLiteral("message"), QStringLiteral("message:") + match.sessionId, match.title);
            row.detail = InlineMarkdown::plainText(match.snippet);
            row.laneId = match.sessionId;
            messages.append(row);
        }
        // Counts chats, not matches: two local results and three message rows give 5.
        rows.append(section(QStringLiteral("Results"), int(results.size() + messages.size())));
        for (const ChatListContent::Result& result : results) rows.append(chatRow(result.lane, result.snippet));
        rows.append(messages);
        // While the core still searches, no verdict yet.
        if (listed.isEmpty() && !messageSearchPending_) rows.append(note(QStringLiteral("No chats match")));
        return rows;
    }
    // While a query is set this part is not reached, so the date groups and the archive give way
    // to the results.
    for (const ChatListContent::Group& group : ChatListContent::groups(chats, clock(), zone)) {
        rows.append(section(group.title));
        for (Lane* lane : group.lanes) rows.append(chatRow(lane, {}));
    }
    // `chats` includes archived ones, so the note is absent when everything has been archived; the
    // archive header then stands alone.
    if (chats.isEmpty()) rows.append(note(QStringLiteral("No chats yet. Ctrl+N starts one in the folder above")));
    const QList<Lane*> archived = ChatListContent::archived(chats);
    if (archived.isEmpty()) return rows;
    // Present whenever an archived chat exists, with the full count, even while collapsed.
    SidebarRow header = titleRow(QStringLiteral("archivedHeader"), QStringLiteral("archivedHeader"),
                                 QStringLiteral("Archived"), int(archived.size()));
    header.expanded = archivedExpanded();
    rows.append(header);
    if (archivedExpanded())
        for (Lane* lane : archived) rows.append(chatRow(lane, {}));
    return rows;
}

// The core searches every stored message of the listed chats; the newest query wins. A search
// that runs cannot be stopped, so a newer query waits for it rather than queue up beside it: the
// queries typed meanwhile are never searched, and only the newest is.
void SidebarModel::searchMessages() {
    if (searchRunning_) {
        searchWaiting_ = true;
        return;
    }
    // Remembered for the answer, which may arrive after the query has changed.
    const quint64 generation = searchGeneration_;
    // Cleared up front so that the early return below does not leave the search marked as pending;
    // it is set again once a request is certain to go out.
    messageSearchPending_ = false;
    if (query_.trimmed().isEmpty() || !client_ || !store_) return;
    QList<SearchSession> sessions;
    for (Lane* chat : ChatListContent::chats(store_->allLanes()))
        sessions.append(SearchSession{chat->id(), chat->title(), binaryName(chat->engine()), std::nullopt});
    if (sessions.isEmpty()) {
        // With no chat to search there will be no answer to trigger a rebuild, so the rows are
        // redone here, and the "No chats match" note that was held back can appear.
        rebuild();
        return;
    }
    messageSearchPending_ = true;
    searchRunning_ = true;
    // The guarded pointer matters because the answer may come after the model is destroyed.
    auto answered = [self = QPointer<SidebarModel>(this),
                     generation](const CoreResult<QList<MessageSearchResult>>& found) {
        if (!self) return;
        self->searchRunning_ = false;
        // An answer to an older query is discarded. A failed search counts as one without matches,
        // so the local results stay and the pending state still ends.
        if (generation == self->searchGeneration_) {
            self->messageSearchPending_ = false;
            self->messageResults_ = found.value.value_or(QList<MessageSearchResult>());
            self->rebuild();
        }
        // Say query A runs, B's pause ends and sets the waiting flag, and then C is typed: A's
        // answer starts the search for C at once. When C's own pause ends during that search the
        // flag is set again, but C's answer has the current generation, so C is not searched
        // twice.
        if (std::exchange(self->searchWaiting_, false) && generation != self->searchGeneration_) self->searchMessages();
    };
    // A function set here takes the place of the client's search; either way the callback is
    // handed over once.
    if (messageSearch)
        messageSearch(query_, sessions, std::move(answered));
    else
        client_->searchMessages(query_, sessions, std::nullopt, std::move(answered));
}

// ---- keyboard walk

QList<SidebarModel::Target> SidebarModel::navigationTargets() const {
    // Lists what the arrow keys can reach, in the order of agentRows() and workspaceRows(). Each
    // target pairs an id with its action, and the actions look lanes up again by id instead of
    // holding on to them.
    QList<Target> targets;
    if (!store_) return targets;
    const QPointer<LaneStore> store = store_;
    const auto laneTarget = [store](Lane* lane) {
        return Target{lane->id(), [store, id = lane->id()] {
                          if (Lane* found = store ? store->lane(id) : nullptr)
                              store->focus(*found, LaneStore::FocusSource::keyboard);
                      }};
    };
    if (store_->mode() == LaneStore::AppMode::agent) {
        if (!agents_) return targets;
        const QPointer<AgentStore> agents = agents_;
        for (const Agent& agent : agents_->agents()) {
            targets.append(Target{agent.id, [store, agents, id = agent.id] {
                                      if (agents) agents->setSelectedAgentId(id);
                                      // The focused lane is cleared so that the agent itself
                                      // becomes the current item, not a chat opened earlier.
                                      if (store) store->clearFocusedLane();
                                  }});
            if (agents_->selectedAgentId() != agent.id) continue;
            QList<Lane*> chats;
            for (Lane* lane : store_->allLanes())
                if (lane->agentId == agent.id && !lane->archived()) chats.append(lane);
            for (Lane* chat : LaneStore::sorted(chats)) targets.append(laneTarget(chat));
        }
        return targets;
    }
    if (!client_) return targets;
    for (const WorkspaceInfo& info : client_->workspaces()) {
        targets.append(Target{info.id, [store, id = info.id] {
                                  if (!store) return;
                                  store->setSelectedWorkspaceId(id);
                                  store->scheduleSave();
                              }});
        if (!store_->expandedWorkspaces().contains(info.id)) continue;
        for (Lane* pane : store_->terminalLanes(info.id)) targets.append(laneTarget(pane));
    }
    return targets;
}

bool SidebarModel::navigate(int step) {
    // False tells the caller that the key was not used here, as in chat mode. An empty list still
    // returns true: the key belongs to the sidebar even with nowhere to go.
    if (!store_ || store_->mode() == LaneStore::AppMode::chat) return false;
    const QList<Target> targets = navigationTargets();
    if (targets.isEmpty()) return true;
    // The walk starts from the highlight, else the focused lane, else the selected workspace or
    // agent.
    std::optional<QString> start = navigationId_;
    if (!start) start = store_->focusedLaneId();
    if (!start)
        start = store_->mode() == LaneStore::AppMode::code ? store_->selectedWorkspaceId()
                                                           : (agents_ ? agents_->selectedAgentId() : std::nullopt);
    const auto found =
        std::find_if(targets.begin(), targets.end(), [&](const Target& target) { return target.id == start; });
    // A start that is not among the targets, such as a lane in a collapsed workspace, counts as
    // none: with 5 targets, step 1 gives 0 and step -1 gives 4. Otherwise the step is added to the
    // position found. The clamp below stops at both ends without wrapping, so step 1 from the last
    // target stays there.
    qsizetype position = found != targets.end() ? (found - targets.begin()) + step
                         : step >= 1            ? step - 1
                                                : targets.size() + step;
    position = std::clamp<qsizetype>(position, 0, targets.size() - 1);
    setNavigationId(targets[position].id);
    return true;
}

bool SidebarModel::activate() {
    if (!store_ || store_->mode() == LaneStore::AppMode::chat || !navigationId_) return false;
    // Targets are built afresh, so a highlight whose row has since gone matches nothing and the
    // method returns false.
    for (const Target& target : navigationTargets()) {
        if (target.id != *navigationId_) continue;
        target.action();
        return true;
    }
    return false;
}

void SidebarModel::setNavigationId(const std::optional<QString>& id) {
    if (navigationId_ == id) return;
    navigationId_ = id;
    emit navigationIdChanged();
}

// ---- actions

void SidebarModel::selectWorkspace(const QString& workspaceId) {
    if (!store_) return;
    store_->setSelectedWorkspaceId(workspaceId);
    store_->scheduleSave();
}

void SidebarModel::toggleExpanded(const QString& workspaceId) {
    if (!store_) return;
    store_->setWorkspaceExpanded(workspaceId, !store_->expandedWorkspaces().contains(workspaceId));
    store_->scheduleSave();
}

void SidebarModel::focusLane(const QString& laneId, bool keyboard) {
    if (Lane* found = lane(laneId))
        store_->focus(*found, keyboard ? LaneStore::FocusSource::keyboard : LaneStore::FocusSource::pointer);
}

void SidebarModel::selectAgent(const QString& agentId) {
    if (agents_) agents_->setSelectedAgentId(agentId);
}

void SidebarModel::togglePaused() {
    if (agents_) agents_->setPaused(!agents_->paused());
}

// The pin is the lane's own; its change reaches the store, which redraws and saves.
void SidebarModel::togglePin(const QString& laneId) {
    Lane* found = lane(laneId);
    if (!found) return;
    found->setPinned(!found->pinned());
    store_->scheduleSave();
}

void SidebarModel::archive(const QString& laneId) {
    if (Lane* found = lane(laneId)) store_->archive(*found);
}

void SidebarModel::unarchive(const QString& laneId) {
    if (Lane* found = lane(laneId)) store_->unarchive(*found);
}

void SidebarModel::rename(const QString& laneId, const QString& title) {
    Lane* found = lane(laneId);
    // An unchanged title is not written back. Editing ends in every case, even when the lane has
    // been closed meanwhile.
    if (found && title.trimmed() != found->title()) store_->rename(*found, title);
    setEditingId({});
}

bool SidebarModel::renamableInPlace(const QString& laneId) const {
    const Lane* found = lane(laneId);
    return found && (found->agentId || found->groupId());
}

void SidebarModel::toggleArchivedExpanded() {
    // The state lives in the user defaults and not in a field; rebuild() reads it back from there,
    // and it is called directly because no input signal reports this change.
    if (const auto defaults = UserDefaults::standard())
        UserDefaults::store(*defaults, QLatin1String(archivedExpandedKey), !archivedExpanded());
    rebuild();
}

void SidebarModel::togglePage(const QString& page) {
    if (!settings_) return;
    const QByteArray flag = page == QLatin1String("usage") ? "showUsage" : "showSettings";
    // Read before closePages(), since the toggle needs the state from before the pages were
    // closed. With the settings page open, asking for it again leaves it closed, while asking for
    // "usage" switches over. A page name other than "usage" means the settings.
    const bool shown = settings_->property(flag.constData()).toBool();
    settings_->closePages();
    settings_->setProperty(flag.constData(), !shown);
}

void SidebarModel::openPrompts() {
    if (!settings_) return;
    settings_->closePages();
    settings_->setProperty("showPrompts", true);
}

// Decides whether closing needs a confirmation. An agent needs one in every case, a lane when it
// is a thread, and a folder when at least one of its lanes is a thread; for a missing folder the
// saved lane records are examined, as it has no live lanes to ask. A workspace with two terminals
// therefore closes at once.
bool SidebarModel::closingDeletesHistory(const QString& id) const {
    if (isAgent(id)) return true;
    if (const Lane* found = lane(id)) return found->kind() == Lane::Kind::thread;
    if (missingWorkspace(id)) {
        const QList<LayoutRecord::LaneRecord> saved = store_->missingWorkspaceLanes(id);
        return std::any_of(saved.begin(), saved.end(),
                           [](const LayoutRecord::LaneRecord& lane) { return lane.kind == QLatin1String("thread"); });
    }
    if (!workspace(id) || !store_) return false;
    const QList<Lane*> lanes = store_->lanes(id);
    return std::any_of(lanes.begin(), lanes.end(), [](const Lane* lane) { return lane->kind() == Lane::Kind::thread; });
}

void SidebarModel::askToClose(const QString& id) {
    if (closingDeletesHistory(id))
        setClosingId(id);
    else
        close(id);
}

void SidebarModel::confirmClose() {
    // Copied first because the next line empties closingId_. Clearing before closing also means
    // the question is withdrawn by the time the removal changes the rows.
    const QString id = closingId_;
    setClosingId({});
    if (!id.isEmpty()) close(id);
}

void SidebarModel::cancelClose() { setClosingId({}); }

void SidebarModel::setClosingId(const QString& id) {
    if (closingId_ == id) return;
    closingId_ = id;
    emit closingChanged();
}

void SidebarModel::close(const QString& id) {
    // Agents come first because their removal does not need a store of this model: store_ and
    // routines_ are handed on as they are, while isAgent() has shown that agents_ is set.
    if (isAgent(id)) {
        AgentRemoval::remove(*agents_, store_, routines_, id);
        return;
    }
    if (!store_) return;
    if (Lane* found = lane(id)) {
        store_->remove(*found);
        return;
    }
    if (missingWorkspace(id)) {
        store_->forgetMissingWorkspace(id);
        return;
    }
    if (!client_ || !workspace(id)) return;
    // The lanes go before the workspace, and the check below depends on that order: closing the
    // workspace first would leave no way to keep it for a lane that could not be removed.
    store_->removeAll(id);
    // A chat whose engine did not stop keeps its workspace open: its lane stays reachable,
    // can be closed later, and is saved with its folder.
    if (!store_->lanes(id).isEmpty()) return;
    client_->closeWorkspace(id);
    // The selection moves only if it pointed at the closed workspace: to the first one listed, or
    // to none when the list is empty.
    if (store_->selectedWorkspaceId() == id)
        store_->setSelectedWorkspaceId(
            client_->workspaces().isEmpty() ? std::nullopt : std::optional<QString>(client_->workspaces().first().id));
    store_->scheduleSave();
}

bool SidebarModel::isAgent(const QString& id) const {
    if (!agents_) return false;
    // Held in a local so that begin() and end() belong to the same list.
    const QList<Agent> agents = agents_->agents();
    return std::any_of(agents.begin(), agents.end(), [&](const Agent& agent) { return agent.id == id; });
}

void SidebarModel::openMessage(const QString& laneId) {
    Lane* found = lane(laneId);
    if (!found) return;
    // The row shows the newest match without its markup; the message is found by its stored text.
    const auto match = std::find_if(messageResults_.begin(), messageResults_.end(),
                                    [&](const MessageSearchResult& result) { return result.sessionId == laneId; });
    // The first match for the chat is the one chatRows() showed. Its text is copied, not
    // referenced, because messageResults_ may be replaced by a newer query before the reveal runs.
    // Without a match the text is empty, and the chat is still opened.
    const QString snippet = match == messageResults_.end() ? QString() : match->snippet;
    store_->focus(*found, LaneStore::FocusSource::pointer);
    // Once the chat page shows the chat's transcript, its stored history applied when it was not
    // shown since the restore.
    const auto reveal = [model = QPointer<SidebarModel>(this), laneId, snippet] {
        if (!model) return;
        // Posting from the event loop, not directly, lets the work already under way after the
        // focus change finish first. The timer is tied to the model and does not fire once the
        // model is gone.
        QTimer::singleShot(0, model, [laneId, snippet] {
            CommandBus::shared().post(
                QLatin1String(CommandBus::revealMessage),
                QVariantMap{{QStringLiteral("laneId"), laneId}, {QStringLiteral("text"), snippet}});
        });
    };
    // A lane without a thread has no history to wait for, so its reveal is scheduled right away.
    if (const std::shared_ptr<ThreadState> chat = found->thread())
        chat->afterHistory(reveal);
    else
        reveal();
}
