/*
 * Widens shared columns to the widest cell reported, never narrowing them, and adds each gain to a
 * running total.
 */
#include "markdown/MarkdownTableColumns.h"

#include <cmath>

void MarkdownTableColumns::setContentX(qreal x) {
    // The added 1 keeps this relative comparison usable around zero, where the unscrolled position
    // lies.
    if (qFuzzyCompare(x + 1, contentX_ + 1)) return;
    contentX_ = x;
    emit contentXChanged();
}

void MarkdownTableColumns::hold(int count) {
    if (count <= widths_.size()) return;
    widths_.resize(count);
    ++revision_;
    emit changed();
}

void MarkdownTableColumns::fit(int column, qreal width) {
    if (column < 0) return;
    hold(column + 1);
    width = std::ceil(width);
    if (width <= widths_[column]) return;
    total_ += width - widths_[column];
    widths_[column] = width;
    ++revision_;
    emit changed();
}
