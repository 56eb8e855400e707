/*
 * Filters the events of the window the item is in and reports upward wheel turns over the chosen
 * view. Moving the item between scenes moves the filter along, and the destructor removes it.
 * Every path of the filter returns false, so the wheel event still reaches its receiver.
 */
#include "transcript/TranscriptScrollIntent.h"

#include <QQuickWindow>
#include <QWheelEvent>

#include "transcript/TranscriptScrollFollower.h"

TranscriptScrollIntent::TranscriptScrollIntent(QQuickItem* parent) : QQuickItem(parent) {
    setAcceptedMouseButtons(Qt::NoButton);
}

TranscriptScrollIntent::~TranscriptScrollIntent() { watch(nullptr); }

void TranscriptScrollIntent::setFlickable(QQuickItem* flickable) {
    if (flickable == flickable_) return;
    flickable_ = flickable;
    emit flickableChanged();
}

void TranscriptScrollIntent::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    // The window is null when the item leaves its scene, which makes watch() only remove the old
    // filter.
    if (change == ItemSceneChange) watch(value.window);
}

// At most one filter, on the window the item is in now.
void TranscriptScrollIntent::watch(QQuickWindow* window) {
    if (watched_) watched_->removeEventFilter(this);
    watched_ = window;
    if (watched_) watched_->installEventFilter(this);
}

bool TranscriptScrollIntent::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel || watched != watched_ || !isVisible() || !flickable_) return false;
    const qreal contentHeight = flickable_->property("contentHeight").toReal();
    // Content that overflows by no more than the slack is at the bottom wherever it stands, so a
    // wheel turn there cannot mean leaving it.
    if (contentHeight <= flickable_->height() + TranscriptScrollFollower::bottomSlack) return false;
    const auto* wheel = static_cast<QWheelEvent*>(event);
    const QPointF inside = flickable_->mapFromScene(wheel->position());
    // Devices without pixel deltas report only an angle. Just the sign is used, so the differing
    // units do not matter.
    const qreal delta = wheel->pixelDelta().isNull() ? wheel->angleDelta().y() : wheel->pixelDelta().y();
    if (flickable_->contains(inside) && delta > 0) emit movedUp();
    return false;
}
