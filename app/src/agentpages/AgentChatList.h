#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "foundation/IdListModel.h"

class Lane;

// The rows of an agent's chats on its page, keyed by lane id, in the order given: each chat's
// title, tags, status word and last activity, kept in step with its lane and its chat state.
// Main thread only.
class AgentChatList : public IdListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("An agent page makes the list of its chats")

public:
    enum Roles {
        LaneIdRole = Qt::UserRole + 1,
        TitleRole,
        RoutineRole,
        ArchivedRole,
        StatusRole,
        StatusToneRole,
        LastActivityRole,
    };
    Q_ENUM(Roles)

    using IdListModel::IdListModel;

    // Shows these chats, in this order; only chats get rows.
    void show(const QList<Lane*>& lanes);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    // Follows what a row shows: the lane's fields and its chat's status, approvals and turns.
    void watch();

    QList<QPointer<Lane>> lanes_;
    QList<QMetaObject::Connection> watches_;
};
