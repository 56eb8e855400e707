#include "delegation/DelegationCardRows.h"

#include <utility>

DelegationCardRows::DelegationCardRows(QByteArrayList roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

bool DelegationCardRows::setRows(const QVariantList& rows) {
    if (rows == rows_) return false;
    if (rows.size() < rows_.size()) {
        beginRemoveRows({}, int(rows.size()), int(rows_.size() - 1));
        rows_.resize(rows.size());
        endRemoveRows();
    }
    for (qsizetype row = 0; row < rows_.size(); ++row) {
        if (rows_[row] == rows[row]) continue;
        rows_[row] = rows[row];
        emit dataChanged(index(int(row)), index(int(row)));
    }
    if (rows.size() > rows_.size()) {
        beginInsertRows({}, int(rows_.size()), int(rows.size() - 1));
        rows_.append(rows.mid(rows_.size()));
        endInsertRows();
    }
    return true;
}

int DelegationCardRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant DelegationCardRows::data(const QModelIndex& index, int role) const {
    const qsizetype key = role - Qt::UserRole - 1;
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || key < 0 ||
        key >= roles_.size())
        return {};
    return rows_[index.row()].toMap().value(QString::fromLatin1(roles_[key]));
}

QHash<int, QByteArray> DelegationCardRows::roleNames() const {
    QHash<int, QByteArray> names;
    for (qsizetype key = 0; key < roles_.size(); ++key) names.insert(Qt::UserRole + 1 + int(key), roles_[key]);
    return names;
}
