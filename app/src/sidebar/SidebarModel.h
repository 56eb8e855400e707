#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTimeZone>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include "boundary/BoundaryRecords.h"
#include "bridge/CoreResult.h"
#include "design/DropdownItem.h"
#include "sidebar/SidebarRows.h"

class AgentStore;
class AppSettings;
class Clock;
class CoreClient;
class DelegationStore;
class DropdownController;
class Lane;
class LaneStore;
class RoutineStore;

// The sidebar column's state and actions over the shared stores: the rows of the current
// mode (agents, workspaces with their panes, or the chat list and its search), the counters,
// the page entries, the rows' menus, the inline confirmations and title editing, and the
// keyboard walk over the rows. It owns no data of the stores; the column's views are thin.
class SidebarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(LaneStore* store READ store WRITE setStore NOTIFY inputsChanged)
    Q_PROPERTY(CoreClient* client READ client WRITE setClient NOTIFY inputsChanged)
    Q_PROPERTY(AppSettings* settings READ settings WRITE setSettings NOTIFY inputsChanged)
    Q_PROPERTY(QObject* agents READ agentsObject WRITE setAgentsObject NOTIFY inputsChanged)
    Q_PROPERTY(QObject* delegations READ delegationsObject WRITE setDelegationsObject NOTIFY inputsChanged)
    // The routine store, when the application has one: an agent's routines go with it.
    Q_PROPERTY(QObject* routines READ routinesObject WRITE setRoutinesObject NOTIFY inputsChanged)
    Q_PROPERTY(SidebarRows* rows READ rows CONSTANT)
    Q_PROPERTY(QString mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString navigationId READ navigationIdText NOTIFY navigationIdChanged)
    Q_PROPERTY(int delegationCount READ delegationCount NOTIFY countersChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY agentsStateChanged)
    Q_PROPERTY(bool showFolderPicker READ showFolderPicker NOTIFY rowsRebuilt)
    Q_PROPERTY(QString pickerTitle READ pickerTitle NOTIFY rowsRebuilt)
    Q_PROPERTY(bool archivedExpanded READ archivedExpanded NOTIFY rowsRebuilt)
    Q_PROPERTY(QString closingId READ closingId NOTIFY closingChanged)
    Q_PROPERTY(QString closingConfirmation READ closingConfirmation NOTIFY closingChanged)
    Q_PROPERTY(QString editingId READ editingId WRITE setEditingId NOTIFY editingChanged)
    Q_PROPERTY(QString userInitial READ userInitial CONSTANT)

public:
    static constexpr const char* archivedExpandedKey = "qv.sidebar.archivedExpanded";
    static constexpr int coalesceMs = 250;

    explicit SidebarModel(QObject* parent = nullptr);
    ~SidebarModel() override;

    LaneStore* store() const { return store_; }
    void setStore(LaneStore* store);
    CoreClient* client() const { return client_; }
    void setClient(CoreClient* client);
    AppSettings* settings() const { return settings_; }
    void setSettings(AppSettings* settings);
    AgentStore* agents() const;
    void setAgents(AgentStore* agents);
    DelegationStore* delegations() const;
    void setDelegations(DelegationStore* delegations);
    RoutineStore* routines() const;

    // The current time and the user's time zone, for the chat list's day groups.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    QTimeZone zone = QTimeZone::systemTimeZone();
    // Shows a folder in the file manager; the rows' "Show in Files".
    std::function<void(const QString& path)> revealFolder;
    // The core's message search, the client's by default; the completion runs on the main thread.
    using MessageSearch = std::function<void(const QString& query, const QList<SearchSession>& sessions,
                                             std::function<void(const CoreResult<QList<MessageSearchResult>>&)>)>;
    MessageSearch messageSearch;
    // The timer that waits for a pause in typing before the core is asked.
    void setSearchClock(Clock& clock) { searchClock_ = &clock; }

    SidebarRows* rows() const { return rows_; }
    QString mode() const;
    QString query() const { return query_; }
    void setQuery(const QString& query);
    std::optional<QString> navigationId() const { return navigationId_; }
    // The core has not answered the current query's message search yet.
    bool messageSearchPending() const { return messageSearchPending_; }
    int delegationCount() const;
    bool paused() const;
    bool showFolderPicker() const;
    QString pickerTitle() const;
    bool archivedExpanded() const;
    QString closingId() const { return closingId_; }
    QString closingConfirmation() const;
    QString editingId() const { return editingId_; }
    void setEditingId(const QString& id);
    static QString userInitial();

    // Builds the rows again now (the views call nothing else to refresh).
    Q_INVOKABLE void rebuild();

    // ---- keyboard walk (Up, Down, Return in the scrolling list); true when the key is used.
    struct Target {
        QString id;
        std::function<void()> action;
    };
    QList<Target> navigationTargets() const;
    Q_INVOKABLE bool navigate(int step);
    Q_INVOKABLE bool activate();

    // ---- actions of the rows and entries
    Q_INVOKABLE void selectWorkspace(const QString& workspaceId);
    Q_INVOKABLE void toggleExpanded(const QString& workspaceId);
    Q_INVOKABLE void focusLane(const QString& laneId, bool keyboard = false);
    Q_INVOKABLE void selectAgent(const QString& agentId);
    Q_INVOKABLE void togglePaused();
    Q_INVOKABLE void togglePin(const QString& laneId);
    Q_INVOKABLE void archive(const QString& laneId);
    Q_INVOKABLE void unarchive(const QString& laneId);
    Q_INVOKABLE void rename(const QString& laneId, const QString& title);
    Q_INVOKABLE void toggleArchivedExpanded();
    // "usage" or "settings": shown, or closed when it was shown; another page gives way.
    Q_INVOKABLE void togglePage(const QString& page);
    Q_INVOKABLE void openPrompts();
    // Closing that deletes chat history asks first: the row shows the question until the user
    // confirms or cancels. Closing that deletes nothing happens at once.
    Q_INVOKABLE void askToClose(const QString& id);
    Q_INVOKABLE void confirmClose();
    Q_INVOKABLE void cancelClose();
    // "qv.renameLane" opens a row's title editor only for an agent's chat or a tab of a group.
    Q_INVOKABLE bool renamableInPlace(const QString& laneId) const;
    // A message match of the core's search: its chat is focused and shows the message.
    Q_INVOKABLE void openMessage(const QString& laneId);

    // ---- menus: "workspace", "lane", "chat", "agent" (by id) and "picker"; new ids each build.
    QList<DropdownItem> menuItems(const QString& kind, const QString& id);
    Q_INVOKABLE void openMenu(DropdownController* dropdown, const QRectF& anchor, const QString& kind,
                              const QString& id, qreal width);

signals:
    void inputsChanged();
    void modeChanged();
    void queryChanged();
    void navigationIdChanged();
    void countersChanged();
    void agentsStateChanged();
    void rowsRebuilt();
    void closingChanged();
    void editingChanged();
    // The user asked to type in the search field ("qv.focusSidebarSearch" in Chat mode).
    void searchFocusRequested();

private:
    QString navigationIdText() const { return navigationId_.value_or(QString()); }
    QObject* agentsObject() const;
    void setAgentsObject(QObject* agents);
    QObject* delegationsObject() const;
    void setDelegationsObject(QObject* delegations);
    QObject* routinesObject() const;
    void setRoutinesObject(QObject* routines);
    void attachInputs();
    // Coalesces the change signals of chats and threads into one rebuild per 0.25 s.
    void bump();
    void watchChats();
    // Asks the core for the current query, or has it asked once the search that runs answers.
    void searchMessages();
    void setNavigationId(const std::optional<QString>& id);
    void setClosingId(const QString& id);
    Lane* lane(const QString& id) const;
    std::optional<WorkspaceInfo> workspace(const QString& id) const;
    // Whether the id is the path of a saved folder that could not be opened.
    bool missingWorkspace(const QString& path) const;
    // Whether closing the row deletes chat history (a chat lane, a workspace with chats) or an
    // agent with its routines.
    bool closingDeletesHistory(const QString& id) const;
    // Closes the row's lane or workspace, or deletes its agent with the agent's routines.
    void close(const QString& id);
    bool isAgent(const QString& id) const;

    QList<SidebarRow> agentRows() const;
    QList<SidebarRow> workspaceRows() const;
    QList<SidebarRow> chatRows() const;
    SidebarRow laneRow(Lane& lane) const;
    // A row that shows only a title: a section header ("section"), a note ("note"), and so on.
    static SidebarRow titleRow(const QString& kind, const QString& key, const QString& title, int count = -1);

    QPointer<LaneStore> store_;
    QPointer<CoreClient> client_;
    QPointer<AppSettings> settings_;
    QPointer<AgentStore> agents_;
    QPointer<DelegationStore> delegations_;
    QPointer<RoutineStore> routines_;
    SidebarRows* rows_;
    QString query_;
    std::optional<QString> navigationId_;
    QString closingId_;
    QString editingId_;
    QTimer tick_;
    QList<QMetaObject::Connection> inputConnections_;
    QList<QMetaObject::Connection> chatConnections_;
    // The core's matches for the current query, newest query wins.
    QList<MessageSearchResult> messageResults_;
    quint64 searchGeneration_ = 0;
    bool messageSearchPending_ = false;
    // One core search at a time: a query typed meanwhile waits for it, and only the newest runs.
    bool searchRunning_ = false;
    bool searchWaiting_ = false;
    Clock* searchClock_;
};
