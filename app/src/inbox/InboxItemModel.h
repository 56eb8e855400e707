#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include "foundation/IdListModel.h"
#include "inbox/InboxItem.h"

// The inbox's items as QML sees them, in the inbox's order and keyed by item id: a rebuild
// moves, inserts and removes rows and reports only the rows whose item changed, never a reset.
class InboxItemModel : public IdListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The inbox store owns its item model")

public:
    enum Roles {
        ItemIdRole = Qt::UserRole + 1,
        // InboxItem::kindName: "approval", "connectorCall", "finished", "exited", "routine", "delegation".
        KindRole,
        // The section's title: "Ready", "Finished", "Needs you", "Stopped".
        SectionRole,
        IsApprovalRole,
        // The Lane object; null once the lane is gone.
        LaneRole,
        LaneIdRole,
        // InboxStore::date: the moment the row's age counts from.
        DateRole,
        // The approval request's id, or the connector call's approval id; empty for other kinds.
        ApprovalIdRole,
        // A finished chat's digest of its last answer; empty for other kinds.
        SummaryRole,
        // A stopped engine's exit code; 0 for other kinds.
        ExitCodeRole,
        // A routine chat's routine name; empty for other kinds.
        RoutineNameRole,
        // A ready delegation's id; empty for other kinds.
        DelegationIdRole
    };
    Q_ENUM(Roles)

    using IdListModel::IdListModel;

    // The new list with each item's age date, both in the inbox's order.
    void setItems(const QList<InboxItem>& items, const QList<QDateTime>& dates);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Row {
        InboxItem item;
        QDateTime date;
    };
    QHash<QString, Row> rows_;
};
