/*
 * Declares two list models over LaneStore, one row per lane and one row per card, both built on
 * IdListModel, which holds the ids. They keep a plain reference to the store, so the store must
 * outlive them.
 */
#pragma once

#include "foundation/IdListModel.h"

class LaneStore;

// Every lane of every workspace, in the store's order.
class LaneListModel : public IdListModel {
    Q_OBJECT
public:
    enum Roles {
        // Starting above Qt::UserRole keeps these roles apart from Qt's built-in ones such as
        // DisplayRole.
        LaneRole = Qt::UserRole + 1,
        IdRole,
        WorkspaceIdRole,
        KindRole,
        TitleRole,
        SymbolRole,
        PinnedRole,
        ArchivedRole,
        UnreadRole,
        GroupIdRole
    };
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
