#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>

#include "lanes/LaneStore.h"

// Where the grid's cards stand: each layout kind cuts the grid area into one cell per slot
// with resizable-split arithmetic at equal shares, and each card fills its cell less the
// cell padding. Pure geometry, in the grid's own coordinates.
namespace GridGeometry {

// Around the whole arrangement, and around each card inside its cell.
inline constexpr qreal outerPadding = 8;
inline constexpr qreal cellPadding = 8;
// A maximised card covers the grid less this on every side.
inline constexpr qreal maximisedInset = 12;
// The automatic layout's column width rule: (W - 24) / 372 columns.
inline constexpr qreal autoColumnWidth = 372;
inline constexpr qreal autoColumnSlack = 24;
// The focus layouts: the others' column keeps this width.
inline constexpr qreal othersMinimumWidth = 300;

// Columns of the automatic layout for a grid `width` wide: at least one.
int autoColumns(qreal width);
// How many slots each row of the automatic layout holds, top to bottom.
QList<int> autoRuns(int count, qreal width);
// The card of every slot, in slot order; `focused` is the index of the focused slot
// (the focus layouts put it apart; out of range means the first).
QList<QRectF> cards(LaneStore::GridLayout layout, int count, int focused, const QSizeF& size);
// The card of a maximised slot.
QRectF maximised(const QSizeF& size);

}  // namespace GridGeometry
