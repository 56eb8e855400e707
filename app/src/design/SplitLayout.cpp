/*
 * Lays panes out in a row or column through Qt Quick's polish step. Property, child and size
 * changes only call polish(), and updatePolish() then does the work once before the next frame,
 * however many changes came before it.
 */
#include "design/SplitLayout.h"

#include "design/SplitPaneState.h"

SplitLayout::SplitLayout(QQuickItem* parent) : QQuickItem(parent) {}

void SplitLayout::setVertical(bool vertical) {
    if (vertical == vertical_) return;
    vertical_ = vertical;
    emit verticalChanged();
    polish();
}

void SplitLayout::setShares(const QList<qreal>& shares) {
    if (shares == shares_) return;
    shares_ = shares;
    emit sharesChanged();
    polish();
}

void SplitLayout::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemChildAddedChange || change == ItemChildRemovedChange) polish();
    QQuickItem::itemChange(change, value);
}

void SplitLayout::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A move alone leaves the panes' positions valid, as they are relative to this item.
    if (newGeometry.size() != oldGeometry.size()) polish();
}

// A Repeater that yields the panes is a child item too, but no pane.
QList<QQuickItem*> SplitLayout::panes() const {
    QList<QQuickItem*> result;
    const QList<QQuickItem*> children = childItems();
    for (QQuickItem* child : children) {
        // Compared by class name because QQuickRepeater is not part of Qt's public C++ API.
        // Counting it would give it a share and a gap.
        if (!child->inherits("QQuickRepeater")) result.append(child);
    }
    return result;
}

void SplitLayout::updatePolish() {
    const QList<QQuickItem*> items = panes();
    const int count = static_cast<int>(items.size());
    const qreal available = SplitMath::available(vertical_ ? height() : width(), count);
    // Yields exactly one share per pane even when shares_ has another length, which keeps
    // shares[i] below in range.
    const QList<qreal> shares = SplitMath::effective(shares_, count);
    qreal offset = 0;
    for (int i = 0; i < count; ++i) {
        const qreal extent = available * shares[i];
        if (vertical_) {
            items[i]->setPosition({0, offset});
            items[i]->setSize({width(), extent});
        } else {
            items[i]->setPosition({offset, 0});
            items[i]->setSize({extent, height()});
        }
        // With a width of 408 and two equal panes, 400 is available: the first pane spans 0 to 200
        // and the second starts at 208.
        offset += extent + SplitMath::gap;
    }
}
