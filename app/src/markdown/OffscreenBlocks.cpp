#include "markdown/OffscreenBlocks.h"

#include <QQuickWindow>

OffscreenBlocks::OffscreenBlocks(QQuickItem* parent)
    : QQuickItem(parent), moves_(new ViewportMoves(this, [this] { polish(); })) {}

void OffscreenBlocks::componentComplete() {
    QQuickItem::componentComplete();
    watchColumn();
    moves_->watch();
    polish();
}

void OffscreenBlocks::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemParentHasChanged || change == ItemSceneChange) {
        watchColumn();
        moves_->watch();
        polish();
    }
}

void OffscreenBlocks::watchColumn() {
    for (const QMetaObject::Connection& connection : std::as_const(columnConnections_)) disconnect(connection);
    columnConnections_.clear();
    QQuickItem* column = parentItem();
    if (!column) return;
    // A block that grows, or one added, moves every block after it and the column's height.
    const auto changed = [this] { polish(); };
    columnConnections_ << connect(column, &QQuickItem::heightChanged, this, changed)
                       << connect(column, &QQuickItem::widthChanged, this, changed)
                       << connect(column, &QQuickItem::childrenChanged, this, changed);
}

void OffscreenBlocks::updatePolish() {
    QQuickItem* column = parentItem();
    QQuickItem* viewport = viewportItem();
    if (!column || !viewport) return;
    // Polished before the frame is synchronised, so a block scrolled in is drawn in the
    // very frame that shows it: no margin is needed.
    const QRectF seen = column->mapRectFromItem(viewport, viewport->clipRect());
    QQuickItem* focus = window() ? window()->activeFocusItem() : nullptr;
    for (QQuickItem* block : column->childItems()) {
        if (block == this) continue;
        const bool inView = block->y() + block->height() >= seen.top() && block->y() <= seen.bottom();
        const bool shown = inView || (focus && block->isAncestorOf(focus));
        for (QQuickItem* content : block->childItems()) content->setVisible(shown);
    }
}
