#pragma once

#include <QHash>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "lanes/LaneStore.h"

// Where the grid's cards stand: each layout kind cuts the grid area into a nest of resizable
// splits with one cell per slot, and each card fills its cell less the cell padding. A split
// keeps the shares the user dragged its dividers to; without them its panes share equally
// (the focus layouts give the focused cell its ideal width). Pure geometry, in the grid's own
// coordinates.
namespace GridGeometry {

// Around the whole arrangement, and around each card inside its cell.
inline constexpr qreal outerPadding = 8;
inline constexpr qreal cellPadding = 8;
// The smallest card; a cell adds its padding on both sides.
inline constexpr qreal cardMinimumWidth = 300;
inline constexpr qreal cardMinimumHeight = 200;
// A maximised card covers the grid less this on every side.
inline constexpr qreal maximisedInset = 12;
// The automatic layout's column width rule: (W - 24) / 372 columns.
inline constexpr qreal autoColumnWidth = 372;
inline constexpr qreal autoColumnSlack = 24;
// The focus layouts: the others' column keeps this width.
inline constexpr qreal othersMinimumWidth = 300;

// One split of the arrangement: its panes along one axis of `area`, named by `key` so the
// shares dragged to stay with it while the layout kind stays.
struct Split {
    QString key;
    QRectF area;
    bool vertical = false;
    QList<qreal> shares;
    // Each pane's smallest length along the axis.
    QList<qreal> minimums;

    qreal available() const;
    // The strip between pane `divider` and the next, with these shares.
    QRectF divider(int divider, const QList<qreal>& shares) const;
    QList<QRectF> panes() const;
};

struct Arrangement {
    // In slot order.
    QList<QRectF> cards;
    // The splits of two or more panes, outermost first.
    QList<Split> splits;
};

// Columns of the automatic layout for a grid `width` wide: at least one.
int autoColumns(qreal width);
// How many slots each row of the automatic layout holds, top to bottom.
QList<int> autoRuns(int count, qreal width);
// The arrangement for `count` slots; `focused` is the index of the focused slot (the focus
// layouts put it apart; out of range means the first); `stored` holds the shares of splits by
// key (a split whose pane count changed shares equally again).
Arrangement arrange(LaneStore::GridLayout layout, int count, int focused, const QSizeF& size,
                    const QHash<QString, QList<qreal>>& stored = {});
// The card of every slot, in slot order, without dragged shares.
QList<QRectF> cards(LaneStore::GridLayout layout, int count, int focused, const QSizeF& size);
// The card of a maximised slot.
QRectF maximised(const QSizeF& size);

}  // namespace GridGeometry
