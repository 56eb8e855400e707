/*
 * Clears the viewport flag of the item it is given; replacing the item does not restore it.
 */
#include "markdown/ViewportPassThrough.h"

void ViewportPassThrough::setItem(QQuickItem* item) {
    if (item == item_) return;
    item_ = item;
    if (item_) item_->setFlag(QQuickItem::ItemIsViewport, false);
    emit itemChanged();
}
