/*
 * Resizes the list at its end, taking negative counts as 0: going from 3 to 5 inserts rows 3 to 4.
 */
#include "markdown/CountModel.h"

void CountModel::setCount(int count) {
    count = std::max(0, count);
    if (count == count_) return;
    if (count > count_) {
        beginInsertRows({}, count_, count - 1);
        count_ = count;
        endInsertRows();
    } else {
        beginRemoveRows({}, count, count_ - 1);
        count_ = count;
        endRemoveRows();
    }
    emit countChanged();
}
