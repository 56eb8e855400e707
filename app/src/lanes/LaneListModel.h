#pragma once

#include <QAbstractListModel>
#include <QStringList>

class LaneStore;

// A list model whose rows are keyed by id: a refresh turns the old rows into the new
// ones with removals, moves and inserts, then a change of every remaining row, never a reset.
class IdListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(ids_.size()); }

protected:
    void sync(const QStringList& ids);
    const QStringList& ids() const { return ids_; }

private:
    QStringList ids_;
};

// Every lane of every workspace, in the store's order.
class LaneListModel : public IdListModel {
    Q_OBJECT
public:
    enum Roles { LaneRole = Qt::UserRole + 1, IdRole, WorkspaceIdRole, KindRole, TitleRole, SymbolRole, PinnedRole,
                 ArchivedRole, UnreadRole, GroupIdRole };
    Q_ENUM(Roles)

    LaneListModel(LaneStore& store, QObject* parent);
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void refresh();

private:
    LaneStore& store_;
};

// The cards of the selected workspace's grid, in display order.
class SlotListModel : public IdListModel {
    Q_OBJECT
public:
    enum Roles { SlotIdRole = Qt::UserRole + 1, LanesRole, ActiveLaneRole, TabCountRole };
    Q_ENUM(Roles)

    SlotListModel(LaneStore& store, QObject* parent);
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void refresh();

private:
    LaneStore& store_;
};
