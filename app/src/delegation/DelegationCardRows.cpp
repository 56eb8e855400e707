#include "delegation/DelegationCardRows.h"

#include <algorithm>
#include <utility>

DelegationCardRows::DelegationCardRows(QByteArrayList roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

// Rows equal at both ends stay; between them rows change in place, and the surplus is removed
// or inserted there, so a line appearing mid-list is one insertion.
bool DelegationCardRows::setRows(const QVariantList& rows) {
    if (rows == rows_) return false;
    const qsizetype shorter = std::min(rows.size(), rows_.size());
    qsizetype head = 0;
    while (head < shorter && rows_[head] == rows[head]) ++head;
    qsizetype tail = 0;
    while (tail < shorter - head && rows_[rows_.size() - 1 - tail] == rows[rows.size() - 1 - tail]) ++tail;
    const qsizetype common = shorter - head - tail;
    for (qsizetype row = head; row < head + common; ++row) {
        if (rows_[row] == rows[row]) continue;
        rows_[row] = rows[row];
        emit dataChanged(index(int(row)), index(int(row)));
    }
    const qsizetype at = head + common;
    if (rows_.size() > rows.size()) {
        const qsizetype surplus = rows_.size() - rows.size();
        beginRemoveRows({}, int(at), int(at + surplus - 1));
        rows_.remove(at, surplus);
        endRemoveRows();
    } else if (rows.size() > rows_.size()) {
        const qsizetype added = rows.size() - rows_.size();
        beginInsertRows({}, int(at), int(at + added - 1));
        for (qsizetype row = at; row < at + added; ++row) rows_.insert(row, rows[row]);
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
