/*
 * Places child items in wrapping rows. Changes to children or width only request a polish; Qt
 * Quick then calls updatePolish, which measures the children, lets the pure function arrange
 * compute positions, and applies them.
 */
#include "sessions/ChipFlowLayout.h"

#include <algorithm>

ChipFlowLayout::ChipFlowLayout(QQuickItem* parent) : QQuickItem(parent) {}

ChipFlowLayout::Arrangement ChipFlowLayout::arrange(const QList<QSizeF>& sizes, qreal width) {
    Arrangement arrangement;
    qreal x = 0;
    qreal y = 0;
    qreal rowHeight = 0;
    for (const QSizeF& size : sizes) {
        // x already includes the gap after the previous item. With width 100 and items 40, 40 and
        // 30 wide, the second ends at 88 and fits; the third would end at 126 and wraps.
        if (x > 0 && x + size.width() > width) {
            y += rowHeight + gap;
            x = 0;
            rowHeight = 0;
        }
        arrangement.origins.append(QPointF(x, y));
        rowHeight = std::max(rowHeight, size.height());
        x += size.width() + gap;
    }
    // Reports the given width, not that of the widest row; no items give height 0.
    arrangement.size = QSizeF(width, y + rowHeight);
    return arrangement;
}

QList<QQuickItem*> ChipFlowLayout::placedChildren() const {
    QList<QQuickItem*> items;
    // The Repeater that makes the items is a child too, but takes no place.
    for (QQuickItem* child : childItems())
        if (!child->inherits("QQuickRepeater")) items.append(child);
    return items;
}

void ChipFlowLayout::updatePolish() {
    const QList<QQuickItem*> items = placedChildren();
    QList<QSizeF> sizes;
    for (QQuickItem* item : items) sizes.append(QSizeF(item->implicitWidth(), item->implicitHeight()));
    const Arrangement arrangement = arrange(sizes, width() > 0 ? width() : openWidth);
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Indexes match because arrange appends exactly one origin per size.
        items[i]->setPosition(arrangement.origins[i]);
        items[i]->setSize(sizes[i]);
    }
    setImplicitSize(arrangement.size.width(), arrangement.size.height());
}

void ChipFlowLayout::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemChildAddedChange && value.item) {
        connect(value.item, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
        connect(value.item, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
    }
    if (change == ItemChildAddedChange || change == ItemChildRemovedChange) polish();
    QQuickItem::itemChange(change, value);
}

void ChipFlowLayout::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    // Height is ignored because arrange doesn't depend on it, so the implicit height set in
    // updatePolish causes no further pass.
    if (newGeometry.width() != oldGeometry.width()) polish();
    QQuickItem::geometryChange(newGeometry, oldGeometry);
}
