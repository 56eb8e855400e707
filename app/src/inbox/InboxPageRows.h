#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "foundation/IdListModel.h"

// The inbox page's one list, keyed by row id: the routines heading and the run rows, then each
// section's header followed by its item rows. A new list moves, inserts and removes rows and
// then reports every remaining row as changed, never a reset.
class InboxPageRows : public IdListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The inbox page makes its rows")

public:
    enum Roles {
        RowIdRole = Qt::UserRole + 1,
        // "routines" (the runs' heading), "run", "section" or "item".
        TypeRole,
        // A heading's or section header's title.
        TitleRole,
        // The number of rows under a heading or section header.
        CountRole,
        // A run's RoutineRunLines, an item's InboxRowLines.
        LinesRole,
        // The moment an item's age counts from.
        DateRole,
    };
    Q_ENUM(Roles)

    struct Row {
        QString id;
        QString type;
        QString title;
        int count = 0;
        QVariantMap lines;
        QDateTime date;
    };

    using IdListModel::IdListModel;

    void setRows(const QList<Row>& rows);
    // The position of the row with this id; -1 when there is none.
    int indexOf(const QString& id) const { return int(ids().indexOf(id)); }

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QHash<QString, Row> rows_;
};
