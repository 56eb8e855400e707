/*
 * Serves the inbox list to QML: setRows splits the rows into an id order for the base model and a
 * hash by id, and data() joins the two again.
 */
#include "inbox/InboxPageRows.h"

#include <QStringList>

void InboxPageRows::setRows(const QList<Row>& rows) {
    QStringList order;
    QHash<QString, Row> byId;
    for (const Row& row : rows) {
        order.append(row.id);
        byId.insert(row.id, row);
    }
    // Replaced before sync, so a view that calls data() while the model reports its changes
    // already reads the new contents.
    rows_ = std::move(byId);
    sync(order);
}

QVariant InboxPageRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    // The const lookup returns a copy, default-made for an id missing from rows_; the reference
    // keeps it alive.
    const Row& row = rows_[ids()[index.row()]];
    switch (role) {
        case RowIdRole: return row.id;
        case TypeRole: return row.type;
        case TitleRole: return row.title;
        case CountRole: return row.count;
        case LinesRole: return row.lines;
        case DateRole: return row.date;
        default: return {};
    }
}

QHash<int, QByteArray> InboxPageRows::roleNames() const {
    return {{RowIdRole, "rowId"}, {TypeRole, "type"},   {TitleRole, "title"},
            {CountRole, "count"}, {LinesRole, "lines"}, {DateRole, "date"}};
}
