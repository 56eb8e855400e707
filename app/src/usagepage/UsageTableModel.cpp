/*
 * Holds a table's rows as lists of values and serves a value by the role whose number is
 * Qt::UserRole plus its column. New rows are laid over the old ones from the top, so views hear of
 * changed values and of rows added or removed at the end.
 */
#include "usagepage/UsageTableModel.h"

UsageTableModel::UsageTableModel(QByteArrayList roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

void UsageTableModel::setRows(const QList<QVariantList>& rows) {
    // Going from 5 rows to 3 removes rows 2 + 1 to 4 and compares the first three; going from 3 to
    // 5 inserts rows 3 and 4.
    const qsizetype kept = std::min(rows.size(), rows_.size());
    if (rows.size() < rows_.size()) {
        beginRemoveRows({}, static_cast<int>(kept), static_cast<int>(rows_.size() - 1));
        rows_.resize(kept);
        endRemoveRows();
    }
    bool changed = false;
    for (qsizetype row = 0; row < kept; ++row) {
        changed = changed || rows_[row] != rows[row];
        rows_[row] = rows[row];
    }
    // One signal covers all kept rows, and none is sent when their values are equal.
    if (changed && kept > 0) emit dataChanged(index(0), index(static_cast<int>(kept - 1)));
    if (rows.size() > kept) {
        beginInsertRows({}, static_cast<int>(kept), static_cast<int>(rows.size() - 1));
        rows_.append(rows.mid(kept));
        endInsertRows();
    }
}

int UsageTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant UsageTableModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const int column = role - Qt::UserRole;
    const QVariantList& row = rows_[index.row()];
    // A role below Qt::UserRole gives a negative column, and a row may be shorter than the roles;
    // both yield an empty value.
    return column >= 0 && column < row.size() ? row[column] : QVariant();
}

QHash<int, QByteArray> UsageTableModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (qsizetype column = 0; column < roles_.size(); ++column)
        names.insert(Qt::UserRole + static_cast<int>(column), roles_[column]);
    return names;
}
