/*
 * Feeds the store's lanes and cards to views as two id lists. A store signal triggers refresh,
 * which collects the current ids and hands them to sync; data then looks the object up in the
 * store by the id of its row. Rows therefore hold no lane pointers, and an id the store no longer
 * knows yields an empty value.
 */
#include "lanes/LaneListModel.h"

#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

// LaneStore creates this model in its own initializer list, so the constructor only keeps the
// reference and connects; it does not read lanes yet.
LaneListModel::LaneListModel(LaneStore& store, QObject* parent) : IdListModel(parent), store_(store) {
    connect(&store, &LaneStore::lanesChanged, this, &LaneListModel::refresh);
}

// Also runs when a single lane changes a field, because LaneStore::add forwards Lane::changed to
// lanesChanged.
void LaneListModel::refresh() {
    QStringList next;
    for (const Lane* lane : store_.allLanes()) next.append(lane->id());
    sync(next);
}

QVariant LaneListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    Lane* lane = store_.lane(ids().at(index.row()));
    // A lane leaves the store before lanesChanged is sent, so a row can briefly name a lane that
    // is gone.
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
    return {{LaneRole, "lane"},      {IdRole, "laneId"},         {WorkspaceIdRole, "workspaceId"},
            {KindRole, "kind"},      {TitleRole, "title"},       {SymbolRole, "symbol"},
            {PinnedRole, "pinned"},  {ArchivedRole, "archived"}, {UnreadRole, "unread"},
            {GroupIdRole, "groupId"}};
}

SlotListModel::SlotListModel(LaneStore& store, QObject* parent) : IdListModel(parent), store_(store) {
    // The cards depend on the selected workspace, the active tabs and the focus as well as on the
    // lanes, so each of these signals rebuilds the ids.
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
    // The slots are asked for again on every call, so the cost of one read grows with the number
    // of cards.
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
