#include "delegation/DelegationCardRows.h"

#include <algorithm>
#include <utility>
#include <vector>

DelegationCardRows::DelegationCardRows(QByteArrayList roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

// The longest run of rows equal in both lists (in order, not necessarily next to each other)
// stays. Every other new row takes the item of a leaving row, changed in place: first one
// between the same staying rows, else one moved from elsewhere; only rows left over are
// inserted or removed. Building a row's item costs far more than moving it or rebinding a
// role, so a stage giving way to another rebinds one line instead of every line after it.
bool DelegationCardRows::setRows(const QVariantList& rows) {
    if (rows == rows_) return false;
    const qsizetype before = rows_.size();
    const qsizetype after = rows.size();
    // `common(i, j)`: how many rows that run holds in rows_[i…] and rows[j…]. A card's lists
    // hold a handful of rows.
    std::vector<qsizetype> table(static_cast<size_t>((before + 1) * (after + 1)), 0);
    const auto common = [&](qsizetype i, qsizetype j) -> qsizetype& { return table[size_t(i * (after + 1) + j)]; };
    for (qsizetype i = before - 1; i >= 0; --i)
        for (qsizetype j = after - 1; j >= 0; --j)
            common(i, j) =
                rows_[i] == rows[j] ? common(i + 1, j + 1) + 1 : std::max(common(i + 1, j), common(i, j + 1));

    // The old row whose item each new row takes (-1: a new item), and whether it stays as it is.
    std::vector<qsizetype> source(static_cast<size_t>(after), -1);
    std::vector<bool> same(static_cast<size_t>(after), false);
    std::vector<bool> taken(static_cast<size_t>(before), false);
    std::vector<qsizetype> leftOld;
    std::vector<qsizetype> leftNew;
    const auto pairGap = [&](qsizetype i, qsizetype iEnd, qsizetype j, qsizetype jEnd) {
        for (; i < iEnd && j < jEnd; ++i, ++j) source[size_t(j)] = i, taken[size_t(i)] = true;
        for (; i < iEnd; ++i) leftOld.push_back(i);
        for (; j < jEnd; ++j) leftNew.push_back(j);
    };
    qsizetype i = 0;
    qsizetype j = 0;
    qsizetype gapI = 0;
    qsizetype gapJ = 0;
    while (i < before && j < after) {
        if (rows_[i] == rows[j]) {
            pairGap(gapI, i, gapJ, j);
            source[size_t(j)] = i;
            same[size_t(j)] = taken[size_t(i)] = true;
            gapI = ++i;
            gapJ = ++j;
        } else if (common(i + 1, j) >= common(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
    pairGap(gapI, before, gapJ, after);
    for (size_t k = 0; k < std::min(leftOld.size(), leftNew.size()); ++k) {
        source[size_t(leftNew[k])] = leftOld[k];
        taken[size_t(leftOld[k])] = true;
    }

    // The old row each current row came from (-1: inserted); rows before `row` are final.
    std::vector<qsizetype> origin;
    for (qsizetype old = before - 1; old >= 0; --old) {
        if (taken[size_t(old)]) continue;
        beginRemoveRows({}, int(old), int(old));
        rows_.removeAt(old);
        endRemoveRows();
    }
    for (qsizetype old = 0; old < before; ++old)
        if (taken[size_t(old)]) origin.push_back(old);
    for (qsizetype row = 0; row < after; ++row) {
        if (source[size_t(row)] < 0) {
            beginInsertRows({}, int(row), int(row));
            rows_.insert(row, rows[row]);
            origin.insert(origin.begin() + row, -1);
            endInsertRows();
            continue;
        }
        const qsizetype from = std::find(origin.begin() + row, origin.end(), source[size_t(row)]) - origin.begin();
        if (from != row) {
            beginMoveRows({}, int(from), int(from), {}, int(row));
            rows_.move(from, row);
            origin.erase(origin.begin() + from);
            origin.insert(origin.begin() + row, source[size_t(row)]);
            endMoveRows();
        }
        if (!same[size_t(row)]) change(row, rows[row]);
    }
    return true;
}

// Names only the roles whose values differ, so the row's item rebinds nothing else.
void DelegationCardRows::change(qsizetype row, const QVariant& value) {
    const QVariantMap was = rows_[row].toMap();
    const QVariantMap now = value.toMap();
    QList<int> changed;
    for (qsizetype key = 0; key < roles_.size(); ++key) {
        const QString name = QString::fromLatin1(roles_[key]);
        if (was.value(name) != now.value(name)) changed.append(Qt::UserRole + 1 + int(key));
    }
    rows_[row] = value;
    emit dataChanged(index(int(row)), index(int(row)), changed);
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
