#pragma once

#include <QHash>
#include <QMap>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/BoundaryEnums.h"
#include "bridge/BoundaryRecords.h"
#include "foundation/AppSettings.h"
#include "foundation/QVTrace.h"
#include "lanes/LaneListModel.h"
#include "lanes/LayoutRecord.h"

class AskService;
class CoreClient;
class Lane;
class ThreadState;

// The one owner of every lane of every workspace, and of what the window shows of them:
// the selected workspace, the focused lane, the app mode, the grid layout, tab groups and
// the maximised card. Main thread only. The chat creators, engine switches and worktree
// moves are built on top of it (the virtual operations below).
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

    static constexpr int saveDelayMs = 800;
    static constexpr int ringDelayMs = 1200;

    // `dataDir` holds layout.json.
    explicit LaneStore(QString dataDir, std::unique_ptr<AskService> asks, QObject* parent = nullptr);
    ~LaneStore() override;

    static QString modeName(AppMode mode);
    static std::optional<AppMode> modeFromName(const QString& name);
    static QString gridLayoutName(GridLayout layout);
    static std::optional<GridLayout> gridLayoutFromName(const QString& name);

    // The application's question service.
    AskService& asks() { return *asks_; }
    // Gives the store its core client; the save writes nothing before.
    void attach(CoreClient* client);
    CoreClient* client() const { return client_; }

    // ---- the lanes (by workspace id; each list in display order, archived lanes included)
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

    // ---- window state
    std::optional<QString> selectedWorkspaceId() const { return selectedWorkspaceId_; }
    void setSelectedWorkspaceId(const std::optional<QString>& id);
    QSet<QString> expandedWorkspaces() const { return expandedWorkspaces_; }
    std::optional<QString> focusedLaneId() const { return focusedLaneId_; }
    FocusSource focusSource() const { return focusSource_; }
    bool keyboardRingVisible() const { return keyboardRingVisible_; }
    int keyboardFocusTick() const { return keyboardFocusTick_; }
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
    // The base branch of a fleet seat's lane, when it is one.
    std::function<std::optional<QString>(const QString& laneId)> fleetBaseBranch;

    // ---- saving layout.json
    // Saves 0.8 s after the last call.
    virtual void scheduleSave();
    // Saves now: nothing without a client or while layout.json could not be read.
    virtual void saveNow();
    // The session as layout.json holds it.
    LayoutRecord layoutRecord() const;
    // Reads layout.json: none when there is none or it cannot be read; an unreadable file
    // is moved aside (its new name is in the error) before anything is saved.
    std::optional<LayoutRecord> readLayout();
    QString layoutPath() const;
    QString layoutError() const { return layoutError_; }

    // ---- slots and tab groups
    QList<Slot> slotsFor(const std::optional<QString>& workspaceId) const;
    Lane* activeLane(const Slot& slot) const;
    void joinGroup(const QString& laneId, const QString& targetId);
    void reorder(const QString& laneId, const QString& targetId, bool keepGroup);
    void leaveGroup(Lane& lane);
    std::optional<int> listIndex(int slot, const QString& workspaceId) const;
    void move(const QString& laneId, int slot);
    void move(Lane& lane, int step);
    void toggleExpanded(Lane& lane);

    // ---- focus
    void focus(Lane& lane, FocusSource source);
    void unarchive(Lane& lane);
    void showTab(Lane& lane);
    void cycleTab(int step);
    void moveFocus(FocusDirection direction);
    static std::optional<QString> nearestSlot(const QString& from, const QHash<QString, QRectF>& frames,
                                              FocusDirection direction);

    // ---- worktree names
    static QString slug(const QString& name);
    // The name of a new worktree: the task, else the engine's name; the first that no
    // worktree folder of the workspace uses yet, numbered from 2.
    static QString worktreeName(const QString& task, const Engine& engine, const QString& suffix,
                                const WorkspaceInfo& workspace);
    static QString branchLabel(const Lane& lane);
    QString baseLabel(const Lane& lane) const;

    LaneListModel* lanesModel() const { return lanesModel_; }
    SlotListModel* slotsModel() const { return slotsModel_; }

    // ---- operations built by the chat creators
    // The user edited the draft: a dormant engine of the focused lane starts early.
    virtual void composerEdited(Lane& lane) = 0;
    // Creates and starts a new chat lane; a non-empty task becomes its draft.
    virtual void newThreadLane(const WorkspaceInfo& workspace, const Engine& engine, const QString& task,
                               bool useWorktree, ApprovalMode mode, const QString& nameSuffix,
                               const std::optional<QString>& model, const std::optional<QString>& effort,
                               std::function<void(Lane*)> completion) = 0;
    // Restarts the lane's chat keeping its conversation; an argument not given keeps
    // the chat's current value.
    virtual void restartThread(Lane& lane, const std::optional<Engine>& engine, const std::optional<Choice>& model,
                               const std::optional<Choice>& effort, const std::optional<ApprovalMode>& mode) = 0;
    // Moves a chat without a worktree into a new one; the completion runs on the main
    // thread with the chat's new state, or none when the move failed.
    virtual void moveToWorktree(Lane& lane, const QString& task,
                                std::function<void(std::shared_ptr<ThreadState>)> completion) = 0;

signals:
    // Lanes came, went, moved or changed.
    void lanesChanged();
    void modeChanged();
    void gridLayoutChanged();
    void selectedWorkspaceIdChanged();
    void focusedLaneIdChanged();
    void keyboardRingChanged();
    void expandedLaneIdChanged();
    void newPaneInWorktreeChanged();
    void layoutErrorChanged();
    void activeTabChanged();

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
    void noteFocusSource(FocusSource source);
    void announce();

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
    bool layoutChecked_ = false;
    bool layoutKept_ = false;
    LaneListModel* lanesModel_;
    SlotListModel* slotsModel_;
};
