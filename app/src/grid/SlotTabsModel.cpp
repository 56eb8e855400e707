/*
 * Keeps the rows in step with one slot of the lane store. The store, workspace id and slot id may
 * arrive in any order: a change of one of them, or one of three store signals, runs refresh(),
 * which looks the slot up afresh, syncs the row ids and matches the card models to them. Tab
 * actions only call the store and leave the rows to refresh().
 */
#include "grid/SlotTabsModel.h"

#include <algorithm>

#include "foundation/QVTrace.h"
#include "lanes/Lane.h"

SlotTabsModel::SlotTabsModel(QObject* parent) : IdListModel(parent) {}

SlotTabsModel::~SlotTabsModel() = default;

void SlotTabsModel::setStore(LaneStore* store) {
    if (store_ == store) return;
    for (const QMetaObject::Connection& connection : storeConnections_) disconnect(connection);
    storeConnections_.clear();
    store_ = store;
    if (store_)
        for (auto signal : {&LaneStore::lanesChanged, &LaneStore::activeTabChanged, &LaneStore::focusedLaneIdChanged})
            storeConnections_.append(connect(store_, signal, this, &SlotTabsModel::refresh));
    emit inputsChanged();
    refresh();
}

void SlotTabsModel::setWorkspaceId(const QString& id) {
    if (workspaceId_ == id) return;
    workspaceId_ = id;
    emit inputsChanged();
    refresh();
}

void SlotTabsModel::setSlotId(const QString& id) {
    if (slotId_ == id) return;
    slotId_ = id;
    emit inputsChanged();
    refresh();
}

// Searched anew on every call, so no copy of a slot outlives a change in the store. Nothing is
// found while the store or slot id is unset, and refresh() then empties the rows.
std::optional<LaneStore::Slot> SlotTabsModel::slot() const {
    if (!store_ || slotId_.isEmpty()) return std::nullopt;
    for (const LaneStore::Slot& slot : store_->slotsFor(workspaceId_))
        if (slot.id == slotId_) return slot;
    return std::nullopt;
}

void SlotTabsModel::refresh() {
    const QVTrace::Span span = QVTrace::begin("SlotCard.body");
    const std::optional<LaneStore::Slot> current = slot();
    QStringList next;
    if (current)
        for (Lane* lane : current->lanes) {
            next.append(lane->id());
            // Made before sync(), so a view that asks for CardRole while its row is being inserted
            // already finds the card.
            if (!cards_.contains(lane->id())) cards_.insert(lane->id(), new LaneCardModel(*lane, *store_, this));
        }
    sync(next);
    // A card model goes once its row has gone, after the views let go of it.
    for (auto card = cards_.begin(); card != cards_.end();) {
        if (next.contains(card.key())) {
            ++card;
            continue;
        }
        card.value()->deleteLater();
        card = cards_.erase(card);
    }
    // Sent even when the ids are the same, since the active tab or the focused lane may be what
    // changed.
    emit tabsChanged();
    QVTrace::end(span);
}

QString SlotTabsModel::activeLaneId() const {
    const std::optional<LaneStore::Slot> current = slot();
    return current ? store_->activeLane(*current)->id() : QString();
}

bool SlotTabsModel::focusedHere() const {
    return store_ && store_->focusedLaneId() && ids().contains(*store_->focusedLaneId());
}

QVariant SlotTabsModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const QString id = ids().at(index.row());
    switch (role) {
        case LaneIdRole: return id;
        case CardRole: return QVariant::fromValue(cards_.value(id));
        case ActiveRole: return id == activeLaneId();
        default: return {};
    }
}

QHash<int, QByteArray> SlotTabsModel::roleNames() const {
    return {{LaneIdRole, "laneId"}, {CardRole, "card"}, {ActiveRole, "active"}};
}

bool SlotTabsModel::selectTab(int index) {
    const std::optional<LaneStore::Slot> current = slot();
    if (!current || current->lanes.isEmpty()) return false;
    // With three tabs, -1 becomes 0 and 3 becomes 2. The empty check above must stay first:
    // std::clamp is undefined when its upper bound, here -1, is below the lower.
    Lane* lane = current->lanes[std::clamp<qsizetype>(index, 0, current->lanes.size() - 1)];
    store_->showTab(*lane);
    store_->setFocusedTabGroupId(slotId_);
    return true;
}

bool SlotTabsModel::tabKey(int key) {
    // An active lane missing from the rows counts as the first tab. Left on the first tab still
    // returns true, so the key is consumed.
    const qsizetype active = std::max<qsizetype>(ids().indexOf(activeLaneId()), 0);
    switch (key) {
        case Qt::Key_Left: return selectTab(int(active) - 1);
        case Qt::Key_Right: return selectTab(int(active) + 1);
        case Qt::Key_Home: return selectTab(0);
        case Qt::Key_End: return selectTab(count() - 1);
        default: return false;
    }
}

void SlotTabsModel::showTab(const QString& laneId) {
    if (Lane* lane = store_ ? store_->lane(laneId) : nullptr) store_->showTab(*lane);
}

void SlotTabsModel::detach(const QString& laneId) {
    if (Lane* lane = store_ ? store_->lane(laneId) : nullptr) store_->leaveGroup(*lane);
}

void SlotTabsModel::tabBarFocusChanged(bool focused) {
    if (!store_) return;
    // Losing focus clears the group only while the store still names this slot; otherwise a late
    // loss here would wipe out the group another tab bar has just set.
    if (focused)
        store_->setFocusedTabGroupId(slotId_);
    else if (store_->focusedTabGroupId() == slotId_)
        store_->setFocusedTabGroupId(std::nullopt);
}
