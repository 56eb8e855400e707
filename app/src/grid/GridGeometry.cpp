#include "grid/GridGeometry.h"

#include <algorithm>
#include <cmath>

#include "design/SplitPaneState.h"

namespace {

// The panes of a split with equal shares along one axis of `area`, an 8-point divider
// between neighbours.
QList<QRectF> split(const QRectF& area, int count, bool vertical) {
    QList<QRectF> panes;
    if (count <= 0) return panes;
    const qreal length = vertical ? area.height() : area.width();
    const qreal pane = SplitMath::available(length, count) / count;
    qreal at = vertical ? area.top() : area.left();
    for (int i = 0; i < count; ++i) {
        panes.append(vertical ? QRectF(area.left(), at, area.width(), pane) : QRectF(at, area.top(), pane, area.height()));
        at += pane + SplitMath::gap;
    }
    return panes;
}

QRectF card(const QRectF& cell) {
    using namespace GridGeometry;
    return cell.adjusted(cellPadding, cellPadding, -cellPadding, -cellPadding);
}

}  // namespace

int GridGeometry::autoColumns(qreal width) {
    return std::max(1, int(std::trunc((width - autoColumnSlack) / autoColumnWidth)));
}

QList<int> GridGeometry::autoRuns(int count, qreal width) {
    QList<int> runs;
    if (count <= 0) return runs;
    const int rows = (count + autoColumns(width) - 1) / autoColumns(width);
    const int run = (count + rows - 1) / rows;
    for (int left = count; left > 0; left -= run) runs.append(std::min(run, left));
    return runs;
}

QList<QRectF> GridGeometry::cards(LaneStore::GridLayout layout, int count, int focused, const QSizeF& size) {
    using Layout = LaneStore::GridLayout;
    QList<QRectF> cells;
    if (count <= 0) return cells;
    const qreal width = size.width();
    const QRectF area = QRectF(QPointF(0, 0), size).adjusted(outerPadding, outerPadding, -outerPadding, -outerPadding);
    switch (layout) {
        case Layout::auto_: {
            const QList<int> runs = autoRuns(count, width);
            const QList<QRectF> rows = split(area, int(runs.size()), true);
            for (qsizetype row = 0; row < runs.size(); ++row) cells += split(rows[row], runs[row], false);
            break;
        }
        case Layout::columns: cells = split(area, count, false); break;
        case Layout::rows: cells = split(area, count, true); break;
        case Layout::focusLeft:
        case Layout::focusRight: {
            if (focused < 0 || focused >= count) focused = 0;
            if (count == 1) {
                cells.append(area);
                break;
            }
            // The focused cell takes 62 % of the width unless the others' column would fall
            // under its minimum; it never gets less than its own minimum.
            const qreal available = SplitMath::available(area.width(), 2);
            const qreal minimum = std::min(std::max(width - othersMinimumWidth - autoColumnSlack, qreal(0)), 0.45 * width);
            const qreal focusWidth = std::max(std::min(0.62 * width, available - othersMinimumWidth), minimum);
            const qreal othersWidth = available - focusWidth;
            const bool left = layout == Layout::focusLeft;
            const QRectF focusCell(left ? area.left() : area.right() - focusWidth, area.top(), focusWidth, area.height());
            const QRectF othersArea(left ? area.right() - othersWidth : area.left(), area.top(), othersWidth, area.height());
            const QList<QRectF> others = split(othersArea, count - 1, true);
            for (int slot = 0, other = 0; slot < count; ++slot) cells.append(slot == focused ? focusCell : others[other++]);
            break;
        }
    }
    QList<QRectF> result;
    for (const QRectF& cell : cells) result.append(card(cell));
    return result;
}

QRectF GridGeometry::maximised(const QSizeF& size) {
    return QRectF(QPointF(0, 0), size).adjusted(maximisedInset, maximisedInset, -maximisedInset, -maximisedInset);
}
