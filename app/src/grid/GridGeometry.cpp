/*
 * Turns a layout kind, a slot count and a size into card rectangles. `arrange` cuts the padded
 * area with a `Builder`, whose `split` chooses shares, fits them to the minimums and returns the
 * panes; a pane can be cut again under another key. The builder appends to the arrangement's split
 * list as it goes, so an outer split has to be built before those inside it. The cells are shrunk
 * to cards at the end.
 */
#include "grid/GridGeometry.h"

#include <algorithm>
#include <cmath>

#include "design/SplitPaneState.h"

namespace {

using namespace GridGeometry;

// With 8 of padding on both sides, a cell is at least 316 wide and 216 high.
constexpr qreal cellMinimumWidth = cardMinimumWidth + 2 * cellPadding;
constexpr qreal cellMinimumHeight = cardMinimumHeight + 2 * cellPadding;

// Lays out one split and records it when it has a divider; returns its panes.
class Builder {
public:
    Builder(const QHash<QString, QList<qreal>>& stored, QList<Split>& splits) : stored_(stored), splits_(splits) {}

    QList<QRectF> split(const QString& key, const QRectF& area, bool vertical, const QList<qreal>& minimums,
                        const QList<qreal>& initial = {}) {
        const int count = int(minimums.size());
        const QList<qreal> stored = stored_.value(key);
        // Stored shares count only if there is one for each pane; otherwise the caller's initial
        // shares are tried by the same test, then the default for the count.
        Split split{key, area, vertical,
                    stored.size() == count    ? stored
                    : initial.size() == count ? initial
                                              : SplitMath::effective({}, count),
                    minimums};
        // The length shared out is the split's less its dividers, so the pane count must be set first.
        split.shares = SplitMath::fitted(split.shares, minimums, split.available());
        // A lone pane has no divider to drag, so it is not recorded, but its rectangle is still
        // returned.
        if (count > 1) splits_.append(split);
        return split.panes();
    }

private:
    const QHash<QString, QList<qreal>>& stored_;
    QList<Split>& splits_;
};

QRectF card(const QRectF& cell) { return cell.adjusted(cellPadding, cellPadding, -cellPadding, -cellPadding); }

}  // namespace

qreal GridGeometry::Split::available() const {
    return SplitMath::available(vertical ? area.height() : area.width(), int(shares.size()));
}

QRectF GridGeometry::Split::divider(int divider, const QList<qreal>& at) const {
    // The position follows the shares passed in, while `available()` counts the split's own, so
    // both lists need the same number of entries.
    const qreal position = SplitMath::dividerPosition(divider, available(), at);
    return vertical ? QRectF(area.left(), area.top() + position, area.width(), SplitMath::gap)
                    : QRectF(area.left() + position, area.top(), SplitMath::gap, area.height());
}

QList<QRectF> GridGeometry::Split::panes() const {
    QList<QRectF> result;
    qreal at = vertical ? area.top() : area.left();
    for (qreal share : shares) {
        const qreal length = available() * share;
        result.append(vertical ? QRectF(area.left(), at, area.width(), length)
                               : QRectF(at, area.top(), length, area.height()));
        at += length + SplitMath::gap;
    }
    return result;
}

int GridGeometry::autoColumns(qreal width) {
    // Truncated, so a column counts only when it fits whole: a width of 1140 gives 1116 / 372 = 3
    // columns, 1139 gives 2. Very narrow grids still get one.
    return std::max(1, int(std::trunc((width - autoColumnSlack) / autoColumnWidth)));
}

QList<int> GridGeometry::autoRuns(int count, qreal width) {
    QList<int> runs;
    if (count <= 0) return runs;
    // Both divisions round up, which evens out the rows: 4 slots with 3 columns make 2 rows of 2,
    // not 3 and 1, and 5 slots make 3 and 2. A run never exceeds the column count.
    const int rows = (count + autoColumns(width) - 1) / autoColumns(width);
    const int run = (count + rows - 1) / rows;
    for (int left = count; left > 0; left -= run) runs.append(std::min(run, left));
    return runs;
}

GridGeometry::Arrangement GridGeometry::arrange(LaneStore::GridLayout layout, int count, int focused,
                                                const QSizeF& size, const QHash<QString, QList<qreal>>& stored) {
    using Layout = LaneStore::GridLayout;
    Arrangement result;
    if (count <= 0) return result;
    Builder build(stored, result.splits);
    const qreal width = size.width();
    const QRectF area = QRectF(QPointF(0, 0), size).adjusted(outerPadding, outerPadding, -outerPadding, -outerPadding);
    const auto wide = [](int n) { return QList<qreal>(n, cellMinimumWidth); };
    const auto high = [](int n) { return QList<qreal>(n, cellMinimumHeight); };
    QList<QRectF> cells;
    switch (layout) {
        case Layout::auto_: {
            const QList<int> runs = autoRuns(count, width);
            // One pane for each run, so `rows[row]` below is always in range. Each row then gets
            // its own key ("auto.0", "auto.1"), which keeps its column shares apart from the other
            // rows'.
            const QList<QRectF> rows = build.split(QStringLiteral("auto"), area, true, high(int(runs.size())));
            for (qsizetype row = 0; row < runs.size(); ++row)
                cells += build.split(QStringLiteral("auto.") + QString::number(row), rows[row], false, wide(runs[row]));
            break;
        }
        case Layout::columns: cells = build.split(QStringLiteral("columns"), area, false, wide(count)); break;
        case Layout::rows: cells = build.split(QStringLiteral("rows"), area, true, high(count)); break;
        case Layout::focusLeft:
        case Layout::focusRight: {
            if (focused < 0 || focused >= count) focused = 0;
            // A single slot has no others to stack, so it takes the whole area and no split is
            // made.
            if (count == 1) {
                cells.append(area);
                break;
            }
            // The focused cell asks for 62 % of the width; the others' column keeps its minimum,
            // and neither gets narrower than one card.
            const bool left = layout == Layout::focusLeft;
            const qreal available = SplitMath::available(area.width(), 2);
            // A width of 1000 gives min(676, 450) = 450. At 600 the result, 270, is below a cell's
            // 316, so 316 is used.
            const qreal focusMinimum =
                std::max(std::min(std::max(width - othersMinimumWidth - autoColumnSlack, qreal(0)), 0.45 * width),
                         cellMinimumWidth);
            const qreal othersMinimum = std::max(othersMinimumWidth, cellMinimumWidth);
            // Shares are fractions of the length without the divider, but the 62 % is of the whole
            // width, hence the division. The guard avoids dividing by zero when no length is left.
            const qreal focusShare = available > 0 ? std::min(0.62 * width / available, qreal(1)) : 0.5;
            const QList<qreal> minimums =
                left ? QList<qreal>{focusMinimum, othersMinimum} : QList<qreal>{othersMinimum, focusMinimum};
            const QList<qreal> initial =
                left ? QList<qreal>{focusShare, 1 - focusShare} : QList<qreal>{1 - focusShare, focusShare};
            const QList<QRectF> halves = build.split(QStringLiteral("focus"), area, false, minimums, initial);
            const QRectF focusCell = halves[left ? 0 : 1];
            const QList<QRectF> others =
                build.split(QStringLiteral("focus.others"), halves[left ? 1 : 0], true, high(count - 1));
            // `other` advances only past unfocused slots, which keeps the cells in slot order:
            // with 3 slots and the second focused, they are others[0], the focused cell,
            // others[1].
            for (int slot = 0, other = 0; slot < count; ++slot)
                cells.append(slot == focused ? focusCell : others[other++]);
            break;
        }
    }
    for (const QRectF& cell : cells) result.cards.append(card(cell));
    return result;
}

QList<QRectF> GridGeometry::cards(LaneStore::GridLayout layout, int count, int focused, const QSizeF& size) {
    return arrange(layout, count, focused, size).cards;
}

QRectF GridGeometry::maximised(const QSizeF& size) {
    return QRectF(QPointF(0, 0), size).adjusted(maximisedInset, maximisedInset, -maximisedInset, -maximisedInset);
}
