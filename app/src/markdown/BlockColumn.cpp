#include "markdown/BlockColumn.h"

#include <QQuickWindow>
#include <QScopedValueRollback>

#include <algorithm>

BlockColumn::BlockColumn(QQuickItem* parent)
    : QQuickItem(parent), moves_(new ViewportMoves(this, [this] { polish(); })) {}

void BlockColumn::setSpacing(qreal spacing) {
    if (qFuzzyCompare(spacing, spacing_)) return;
    spacing_ = spacing;
    dirtyFrom_ = 0;
    emit spacingChanged();
    polish();
}

void BlockColumn::componentComplete() {
    QQuickItem::componentComplete();
    moves_->watch();
    // Sized at once, as a Column is: a list that makes the view as its row reads the row's
    // height right away, and would make more rows to fill its view while it read none.
    place();
    polish();
}

void BlockColumn::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    switch (change) {
        case ItemChildAddedChange: {
            // A block that grows, shrinks or hides moves every block after it.
            QQuickItem* child = value.item;
            const auto moved = [this, child] { changed(child); };
            connect(child, &QQuickItem::heightChanged, this, moved);
            connect(child, &QQuickItem::widthChanged, this, moved);
            connect(child, &QQuickItem::visibleChanged, this, [this, child] {
                if (!culling_) changed(child);
            });
            if (const int signal = child->metaObject()->indexOfSignal("pullUpChanged()"); signal >= 0)
                QMetaObject::connect(child, signal, this, metaObject()->indexOfSlot("pulledUp()"));
            added_.append(child);
            reordered_ = true;
            polish();
            break;
        }
        case ItemChildRemovedChange:
            disconnect(value.item, nullptr, this, nullptr);
            culled_.remove(value.item);
            reached_.remove(value.item);
            reordered_ = true;
            polish();
            break;
        case ItemParentHasChanged:
        case ItemSceneChange:
            moves_->watch();
            polish();
            break;
        case ItemVisibleHasChanged: polish(); break;
        default: break;
    }
}

void BlockColumn::pulledUp() {
    if (auto* child = qobject_cast<QQuickItem*>(sender())) changed(child);
}

void BlockColumn::changed(QQuickItem* child) {
    if (const auto found = indexOf_.constFind(child); found != indexOf_.cend())
        dirtyFrom_ = std::min(dirtyFrom_, *found);
    polish();
}

void BlockColumn::updatePolish() {
    // Hidden, the column's blocks all read as hidden: they keep their places for when it shows.
    if (!isVisible()) return;
    cull(place());
}

const QList<QQuickItem*>& BlockColumn::place() {
    // The blocks in order; only those from the first that changed (or moved in the order) on are
    // placed again, so a delta at the end of a long answer costs the blocks it touches.
    if (std::exchange(reordered_, false)) {
        const QList<QQuickItem*> now = childItems();
        qsizetype same = 0;
        while (same < now.size() && same < children_.size() && now[same] == children_[same]) ++same;
        dirtyFrom_ = std::min(dirtyFrom_, same);
        children_ = now;
        indexOf_.clear();
        for (qsizetype i = 0; i < children_.size(); ++i) indexOf_.insert(children_[i], i);
    }
    const qsizetype from = std::min(dirtyFrom_, children_.size());
    dirtyFrom_ = children_.size();
    ends_.resize(from);
    placedBefore_.resize(from);
    placed_.resize(from > 0 ? placedBefore_.constLast() : 0);

    // The first block that began in the Flickable's view before this pass stays where it is on
    // screen: what moves it, a block above that changed height, moves the Flickable too. Above
    // the blocks placed again nothing moved.
    QQuickItem* flickable = scroller();
    const qreal viewTop = flickable ? mapFromItem(flickable, QPointF(0, 0)).y() : 0;
    bool anchored = !flickable || viewTop <= 0 || (!placed_.isEmpty() && placed_.constLast()->y() >= viewTop);
    qreal shift = 0;
    qreal y = from > 0 ? ends_.constLast() : 0;
    for (qsizetype i = from; i < children_.size(); ++i) {
        QQuickItem* child = children_[i];
        if (takesPlace(child) && child->width() > 0 && child->height() > 0) {
            if (!placed_.isEmpty()) y += spacing_ - pullUp(child);
            if (!anchored && child->y() >= viewTop) {
                anchored = true;
                shift = y - child->y();
            }
            if (child->y() != y) child->setY(y);
            y += child->height();
            widest_ = std::max(widest_, child->width());
            placed_.append(child);
        }
        ends_.append(y);
        placedBefore_.append(placed_.size());
    }
    // A Flickable its owner moved as the column's height changed (one that follows the end of a
    // growing answer) is where the owner wants it: moved again, it would pass the end.
    const qreal contentY = flickable && shift != 0 ? flickable->property("contentY").toReal() : 0;
    setImplicitSize(widest_, y);
    if (shift != 0 && flickable->property("contentY").toReal() == contentY) keepInView(flickable, shift);
    return placed_;
}

void BlockColumn::keepInView(QQuickItem* flickable, qreal shift) {
    // Moving the Flickable stops a glide; one at the speed it had goes on from the new place.
    const bool gliding = flickable->property("flicking").toBool();
    const qreal velocity = flickable->property("verticalVelocity").toReal();
    flickable->setProperty("contentY", flickable->property("contentY").toReal() + shift);
    if (gliding) QMetaObject::invokeMethod(flickable, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, -velocity));
}

qreal BlockColumn::pullUp(QQuickItem* block) {
    const QMetaObject* type = block->metaObject();
    if (pullUpIndex_ < 0 || pullUpIndex_ >= type->propertyCount() ||
        qstrcmp(type->property(pullUpIndex_).name(), "pullUp") != 0)
        pullUpIndex_ = type->indexOfProperty("pullUp");
    return pullUpIndex_ < 0 ? 0 : type->property(pullUpIndex_).read(block).toReal();
}

bool BlockColumn::takesPlace(QQuickItem* block) const {
    return culled_.contains(block) ? isVisible() : block->isVisible();
}

QQuickItem* BlockColumn::scroller() const {
    for (QQuickItem* item = parentItem(); item; item = item->parentItem()) {
        // A nested column's blocks move its outer column's, which keeps the text in view.
        if (qobject_cast<BlockColumn*>(item)) return nullptr;
        if (item->inherits("QQuickFlickable")) return item;
    }
    return nullptr;
}

void BlockColumn::cull(const QList<QQuickItem*>& blocks) {
    QQuickItem* viewport = viewportItem();
    if (!viewport || !window()) return;
    // Polished before the frame is synchronised, so a block scrolled in is drawn in the
    // very frame that shows it: no margin is needed.
    const QRectF seen = mapRectFromItem(viewport, viewport->clipRect());
    const auto first = std::lower_bound(blocks.cbegin(), blocks.cend(), seen.top(), [](QQuickItem* block, qreal top) {
        return block->y() + block->height() < top;
    });
    const auto last = std::upper_bound(first, blocks.cend(), seen.bottom(),
                                       [](qreal bottom, QQuickItem* block) { return bottom < block->y(); });
    QQuickItem* focus = window()->activeFocusItem();
    // Hidden whole, a block leaves the scene graph; the column places it still.
    const QScopedValueRollback<bool> culling(culling_, true);
    const auto show = [this](QQuickItem* block, bool shown) {
        if (shown) {
            culled_.remove(block);
        } else {
            culled_.insert(block);
        }
        block->setVisible(shown);
    };
    QList<QPointer<QQuickItem>> wasShown = std::exchange(shown_, {});
    for (auto at = first; at != last; ++at) {
        if ((*at)->property("deferred").toBool()) {
            (*at)->setProperty("reached", true);
            reached_.insert(*at);
        }
        show(*at, true);
        shown_.append(*at);
    }
    // Far from the window, a block gives its layout up and holds its height.
    const QRectF near = seen.adjusted(0, -seen.height(), 0, seen.height());
    for (auto it = reached_.begin(); it != reached_.end();) {
        QQuickItem* block = *it;
        const bool close = block->y() + block->height() >= near.top() && block->y() <= near.bottom();
        if (close || (focus && block->isAncestorOf(focus))) {
            ++it;
            continue;
        }
        block->setProperty("reached", false);
        it = reached_.erase(it);
    }
    const auto away = [&](QQuickItem* block) {
        if (!block || block->parentItem() != this || shown_.contains(block)) return;
        if (focus && block->isAncestorOf(focus)) {
            shown_.append(block);
            return;
        }
        show(block, false);
    };
    for (const QPointer<QQuickItem>& block : std::as_const(wasShown)) away(block);
    for (const QPointer<QQuickItem>& block : std::exchange(added_, {})) away(block);
}
