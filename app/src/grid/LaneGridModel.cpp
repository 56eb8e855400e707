/*
 * Lays out one workspace's lanes as grid cards and answers for the controls around them: gutters
 * with their "+" menu, dividers and drop marks. Changes to the store's lanes or layout, the
 * workspace id or the size go through refresh(), which rebuilds the slots, rectangles, splits and
 * dividers together, so the other methods read one consistent arrangement. Hover passes through
 * three gutter states: hovered_ follows the pointer, shown_ follows after a delay, and menuGutter_
 * pins the "+" while its menu is open. Divider drags move a preview and reach the cards through
 * commitShares() on release. Lane moves after a drop are posted to the event loop, not run inside
 * the drop.
 */
#include "grid/LaneGridModel.h"

#include <QLineF>
#include <QTimer>
#include <algorithm>

#include "coreclient/CoreClient.h"
#include "design/DropdownController.h"
#include "design/DropdownItem.h"
#include "design/SplitPaneState.h"
#include "engines/ApprovalModeKey.h"
#include "foundation/QVTrace.h"
#include "foundation/UserDefaults.h"
#include "lanes/Lane.h"
#include "sessionrecords/FleetSessions.h"

namespace {

// A slot can hold several lanes as tabs, so a match on any of them counts, not just on the tab in
// front. No lane id matches no slot.
bool holds(const LaneStore::Slot& slot, const std::optional<QString>& laneId) {
    if (!laneId) return false;
    for (const Lane* lane : slot.lanes)
        if (lane->id() == *laneId) return true;
    return false;
}

// Compares identity only: two empty values are equal, and two gutters with one id are equal even
// if their rectangles differ. The `!a` test can stand for both sides because has_value() was found
// equal first.
bool sameGutter(const std::optional<LaneStore::Gutter>& a, const std::optional<LaneStore::Gutter>& b) {
    return a.has_value() == b.has_value() && (!a || a->id == b->id);
}

}  // namespace

LaneGridModel::LaneGridModel(QObject* parent) : IdListModel(parent) {
    reveal_.setSingleShot(true);
    reveal_.setInterval(revealDelayMs);
    // hovered_ is read when the timer fires, not when it was started, so the "+" appears at the
    // gutter the pointer rests on by then.
    connect(&reveal_, &QTimer::timeout, this, [this] {
        if (hovered_) setShown(hovered_);
    });
    connect(&FleetSessions::shared(), &FleetSessions::sessionsChanged, this, &LaneGridModel::refreshFleets);
}

LaneGridModel::~LaneGridModel() = default;

// The old store's connections are dropped first, or its signals would go on refreshing a grid that
// shows another store. Null is accepted: the calls at the end then empty the cards and the fleet
// list.
void LaneGridModel::setStore(LaneStore* store) {
    if (store_ == store) return;
    for (const QMetaObject::Connection& connection : storeConnections_) disconnect(connection);
    storeConnections_.clear();
    store_ = store;
    if (store_) {
        for (auto signal : {&LaneStore::lanesChanged, &LaneStore::activeTabChanged, &LaneStore::focusedLaneIdChanged,
                            &LaneStore::gridLayoutChanged})
            storeConnections_.append(connect(store_, signal, this, &LaneGridModel::refresh));
        // A second connection on the same signal: a lane that comes, goes or is archived can
        // change which fleets are live as well as which cards there are.
        storeConnections_.append(connect(store_, &LaneStore::lanesChanged, this, &LaneGridModel::refreshFleets));
        storeConnections_.append(
            connect(store_, &LaneStore::expandedLaneIdChanged, this, &LaneGridModel::expandedChanged));
    }
    emit storeChanged();
    refresh();
    refreshFleets();
}

void LaneGridModel::setWorkspaceId(const QString& id) {
    if (workspaceId_ == id) return;
    workspaceId_ = id;
    emit workspaceIdChanged();
    refresh();
}

// The path shares its notify signal with the id. It only filters fleets, so the cards aren't laid
// out again.
void LaneGridModel::setWorkspacePath(const QString& path) {
    if (workspacePath_ == path) return;
    workspacePath_ = path;
    emit workspaceIdChanged();
    refreshFleets();
}

// A fleet is listed when its folder is this workspace's, it isn't run as a thread, and at least
// one unarchived lane belongs to it. The lanes come from the whole store, so a lane in another
// workspace keeps its fleet listed.
void LaneGridModel::refreshFleets() {
    QStringList fleets;
    const FleetSessions& records = FleetSessions::shared();
    if (store_) {
        QSet<QString> live;
        for (const Lane* lane : store_->allLanes()) {
            if (lane->archived()) continue;
            if (const std::optional<FleetSession> fleet = records.session(lane->id())) live.insert(fleet->id);
        }
        // Walking the records rather than the `live` set gives a stable order; a QSet has none,
        // and the comparison below would then see changes where there are none.
        for (const FleetSession& fleet : records.sessions())
            if (fleet.workspacePath == workspacePath_ && !fleet.asThread && live.contains(fleet.id))
                fleets.append(fleet.id);
    }
    if (fleets == relaunchFleets_) return;
    relaunchFleets_ = fleets;
    emit relaunchFleetsChanged();
}

// Width and height arrive one at a time, so a resize in both directions lays the grid out twice,
// the first time with the old height or width. A default QSizeF holds -1, so even a first width of
// 0 counts as a change.
void LaneGridModel::setWidth(qreal width) {
    if (size_.width() == width) return;
    size_.setWidth(width);
    emit sizeChanged();
    refresh();
}

void LaneGridModel::setHeight(qreal height) {
    if (size_.height() == height) return;
    size_.setHeight(height);
    emit sizeChanged();
    refresh();
}

// Rebuilds everything derived from the store, the size and the dragged shares. The members are
// filled before the signals go out, since the handlers may read them back through the getters.
// With no store or no workspace id it runs with no slots, which clears the grid.
void LaneGridModel::refresh() {
    const QVTrace::Span span = QVTrace::begin("LaneGrid.body");
    slots_ = store_ && !workspaceId_.isEmpty() ? store_->slotsFor(workspaceId_) : QList<LaneStore::Slot>();
    int focused = -1;
    expandedSlotId_.reset();
    QStringList ids;
    for (qsizetype i = 0; i < slots_.size(); ++i) {
        ids.append(slots_[i].id);
        // The first slot that holds the lane wins, and -1 tells arrange() that no card is focused.
        if (store_ && focused < 0 && holds(slots_[i], store_->focusedLaneId())) focused = int(i);
        if (store_ && !expandedSlotId_ && holds(slots_[i], store_->expandedLaneId())) expandedSlotId_ = slots_[i].id;
    }
    const LaneStore::GridLayout layout = store_ ? store_->gridLayout() : LaneStore::GridLayout::auto_;
    // Another layout kind starts with splits of its own.
    if (sharesLayout_ != layout) shares_.clear();
    sharesLayout_ = layout;
    const GridGeometry::Arrangement arrangement =
        GridGeometry::arrange(layout, int(slots_.size()), focused, size_, shares_);
    splits_ = arrangement.splits;
    rects_.clear();
    // arrange() is given the slot count and returns cards in slot order, so card i belongs to slot
    // i. Keying by id from here on lets a rectangle be found without knowing the row.
    for (qsizetype i = 0; i < slots_.size(); ++i) rects_.insert(slots_[i].id, arrangement.cards[i]);
    QVariantList dividers;
    if (!expandedSlotId_) {
        for (const GridGeometry::Split& split : std::as_const(splits_)) {
            // A divider lies between two neighbouring shares, so three shares give dividers 0 and
            // 1. The value text describes the share before the divider.
            for (int i = 0; i + 1 < split.shares.size(); ++i) {
                const QRectF strip = split.divider(i, split.shares);
                dividers.append(QVariantMap{{QStringLiteral("split"), split.key},
                                            {QStringLiteral("index"), i},
                                            {QStringLiteral("x"), strip.x()},
                                            {QStringLiteral("y"), strip.y()},
                                            {QStringLiteral("width"), strip.width()},
                                            {QStringLiteral("height"), strip.height()},
                                            {QStringLiteral("vertical"), split.vertical},
                                            {QStringLiteral("value"), SplitMath::percentText(split.shares[i])}});
            }
        }
    }
    // A divider under the pointer keeps its handle while nothing about it changed.
    if (dividers != dividers_) {
        dividers_ = dividers;
        emit dividersChanged();
    }
    // The gutters and the keyboard's moves between cards read the frames from the store.
    if (store_) store_->slotFrames = rects_;
    // rects_ and expandedSlotId_ are already new here, so a view that asks data() while the rows
    // change gets the new rectangles.
    sync(ids);
    emit arranged();
    emit gutterStateChanged();
    QVTrace::end(span);
}

void LaneGridModel::expandedChanged() {
    refresh();
    if (!store_ || !store_->expandSpan) return;
    // The toggle is measured until the grid has laid the change out, one turn later.
    const QVTrace::Span span = *store_->expandSpan;
    // Taken out of the store before the timer is set, so one toggle's span is ended once.
    store_->expandSpan.reset();
    const bool expanded = store_->expandedLaneId().has_value();
    QTimer::singleShot(0, this, [span, expanded] {
        QVTrace::end(span, [expanded] { return expanded ? QStringLiteral("maximize") : QStringLiteral("restore"); });
    });
}

// The maximised rectangle is worked out here and never stored: rects_ keeps the card's ordinary
// place, which is also what the store's slotFrames receive. While one slot is maximised the other
// rows remain in the model, with ShownRole false.
QVariant LaneGridModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const QString id = ids().at(index.row());
    const bool expanded = expandedSlotId_ == id;
    const QRectF rect = expanded ? GridGeometry::maximised(size_) : rects_.value(id);
    switch (role) {
        case SlotIdRole:
        case Qt::DisplayRole: return id;
        case CardXRole: return rect.x();
        case CardYRole: return rect.y();
        case CardWidthRole: return rect.width();
        case CardHeightRole: return rect.height();
        case ExpandedRole: return expanded;
        case ShownRole: return !expandedSlotId_ || expanded;
        default: return {};
    }
}

QHash<int, QByteArray> LaneGridModel::roleNames() const {
    return {{SlotIdRole, "slotId"},       {CardXRole, "cardX"},           {CardYRole, "cardY"},
            {CardWidthRole, "cardWidth"}, {CardHeightRole, "cardHeight"}, {ExpandedRole, "expanded"},
            {ShownRole, "shown"}};
}

// rects_ is a hash and has no order, so the slot order is passed beside it.
QList<LaneStore::Gutter> LaneGridModel::gutters() const {
    if (expandedSlotId_) return {};
    QStringList order;
    for (const LaneStore::Slot& slot : slots_) order.append(slot.id);
    return LaneStore::gutters(rects_, order, QRectF(QPointF(0, 0), size_));
}

std::optional<LaneStore::Gutter> LaneGridModel::gutterAt(const QPointF& point) const {
    return LaneStore::gutter(gutters(), point);
}

// Titles are looked up by slot id at the time of the call, so a renamed or newly activated tab
// shows its current title. A gutter kept from before may name a slot that has since gone; the
// result is then empty, and plusGutter() and openGutterMenu() both treat that as no gutter.
std::optional<QString> LaneGridModel::gutterHeader(const LaneStore::Gutter& gutter) const {
    const auto title = [&](const QString& slotId) -> std::optional<QString> {
        if (!store_) return std::nullopt;
        for (const LaneStore::Slot& slot : slots_)
            if (slot.id == slotId) return store_->activeLane(slot)->title();
        return std::nullopt;
    };
    const std::optional<QString> first = title(gutter.placement.first);
    if (!first) return std::nullopt;
    using Kind = LaneStore::Gutter::Placement::Kind;
    switch (gutter.placement.kind) {
        case Kind::between: {
            const std::optional<QString> second = title(gutter.placement.second);
            if (!second) return std::nullopt;
            return QStringLiteral("between ") + *first + QStringLiteral(" and ") + *second;
        }
        case Kind::leftOf: return QStringLiteral("left of ") + *first;
        case Kind::rightOf: return QStringLiteral("right of ") + *first;
        case Kind::above: return QStringLiteral("above ") + *first;
        case Kind::below: return QStringLiteral("below ") + *first;
    }
    return std::nullopt;
}

QVariant LaneGridModel::plusGutter() const {
    // An open menu's gutter takes precedence over the hovered one.
    const std::optional<LaneStore::Gutter>& gutter = menuGutter_ ? menuGutter_ : shown_;
    if (!gutter || expandedSlotId_) return {};
    const std::optional<QString> header = gutterHeader(*gutter);
    if (!header) return {};
    return QVariantMap{{QStringLiteral("id"), gutter->id},
                       {QStringLiteral("x"), gutter->center.x()},
                       {QStringLiteral("y"), gutter->center.y()},
                       {QStringLiteral("header"), *header},
                       {QStringLiteral("active"), menuGutter_.has_value()}};
}

QVariant LaneGridModel::dropGutter() const {
    if (!dropGutter_) return {};
    const QRectF& r = dropGutter_->rect;
    return QVariantMap{{QStringLiteral("id"), dropGutter_->id},
                       {QStringLiteral("x"), r.x()},
                       {QStringLiteral("y"), r.y()},
                       {QStringLiteral("width"), r.width()},
                       {QStringLiteral("height"), r.height()},
                       {QStringLiteral("vertical"), dropGutter_->axis == LaneStore::Gutter::Axis::vertical}};
}

// Picks the gutter for this pointer position and leaves all state changes to setHovered(). While a
// card is maximised `next` stays empty, which also hides a "+" that was showing.
void LaneGridModel::trackHover(qreal x, qreal y) {
    // While a gutter's menu is open its "+" stays where it is.
    if (menuGutter_) return;
    const QPointF point(x, y);
    std::optional<LaneStore::Gutter> next;
    if (!expandedSlotId_) {
        const QList<LaneStore::Gutter> all = gutters();
        const bool stillThere =
            shown_ && std::any_of(all.begin(), all.end(), [&](const auto& g) { return g.id == shown_->id; });
        // The shown "+" is larger than a narrow gap: it stays while the pointer moves onto it.
        if (stillThere && QLineF(point, shown_->center).length() <= hoverStickiness)
            next = shown_;
        else
            next = LaneStore::gutter(all, point);
    }
    setHovered(next);
}

void LaneGridModel::endHover() {
    if (!menuGutter_) setHovered(std::nullopt);
}

// Moves within one gutter return early, so they don't restart the delay. Going from gutter A to B
// hides A's "+" at once and starts a fresh 120 ms wait for B; leaving for no gutter hides it and
// starts no timer.
void LaneGridModel::setHovered(const std::optional<LaneStore::Gutter>& gutter) {
    if (sameGutter(gutter, hovered_)) return;
    hovered_ = gutter;
    reveal_.stop();
    if (shown_ && !sameGutter(gutter, shown_)) setShown(std::nullopt);
    if (gutter) reveal_.start();
}

void LaneGridModel::setShown(const std::optional<LaneStore::Gutter>& gutter) {
    shown_ = gutter;
    emit gutterStateChanged();
}

// The client's list is asked first. If the workspace isn't in it, or there is no client, the first
// lane of the workspace supplies its own record; with no lanes either the result is empty.
std::optional<WorkspaceInfo> LaneGridModel::workspace() const {
    if (!store_) return std::nullopt;
    if (const CoreClient* client = store_->client())
        for (const WorkspaceInfo& info : client->workspaces())
            if (info.id == workspaceId_) return info;
    if (const QList<Lane*> lanes = store_->lanes(workspaceId_); !lanes.isEmpty()) return lanes.first()->workspace();
    return std::nullopt;
}

// Everything the menu needs is checked before any state changes, so a refused call leaves the
// hover as it was. From there menuGutter_ holds the "+" in place until menuClosed().
void LaneGridModel::openGutterMenu(DropdownController* dropdown, const QRectF& anchor) {
    const std::optional<LaneStore::Gutter> gutter = menuGutter_ ? menuGutter_ : shown_;
    const std::optional<WorkspaceInfo> info = workspace();
    if (!dropdown || !gutter || !info || !store_) return;
    const std::optional<QString> header = gutterHeader(*gutter);
    if (!header) return;
    menuGutter_ = gutter;
    reveal_.stop();
    emit gutterStateChanged();
    // Runs once here for the first items and is also handed to the dropdown as a function. It
    // therefore captures copies and a QPointer, not this model, and gives an empty list once the
    // store is gone. The directory and approval mode are read on each run.
    const auto build = [store = QPointer<LaneStore>(store_), workspace = *info, insertAt = gutter->insertIndex] {
        if (!store) return QList<DropdownItem>();
        const Lane* pane = store->focusedCodePane(workspace);
        const QString cwd = pane ? pane->cwd() : workspace.path;
        const ApprovalMode mode =
            approvalModeFromStorageKey(UserDefaults::textValue(QStringLiteral("qv.defaultMode"), {}));
        return store->newPaneItems(workspace, cwd, nullptr, mode, insertAt);
    };
    // Comes before open(): a signal from the earlier menu, if still connected, could end up in
    // menuClosed() and clear the gutter just set.
    disconnect(menuConnection_);
    menuDropdown_ = dropdown;
    dropdown->open(anchor, build(), 340, header, dropdown->newSource(), build, {}, 1);
    menuConnection_ = connect(dropdown, &DropdownController::presentationChanged, this, [this] {
        if (menuDropdown_ && !menuDropdown_->isOpen()) menuClosed();
    });
}

// hovered_ is reset along with the rest so that the next pointer move counts as new, even over the
// same gutter; otherwise setHovered() would return early and the "+" would not come back.
void LaneGridModel::menuClosed() {
    disconnect(menuConnection_);
    if (!menuGutter_) return;
    menuGutter_.reset();
    hovered_.reset();
    reveal_.stop();
    setShown(std::nullopt);
}

bool LaneGridModel::dragOverGutter(qreal x, qreal y) {
    setDropGutter(gutterAt(QPointF(x, y)));
    return dropGutter_.has_value();
}

void LaneGridModel::dragLeftGutters() { setDropGutter(std::nullopt); }

// The gutter is found again from the drop point, since the mark was just cleared. True means the
// drop was accepted; the move itself has not run yet.
bool LaneGridModel::dropOnGutter(const QString& laneId, qreal x, qreal y) {
    setDropGutter(std::nullopt);
    const std::optional<LaneStore::Gutter> gutter = gutterAt(QPointF(x, y));
    if (!gutter || !store_) return false;
    // As a drop completes, the views that took it may still be busy: the move follows.
    QTimer::singleShot(0, store_, [store = store_, laneId, slot = gutter->insertIndex] { store->move(laneId, slot); });
    return true;
}

void LaneGridModel::setDropGutter(const std::optional<LaneStore::Gutter>& gutter) {
    if (sameGutter(gutter, dropGutter_)) return;
    dropGutter_ = gutter;
    emit gutterStateChanged();
}

void LaneGridModel::dragEntered(const QString& laneId) {
    if (dragTargetLaneId_ == laneId) return;
    dragTargetLaneId_ = laneId;
    emit dragTargetChanged();
}

void LaneGridModel::dragExited(const QString& laneId) {
    // Another card entered before this one was left keeps its outline.
    if (dragTargetLaneId_ != laneId) return;
    dragTargetLaneId_.reset();
    emit dragTargetChanged();
}

// The outline is cleared whichever card holds it, as a completed drop need not be followed by
// dragExited(). Without a store only the outline changes.
void LaneGridModel::dropOnCard(const QString& laneId, const QString& targetId) {
    if (dragTargetLaneId_) {
        dragTargetLaneId_.reset();
        emit dragTargetChanged();
    }
    if (store_)
        QTimer::singleShot(0, store_, [store = store_, laneId, targetId] { store->reorder(laneId, targetId, false); });
}

void LaneGridModel::dropOnTabs(const QString& laneId, const QString& targetId) {
    if (dragTargetLaneId_) {
        dragTargetLaneId_.reset();
        emit dragTargetChanged();
    }
    if (store_)
        QTimer::singleShot(0, store_, [store = store_, laneId, targetId] { store->joinGroup(laneId, targetId); });
}

// A maximised card hides the preview but doesn't discard it.
QVariant LaneGridModel::splitPreview() const {
    if (!preview_ || expandedSlotId_) return {};
    return QVariantMap{{QStringLiteral("x"), preview_->x()},
                       {QStringLiteral("y"), preview_->y()},
                       {QStringLiteral("width"), preview_->width()},
                       {QStringLiteral("height"), preview_->height()}};
}

// The pointer goes into splits_, which refresh() replaces, so it must not be used after
// commitShares() or anything else that refreshes.
const GridGeometry::Split* LaneGridModel::split(const QString& key) const {
    for (const GridGeometry::Split& split : splits_)
        if (split.key == key) return &split;
    return nullptr;
}

void LaneGridModel::dragDivider(const QString& key, int index, qreal translation) {
    const GridGeometry::Split* found = split(key);
    // Divider `index` needs a share on both sides: with three shares 0 and 1 pass and 2 is
    // refused. A split that a new layout no longer has is ignored.
    if (!found || index < 0 || index + 1 >= found->shares.size()) return;
    if (dragSplit_ != key) {
        dragSplit_ = key;
        dragStart_ = found->shares;
    }
    // The translation is the total since the drag began, so it is applied to the shares saved
    // then. Calls with 10 and then 25 mean 25 points from the start, not 35.
    const QList<qreal> shares = SplitMath::resized(index, translation, found->available(), dragStart_, found->minimums);
    // A 2-point line in the middle of where the divider would land.
    const QRectF strip = found->divider(index, shares);
    // `vertical` means the shares are stacked, so the line lies across. A strip at y 100 with
    // height 8 has its centre at 104, and the line covers 103 to 105.
    preview_ = found->vertical ? QRectF(strip.left(), strip.center().y() - 1, strip.width(), 2)
                               : QRectF(strip.center().x() - 1, strip.top(), 2, strip.height());
    emit splitPreviewChanged();
}

void LaneGridModel::endDividerDrag(const QString& key, int index, qreal translation) {
    const GridGeometry::Split* found = split(key);
    // Copied before dragStart_ is cleared below. If no dragDivider() call came first, the split's
    // present shares are the start. The drag state and preview are cleared even when the split has
    // gone, and nothing is committed then.
    const QList<qreal> start = dragSplit_ == key ? dragStart_ : (found ? found->shares : QList<qreal>());
    dragSplit_.clear();
    dragStart_.clear();
    if (preview_) {
        preview_.reset();
        emit splitPreviewChanged();
    }
    if (!found || index < 0 || index + 1 >= start.size()) return;
    commitShares(key, SplitMath::resized(index, translation, found->available(), start, found->minimums));
}

// One step is treated as a small drag from the present shares and committed at once, with no
// preview. The minimums apply as they do to a pointer drag.
void LaneGridModel::adjustDivider(const QString& key, int index, int direction) {
    const GridGeometry::Split* found = split(key);
    if (!found || index < 0 || index + 1 >= found->shares.size()) return;
    commitShares(key, SplitMath::resized(index, direction * SplitMath::accessibilityStep, found->available(),
                                         found->shares, found->minimums));
}

void LaneGridModel::commitShares(const QString& key, const QList<qreal>& shares) {
    // Stored before refresh(), which passes shares_ to arrange(). The entry lasts until the layout
    // kind changes.
    shares_.insert(key, shares);
    // The cards move once, on release.
    refresh();
    QVTrace::event("split.commit", [] { return QStringLiteral("one layout update on release"); });
}
