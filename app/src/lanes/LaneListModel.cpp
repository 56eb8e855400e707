#include "lanes/LaneListModel.h"

#include <QSet>

#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

// Runs of neighbouring rows go and come in one signal each: a view lays out a
// thousand-row load once instead of a thousand times.
void IdListModel::sync(const QStringList& ids) {
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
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
    if (!ids_.isEmpty()) emit dataChanged(index(0), index(int(ids_.size()) - 1));
}

LaneListModel::LaneListModel(LaneStore& store, QObject* parent) : IdListModel(parent), store_(store) {
    connect(&store, &LaneStore::lanesChanged, this, &LaneListModel::refresh);
}

void LaneListModel::refresh() {
    QStringList next;
    for (const Lane* lane : store_.allLanes()) next.append(lane->id());
    sync(next);
}

QVariant LaneListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    Lane* lane = store_.lane(ids().at(index.row()));
    if (!lane) return {};
    switch (role) {
        case LaneRole: return QVariant::fromValue(lane);
        case IdRole: return lane->id();
        case WorkspaceIdRole: return lane->workspace().id;
        case KindRole: return lane->kindName();
        case TitleRole:
        case Qt::DisplayRole: return lane->title();
        case SymbolRole: return lane->symbol();
        case PinnedRole: return lane->pinned();
        case ArchivedRole: return lane->archived();
        case UnreadRole: return lane->unread();
        case GroupIdRole: return lane->groupId().value_or(QString());
        default: return {};
    }
}

QHash<int, QByteArray> LaneListModel::roleNames() const {
    return {{LaneRole, "lane"},       {IdRole, "laneId"},       {WorkspaceIdRole, "workspaceId"},
            {KindRole, "kind"},       {TitleRole, "title"},     {SymbolRole, "symbol"},
            {PinnedRole, "pinned"},   {ArchivedRole, "archived"}, {UnreadRole, "unread"},
            {GroupIdRole, "groupId"}};
}

SlotListModel::SlotListModel(LaneStore& store, QObject* parent) : IdListModel(parent), store_(store) {
    for (auto signal : {&LaneStore::lanesChanged, &LaneStore::selectedWorkspaceIdChanged, &LaneStore::activeTabChanged,
                        &LaneStore::focusedLaneIdChanged})
        connect(&store, signal, this, &SlotListModel::refresh);
}

void SlotListModel::refresh() {
    QStringList next;
    for (const LaneStore::Slot& slot : store_.slotsFor(store_.selectedWorkspaceId())) next.append(slot.id);
    sync(next);
}

QVariant SlotListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const QString id = ids().at(index.row());
    for (const LaneStore::Slot& slot : store_.slotsFor(store_.selectedWorkspaceId())) {
        if (slot.id != id) continue;
        switch (role) {
            case SlotIdRole:
            case Qt::DisplayRole: return slot.id;
            case LanesRole: {
                QVariantList lanes;
                for (Lane* lane : slot.lanes) lanes.append(QVariant::fromValue(lane));
                return lanes;
            }
            case ActiveLaneRole: return QVariant::fromValue(store_.activeLane(slot));
            case TabCountRole: return int(slot.lanes.size());
            default: return {};
        }
    }
    return {};
}

QHash<int, QByteArray> SlotListModel::roleNames() const {
    return {{SlotIdRole, "slotId"}, {LanesRole, "lanes"}, {ActiveLaneRole, "activeLane"}, {TabCountRole, "tabCount"}};
}
