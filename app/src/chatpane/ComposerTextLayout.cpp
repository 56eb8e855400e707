/*
 * Measures the text editor that lies under an invisible item and derives from it the editor's
 * height and whether it scrolls. Changes of text, lane id, geometry or window all go through
 * scheduleMeasurement, which queues a single call to measure. That call finds the editor,
 * registers it under the lane id, adjusts its scrolling view and publishes the result through
 * applyHeight. The editor is looked up again each time, so no pointer to it is kept between
 * measurements.
 */
#include "chatpane/ComposerTextLayout.h"

#include <QtMath>

#include "sessions/ComposerInsertion.h"

namespace {

// The scrolling view that holds a text editor: a flickable among its ancestors.
QQuickItem* enclosingScrollView(const QQuickItem* textView) {
    // Starts at the parent and takes the nearest match, so with nested flickables the innermost
    // one counts.
    for (QQuickItem* item = textView->parentItem(); item; item = item->parentItem()) {
        if (item->inherits("QQuickFlickable")) return item;
    }
    return nullptr;
}

bool isTextEditor(const QQuickItem* item) { return item->inherits("QQuickTextEdit"); }

// The flickable's vertical scroll bar, parented to it.
QQuickItem* verticalScrollBar(QQuickItem* scrollView) {
    for (QQuickItem* child : scrollView->childItems()) {
        if (child->inherits("QQuickScrollBar") && child->property("orientation").toInt() == Qt::Vertical) return child;
    }
    return nullptr;
}

// Values of ScrollBar.policy and Flickable.boundsBehavior.
constexpr int kScrollBarAsNeeded = 0;
constexpr int kScrollBarAlwaysOff = 1;
constexpr int kStopAtBounds = 0;
constexpr int kDragAndOvershootBounds = 3;

}  // namespace

ComposerTextLayout::ComposerTextLayout(QQuickItem* parent) : QQuickItem(parent) {
    // Never takes the pointer from the editor in front of it.
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
}

void ComposerTextLayout::setText(const QString& text) {
    if (text_ != text) {
        text_ = text;
        emit textChanged();
    }
    scheduleMeasurement();
}

void ComposerTextLayout::setLaneId(const QString& laneId) {
    if (laneId_ != laneId) {
        laneId_ = laneId;
        emit laneIdChanged();
    }
    scheduleMeasurement();
}

std::optional<qreal> ComposerTextLayout::contentHeight(const QQuickItem* textView) {
    if (!textView || !isTextEditor(textView)) return std::nullopt;
    // The editor's content height covers every laid-out line, the empty line after a
    // final line break and the one line of an empty text.
    const qreal text = std::max<qreal>(textView->property("contentHeight").toReal(), 0);
    const qreal insets = textView->property("topPadding").toReal() + textView->property("bottomPadding").toReal();
    // A text of 50.4 with paddings of 8 and 8 gives 66.4, rounded up to 67 so that the last line
    // is not cut.
    return qCeil(text + insets);
}

void ComposerTextLayout::scheduleMeasurement() {
    if (scheduled_) return;
    scheduled_ = true;
    // A queued call to a deleted item is dropped.
    QMetaObject::invokeMethod(this, &ComposerTextLayout::measure, Qt::QueuedConnection);
}

void ComposerTextLayout::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    scheduleMeasurement();
}

void ComposerTextLayout::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    // The window is null when the item leaves a scene; only entering one calls for a measurement.
    if (change == ItemSceneChange && value.window) scheduleMeasurement();
}

QQuickItem* ComposerTextLayout::textEditor(QQuickItem* root) const {
    if (isTextEditor(root)) {
        if (QQuickItem* scrollView = enclosingScrollView(root)) {
            // Both rectangles must be in this item's coordinates to be compared. While this item
            // has no width or height nothing intersects it; geometryChange queues another try once
            // it gets a size.
            const QRectF bounds = scrollView->mapRectToItem(this, scrollView->boundingRect());
            if (bounds.intersects(boundingRect())) return root;
        }
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = textEditor(child)) return found;
    }
    return nullptr;
}

void ComposerTextLayout::measure() {
    // Cleared first, so that a change caused by this measurement can queue the next one.
    scheduled_ = false;
    QQuickItem* textView = nullptr;
    // Widens the search one ancestor at a time, so an editor close by in the item tree wins over
    // one further away.
    for (QQuickItem* ancestor = parentItem(); ancestor && !textView; ancestor = ancestor->parentItem())
        textView = textEditor(ancestor);
    if (!textView) return;

    if (!laneId_.isEmpty()) ComposerInsertion::shared().registerTextView(textView, laneId_);
    const std::optional<qreal> height = contentHeight(textView);
    if (!height) return;
    if (QQuickItem* scrollView = enclosingScrollView(textView)) {
        const bool taller = *height > kMaximumHeight;
        if (QQuickItem* scrollBar = verticalScrollBar(scrollView))
            scrollBar->setProperty("policy", taller ? kScrollBarAsNeeded : kScrollBarAlwaysOff);
        scrollView->setProperty("boundsBehavior", taller ? kDragAndOvershootBounds : kStopAtBounds);
    }
    applyHeight(*height);
    emit measured(*height);
}

void ComposerTextLayout::applyHeight(qreal height) {
    const qreal clamped = std::clamp(height, kMinimumHeight, kMaximumHeight);
    // Signalling only real changes lets the cycle end: a new height may resize this item, which
    // queues another measurement, and that one finds the same value and stays silent.
    if (editorHeight_ != clamped) {
        editorHeight_ = clamped;
        emit editorHeightChanged();
    }
    // Tests the unclamped height: 180 gives an editor height of 140 and scrolls, exactly 140 does
    // not scroll, and 20 is raised to 34.
    const bool scrolls = height > kMaximumHeight;
    if (scrolls_ != scrolls) {
        scrolls_ = scrolls;
        emit scrollsChanged();
    }
}
