/*
 * Owns the lanes of all workspaces, holds the window state around them and writes both to
 * layout.json. Lanes enter through add and leave through take; either one sends lanesChanged,
 * which refreshes the list models. Adding a lane or setting the grid layout starts the save timer,
 * and its timeout runs saveNow, which builds a LayoutRecord and replaces the file. Before the
 * first write the existing file must have been read, so that content which cannot be decoded is
 * moved aside or blocks saving.
 */
#include "lanes/LaneStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <algorithm>

#include "agents/AskService.h"
#include "bridge/CoreProxies.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "engines/ApprovalModeKey.h"
#include "engines/EngineBinaryName.h"
#include "foundation/AppPaths.h"
#include "foundation/UserDefaults.h"
#include "lanes/Lane.h"
#include "lanes/LaneListModel.h"
#include "lanes/PaneModels.h"
#include "sessionrecords/FleetSessions.h"

namespace {

constexpr const char* newPaneInWorktreeKey = "qv.newPaneInWorktree";

}  // namespace

// Both list models receive the store while it is still being built, so their constructors must not
// call into it. They are its children and are deleted with it.
LaneStore::LaneStore(QString dataDir, std::unique_ptr<AskService> asks, QObject* parent)
    : QObject(parent), dataDir_(std::move(dataDir)), asks_(std::move(asks)),
      newPaneInWorktree_(UserDefaults::boolValue(QLatin1String(newPaneInWorktreeKey), false)),
      lastPane_(AppSettings::lastPane()), lanesModel_(new LaneListModel(*this, this)),
      slotsModel_(new SlotListModel(*this, this)) {
    // Kept as a function object, so a different lookup can be put in its place. A lane without a
    // fleet session has no base branch.
    fleetBaseBranch = [](const QString& laneId) -> std::optional<QString> {
        const std::optional<FleetSession> fleet = FleetSessions::shared().session(laneId);
        return fleet ? std::optional<QString>(fleet->baseBranch) : std::nullopt;
    };
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(saveDelayMs);
    connect(&saveTimer_, &QTimer::timeout, this, &LaneStore::saveNow);
    idleTimer_.setInterval(idleSweepMs);
    connect(&idleTimer_, &QTimer::timeout, this, [this] { sweepIdleChats(clock()); });
    heldChatTimer_.setSingleShot(true);
    connect(&heldChatTimer_, &QTimer::timeout, this, &LaneStore::retryHeldChats);
    ringTimer_.setSingleShot(true);
    ringTimer_.setInterval(ringDelayMs);
    connect(&ringTimer_, &QTimer::timeout, this, [this] {
        keyboardRingVisible_ = false;
        emit keyboardRingChanged();
    });
    // A change still waiting for the debounce is written before the application ends.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            // With no save pending the file is left untouched at quit.
            if (saveTimer_.isActive()) saveNow();
        });
}

// Members are destroyed before the QObject base. The lanes are thus deleted by their unique_ptrs
// first and drop out of the child list, so the base does not delete them a second time.
LaneStore::~LaneStore() = default;

// layoutRecord writes these names to layout.json and modeFromName matches them exactly, so a
// renamed mode would no longer be recognised in a stored file. "Chat" is found, "chat" is not.
QString LaneStore::modeName(AppMode mode) {
    switch (mode) {
        case AppMode::agent: return QStringLiteral("Agent");
        case AppMode::code: return QStringLiteral("Code");
        case AppMode::chat: return QStringLiteral("Chat");
    }
    Q_UNREACHABLE();
}

std::optional<LaneStore::AppMode> LaneStore::modeFromName(const QString& name) {
    for (AppMode mode : {AppMode::agent, AppMode::code, AppMode::chat})
        if (modeName(mode) == name) return mode;
    return std::nullopt;
}

QString LaneStore::gridLayoutName(GridLayout layout) {
    switch (layout) {
        case GridLayout::auto_: return QStringLiteral("auto");
        case GridLayout::focusLeft: return QStringLiteral("focusLeft");
        case GridLayout::focusRight: return QStringLiteral("focusRight");
        case GridLayout::columns: return QStringLiteral("columns");
        case GridLayout::rows: return QStringLiteral("rows");
    }
    Q_UNREACHABLE();
}

std::optional<LaneStore::GridLayout> LaneStore::gridLayoutFromName(const QString& name) {
    for (GridLayout layout :
         {GridLayout::auto_, GridLayout::focusLeft, GridLayout::focusRight, GridLayout::columns, GridLayout::rows})
        if (gridLayoutName(layout) == name) return layout;
    return std::nullopt;
}

// ---- lanes

std::vector<std::unique_ptr<Lane>>* LaneStore::list(const QString& workspaceId) {
    const auto found = lanes_.find(workspaceId);
    return found == lanes_.end() ? nullptr : &found->second;
}

const std::vector<std::unique_ptr<Lane>>* LaneStore::list(const QString& workspaceId) const {
    const auto found = lanes_.find(workspaceId);
    return found == lanes_.end() ? nullptr : &found->second;
}

QList<Lane*> LaneStore::allLanes() const {
    QList<Lane*> all;
    // workspaceOrder_ sets the sequence, as lanes_ is keyed by id and does not remember which
    // workspace came first.
    for (const QString& workspaceId : workspaceOrder_) all += lanes(workspaceId);
    return all;
}

QList<Lane*> LaneStore::lanes(const std::optional<QString>& workspaceId) const {
    QList<Lane*> result;
    if (!workspaceId) return result;
    if (const auto* found = list(*workspaceId))
        for (const auto& lane : *found) result.append(lane.get());
    return result;
}

QList<Lane*> LaneStore::threadLanes(const std::optional<QString>& workspaceId) const {
    QList<Lane*> chats;
    for (Lane* lane : lanes(workspaceId))
        if (lane->kind() == Lane::Kind::thread) chats.append(lane);
    return sorted(chats);
}

// Takes in files and browser panes too, as everything but a chat counts. Archived panes are left
// out here, whereas threadLanes keeps archived chats.
QList<Lane*> LaneStore::terminalLanes(const std::optional<QString>& workspaceId) const {
    QList<Lane*> panes;
    for (Lane* lane : lanes(workspaceId))
        if (lane->kind() != Lane::Kind::thread && !lane->archived()) panes.append(lane);
    return sorted(panes);
}

QList<Lane*> LaneStore::allThreadLanes() const {
    QList<Lane*> chats;
    for (Lane* lane : allLanes())
        if (lane->kind() == Lane::Kind::thread) chats.append(lane);
    return chats;
}

QList<Lane*> LaneStore::sorted(const QList<Lane*>& lanes) {
    QList<Lane*> result = lanes;
    // The sort must be stable so that lanes keep their order within each group: A, B pinned, C, D
    // pinned becomes B, D, A, C.
    std::stable_sort(result.begin(), result.end(), [](Lane* a, Lane* b) { return a->pinned() && !b->pinned(); });
    return result;
}

Lane* LaneStore::lane(const QString& id) const {
    for (Lane* lane : allLanes())
        if (lane->id() == id) return lane;
    return nullptr;
}

void LaneStore::add(std::unique_ptr<Lane> lane, std::optional<int> slot) {
    const QString workspaceId = lane->workspace().id;
    // Worked out before the list is touched, so the position refers to the list without the new
    // lane.
    const std::optional<int> at = slot ? listIndex(*slot, workspaceId) : std::nullopt;
    // Must come before the next line, whose operator[] creates the entry. The other way round the
    // count would never be zero, and allLanes would miss the workspace.
    if (!lanes_.count(workspaceId)) workspaceOrder_.append(workspaceId);
    auto& workspaceLanes = lanes_[workspaceId];
    // The lane now has both a unique_ptr and a QObject parent; take has to undo the second before
    // it hands the lane out.
    lane->setParent(this);
    connect(lane.get(), &Lane::changed, this, &LaneStore::lanesChanged);
    if (at)
        workspaceLanes.insert(workspaceLanes.begin() + *at, std::move(lane));
    else
        workspaceLanes.push_back(std::move(lane));
    expandedWorkspaces_.insert(workspaceId);
    announce();
    scheduleSave();
}

// Passes ownership to the caller, or returns null for an unknown id. The workspace's list stays
// even when it becomes empty, so the workspace keeps its place in the order.
std::unique_ptr<Lane> LaneStore::take(const QString& laneId) {
    for (auto& [workspaceId, workspaceLanes] : lanes_) {
        const auto found = std::find_if(workspaceLanes.begin(), workspaceLanes.end(),
                                        [&](const auto& lane) { return lane->id() == laneId; });
        if (found == workspaceLanes.end()) continue;
        std::unique_ptr<Lane> lane = std::move(*found);
        workspaceLanes.erase(found);
        // Otherwise later changes of the removed lane would still be sent on as lanesChanged.
        lane->disconnect(this);
        // Without this the store would delete, as its child, a lane the caller owns.
        lane->setParent(nullptr);
        announce();
        return lane;
    }
    return nullptr;
}

void LaneStore::announce() { emit lanesChanged(); }

// ---- window state

void LaneStore::setSelectedWorkspaceId(const std::optional<QString>& id) {
    if (selectedWorkspaceId_ == id) return;
    selectedWorkspaceId_ = id;
    emit selectedWorkspaceIdChanged();
}

void LaneStore::setWorkspaceExpanded(const QString& id, bool expanded) {
    if (expandedWorkspaces_.contains(id) == expanded) return;
    if (expanded)
        expandedWorkspaces_.insert(id);
    else
        expandedWorkspaces_.remove(id);
    emit expandedWorkspacesChanged();
}

void LaneStore::setMode(AppMode mode) {
    if (mode_ == mode) return;
    mode_ = mode;
    emit modeChanged();
}

void LaneStore::setModeName(const QString& name) {
    if (const auto mode = modeFromName(name)) setMode(*mode);
}

void LaneStore::setGridLayout(GridLayout layout) {
    if (gridLayout_ != layout) {
        gridLayout_ = layout;
        emit gridLayoutChanged();
    }
    // Runs even when the layout was already the one asked for.
    scheduleSave();
}

void LaneStore::setGridLayoutName(const QString& name) {
    if (const auto layout = gridLayoutFromName(name)) setGridLayout(*layout);
}

void LaneStore::setNewPaneInWorktree(bool value) {
    auto defaults = UserDefaults::standard();
    // Stored before the comparison, so choosing the current value still writes it to the user
    // defaults explicitly.
    UserDefaults::store(*defaults, QLatin1String(newPaneInWorktreeKey), value);
    if (newPaneInWorktree_ == value) return;
    newPaneInWorktree_ = value;
    emit newPaneInWorktreeChanged();
}

void LaneStore::setFocusedTabGroupId(const std::optional<QString>& id) { focusedTabGroupId_ = id; }

void LaneStore::setFocusedLaneId(const std::optional<QString>& id) {
    if (focusedLaneId_ == id) return;
    focusedLaneId_ = id;
    emit focusedLaneIdChanged();
}

void LaneStore::setExpandedLaneId(const std::optional<QString>& id) {
    if (expandedLaneId_ == id) return;
    expandedLaneId_ = id;
    emit expandedLaneIdChanged();
}

void LaneStore::setActiveTab(const QString& groupId, const std::optional<QString>& laneId) {
    // value() gives an empty string for a missing group, so contains() is needed to tell "no
    // entry" from an entry with an empty lane id. Clearing a group that has no entry is no change
    // either.
    if (laneId ? activeTab_.value(groupId) == *laneId && activeTab_.contains(groupId) : !activeTab_.contains(groupId))
        return;
    if (laneId)
        activeTab_.insert(groupId, *laneId);
    else
        activeTab_.remove(groupId);
    emit activeTabChanged();
}

// ---- layout.json

QString LaneStore::layoutPath() const { return dataDir_ + QStringLiteral("/layout.json"); }

// Starting a running timer restarts it, so a burst of changes ends in one save, saveDelayMs after
// the last of them.
void LaneStore::scheduleSave() { saveTimer_.start(); }

LayoutRecord LaneStore::layoutRecord() const {
    LayoutRecord record;
    const QList<WorkspaceInfo> workspaces = client_ ? client_->workspaces() : QList<WorkspaceInfo>();
    for (const WorkspaceInfo& workspace : workspaces) {
        record.workspaces.append(workspace.path);
        // The selection is stored as a path and only when the client lists that workspace;
        // otherwise the field stays unset.
        if (!record.selectedWorkspace && selectedWorkspaceId_ == workspace.id)
            record.selectedWorkspace = workspace.path;
    }
    record.mode = modeName(mode_);
    record.gridLayout = gridLayoutName(gridLayout_);
    for (const Lane* lane : allLanes()) {
        LayoutRecord::LaneRecord saved;
        saved.id = lane->id();
        saved.workspacePath = lane->workspace().path;
        saved.kind = lane->kindName();
        if (const auto browser = lane->browser()) saved.url = browser->currentURL();
        saved.engine = binaryName(lane->engine());
        saved.cwd = lane->cwd();
        saved.branch = lane->branch();
        saved.worktreePath = lane->worktreePath();
        saved.worktreeMerged = lane->worktreeMerged();
        saved.paneTabLabels = lane->paneTabLabels();
        saved.title = lane->title();
        saved.titleLocked = lane->titleLocked();
        if (const auto state = lane->thread()) {
            const std::shared_ptr<AgentThread> running = state->thread();
            // The running thread's id wins. The configured one steps in while no thread runs or
            // the thread has no id yet, so the chat can still be resumed after a restart.
            std::optional<QString> resumeId = running ? running->resumeId() : std::nullopt;
            saved.resumeId = resumeId ? resumeId : state->config().resumeId;
            saved.approvalMode = approvalModeStorageKey(state->mode());
        }
        saved.pinned = lane->pinned();
        saved.archived = lane->archived();
        saved.agentId = lane->agentId;
        saved.routineId = lane->routineId;
        saved.handoffFrom = lane->handoffFrom;
        saved.delegationId = lane->delegationId;
        saved.model = lane->model();
        saved.effort = lane->effort();
        // Seconds with a fraction: 1500 ms is stored as 1.5.
        saved.createdAt = double(lane->createdAt.toMSecsSinceEpoch()) / 1000.0;
        saved.groupId = lane->groupId();
        if (const auto terminal = lane->terminal())
            saved.resume = terminal->hadInput || (terminal->engine && !terminal->args.isEmpty());
        record.lanes.append(std::move(saved));
    }
    // What the restore could not rebuild yet stays for a later launch.
    for (const QString& path : heldWorkspaces_)
        if (!record.workspaces.contains(path)) record.workspaces.append(path);
    // Held lanes and chats follow the live ones, so their position in the file can move towards
    // the end.
    record.lanes += heldLanes_;
    for (const HeldChat& held : heldChats_) record.lanes.append(held.record);
    return record;
}

void LaneStore::saveNow() {
    // A direct call also takes over a save that is still waiting, so the same state is not written
    // twice.
    saveTimer_.stop();
    // Without a client the record would list no workspaces except held ones, and writing it would
    // wipe the others from the file.
    if (!client_ || restoring_) return;
    // The file is read before the first save, so an unreadable one is moved aside, not lost.
    if (!layoutChecked_) readLayout();
    // An unreadable file that could not be moved aside is never replaced.
    if (layoutKept_) return;
    AppPaths::ensureExists(dataDir_);
    // QSaveFile writes to a temporary file and swaps it in on commit, so a failed write leaves the
    // previous layout.json whole.
    QSaveFile file(layoutPath());
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(layoutRecord().encode());
    file.commit();
}

// Gives nothing both for a missing file and for an unreadable one; only the second sets
// layoutError_ and sends layoutErrorChanged().
std::optional<LayoutRecord> LaneStore::readLayout() {
    // Set before anything can fail, so saveNow does not read the file again.
    layoutChecked_ = true;
    QFile file(layoutPath());
    if (!file.exists()) return std::nullopt;
    QString reason;
    if (file.open(QIODevice::ReadOnly)) {
        try {
            return LayoutRecord::decode(file.readAll());
        } catch (const LayoutError& error) { reason = QString::fromStdString(error.what()); }
        // Closed before the rename below, because some platforms refuse to rename an open file.
        file.close();
    } else {
        reason = file.errorString();
    }
    // The UTC time down to the millisecond keeps copies from separate failures apart.
    // QFile::rename does not overwrite, so a name already taken ends in the branch that blocks
    // saving.
    const QString aside = dataDir_ + QStringLiteral("/layout.unreadable-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) +
                          QStringLiteral(".json");
    if (QFile::rename(layoutPath(), aside)) {
        layoutKeptAs_ = aside;
        layoutError_ = QStringLiteral("Could not read layout.json (%1). It was kept as %2.").arg(reason, aside);
    } else {
        // From here on saveNow returns before it opens the file, so the unreadable content stays
        // where it is.
        layoutKept_ = true;
        layoutError_ = QStringLiteral("Could not read layout.json (%1). Nothing will be saved over it.").arg(reason);
    }
    emit layoutErrorChanged();
    return std::nullopt;
}
