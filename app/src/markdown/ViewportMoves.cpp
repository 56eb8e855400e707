/*
 * Connects one callback to the moves of each ancestor from the item's parent up to its viewport,
 * where the walk stops.
 */
#include "markdown/ViewportMoves.h"

ViewportMoves::ViewportMoves(QQuickItem* item, std::function<void()> moved)
    : QObject(item), item_(item), moved_(std::move(moved)) {}

void ViewportMoves::watch() {
    // Without dropping the old connections, a second watch() would run the callback twice per
    // move.
    for (const QMetaObject::Connection& connection : std::as_const(connections_)) disconnect(connection);
    connections_.clear();
    if (!item_) return;
    QQuickItem* viewport = item_->viewportItem();
    for (QQuickItem* item = item_->parentItem(); item; item = item->parentItem()) {
        connections_ << connect(item, &QQuickItem::xChanged, this, moved_)
                     << connect(item, &QQuickItem::yChanged, this, moved_)
                     << connect(item, &QQuickItem::parentChanged, this, [this] {
                            // The chain above has changed, so it is followed anew before the
                            // callback runs.
                            watch();
                            moved_();
                        });
        if (item == viewport) {
            connections_ << connect(item, &QQuickItem::widthChanged, this, moved_)
                         << connect(item, &QQuickItem::heightChanged, this, moved_);
            break;
        }
    }
}
