#include "markdown/BlockColumn.h"

#include <QQuickWindow>
#include <QScopedValueRollback>

#include <algorithm>

BlockColumn::BlockColumn(QQuickItem* parent)
    : QQuickItem(parent), moves_(new ViewportMoves(this, [this] { polish(); })) {}

void BlockColumn::setSpacing(qreal spacing) {
    if (qFuzzyCompare(spacing, spacing_)) return;
    spacing_ = spacing;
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
            connect(child, &QQuickItem::heightChanged, this, &QQuickItem::polish);
            connect(child, &QQuickItem::widthChanged, this, &QQuickItem::polish);
            connect(child, &QQuickItem::visibleChanged, this, [this] {
                if (!culling_) polish();
            });
            added_.append(child);
            polish();
            break;
        }
        case ItemChildRemovedChange:
            disconnect(value.item, nullptr, this, nullptr);
            culled_.remove(value.item);
            polish();
            break;
        case ItemParentHasChanged:
        case ItemSceneChange:
            moves_->watch();
            polish();
            break;
        default: break;
    }
}

void BlockColumn::updatePolish() { cull(place()); }

QList<QQuickItem*> BlockColumn::place() {
    // The first block that began in the Flickable's view before this pass stays where it is on
    // screen: what moves it, a block above that changed height, moves the Flickable too.
    QQuickItem* flickable = scroller();
    const qreal viewTop = flickable ? mapFromItem(flickable, QPointF(0, 0)).y() : 0;
    bool anchored = !flickable || viewTop <= 0;
    qreal shift = 0;
    QList<QQuickItem*> blocks;
    qreal y = 0;
    qreal width = 0;
    for (QQuickItem* child : childItems()) {
        if (!takesPlace(child) || child->width() <= 0 || child->height() <= 0) continue;
        if (!blocks.isEmpty()) y += spacing_;
        if (!anchored && child->y() >= viewTop) {
            anchored = true;
            shift = y - child->y();
        }
        if (child->y() != y) child->setY(y);
        y += child->height();
        width = std::max(width, child->width());
        blocks.append(child);
    }
    setImplicitSize(width, y);
    if (shift != 0) keepInView(flickable, shift);
    return blocks;
}

void BlockColumn::keepInView(QQuickItem* flickable, qreal shift) {
    // Moving the Flickable stops a glide; one at the speed it had goes on from the new place.
    const bool gliding = flickable->property("flicking").toBool();
    const qreal velocity = flickable->property("verticalVelocity").toReal();
    flickable->setProperty("contentY", flickable->property("contentY").toReal() + shift);
    if (gliding) QMetaObject::invokeMethod(flickable, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, -velocity));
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
        if ((*at)->property("deferred").toBool()) (*at)->setProperty("reached", true);
        show(*at, true);
        shown_.append(*at);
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
