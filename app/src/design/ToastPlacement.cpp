/*
 * Turns the layer's and stack's sizes and the active clearance areas into the stack's bottom
 * margin. Setters for the layer and `active_` go through follow(), which renews the per-frame
 * connection and then calls place(); the other setters call place() directly. place() signals only
 * when the computed margin differs from the stored one.
 */
#include "design/ToastPlacement.h"

#include <QQuickWindow>
#include <algorithm>

#include "design/ToastClearance.h"

ToastPlacement::ToastPlacement(QObject* parent) : QObject(parent) {}

void ToastPlacement::setLayer(QQuickItem* layer) {
    if (layer_ == layer) return;
    disconnect(windowChange_);
    layer_ = layer;
    if (layer_) windowChange_ = connect(layer_, &QQuickItem::windowChanged, this, &ToastPlacement::follow);
    emit inputsChanged();
    follow();
}

void ToastPlacement::setStack(QQuickItem* stack) {
    if (stack_ == stack) return;
    stack_ = stack;
    emit inputsChanged();
    place();
}

void ToastPlacement::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    emit inputsChanged();
    follow();
}

void ToastPlacement::setMargin(qreal margin) {
    if (qFuzzyCompare(margin_, margin)) return;
    margin_ = margin;
    emit inputsChanged();
    place();
}

void ToastPlacement::follow() {
    // Dropping the old connection first keeps a former window from driving place() and prevents a
    // second connection to the same window.
    disconnect(frames_);
    QQuickWindow* window = layer_ ? layer_->window() : nullptr;
    // Before each frame is drawn, so a moved area and the stack move in the same frame.
    if (active_ && window) frames_ = connect(window, &QQuickWindow::afterAnimating, this, &ToastPlacement::place);
    place();
}

void ToastPlacement::place() {
    qreal margin = margin_;
    if (active_ && layer_ && stack_)
        margin = bottomMargin(layer_->size(), stack_->size(), margin_, ToastClearance::areasIn(*layer_));
    if (qFuzzyCompare(bottomMargin_, margin)) return;
    bottomMargin_ = margin;
    emit bottomMarginChanged();
}

qreal ToastPlacement::bottomMargin(const QSizeF& layer, const QSizeF& stack, qreal margin, const QList<QRectF>& areas) {
    // Keeps the stack's top at least `margin` below the layer's top; if the layer is too short for
    // that, `margin` itself is the limit.
    const qreal highest = std::max(margin, layer.height() - margin - stack.height());
    qreal bottom = margin;
    // Lifting above one area may bring the stack onto another above it.
    for (bool moved = true; moved;) {
        moved = false;
        const QRectF placed(layer.width() - margin - stack.width(), layer.height() - bottom - stack.height(),
                            stack.width(), stack.height());
        for (const QRectF& area : areas) {
            if (!placed.intersects(area)) continue;
            // In a layer 600 high with an area top at 500, this gives 600 - 500 + 8 = 108.
            // `bottom` only grows and stops at `highest`, so the outer loop ends.
            const qreal above = std::min(layer.height() - area.top() + gap, highest);
            if (above > bottom) {
                bottom = above;
                moved = true;
            }
        }
    }
    return bottom;
}
