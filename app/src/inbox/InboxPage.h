#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

#include "boundary/BoundaryEnums.h"
#include "boundary/BoundaryRecords.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegationStore.h"
#include "foundation/AppSettings.h"
#include "foundation/Clock.h"
#include "inbox/InboxItem.h"
#include "inbox/InboxPageRows.h"
#include "inbox/InboxStore.h"
#include "lanes/LaneStore.h"

class AgentStore;
class RoutineStore;

// The state of the inbox page behind InboxView.qml: the one list of unseen routine runs and
// inbox items grouped by section, the selection, the header's subtitle and key hints, the keys
// and every action a row offers. It keeps nothing but the selection: every row is read afresh
// from the stores whenever one of them changes. The ages of all rows move on one 30-second tick
// of the clock. Made anew each time the page opens. Main thread only.
class InboxPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(InboxStore* inbox READ inbox WRITE setInbox NOTIFY attached)
    Q_PROPERTY(CoreClient* client READ client WRITE setClient NOTIFY attached)
    Q_PROPERTY(LaneStore* store READ store WRITE setStore NOTIFY attached)
    Q_PROPERTY(AppSettings* settings READ settings WRITE setSettings NOTIFY attached)
    Q_PROPERTY(DelegationStore* delegations READ delegations WRITE setDelegations NOTIFY attached)
    Q_PROPERTY(QObject* routines READ routinesObject WRITE setRoutines NOTIFY attached)
    Q_PROPERTY(QObject* agents READ agentsObject WRITE setAgents NOTIFY attached)
    Q_PROPERTY(InboxPageRows* rows READ rows CONSTANT)
    Q_PROPERTY(QString selectedId READ selectedId WRITE setSelectedId NOTIFY selectedIdChanged)
    // The selected row's position in `rows`; -1 with nothing selected.
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectedRowChanged)
    // Nothing to select: the page shows its empty state.
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    // {"key", "label"} for the selected row, in order; none with nothing selected.
    Q_PROPERTY(QVariantList keyHints READ keyHints NOTIFY keyHintsChanged)
    // Moves on every 30 seconds; the rows' ages are read again on each move.
    Q_PROPERTY(int tick READ tick NOTIFY ticked)

public:
    static constexpr std::chrono::milliseconds ageInterval{30000};

    explicit InboxPage(QObject* parent = nullptr);
    ~InboxPage() override;

    InboxStore* inbox() const { return inbox_; }
    void setInbox(InboxStore* inbox);
    CoreClient* client() const { return client_; }
    void setClient(CoreClient* client);
    LaneStore* store() const { return store_; }
    void setStore(LaneStore* store);
    AppSettings* settings() const { return settings_; }
    void setSettings(AppSettings* settings);
    DelegationStore* delegations() const { return delegations_; }
    void setDelegations(DelegationStore* delegations);
    QObject* routinesObject() const;
    void setRoutines(QObject* routines);
    QObject* agentsObject() const;
    void setAgents(QObject* agents);
    // The clock the ages are read from and tick on; the system clock unless set.
    void setClock(Clock& clock);

    InboxPageRows* rows() const { return rows_; }
    QString selectedId() const { return selectedId_.value_or(QString()); }
    // An empty text selects nothing.
    void setSelectedId(const QString& id);
    int selectedRow() const;
    bool empty() const { return selectionIds().isEmpty(); }
    QString subtitle() const;
    QVariantList keyHints() const;
    int tick() const { return tick_; }

    // Run rows ("run:" and the run's id) in the routine store's order, then the inbox's item ids.
    QStringList selectionIds() const;
    // "2 routine updates · 1 chat item", "1 approval waiting", … for these counts: runs, items,
    // and decisions among the items.
    static QString subtitle(int runs, int items, int decisions);

    // The page is on screen with all its stores: the first row is selected unless a listed row
    // is, and from now on every change of the rows keeps the selection on a listed row.
    Q_INVOKABLE void appear();
    // Keeps a listed selection, else selects the first row (none on an empty page).
    Q_INVOKABLE void clampSelection();
    // Walks the selection order by `delta` rows, stopping at both ends; from nothing, the first.
    Q_INVOKABLE void move(int delta);
    // A key press on the page; true when the page consumed it. Presses with Ctrl, Alt or Meta
    // and auto-repeats are never consumed.
    Q_INVOKABLE bool handle(int key, const QString& text, int modifiers, bool autoRepeat = false);

    // A row's button: "open", "reply", "markRead", "restart", "allowOnce", "allowForSession",
    // "deny" or "allowAlways" on the item with that id.
    Q_INVOKABLE void act(const QString& itemId, const QString& action);
    // A run row's buttons, by the run's row id.
    Q_INVOKABLE void openRun(const QString& rowId);
    Q_INVOKABLE void retryRun(const QString& rowId);
    Q_INVOKABLE void markRunSeen(const QString& rowId);
    // The "Finished" header's "Mark all read".
    Q_INVOKABLE void markAllRead();
    // Escape and "Back to work".
    Q_INVOKABLE void leave();
    // "59s", "2h", … from `date` to the clock's now.
    Q_INVOKABLE QString age(const QDateTime& date) const;

    void open(const InboxItem& item);
    void reply(const InboxItem& item);
    // The page's own decision: no note, no audit entry; then the item that takes the decided
    // one's place is selected. The row shows a command on one line, cut: a request whose whole
    // text has not been on screen is not let run from here, its chat opens instead, where the
    // banner shows all of it.
    void decide(const InboxItem& item, ApprovalDecision decision);

signals:
    void attached();
    void changed();
    void selectedIdChanged();
    void selectedRowChanged();
    void keyHintsChanged();
    void ticked();

private:
    void follow();
    void refresh();
    void startTicking();
    QList<InboxItem> items() const;
    QList<RoutineRun> runs() const;
    std::optional<RoutineRun> run(const QString& rowId) const;
    std::optional<RoutineRun> selectedRun() const;
    std::optional<qsizetype> selectedIndex() const;
    std::optional<InboxItem> item(const QString& id) const;
    QString routineName(const RoutineRun& run) const;
    bool paused() const;
    Lane* threadLane(const std::optional<QString>& laneId) const;
    void closePage();

    QPointer<InboxStore> inbox_;
    QPointer<CoreClient> client_;
    QPointer<LaneStore> store_;
    QPointer<AppSettings> settings_;
    QPointer<DelegationStore> delegations_;
    QPointer<RoutineStore> routines_;
    QPointer<AgentStore> agents_;
    Clock* clock_;
    std::unique_ptr<Clock::Repeat> ticking_;
    int tick_ = 0;
    InboxPageRows* rows_;
    QList<QMetaObject::Connection> connections_;
    QList<QMetaObject::Connection> laneWatches_;
    QList<InboxItem> drawnItems_;
    std::optional<QString> selectedId_;
    // Until the page appears its stores arrive one by one; none of them picks the first row.
    bool appeared_ = false;
    int lastSelectedRow_ = -1;
};
