#pragma once

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "boundary/BoundaryEnums.h"
#include "boundary/BoundaryRecords.h"
#include "bridge/CoreResult.h"
#include "chatstate/Handoff.h"
#include "chatstate/ThreadState.h"
#include "design/DropdownController.h"
#include "design/ToastCenter.h"
#include "foundation/AppSettings.h"
#include "foundation/QVTrace.h"
#include "lanes/GridGutter.h"
#include "lanes/LaneListModel.h"
#include "sessionrecords/LayoutRecord.h"
#include "sessionrecords/SessionPreset.h"

struct DropdownItem;
struct FleetSession;

class AskService;
class Core;
class CoreClient;
class Lane;

// The one owner of every lane of every workspace, and of what the window shows of them:
// the selected workspace, the focused lane, the app mode, the grid layout, tab groups and
// the maximised card. It creates, switches, restores, stops and closes the chats, and raises
// the notices when one finishes or needs the user. Main thread only. The worktree move is
// built on top of it (the virtual operation below). Declared in sections, one per source file
// that implements it; the state comes last, in construction order.
class LaneStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the one lane store")
    Q_PROPERTY(QString mode READ modeName WRITE setModeName NOTIFY modeChanged)
    Q_PROPERTY(QString gridLayout READ gridLayoutName WRITE setGridLayoutName NOTIFY gridLayoutChanged)
    Q_PROPERTY(QString selectedWorkspaceId READ selectedWorkspaceIdText NOTIFY selectedWorkspaceIdChanged)
    Q_PROPERTY(QString focusedLaneId READ focusedLaneIdText NOTIFY focusedLaneIdChanged)
    Q_PROPERTY(bool keyboardRingVisible READ keyboardRingVisible NOTIFY keyboardRingChanged)
    Q_PROPERTY(int keyboardFocusTick READ keyboardFocusTick NOTIFY keyboardRingChanged)
    Q_PROPERTY(QString expandedLaneId READ expandedLaneIdText NOTIFY expandedLaneIdChanged)
    Q_PROPERTY(bool newPaneInWorktree READ newPaneInWorktree WRITE setNewPaneInWorktree NOTIFY newPaneInWorktreeChanged)
    Q_PROPERTY(QString layoutError READ layoutError NOTIFY layoutErrorChanged)
    Q_PROPERTY(LaneListModel* lanesModel READ lanesModel CONSTANT)
    Q_PROPERTY(SlotListModel* slotsModel READ slotsModel CONSTANT)

public:
    // A model or effort set explicitly: an id, or none for the engine's own default.
    using Choice = std::optional<QString>;

    enum class AppMode { agent, code, chat };
    enum class GridLayout { auto_, focusLeft, focusRight, columns, rows };
    enum class FocusSource { pointer, keyboard };
    enum class FocusDirection { left, right, up, down };

    // One card of the grid: a tab group (its id) or an ungrouped pane (the lane's id).
    struct Slot {
        QString id;
        QList<Lane*> lanes;
        bool operator==(const Slot&) const = default;
    };

    // `dataDir` holds layout.json.
    explicit LaneStore(QString dataDir, std::unique_ptr<AskService> asks, QObject* parent = nullptr);
    ~LaneStore() override;

    // The application's question service.
    AskService& asks() { return *asks_; }
    CoreClient* client() const { return client_; }

    // The brief of a named agent's chat, by agent id; set by the agents.
    std::function<std::optional<QString>(const QString& agentId)> agentSystemPrompt;
    // The current time, for the idle sweep.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
    // Whether the application is the active one, for the notices.
    std::function<bool()> applicationActive;

signals:
    // Lanes came, went, moved or changed.
    void lanesChanged();
    void modeChanged();
    void gridLayoutChanged();
    void selectedWorkspaceIdChanged();
    void expandedWorkspacesChanged();
    void focusedLaneIdChanged();
    void keyboardRingChanged();
    void expandedLaneIdChanged();
    void newPaneInWorktreeChanged();
    void layoutErrorChanged();
    void activeTabChanged();
    // The restore finished, or a chat it held back came back.
    void restoreProgressed();
    // A worktree was discarded; these lanes worked in it and are back in their workspace.
    void worktreeDiscarded(const QStringList& laneIds);
    void missingWorkspacesChanged();
    // Seats of a session did not start (a seat's worktree or engine failed, or the whole fleet):
    // those seats and the prompt the user typed, handed back so the sheet can show them again.
    void sessionNotStarted(const SessionPreset& seats);

    // ---- Lanes and window state (LaneStore.cpp): the lanes by workspace id, each list in
    // display order, archived lanes included; and what the window shows of them.
public:
    static QString modeName(AppMode mode);
    static std::optional<AppMode> modeFromName(const QString& name);
    static QString gridLayoutName(GridLayout layout);
    static std::optional<GridLayout> gridLayoutFromName(const QString& name);

    QList<Lane*> allLanes() const;
    QList<Lane*> lanes(const std::optional<QString>& workspaceId) const;
    QList<Lane*> threadLanes(const std::optional<QString>& workspaceId) const;
    QList<Lane*> terminalLanes(const std::optional<QString>& workspaceId) const;
    QList<Lane*> allThreadLanes() const;
    static QList<Lane*> sorted(const QList<Lane*>& lanes);
    Lane* lane(const QString& id) const;
    // Takes the lane into the store where slot number `slot` begins, or at the end.
    void add(std::unique_ptr<Lane> lane, std::optional<int> slot = std::nullopt);
    // Takes the lane out of the store and hands it back.
    std::unique_ptr<Lane> take(const QString& laneId);
    LaneListModel* lanesModel() const { return lanesModel_; }
    SlotListModel* slotsModel() const { return slotsModel_; }

    std::optional<QString> selectedWorkspaceId() const { return selectedWorkspaceId_; }
    void setSelectedWorkspaceId(const std::optional<QString>& id);
    QSet<QString> expandedWorkspaces() const { return expandedWorkspaces_; }
    void expandWorkspace(const QString& id) { setWorkspaceExpanded(id, true); }
    // Whether the sidebar lists the workspace's panes; plain state, saved with the layout.
    void setWorkspaceExpanded(const QString& id, bool expanded);
    std::optional<QString> focusedLaneId() const { return focusedLaneId_; }
    // No lane is focused (an agent was chosen in the sidebar).
    void clearFocusedLane() { setFocusedLaneId(std::nullopt); }
    AppMode mode() const { return mode_; }
    void setMode(AppMode mode);
    GridLayout gridLayout() const { return gridLayout_; }
    // Also schedules a save.
    void setGridLayout(GridLayout layout);
    QMap<QString, QString> activeTab() const { return activeTab_; }
    bool newPaneInWorktree() const { return newPaneInWorktree_; }
    // Also stored in the user defaults.
    void setNewPaneInWorktree(bool value);
    std::optional<AppSettings::LastPane> lastPane() const { return lastPane_; }
    std::optional<QString> focusedTabGroupId() const { return focusedTabGroupId_; }
    void setFocusedTabGroupId(const std::optional<QString>& id);
    std::optional<QString> expandedLaneId() const { return expandedLaneId_; }
    // The grid's card frames by slot id, as the grid last reported them.
    QHash<QString, QRectF> slotFrames;
    // The open "maximize.toggle" span, which the grid ends once it has laid out.
    std::optional<QVTrace::Span> expandSpan;
    // The branch each worktree lane merges into, by lane id, as last read.
    QHash<QString, QString> baseBranches;
    // The base branch of a fleet seat's lane, when it is one (from the fleet records).
    std::function<std::optional<QString>(const QString& laneId)> fleetBaseBranch;

private:
    QString modeName() const { return modeName(mode_); }
    void setModeName(const QString& name);
    QString gridLayoutName() const { return gridLayoutName(gridLayout_); }
    void setGridLayoutName(const QString& name);
    QString selectedWorkspaceIdText() const { return selectedWorkspaceId_.value_or(QString()); }
    QString focusedLaneIdText() const { return focusedLaneId_.value_or(QString()); }
    QString expandedLaneIdText() const { return expandedLaneId_.value_or(QString()); }

    std::vector<std::unique_ptr<Lane>>* list(const QString& workspaceId);
    const std::vector<std::unique_ptr<Lane>>* list(const QString& workspaceId) const;
    void setFocusedLaneId(const std::optional<QString>& id);
    void setExpandedLaneId(const std::optional<QString>& id);
    void setActiveTab(const QString& groupId, const std::optional<QString>& laneId);
    void announce();

    // ---- Saving layout.json (LaneStore.cpp)
public:
    static constexpr int saveDelayMs = 800;
    // Saves 0.8 s after the last call.
    virtual void scheduleSave();
    // Saves now: nothing without a client, while layout.json could not be read, or while
    // the restore waits for folders.
    virtual void saveNow();
    // The session as layout.json holds it.
    LayoutRecord layoutRecord() const;
    // Reads layout.json: none when there is none or it cannot be read; an unreadable file
    // is moved aside (its new name is in the error) before anything is saved.
    std::optional<LayoutRecord> readLayout();
    QString layoutPath() const;
    QString layoutError() const { return layoutError_; }

    // ---- Slots and tab groups (LaneStoreGroups.cpp): the grid's cards, their grouping and order
public:
    QList<Slot> slotsFor(const std::optional<QString>& workspaceId) const;
    Lane* activeLane(const Slot& slot) const;
    void joinGroup(const QString& laneId, const QString& targetId);
    void reorder(const QString& laneId, const QString& targetId, bool keepGroup);
    void leaveGroup(Lane& lane);
    std::optional<int> listIndex(int slot, const QString& workspaceId) const;
    void move(const QString& laneId, int slot);
    void move(Lane& lane, int step);
    void toggleExpanded(Lane& lane);

    // ---- Focus (LaneStoreFocus.cpp): opening a lane, the keyboard ring, moves between cards
public:
    static constexpr int ringDelayMs = 1200;
    FocusSource focusSource() const { return focusSource_; }
    bool keyboardRingVisible() const { return keyboardRingVisible_; }
    int keyboardFocusTick() const { return keyboardFocusTick_; }
    void focus(Lane& lane, FocusSource source);
    void unarchive(Lane& lane);
    void showTab(Lane& lane);
    void cycleTab(int step);
    void moveFocus(FocusDirection direction);
    static std::optional<QString> nearestSlot(const QString& from, const QHash<QString, QRectF>& frames,
                                              FocusDirection direction);

private:
    void noteFocusSource(FocusSource source);

    // ---- Worktree names (LaneStoreWorktreeNames.cpp): new worktrees' names, a chat's own
    // worktree, and the labels of a worktree lane's branch and base
public:
    static QString slug(const QString& name);
    // The name a new worktree is numbered from: the task, else (when fewer than three ASCII
    // letters of the task would name its folder) the engine's name; then `suffix`.
    static QString worktreeBaseName(const QString& task, const Engine& engine, const QString& suffix);
    // The branch, "qv/" and the folder name, that the core gives a worktree of this name.
    static QString worktreeBranchName(const QString& name);
    // The name of a new worktree: its base name, the first that neither a worktree folder nor
    // a qv/ branch of the workspace uses yet, numbered from 2.
    static QString worktreeName(const QString& task, const Engine& engine, const QString& suffix,
                                const WorkspaceInfo& workspace);
    static QString branchLabel(const Lane& lane);
    QString baseLabel(const Lane& lane) const;
    // Makes a worktree (blocking while git runs); a failure is said in a sentence naming the
    // worktree and, from the core, the folder or git's reason.
    static CoreResult<WorktreeInfo> makeWorktree(Core& core, const QString& workspaceId, const QString& name,
                                                 const std::optional<QString>& base);

private:
    // Makes a worktree named `name` off the main thread; the completion gets it (none after a
    // failure, which is reported) and whether its branch was made with it, rather than one
    // already there.
    void createOwnWorktree(const WorkspaceInfo& workspace, const QString& name,
                           std::function<void(std::optional<WorktreeInfo>, bool newBranch)> completion);

    // ---- Chats (LaneStoreChats.cpp): the one start of every chat, the chat creators,
    // renaming, and the sessions the local server lists
public:
    // The system prompt of a chat: the delegation template with the installed engines and
    // `toolText` filled in, then the agent's brief and the conversation carried over from
    // another engine. Only the template's placeholders are filled, never text after it.
    QString chatSystemPrompt(const QString& toolText, const std::optional<QString>& brief = std::nullopt,
                             const QString& carried = {}) const;
    // The tool text of a chat: the tool endpoint's for Claude Code and Codex with an
    // endpoint, else the fenced-block protocol's.
    static QString toolText(bool hasEndpoint, const Engine& engine);
    // Creates and starts an empty chat in `cwd` (else the workspace folder); none when
    // there is no client or the chat could not start (the client's lastError says why).
    Lane* newBlankChat(const WorkspaceInfo& workspace, const Engine& engine, ApprovalMode mode,
                       const std::optional<QString>& cwd, const std::optional<QString>& model,
                       const std::optional<QString>& effort, bool focus);
    // Creates and starts a new chat lane, first in a new worktree when asked and the
    // workspace is a git repository; a non-empty task becomes its draft. The completion
    // gets the lane, or none after a failure.
    virtual void newThreadLane(const WorkspaceInfo& workspace, const Engine& engine, const QString& task,
                               bool useWorktree, ApprovalMode mode, const QString& nameSuffix,
                               const std::optional<QString>& model, const std::optional<QString>& effort,
                               std::function<void(Lane*)> completion);
    // The one way a new chat's engine starts: endpoint, prompt (with a named agent's brief),
    // history, registration, start. After a failure, nothing is left registered or unrevoked
    // and the error is the failing step's own text (also left in the client's lastError).
    CoreResult<std::shared_ptr<ThreadState>> startChatThread(const QString& laneId, const WorkspaceInfo& workspace,
                                                             const Engine& engine, const QString& cwd,
                                                             ApprovalMode mode, const std::optional<QString>& model,
                                                             const std::optional<QString>& effort,
                                                             const std::optional<QString>& brief = std::nullopt);
    // A title of the user's own, trimmed; a blank one changes nothing.
    void rename(Lane& lane, const QString& title);
    // The chats and terminals (archived ones too), oldest first: the sessions of the local
    // MCP server and the local API.
    QList<Lane*> mcpSessions() const;
    Lane* mcpSession(const QString& id) const;

private:
    // Sets the client's lastError; none without a client.
    void reportError(const QString& text) const;
    // The chat's tool endpoints while "qv.kelvaranTools" is on; throws MCPServerError.
    QStringList chatEndpoints(const QString& laneId) const;
    // The brief of a named agent's chat, when the agents give one.
    std::optional<QString> agentBrief(const std::optional<QString>& agentId) const;
    // The chat's endpoints, or none after showing "Ormiva tools could not start: " and why
    // (also handed to `failure` when given).
    std::optional<QStringList> reportedEndpoints(const QString& laneId, QString* failure = nullptr) const;
    void revokeEndpoints(const QStringList& endpoints) const;
    // A new chat state with the lane's stored history replayed, registered with the client
    // (not started); none when the history cannot be read: its endpoints are revoked and
    // the error shown (also handed to `failure` when given).
    std::shared_ptr<ThreadState> registerReplayed(const ThreadConfig& config, const WorkspaceInfo& workspace,
                                                  QString* failure = nullptr);
    // A new chat state registered with the client (not started) that takes over the transcript
    // of the chat it replaces: nothing is read from the store.
    std::shared_ptr<ThreadState> registerSuccessor(const ThreadConfig& config, const WorkspaceInfo& workspace);
    // What a chat whose stored history cannot be read says, never shown as an empty chat: a user
    // could take that for all of it and delete it.
    static QString unreadableHistory(const QString& reason);
    void makeThreadLane(const WorkspaceInfo& workspace, const Engine& engine, const QString& task, ApprovalMode mode,
                        const QString& nameSuffix, const std::optional<QString>& model,
                        const std::optional<QString>& effort, const std::optional<WorktreeInfo>& worktree,
                        bool newBranch, const std::function<void(Lane*)>& completion);
    // Remembers where the engine last opened: its preferred target and the last pane.
    void notePaneTarget(const Engine& engine, AppSettings::PaneTarget target = AppSettings::PaneTarget::chat);
    // Removes a worktree made for a chat that did not start, and its branch only when it was
    // made with it (`newBranch`); reports its path when it stays.
    void discardUnusedWorktree(const WorkspaceInfo& workspace, const QString& path, bool newBranch);

    // ---- Engine switch and hand-off (LaneStoreSwitch.cpp)
public:
    // Restarts the lane's chat keeping its conversation; an argument not given keeps
    // the chat's current value. Another engine gets the conversation so far as context.
    virtual void restartThread(Lane& lane, const std::optional<Engine>& engine, const std::optional<Choice>& model,
                               const std::optional<Choice>& effort, const std::optional<ApprovalMode>& mode);
    // The installed chat engines other than the lane's, in the known engines' order.
    QList<Engine> handoffTargets(const Lane& lane) const;
    // A new chat on `engine` in the source's folder, sent the hand-off prompt at once. In a git
    // workspace the prompt's diff is read off the main thread first; the completion gets the
    // chat, or none when there is none (an unreadable diff is shown as an error toast).
    void handoff(Lane& source, const Engine& engine, Handoff::Kind kind, std::function<void(Lane*)> completion = {});

private:
    // The restart, once the chat's stored history is applied: the conversation so far is carried.
    void restartAfterHistory(Lane& lane, const std::optional<Engine>& engine, const std::optional<Choice>& model,
                             const std::optional<Choice>& effort, const std::optional<ApprovalMode>& mode);
    // The hand-off, once the source's stored history is applied.
    void handoffAfterHistory(Lane& source, const Engine& engine, Handoff::Kind kind,
                             std::function<void(Lane*)> completion);
    // The start veto of a switched chat while its engine is signed out and has not answered.
    void configureSwitchedEngine(const std::shared_ptr<ThreadState>& state);
    // The hand-off chat with its prompt, once the diff section (if any) is read.
    Lane* openHandoff(Lane& source, const Engine& engine, Handoff::Kind kind, const std::optional<QString>& diff);

    // ---- Lifecycle (LaneStoreLifecycle.cpp): the chats' events and notices, the idle sweep,
    // archiving and closing
public:
    // Gives the store its core client (the save writes nothing before), starts the idle
    // sweep and listens for the chats' turns, requests and exits on the command bus.
    void attach(CoreClient* client);
    // The input of the idle decision for one chat.
    struct IdleLane {
        ThreadState::ProcessState process;
        ThreadState::Status status;
        std::optional<QDateTime> lastTurnEndedAt;
        bool focused = false;
        bool pendingApproval = false;
        bool sending = false;
        bool protectedDelegation = false;
        double idleStopMinutes = 15;
    };
    static constexpr int idleSweepMs = 60 * 1000;
    // Whether an idle chat's engine is stopped now: running, between turns, unfocused, not
    // waiting for the user, and its last turn ended more than the limit ago.
    static bool shouldStop(const IdleLane& lane, const QDateTime& now);
    // Whether the chat's engine may stop now: running, between turns, unfocused, not waiting for
    // the user and not a delegation's worker kept on purpose.
    static bool betweenTurns(const IdleLane& lane);
    IdleLane idleLane(const Lane& lane, double idleStopMinutes) const;
    // Stops the engines of the chats idle for longer than "qv.idleStopMinutes"; run every
    // minute after attach.
    void sweepIdleChats(const QDateTime& now);
    // Stops the chat's engine now, as the sweep would once it idled long enough, when it is
    // between turns, unfocused and not waiting for the user: a chat that did its one piece of work
    // (an agent's answer) keeps no engine running. It starts again when the chat is used.
    bool stopEngineWhenIdle(Lane& lane);
    // The user edited the draft: a dormant engine of the focused lane starts early.
    virtual void composerEdited(Lane& lane);
    // Hides a chat or terminal; the focus moves to the most recently active chat.
    void archive(Lane& lane);
    // Closes the lane for good; a chat whose engine does not stop stays.
    void remove(Lane& lane);
    // Closes every lane of the workspace; chats whose engines do not stop stay.
    void removeAll(const QString& workspaceId);
    // The chats of a deleted agent become ordinary chats, so they stay reachable.
    void releaseAgentChats(const QString& agentId);
    // The slot at which the next new session goes, as "qv.newLane" last asked.
    std::optional<int> sessionInsertion() const { return sessionInsertion_; }
    // New sessions go to their default place again.
    void clearSessionInsertion() { sessionInsertion_.reset(); }

private:
    // Raises an in-window notice through "qv.toast".
    static void postToast(const QString& title, const QString& body, ToastCenter::Toast::Kind kind,
                          const std::optional<QString>& laneId);
    void observe(const QString& name, const QVariant& object);
    void noteExits();
    void threadEvent(const std::optional<QString>& threadId, bool needsYou);
    bool isActive() const;
    // What the application keeps about a lane outside the core and layout.json: a chat's
    // engine-switch history, a card's reader mode.
    void forgetLaneFiles(const QString& laneId, bool chat);

    // ---- Session restore (LaneStoreRestore.cpp)
public:
    // Rebuilds the saved session at launch, after attach: opens the saved workspaces and
    // `extraWorkspaces`, rebuilds their lanes and registers the chats without starting
    // them. Saves wait until every folder has answered.
    void restore(const QStringList& extraWorkspaces);
    bool restoring() const { return restoring_; }
    // The saved workspace folders the restore could not open (gone, most often); their lanes
    // stay saved with them.
    QStringList missingWorkspaces() const { return heldWorkspaces_; }
    QList<LayoutRecord::LaneRecord> missingWorkspaceLanes(const QString& path) const;
    // Drops a folder that could not be open from the session, with its saved lanes (a chat's
    // stored history too).
    void forgetMissingWorkspace(const QString& path);
    // Chats whose tool endpoint could not be made at restore; retried until they can.
    int heldChatCount() const { return int(heldChats_.size()); }

private:
    struct HeldChat {
        LayoutRecord::LaneRecord record;
        WorkspaceInfo workspace;
    };
    void restoreOpened(const QString& path, const std::optional<WorkspaceInfo>& workspace, const LayoutRecord& record,
                       const QStringList& extraWorkspaces);
    // Rebuilds one lane; throws MCPServerError when a chat's endpoint cannot be made yet.
    void restoreLane(const LayoutRecord::LaneRecord& record, const WorkspaceInfo& workspace);
    std::shared_ptr<ThreadState> restoreChat(const LayoutRecord::LaneRecord& record, const WorkspaceInfo& workspace,
                                             const QString& cwd, const QStringList& endpoints);
    void finishRestore();
    void retryHeldChats();

    // ---- Worktree move (LaneStoreWorktreeMove.cpp)
public:
    // Moves a chat without a worktree into a new one; the completion runs on the main
    // thread with the chat's new state, or none when the move failed (the chat then stays
    // as it was, its draft included).
    virtual void moveToWorktree(Lane& lane, const QString& task,
                                std::function<void(std::shared_ptr<ThreadState>)> completion);

private:
    void finishWorktreeMove(Lane& lane, const WorktreeInfo& worktree, bool newBranch,
                            const std::function<void(std::shared_ptr<ThreadState>)>& completion);

    // ---- Pane lanes (LaneStorePanes.cpp): each is added where slot `insertAt` begins (else
    // at the end) and focused.
public:
    // The address new browser panes open: a development server on the loopback host.
    static const QString devServerAddress;
    // A shell (no engine) or the engine's own program without arguments, in `cwd` (else the
    // workspace folder).
    Lane* newTerminalLane(const WorkspaceInfo& workspace, const std::optional<Engine>& engine,
                          const std::optional<QString>& cwd, std::optional<int> insertAt);
    // A shell in the lane's folder, as a new tab of the lane's card.
    Lane* newTab(Lane& lane);
    // The engine's program given the task, in a new worktree of its own when asked and the
    // workspace is a git repository. The completion gets the lane, or none when there is no
    // client, the worktree could not be made or the task cannot be passed to the engine.
    void newEngineTerminalLane(const WorkspaceInfo& workspace, const Engine& engine, const QString& task,
                               bool useWorktree, const QString& nameSuffix, std::optional<int> insertAt,
                               std::function<void(Lane*)> completion);
    Lane* newFilesLane(const WorkspaceInfo& workspace, const std::optional<QString>& cwd, std::optional<int> insertAt);
    Lane* newBrowserLane(const WorkspaceInfo& workspace, const QString& url, std::optional<int> insertAt);
    // Starts an engine terminal's program again, afresh, in the lane's folder; shells and
    // other lanes are left alone.
    void restartTerminal(Lane& lane);
    // The focused lane when it is a pane (not a chat) of this workspace.
    Lane* focusedCodePane(const WorkspaceInfo& workspace) const;
    // The last engine pane, while its engine is installed.
    std::optional<AppSettings::LastPane> paneAgain() const;
    // Opens the last engine pane again, else a shell in `cwd`.
    void openPaneAgain(const WorkspaceInfo& workspace, const QString& cwd, ApprovalMode mode,
                       std::optional<int> insertAt = std::nullopt);

private:
    Lane* addPane(std::unique_ptr<Lane> lane, std::optional<int> insertAt);
    void makeEngineTerminalLane(const WorkspaceInfo& workspace, const Engine& engine, const QString& task,
                                const QStringList& args, const QString& nameSuffix, std::optional<int> insertAt,
                                const std::optional<WorktreeInfo>& worktree,
                                const std::function<void(Lane*)>& completion);
    // The action of an engine entry of the new-pane menu.
    void openEnginePane(const WorkspaceInfo& workspace, const Engine& engine, AppSettings::PaneTarget target,
                        const QString& cwd, ApprovalMode mode, std::optional<int> insertAt);

    // ---- The new-pane menu (NewPaneMenu.cpp)
public:
    QString newPaneHeader(const WorkspaceInfo& workspace, const QString& cwd) const;
    // The entries of the menu that adds a pane to the workspace; `anchorLane` is the card it
    // was opened from, `insertAt` the slot where new panes go.
    QList<DropdownItem> newPaneItems(const WorkspaceInfo& workspace, const QString& cwd, Lane* anchorLane,
                                     ApprovalMode chatMode, std::optional<int> insertAt);
    // Shows the menu for the workspace in the window's dropdown under `anchor`; it is built
    // again when its switch flips. `anchorLaneId` may be empty, `insertAt` undefined; `chatMode`
    // is the stored approval mode of new chats.
    Q_INVOKABLE void openNewPaneMenu(DropdownController* dropdown, const QRectF& anchor, const QString& workspaceId,
                                     const QString& cwd, const QString& anchorLaneId, const QString& chatMode,
                                     const QVariant& insertAt);

    // ---- Grid gutters (LaneStoreGutters.cpp)
public:
    using Gutter = GridGutter;
    // The drop-and-insert zones between the cards (frames by slot id, `order` the slot ids
    // as shown) and along the grid's four edges.
    static QList<Gutter> gutters(const QHash<QString, QRectF>& frames, const QStringList& order, const QRectF& bounds);
    // The first gutter whose zone holds the point.
    static std::optional<Gutter> gutter(const QList<Gutter>& gutters, const QPointF& point);

    // ---- Worktree finishing (LaneStoreWorktreeFinish.cpp); each completion runs on the
    // main thread.
public:
    // A new chat in a new worktree named `name` (else after the engine).
    void newWorktreeChat(const WorkspaceInfo& workspace, const Engine& engine, const QString& name, ApprovalMode mode,
                         const std::optional<QString>& model, const std::optional<QString>& effort, bool focus,
                         std::function<void(Lane*)> completion);
    // Merges the lane's worktree branch into the main checkout, with its history or squashed.
    void mergeWorktree(Lane& lane, MergeMode mode, const std::optional<QString>& message,
                       std::function<void(std::optional<MergeResult>)> completion);
    // Pushes the branch and opens a pull request, or the hosting site's compare page.
    void createPR(Lane& lane, std::function<void(std::optional<QString>)> completion);
    // Removes the chat's worktree and its branch; every lane in it moves back to the
    // workspace folder. Refused while a chat there works or a terminal there runs.
    void discardWorktree(Lane& lane, std::function<void(bool)> completion);
    // The address to open in the browser: only an http or https one.
    static std::optional<QUrl> browsableAddress(const QString& text);
    // Opens an address in the default browser.
    std::function<void(const QUrl&)> openURL;
    // The message that asks a chat to rebase its branch and resolve the conflicting files.
    static QString resolvePrompt(const QString& branch, const QString& base, const QStringList& conflicts);
    // Hands merge conflicts back to the lane's chat: the resolve prompt replaces its draft
    // and is sent (while a turn runs it waits in the draft); the unsent draft it replaced
    // comes back once the prompt was accepted.
    void handBackConflicts(Lane& lane, const QString& branch, const QString& base, const QStringList& conflicts);

private:
    // Why the worktree's lanes keep it from being discarded now, or none.
    static std::optional<QString> worktreeInUse(const QList<Lane*>& users);
    void finishDiscard(const QString& laneId, const QStringList& userIds, const QString& label, bool removed);
    // Restarts a chat in `mode` where its lane now works; false when it does not run there afterwards.
    bool restartedInPlace(Lane& lane, ApprovalMode mode);

    // ---- Sessions and fleets (LaneStoreFleets.cpp)
public:
    // Starts a task on every engine's seats (chats or terminals); two or more seats in own
    // worktrees form a fleet, which finishes later.
    void newSession(const WorkspaceInfo& workspace, const QList<Engine>& engines, int countPerEngine, bool asThread,
                    bool useWorktree, const QString& task, ApprovalMode mode);
    // Which seats of a fleet worked: a preset of their engines, or the message why none.
    void prepareFleetRelaunch(const FleetSession& session,
                              std::function<void(std::optional<SessionPreset>, std::optional<QString>)> completion);

private:
    void launchFleet(const WorkspaceInfo& workspace, const QList<Engine>& seats, bool asThread, const QString& task,
                     ApprovalMode mode, std::optional<int> insertAt);
    // Removes the worktrees of a fleet that did not start (off the main thread), then says why.
    static void abandonFleet(const std::shared_ptr<Core>& core, const QString& workspaceId,
                             const QList<WorktreeInfo>& worktrees, const QString& description,
                             std::function<void(const QString&)> fail);
    // Records the fleet whose worktrees exist, then gives every seat its lane.
    void startFleet(const WorkspaceInfo& workspace, const FleetSession& session, ApprovalMode mode,
                    std::optional<int> insertAt);

    // ---- State, in construction order: the timers and models rely on it.
private:
    const QString dataDir_;
    std::unique_ptr<AskService> asks_;
    CoreClient* client_ = nullptr;
    // Workspace ids in the order their first lane arrived, so allLanes has a fixed order.
    QStringList workspaceOrder_;
    std::map<QString, std::vector<std::unique_ptr<Lane>>> lanes_;
    std::optional<QString> selectedWorkspaceId_;
    QSet<QString> expandedWorkspaces_;
    std::optional<QString> focusedLaneId_;
    FocusSource focusSource_ = FocusSource::pointer;
    bool keyboardRingVisible_ = false;
    int keyboardFocusTick_ = 0;
    QTimer ringTimer_;
    AppMode mode_ = AppMode::code;
    GridLayout gridLayout_ = GridLayout::auto_;
    QMap<QString, QString> activeTab_;
    bool newPaneInWorktree_ = false;
    std::optional<AppSettings::LastPane> lastPane_;
    std::optional<QString> focusedTabGroupId_;
    std::optional<QString> expandedLaneId_;
    QTimer saveTimer_;
    QString layoutError_;
    // Where an unreadable layout.json was moved.
    QString layoutKeptAs_;
    bool layoutChecked_ = false;
    bool layoutKept_ = false;
    QTimer idleTimer_;
    QMetaObject::Connection busConnection_;
    // The chat states (by their ids) whose non-zero exit was already noted.
    QSet<QString> exitsNoted_;
    std::optional<int> sessionInsertion_;
    bool restoring_ = false;
    int foldersLeft_ = 0;
    // The first workspace the restore opened, shown when the saved one does not open.
    std::optional<QString> restoreFallback_;
    // What the restore could not rebuild yet, written back by every save: folders that did
    // not open, with their lanes, and chats whose endpoint was not ready.
    QStringList heldWorkspaces_;
    QList<LayoutRecord::LaneRecord> heldLanes_;
    QList<HeldChat> heldChats_;
    QTimer heldChatTimer_;
    LaneListModel* lanesModel_;
    SlotListModel* slotsModel_;
};
