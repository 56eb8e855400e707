#pragma once

#include <QHash>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "foundation/IdListModel.h"
#include "grid/LaneCardModel.h"
#include "lanes/LaneStore.h"

// The lanes of one grid card, keyed by lane id, in tab order: one lane, or the tabs of a
// group. Each row carries the lane's card model, which lives as long as the row, so a tab's
// card and its terminal or page survive every change of the group. The tab bar's keyboard
// selection is here too. Main thread only.
class SlotTabsModel : public IdListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(LaneStore* store READ store WRITE setStore NOTIFY inputsChanged)
    Q_PROPERTY(QString workspaceId READ workspaceId WRITE setWorkspaceId NOTIFY inputsChanged)
    Q_PROPERTY(QString slotId READ slotId WRITE setSlotId NOTIFY inputsChanged)
    Q_PROPERTY(int count READ count NOTIFY tabsChanged)
    Q_PROPERTY(QStringList laneIds READ laneIds NOTIFY tabsChanged)
    Q_PROPERTY(QString activeLaneId READ activeLaneId NOTIFY tabsChanged)
    // The active lane's card model (null while the slot is gone).
    Q_PROPERTY(LaneCardModel* activeCard READ activeCard NOTIFY tabsChanged)
    // Some lane of the card is the focused one.
    Q_PROPERTY(bool focusedHere READ focusedHere NOTIFY tabsChanged)

public:
    enum Roles { LaneIdRole = Qt::UserRole + 1, CardRole, ActiveRole };
    Q_ENUM(Roles)

    explicit SlotTabsModel(QObject* parent = nullptr);
    ~SlotTabsModel() override;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    LaneStore* store() const { return store_; }
    void setStore(LaneStore* store);
    QString workspaceId() const { return workspaceId_; }
    void setWorkspaceId(const QString& id);
    QString slotId() const { return slotId_; }
    void setSlotId(const QString& id);
    int count() const { return int(ids().size()); }
    QStringList laneIds() const { return ids(); }
    QString activeLaneId() const;
    LaneCardModel* activeCard() const { return cards_.value(activeLaneId()); }
    bool focusedHere() const;

    // Keyboard selection in the focused tab bar: Left, Right, Home, End. The index is kept
    // within the tabs (no wrap-around); the tab is shown and focused, and the tab bar keeps
    // the keyboard (the store names its group again). False when nothing was selected.
    Q_INVOKABLE bool selectTab(int index);
    // Key handling of the focused tab bar: true when the key selected a tab.
    Q_INVOKABLE bool tabKey(int key);
    Q_INVOKABLE void showTab(const QString& laneId);
    Q_INVOKABLE void detach(const QString& laneId);
    // The tab bar gained or lost the keyboard focus (or went away).
    Q_INVOKABLE void tabBarFocusChanged(bool focused);

signals:
    void inputsChanged();
    void tabsChanged();

private:
    void refresh();
    std::optional<LaneStore::Slot> slot() const;

    QPointer<LaneStore> store_;
    QList<QMetaObject::Connection> storeConnections_;
    QString workspaceId_;
    QString slotId_;
    QHash<QString, LaneCardModel*> cards_;
};
