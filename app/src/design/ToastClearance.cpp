/*
 * Every instance enters a process-wide list when constructed and leaves it when destroyed, and
 * areasIn() filters that list for one window. Toggling `active_`, or destroying an active
 * instance, requests a new frame.
 */
#include "design/ToastClearance.h"

#include <QQuickWindow>

namespace {

QList<ToastClearance*>& registered() {
    static QList<ToastClearance*> areas;
    return areas;
}

}  // namespace

ToastClearance::ToastClearance(QQuickItem* parent) : QQuickItem(parent) { registered().append(this); }

ToastClearance::~ToastClearance() {
    registered().removeOne(this);
    if (active_) repaintWindow();
}

void ToastClearance::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    emit activeChanged();
    repaintWindow();
}

void ToastClearance::repaintWindow() const {
    if (QQuickWindow* shown = window()) shown->update();
}

QList<QRectF> ToastClearance::areasIn(const QQuickItem& item) {
    QList<QRectF> areas;
    // The list spans all windows, hence the window comparison; an area without a window is skipped
    // even when `item` has none either.
    for (const ToastClearance* area : std::as_const(registered()))
        if (area->active_ && area->isVisible() && area->window() && area->window() == item.window() &&
            area->width() > 0 && area->height() > 0)
            areas.append(area->mapRectToItem(&item, area->boundingRect()));
    return areas;
}
