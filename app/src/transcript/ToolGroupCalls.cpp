/*
 * Compares a new list of calls with the one it holds and tells the attached views only about the
 * rows that differ. update() and refresh() get a row's map from the caller's function and store
 * it; data() hands out the stored map and computes nothing. calls_ and views_ run in step, index
 * for index, so a change to the length or order of one must be made to the other.
 */
#include "transcript/ToolGroupCalls.h"

#include <algorithm>
#include <utility>

ToolGroupCalls::ToolGroupCalls(QObject* parent) : QAbstractListModel(parent) {}

void ToolGroupCalls::update(const QList<ToolCall>& calls, bool running, const View& view) {
    const bool runningChanged = std::exchange(running_, running) != running;
    const qsizetype shared = std::min(calls_.size(), calls.size());
    // Rows are matched by position and id: going from a, b, c to a, c keeps row 0, removes rows 1
    // and 2 and inserts c anew.
    qsizetype kept = 0;
    while (kept < shared && calls_[kept].id == calls[kept].id) ++kept;
    for (qsizetype i = 0; i < kept; ++i) {
        // Only a call in progress is drawn live, and only while the turn runs.
        const bool liveChanged = runningChanged && calls[i].status == ToolCallStatus::inProgress;
        if (calls_[i] == calls[i] && !liveChanged) continue;
        // Both lists are written before the signal, because a view may read data() while it
        // handles it.
        calls_[i] = calls[i];
        views_[i] = view(calls[i]);
        emit dataChanged(index(int(i)), index(int(i)), {CallViewRole});
    }
    if (kept < calls_.size()) {
        beginRemoveRows({}, int(kept), int(calls_.size() - 1));
        calls_.resize(kept);
        views_.resize(kept);
        endRemoveRows();
    }
    if (kept < calls.size()) {
        beginInsertRows({}, int(kept), int(calls.size() - 1));
        // The removal above left exactly `kept` rows, so appending fills the announced range.
        for (qsizetype i = kept; i < calls.size(); ++i) {
            calls_.append(calls[i]);
            views_.append(view(calls[i]));
        }
        endInsertRows();
    }
}

void ToolGroupCalls::refresh(const View& view) {
    for (qsizetype i = 0; i < calls_.size(); ++i) {
        QVariantMap shown = view(calls_[i]);
        if (shown == views_[i]) continue;
        views_[i] = std::move(shown);
        emit dataChanged(index(int(i)), index(int(i)), {CallViewRole});
    }
}

int ToolGroupCalls::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(calls_.size()); }

QVariant ToolGroupCalls::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    switch (role) {
        case CallIdRole: return calls_.at(index.row()).id;
        case CallViewRole: return views_.at(index.row());
        default: return {};
    }
}

QHash<int, QByteArray> ToolGroupCalls::roleNames() const {
    return {{CallIdRole, "callId"}, {CallViewRole, "callView"}};
}
