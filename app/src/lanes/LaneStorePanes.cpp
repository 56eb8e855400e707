// The lanes that are not chats: terminals running the login shell or an engine's own program
// (optionally in a fresh worktree), files panes and browser panes, and opening the last
// engine pane again.
#include "coreclient/CoreClient.h"
#include "engines/EngineBinaryName.h"
#include "lanes/EngineTaskArguments.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "lanes/PaneModels.h"

// Builds lanes around terminal, files and browser models and passes them through addPane, which
// adds the lane to the store and focuses it. Shell, files and browser lanes are returned directly.
// A terminal started with a task may first wait for a worktree, so its lane arrives through a
// completion callback, with null on failure. Reopening the last pane runs from openPaneAgain
// through paneAgain, which checks lastPane_ against the engines the client lists, to
// openEnginePane, which chooses between chat and terminal and between worktree and given folder.
const QString LaneStore::devServerAddress = QStringLiteral("http://127.0.0.1:3000");

namespace {

const Engine shellEngine(Engine::other, QStringLiteral("shell"));

}  // namespace

// The raw pointer is taken before the move because made is empty afterwards. Callers get a pointer
// they do not own.
Lane* LaneStore::addPane(std::unique_ptr<Lane> made, std::optional<int> insertAt) {
    Lane* lane = made.get();
    add(std::move(made), insertAt);
    focus(*lane, FocusSource::pointer);
    return lane;
}

Lane* LaneStore::newTerminalLane(const WorkspaceInfo& workspace, const std::optional<Engine>& engine,
                                 const std::optional<QString>& cwd, std::optional<int> insertAt) {
    // A shell gets its folder as given: without one the core starts it in the workspace root.
    auto model = std::make_shared<TerminalPaneModel>(workspace, engine, cwd, QStringList());
    // Without an engine the lane is labelled with shellEngine while its model keeps an empty
    // engine. restartTerminal relies on that difference to leave plain shells alone.
    Lane* lane = addPane(std::make_unique<Lane>(newUuidText(), workspace, model, engine.value_or(shellEngine),
                                                cwd.value_or(workspace.path), std::nullopt, std::nullopt,
                                                engine ? displayName(*engine) : QStringLiteral("Terminal")),
                         insertAt);
    // A plain shell is not noted, so opening one leaves the remembered engine pane as it was.
    if (engine) notePaneTarget(*engine, AppSettings::PaneTarget::terminal);
    return lane;
}

Lane* LaneStore::newTab(Lane& lane) {
    const QString anchorId = lane.id();
    // The new tab is a plain shell in the same folder, even when the lane it joins runs an engine.
    // It is added first, since joinGroup needs its id.
    Lane* made = newTerminalLane(lane.workspace(), std::nullopt, lane.cwd(), std::nullopt);
    joinGroup(made->id(), anchorId);
    return made;
}

void LaneStore::newEngineTerminalLane(const WorkspaceInfo& workspace, const Engine& engine, const QString& task,
                                      bool useWorktree, const QString& nameSuffix, std::optional<int> insertAt,
                                      std::function<void(Lane*)> completion) {
    const std::optional<QStringList> args = engineTaskArguments(engine, task);
    if (!client_ || !args) {
        // Only a task the engine cannot take is reported here. A missing client ends quietly, and
        // both cases still answer the caller with null.
        if (!args) reportError(*engineTaskRefusal(engine, task, false));
        if (completion) completion(nullptr);
        return;
    }
    // A worktree needs a git root, so a request for one in a plain folder falls back to the
    // workspace folder.
    if (!useWorktree || !workspace.gitRoot) {
        makeEngineTerminalLane(workspace, engine, task, *args, nameSuffix, insertAt, std::nullopt, completion);
        return;
    }
    // The answer may come after the store is gone, hence the QPointer and the copies of every
    // argument. If no worktree was made, no lane is opened in the workspace folder instead.
    createOwnWorktree(workspace, worktreeName(task, engine, nameSuffix, workspace),
                      [store = QPointer<LaneStore>(this), workspace, engine, task, args = *args, nameSuffix, insertAt,
                       completion](std::optional<WorktreeInfo> info, bool) {
                          if (!store || !info) {
                              if (completion) completion(nullptr);
                              return;
                          }
                          store->makeEngineTerminalLane(workspace, engine, task, args, nameSuffix, insertAt, info,
                                                        completion);
                      });
}

void LaneStore::makeEngineTerminalLane(const WorkspaceInfo& workspace, const Engine& engine, const QString& task,
                                       const QStringList& args, const QString& nameSuffix, std::optional<int> insertAt,
                                       const std::optional<WorktreeInfo>& worktree,
                                       const std::function<void(Lane*)>& completion) {
    const QString folder = worktree ? worktree->path : workspace.path;
    auto model = std::make_shared<TerminalPaneModel>(workspace, engine, folder, args);
    // A task "fix tests" with the suffix " 2" gives the title "fix tests 2"; with an empty task
    // the engine's display name takes its place.
    const QString title = (task.isEmpty() ? displayName(engine) : task) + nameSuffix;
    Lane* lane =
        addPane(std::make_unique<Lane>(newUuidText(), workspace, model, engine, folder,
                                       worktree ? std::optional<QString>(worktree->branch) : std::nullopt,
                                       worktree ? std::optional<QString>(worktree->path) : std::nullopt, title),
                insertAt);
    notePaneTarget(engine, AppSettings::PaneTarget::terminal);
    if (completion) completion(lane);
}

Lane* LaneStore::newFilesLane(const WorkspaceInfo& workspace, const std::optional<QString>& cwd,
                              std::optional<int> insertAt) {
    const QString root = cwd.value_or(workspace.path);
    return addPane(std::make_unique<Lane>(newUuidText(), workspace, std::make_shared<FilesPaneModel>(root),
                                          Engine(Engine::other, QStringLiteral("files")), root, std::nullopt,
                                          std::nullopt, QStringLiteral("Files")),
                   insertAt);
}

Lane* LaneStore::newBrowserLane(const WorkspaceInfo& workspace, const QString& url, std::optional<int> insertAt) {
    return addPane(std::make_unique<Lane>(newUuidText(), workspace, std::make_shared<BrowserPaneModel>(url),
                                          Engine(Engine::other, QStringLiteral("browser")), workspace.path,
                                          std::nullopt, std::nullopt, QStringLiteral("Browser")),
                   insertAt);
}

void LaneStore::restartTerminal(Lane& lane) {
    const std::shared_ptr<TerminalPaneModel> old = lane.terminal();
    if (!old || !old->engine) return;
    old->kill();
    // The lane keeps its id, title and place, and only its model is replaced. The empty argument
    // list means a task given at the first start is not run again.
    lane.setKindModel(std::make_shared<TerminalPaneModel>(lane.workspace(), old->engine, lane.cwd(), QStringList()));
    scheduleSave();
}

// Any focused lane of this workspace that is not a chat counts, so files and browser panes are
// returned as well as terminals.
Lane* LaneStore::focusedCodePane(const WorkspaceInfo& workspace) const {
    Lane* focused = focusedLaneId_ ? lane(*focusedLaneId_) : nullptr;
    if (!focused || focused->workspace().id != workspace.id || focused->kind() == Lane::Kind::thread) return nullptr;
    return focused;
}

std::optional<AppSettings::LastPane> LaneStore::paneAgain() const {
    if (!lastPane_ || !client_) return std::nullopt;
    // The stored name is turned back into an engine and looked up in the client's current list, so
    // an engine no longer listed gives nothing and openPaneAgain opens a shell.
    const Engine engine = engineFromBinaryName(lastPane_->engine);
    for (const EngineInfo& info : client_->engines())
        if (info.engine == engine) return lastPane_;
    return std::nullopt;
}

void LaneStore::openPaneAgain(const WorkspaceInfo& workspace, const QString& cwd, ApprovalMode mode,
                              std::optional<int> insertAt) {
    const std::optional<AppSettings::LastPane> again = paneAgain();
    if (!again) {
        newTerminalLane(workspace, std::nullopt, cwd, insertAt);
        return;
    }
    openEnginePane(workspace, engineFromBinaryName(again->engine), again->target, cwd, mode, insertAt);
}

void LaneStore::openEnginePane(const WorkspaceInfo& workspace, const Engine& engine, AppSettings::PaneTarget target,
                               const QString& cwd, ApprovalMode mode, std::optional<int> insertAt) {
    // The worktree setting has effect only in a git workspace. With it on, the given cwd is not
    // used, because the new lane gets a folder of its own.
    const bool inWorktree = newPaneInWorktree_ && workspace.gitRoot.has_value();
    if (target == AppSettings::PaneTarget::chat) {
        if (inWorktree) {
            newThreadLane(workspace, engine, QString(), true, mode, QString(), std::nullopt, std::nullopt, {});
            setMode(AppMode::chat);
        } else {
            newBlankChat(workspace, engine, mode, cwd, std::nullopt, std::nullopt, true);
        }
    } else if (inWorktree) {
        // The empty task starts the engine's program without a prompt and titles the lane with the
        // engine's name.
        newEngineTerminalLane(workspace, engine, QString(), true, QString(), insertAt, {});
    } else {
        newTerminalLane(workspace, engine, cwd, insertAt);
    }
}
