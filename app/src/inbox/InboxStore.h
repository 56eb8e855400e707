#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <optional>

#include "inbox/InboxItem.h"
#include "inbox/InboxItemModel.h"
#include "localserver/LocalAPIInbox.h"

class Clock;
class ConnectorStore;
class DelegationStore;
class LaneStore;
class RoutineStore;

// The one list of everything that waits for the user, derived afresh from the lane, routine,
// delegation and connector stores and never saved: tool approvals and connector calls to
// decide, chats that finished while the user was elsewhere, stopped engines and ready
// delegations. It watches those stores, every lane and every chat, and rebuilds once per 50 ms
// burst of their changes. Its only state of its own is when each decision and stopped engine
// was first seen. It also keeps the launcher badge at the number of decisions waiting.
// Main thread only.
class InboxStore : public LocalAPIInbox {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application entry makes the one inbox")
    Q_PROPERTY(InboxItemModel* items READ itemModel CONSTANT)
    // Every item, decisions included.
    Q_PROPERTY(int count READ count NOTIFY itemsChanged)
    // The approvals and connector calls waiting for a decision.
    Q_PROPERTY(int needsYouCount READ needsYouCount NOTIFY needsYouCountChanged)

public:
    // The coalescing delay between the first change of a burst and the rebuild.
    static constexpr std::chrono::milliseconds rebuildDelay{50};
    // The name of a routine chat whose routine is gone.
    static constexpr const char* removedRoutine = "Routine (removed)";
    // The connector activity log's name for decisions taken through the local API.
    static constexpr const char* localAPIConnector = "Local API";

    // An empty inbox that watches nothing until `attach`; rebuilds are timed on `clock`.
    InboxStore(ConnectorStore& connectors, Clock& clock, QObject* parent = nullptr);

    // The application entry's wiring, once the lanes are restored: the stores the inbox reads,
    // held weakly. Call `recompute()` afterwards; from then on the inbox keeps itself current.
    void attach(LaneStore* store, RoutineStore* routines, DelegationStore* delegations);

    // Ready delegations, then decisions (oldest first seen first), then finished and routine
    // chats (newest first), then stopped engines (in lane order).
    const QList<InboxItem>& items() const { return items_; }
    InboxItemModel* itemModel() const { return model_; }
    int count() const { return int(items_.size()); }
    int needsYouCount() const { return needsYouCount_; }
    // The item with that id in the current list.
    std::optional<InboxItem> item(const QString& id) const;

    ConnectorStore& connectors() const { return connectors_; }
    LaneStore* store() const;
    RoutineStore* routines() const;
    DelegationStore* delegations() const;
    // When each decision and stopped engine of the current list was first seen.
    const QHash<QString, QDateTime>& firstSeen() const { return firstSeen_; }
    // The live watches on other objects.
    qsizetype subscriptionCount() const { return subscriptions_.size(); }

    // Rebuilds the list now and renews the watches; nothing changes while the lane store is gone.
    void recompute();
    // The moment the page counts an item's age from.
    QDateTime date(const InboxItem& item) const;

    // Whether the whole text of a decision item (the command of an approval, the description of a
    // connector call) has been on screen, in the chat's banner or anywhere else it is shown whole.
    bool seen(const InboxItem& item) const;
    // The user's decision on an approval or a connector call; true once it was delivered. The page's
    // road (no source) never lets run what was not seen whole (`seen`). With a source (who decided
    // outside the page), a delivered approval also leaves a note in the chat and an entry in the
    // connector activity log. Rebuilds before it returns.
    bool decide(const InboxItem& item, ApprovalDecision decision, CoreClient& client,
                const std::optional<QString>& source = std::nullopt);
    // The local API's road: the chat's approval as an item.
    bool decide(Lane& lane, const ApprovalRequest& approval, ApprovalDecision decision, CoreClient& client,
                const std::optional<QString>& source) override;

    // Clears the unread mark of the finished and routine chats listed, marks every inbox
    // routine run seen, then rebuilds.
    Q_INVOKABLE void markAllRead();

    // The one-line digest of a chat's last answer: its non-blank lines trimmed and joined with
    // one space, cut to 159 characters and "…" when longer than 160.
    static QString summary(const QString& text);

signals:
    // After every rebuild, also when nothing changed.
    void itemsChanged();
    void needsYouCountChanged();

private:
    void subscribe();
    void scheduleRecompute();
    template <typename Sender, typename Signal>
    void watch(Sender* sender, Signal signal);
    void setNeedsYouCount(int count);
    // The newest run of each chat by lane id, kept until the run history changes.
    const QHash<QString, const RoutineRun*>& newestRuns();

    ConnectorStore& connectors_;
    Clock& clock_;
    QPointer<LaneStore> store_;
    QPointer<RoutineStore> routines_;
    QPointer<DelegationStore> delegations_;
    QList<InboxItem> items_;
    InboxItemModel* model_;
    int needsYouCount_ = 0;
    QList<QMetaObject::Connection> subscriptions_;
    // What the subscriptions watch: the stores, then each lane and its chat.
    QList<QPointer<QObject>> watchedObjects_;
    std::optional<QHash<QString, const RoutineRun*>> newestRuns_;
    QMetaObject::Connection runsWatch_;
    bool recomputeScheduled_ = false;
    QHash<QString, QDateTime> firstSeen_;
};
