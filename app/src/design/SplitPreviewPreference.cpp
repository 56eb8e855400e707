/*
 * Carries split preview lines from the items that publish them to the items above that read them.
 * All attached objects share one registry. Setting new lines walks up the parent chain and makes
 * each reader found there gather afresh; gathering scans the registry, keeps the publishers inside
 * the reader, and maps their lines into its coordinates. Destroying a publisher triggers the same
 * gathering.
 */
#include "design/SplitPreviewPreference.h"

#include <QQuickItem>
#include <QRectF>
#include <QtQml/qqml.h>
#include <algorithm>

namespace {

// Every attached object, and those that publish at least one line; main thread only.
QList<SplitPreviewPreference*>& everyPreference() {
    static QList<SplitPreviewPreference*> all;
    return all;
}

// The child indices that lead from `ancestor` down to `item`: sorting by them gives tree order.
QList<qsizetype> pathFrom(const QQuickItem* ancestor, const QQuickItem* item) {
    QList<qsizetype> path;
    for (; item && item != ancestor; item = item->parentItem()) {
        const QQuickItem* parent = item->parentItem();
        path.prepend(parent ? parent->childItems().indexOf(const_cast<QQuickItem*>(item)) : 0);
    }
    return path;
}

}  // namespace

SplitPreviewPreference::SplitPreviewPreference(QQuickItem* item) : QObject(item), item_(item) {
    everyPreference().append(this);
    // Lines published inside the item before this object was attached are picked up here.
    gather();
}

SplitPreviewPreference::~SplitPreviewPreference() {
    // Leave the registry first, so the gathering below no longer finds these lines.
    everyPreference().removeAll(this);
    if (lines_.isEmpty()) return;
    // The item may be half gone: every reader that showed these lines gathers again.
    for (SplitPreviewPreference* reader : std::as_const(everyPreference()))
        if (!reader->value_.isEmpty()) reader->gather();
}

SplitPreviewPreference* SplitPreviewPreference::qmlAttachedProperties(QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    return item ? new SplitPreviewPreference(item) : nullptr;
}

void SplitPreviewPreference::setLines(const QVariantList& lines) {
    if (lines == lines_) return;
    lines_ = lines;
    emit linesChanged();
    tellReadersAbove();
}

void SplitPreviewPreference::tellReadersAbove() {
    for (QQuickItem* above = item_; above; above = above->parentItem()) {
        // Passing false only looks up an existing attached object, so items that nobody attached
        // to stay without one.
        if (auto* reader = qobject_cast<SplitPreviewPreference*>(
                qmlAttachedPropertiesObject<SplitPreviewPreference>(above, false)))
            reader->gather();
    }
}

void SplitPreviewPreference::gather() {
    QVariantList value;
    if (item_) {
        QList<SplitPreviewPreference*> inside;
        for (SplitPreviewPreference* publisher : std::as_const(everyPreference())) {
            if (publisher->lines_.isEmpty() || !publisher->item_) continue;
            if (publisher->item_ == item_ || item_->isAncestorOf(publisher->item_)) inside.append(publisher);
        }
        std::stable_sort(inside.begin(), inside.end(),
                         [this](const SplitPreviewPreference* a, const SplitPreviewPreference* b) {
                             // Paths compare index by index: [0, 2] comes before [1], and the
                             // reader's own path is empty, so its lines come first.
                             return pathFrom(item_, a->item_) < pathFrom(item_, b->item_);
                         });
        for (const SplitPreviewPreference* publisher : std::as_const(inside))
            for (const QVariant& line : publisher->lines_)
                value.append(item_->mapRectFromItem(publisher->item_, line.toRectF()));
    }
    // An unchanged result stays silent, so bindings on the value don't run again.
    if (value == value_) return;
    value_ = value;
    emit valueChanged();
}
