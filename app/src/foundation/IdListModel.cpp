/*
 * Edits the row list in place in two passes, wrapping every change in the matching begin and end
 * calls so that views keep up. The first pass drops ids that are no longer wanted; the second
 * walks the new order from the top. For [a, b, c] to [c, x, a], b is removed, c moves to row 0 and
 * x is inserted at row 1.
 */
#include "foundation/IdListModel.h"

#include <QSet>

// Runs of neighbouring rows go and come in one signal each: a view lays out a
// thousand-row load once instead of a thousand times.
void IdListModel::reshape(const QStringList& ids) {
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    // Runs from the end, so a removal leaves the rows still to be checked at their indices.
    for (int last = int(ids_.size()) - 1; last >= 0; --last) {
        if (wanted.contains(ids_[last])) continue;
        int first = last;
        while (first > 0 && !wanted.contains(ids_[first - 1])) --first;
        beginRemoveRows({}, first, last);
        ids_.remove(first, last - first + 1);
        endRemoveRows();
        last = first;
    }
    QSet<QString> present(ids_.cbegin(), ids_.cend());
    for (int row = 0; row < ids.size(); ++row) {
        if (row < ids_.size() && ids_[row] == ids[row]) continue;
        // Rows above this one already match, so the search starts here and a move only ever goes
        // upwards.
        const int from = present.contains(ids[row]) ? int(ids_.indexOf(ids[row], row)) : -1;
        if (from >= 0) {
            beginMoveRows({}, from, from, {}, row);
            ids_.move(from, row);
            endMoveRows();
            continue;
        }
        int end = row + 1;
        while (end < ids.size() && !present.contains(ids[end])) ++end;
        beginInsertRows({}, row, end - 1);
        ids_.insert(row, end - row, QString());
        for (int at = row; at < end; ++at) {
            ids_[at] = ids[at];
            present.insert(ids[at]);
        }
        endInsertRows();
        row = end - 1;
    }
}

void IdListModel::sync(const QStringList& ids) {
    reshape(ids);
    if (!ids_.isEmpty()) emit dataChanged(index(0), index(int(ids_.size()) - 1));
}
