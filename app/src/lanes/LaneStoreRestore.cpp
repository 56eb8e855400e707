// The session at launch: the saved workspaces and lanes of layout.json rebuilt with fresh
// models, each chat's stored history replayed and its engine left dormant. What cannot be
// rebuilt yet (a folder that does not open, a chat whose tool endpoint is not ready) is
// kept in the saved file; such chats are tried again until their endpoint can be made, and
// such folders wait in the sidebar until the user removes them.
#include <QFileInfo>
#include <utility>

#include "bridge/CoreProxies.h"
#include "chatstate/EngineSwitchHistory.h"
#include "coreclient/CoreClient.h"
#include "engines/ApprovalModeKey.h"
#include "engines/EngineResume.h"
#include "foundation/CommandBus.h"
#include "foundation/PathBreaks.h"
#include "lanes/DeferredChatHistory.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "lanes/PaneModels.h"
#include "mcpinterface/MCPServer.h"

namespace {

constexpr int firstHeldRetryMs = 1000;
constexpr int lastHeldRetryMs = 60 * 1000;

}  // namespace

void LaneStore::restore(const QStringList& extraWorkspaces) {
    if (!client_) return;
    const LayoutRecord record = readLayout().value_or(LayoutRecord());
    // Said once: the window would otherwise look like a first start. The notice has one line
    // for the kept file's name; layoutError has the reason and the whole path.
    if (!layoutError_.isEmpty())
        postToast(QStringLiteral("Could not restore the last session"),
                  layoutKept_ ? QStringLiteral("layout.json is left as it is")
                              : withPathBreaks(QFileInfo(layoutKeptAs_).fileName()),
                  ToastCenter::Toast::Kind::error, std::nullopt);
    if (record.mode)
        if (const auto mode = modeFromName(*record.mode)) setMode(*mode);
    QStringList folders;
    for (const QString& path : record.workspaces + extraWorkspaces)
        if (!folders.contains(path)) folders.append(path);
    // Until every folder has answered, a save would write a partial session.
    restoring_ = !folders.isEmpty();
    if (record.gridLayout)
        if (const auto layout = gridLayoutFromName(*record.gridLayout)) setGridLayout(*layout);
    foldersLeft_ = int(folders.size());
    for (const QString& path : std::as_const(folders)) {
        // A saved folder that is gone waits in the sidebar, without an error from the core.
        if (record.workspaces.contains(path) && !QFileInfo(path).isDir()) {
            restoreOpened(path, std::nullopt, record, extraWorkspaces);
            continue;
        }
        client_->openWorkspace(path, [store = QPointer<LaneStore>(this), path, record,
                                      extraWorkspaces](std::optional<WorkspaceInfo> workspace) {
            if (store) store->restoreOpened(path, workspace, record, extraWorkspaces);
        });
    }
}

void LaneStore::restoreOpened(const QString& path, const std::optional<WorkspaceInfo>& workspace,
                              const LayoutRecord& record, const QStringList& extraWorkspaces) {
    if (workspace) {
        // The grid shows the saved workspace from the start: another one shown meanwhile would
        // start its terminals and then hide them. Without a saved one that opens, the first to
        // answer is shown.
        const bool savedOpens = record.selectedWorkspace && record.workspaces.contains(*record.selectedWorkspace);
        if ((!selectedWorkspaceId_ && !savedOpens) || path == record.selectedWorkspace ||
            extraWorkspaces.contains(path))
            setSelectedWorkspaceId(workspace->id);
        if (!restoreFallback_) restoreFallback_ = workspace->id;
        for (const LayoutRecord::LaneRecord& lane : record.lanes) {
            if (lane.workspacePath != path) continue;
            try {
                restoreLane(lane, *workspace);
            } catch (const MCPServerError& error) {
                // Once for all the chats that wait for the listener.
                if (heldChats_.isEmpty())
                    reportError(QStringLiteral("Ormiva tools could not start: ") + QString::fromUtf8(error.what()));
                heldChats_.append({lane, *workspace});
            }
        }
    } else if (record.workspaces.contains(path)) {
        // The folder and its lanes stay in the file, and in the sidebar, until the user
        // removes them or the folder opens at a later launch.
        heldWorkspaces_.append(path);
        for (const LayoutRecord::LaneRecord& lane : record.lanes)
            if (lane.workspacePath == path) heldLanes_.append(lane);
        emit missingWorkspacesChanged();
    }
    if (--foldersLeft_ == 0) finishRestore();
}

void LaneStore::finishRestore() {
    // The saved workspace did not open after all.
    if (!selectedWorkspaceId_ && restoreFallback_) setSelectedWorkspaceId(restoreFallback_);
    restoreFallback_.reset();
    QHash<QString, int> groupSizes;
    for (const Lane* lane : allLanes())
        if (const auto group = lane->groupId()) ++groupSizes[*group];
    // A card of one lane is no tab group.
    for (Lane* lane : allLanes())
        if (const auto group = lane->groupId(); group && groupSizes.value(*group) < 2) lane->setGroupId(std::nullopt);
    QMap<QString, QString> tabs;
    for (auto tab = activeTab_.cbegin(); tab != activeTab_.cend(); ++tab)
        if (groupSizes.value(tab.key()) >= 2) tabs.insert(tab.key(), tab.value());
    if (tabs != activeTab_) {
        activeTab_ = tabs;
        emit activeTabChanged();
    }
    restoring_ = false;
    scheduleSave();
    if (!heldChats_.isEmpty()) heldChatTimer_.start(firstHeldRetryMs);
    emit restoreProgressed();
}

void LaneStore::retryHeldChats() {
    const QList<HeldChat> waiting = std::exchange(heldChats_, {});
    for (const HeldChat& held : waiting) {
        try {
            restoreLane(held.record, held.workspace);
        } catch (const MCPServerError&) { heldChats_.append(held); }
    }
    if (heldChats_.size() < waiting.size()) {
        scheduleSave();
        emit restoreProgressed();
    }
    if (!heldChats_.isEmpty()) heldChatTimer_.start(std::min(heldChatTimer_.interval() * 2, lastHeldRetryMs));
}

void LaneStore::restoreLane(const LayoutRecord::LaneRecord& record, const WorkspaceInfo& workspace) {
    const Engine engine = record.restoredEngine();
    // A lane whose worktree folder went reopens in the workspace folder.
    const QString cwd = QFileInfo::exists(record.cwd) ? record.cwd : workspace.path;
    std::unique_ptr<Lane> lane;
    if (record.kind == QLatin1String("files")) {
        lane = std::make_unique<Lane>(record.id, workspace, std::make_shared<FilesPaneModel>(cwd),
                                      Engine(Engine::other, QStringLiteral("files")), cwd, record.branch,
                                      record.worktreePath, record.titleLocked ? record.title : QStringLiteral("Files"));
    } else if (record.kind == QLatin1String("browser")) {
        lane = std::make_unique<Lane>(
            record.id, workspace,
            std::make_shared<BrowserPaneModel>(record.url.value_or(QStringLiteral("http://127.0.0.1:3000"))),
            Engine(Engine::other, QStringLiteral("browser")), cwd, std::nullopt, std::nullopt,
            record.titleLocked ? record.title : QStringLiteral("Browser"));
    } else if (record.kind == QLatin1String("thread")) {
        const QStringList endpoints = chatEndpoints(record.id);
        const std::shared_ptr<ThreadState> state = restoreChat(record, workspace, cwd, endpoints);
        if (!state) return;
        lane = std::make_unique<Lane>(record.id, workspace, state, engine, cwd, record.branch, record.worktreePath,
                                      record.title);
        lane->agentId = record.agentId;
        lane->routineId = record.routineId;
        lane->handoffFrom = record.handoffFrom;
        lane->delegationId = record.delegationId;
        lane->setModel(record.model);
        lane->setEffort(record.effort);
    } else {
        const bool shell = engine == Engine(Engine::other, QStringLiteral("shell"));
        const QStringList args = !shell && record.resume ? resumeArgs(engine).value_or(QStringList()) : QStringList();
        auto terminal = std::make_shared<TerminalPaneModel>(
            workspace, shell ? std::nullopt : std::optional<Engine>(engine), cwd, args);
        // So the next save keeps "resume", and a resume that fails at once starts afresh.
        terminal->hadInput = terminal->isResumeAttempt = !args.isEmpty();
        lane = std::make_unique<Lane>(record.id, workspace, terminal, engine, cwd, record.branch, record.worktreePath,
                                      record.title);
    }
    if (lane->kind() == Lane::Kind::thread || lane->kind() == Lane::Kind::terminal) {
        lane->setArchived(record.archived);
        lane->setWorktreeMerged(record.worktreeMerged && record.worktreePath.has_value());
    }
    lane->setPaneTabLabels(record.paneTabLabels);
    lane->setTitleLocked(record.titleLocked);
    lane->setPinned(record.pinned);
    if (record.createdAt) lane->createdAt = QDateTime::fromMSecsSinceEpoch(qint64(*record.createdAt * 1000.0), Qt::UTC);
    lane->setGroupId(record.groupId);
    add(std::move(lane));
}

std::shared_ptr<ThreadState> LaneStore::restoreChat(const LayoutRecord::LaneRecord& record,
                                                    const WorkspaceInfo& workspace, const QString& cwd,
                                                    const QStringList& endpoints) {
    const Engine engine = record.restoredEngine();
    const std::optional<QString> brief = agentBrief(record.agentId);
    ThreadConfig config;
    config.workspaceId = workspace.id;
    config.engine = engine;
    config.cwd = cwd;
    config.approvalMode = approvalModeFromStorageKey(record.approvalMode);
    config.model = record.model;
    config.mcpHttpEndpoints = endpoints;
    config.resumeId = record.resumeId;
    config.systemPrompt = chatSystemPrompt(toolText(!endpoints.isEmpty(), engine), brief);
    config.effort = record.effort;
    config.persistKey = record.id;
    // Registered, not started: the engine starts when the user sends or types. Its stored history
    // is read when the chat is first shown: read here for every chat, long ones held the window.
    auto state = std::make_shared<ThreadState>(config, workspace);
    client_->registerThread(state);
    DeferredChatHistory::defer(state, *client_, record.id,
                               [store = QPointer<LaneStore>(this), id = record.id](
                                   const std::shared_ptr<ThreadState>& chat, const std::optional<QString>& error) {
                                   if (!store) return;
                                   if (error) {
                                       const QString text = unreadableHistory(*error);
                                       chat->appendItem(ThreadState::Item::make(
                                           ThreadState::Item::note, QStringLiteral("history-unreadable"), text));
                                       store->reportError(text);
                                       return;
                                   }
                                   // The switch markers stand among the replayed messages.
                                   try {
                                       if (const auto file = SwitchHistoryFile::pathFor(store->dataDir_, id))
                                           chat->restoreSwitchHistory(*file);
                                   } catch (const SwitchHistoryError& failure) {
                                       store->reportError(QStringLiteral("Could not restore engine switches: ") +
                                                          QString::fromUtf8(failure.what()));
                                       return;
                                   }
                                   store->configureSwitchedEngine(chat);
                                   // What else stands among the messages (answers to questions between agents) goes in now.
                                   emit store->lanesChanged();
                               });
    return state;
}

QList<LayoutRecord::LaneRecord> LaneStore::missingWorkspaceLanes(const QString& path) const {
    QList<LayoutRecord::LaneRecord> lanes;
    for (const LayoutRecord::LaneRecord& lane : heldLanes_)
        if (lane.workspacePath == path) lanes.append(lane);
    return lanes;
}

void LaneStore::forgetMissingWorkspace(const QString& path) {
    if (!heldWorkspaces_.removeOne(path)) return;
    const QList<LayoutRecord::LaneRecord> forgotten = missingWorkspaceLanes(path);
    heldLanes_.removeIf([&](const LayoutRecord::LaneRecord& lane) { return lane.workspacePath == path; });
    // Its lanes go as closed lanes go: a chat's stored history with them.
    for (const LayoutRecord::LaneRecord& lane : std::as_const(forgotten)) {
        const bool chat = lane.kind == QLatin1String("thread");
        if (chat && client_) client_->core()->deleteThreadHistory(lane.id);
        forgetLaneFiles(lane.id, chat);
        CommandBus::shared().post(QLatin1String(CommandBus::laneRemoved), lane.id);
    }
    emit missingWorkspacesChanged();
    scheduleSave();
}
