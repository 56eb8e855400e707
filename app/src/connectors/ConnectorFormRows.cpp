/*
 * Keeps rows that are addressed by id rather than position, so an edit or removal first finds the
 * current row and does nothing when the id is gone. Views learn of insertions and removals through
 * the begin and end calls around the change, and of edits through dataChanged for the one role
 * touched.
 */
#include "connectors/ConnectorFormRows.h"

#include <QUuid>

void ConnectorFormRows::clear() {
    if (rows_.isEmpty()) return;
    // The range is inclusive, so three rows are removed as 0 to 2; an empty list would give 0 to
    // -1, hence the return above.
    beginRemoveRows({}, 0, int(rows_.size()) - 1);
    rows_.clear();
    endRemoveRows();
}

void ConnectorFormRows::add(const QString& name) {
    beginInsertRows({}, int(rows_.size()), int(rows_.size()));
    rows_.append(Row{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), name, QString()});
    endInsertRows();
}

void ConnectorFormRows::remove(const QString& id) {
    const int row = rowOf(id);
    if (row < 0) return;
    beginRemoveRows({}, row, row);
    rows_.removeAt(row);
    endRemoveRows();
}

void ConnectorFormRows::setName(const QString& id, const QString& name) {
    const int row = rowOf(id);
    // Unchanged text sends no signal, so a view that writes back what it was just told does not
    // loop.
    if (row < 0 || rows_[row].name == name) return;
    rows_[row].name = name;
    emit dataChanged(index(row), index(row), {NameRole});
}

void ConnectorFormRows::setValue(const QString& id, const QString& value) {
    const int row = rowOf(id);
    if (row < 0 || rows_[row].value == value) return;
    rows_[row].value = value;
    emit dataChanged(index(row), index(row), {ValueRole});
}

QVariant ConnectorFormRows::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row& row = rows_.at(index.row());
    switch (role) {
        case RowIdRole: return row.id;
        case NameRole: return row.name;
        case ValueRole: return row.value;
        default: return {};
    }
}

QHash<int, QByteArray> ConnectorFormRows::roleNames() const {
    return {{RowIdRole, "rowId"}, {NameRole, "name"}, {ValueRole, "value"}};
}

int ConnectorFormRows::rowOf(const QString& id) const {
    for (int row = 0; row < rows_.size(); ++row)
        if (rows_[row].id == id) return row;
    return -1;
}
