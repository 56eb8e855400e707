/*
 * Divides a files pane's width between tree and preview and shares one ratio among all panes. The
 * math functions turn that ratio into a width within bounds; a drag or an accessibility step goes
 * the other way, from a held width back to a ratio. storeRatio saves it and signals through the
 * process-wide SharedRatio, to which each FilesSplit is connected.
 */
#include "panes/FilesSplit.h"

#include <algorithm>

#include "foundation/QVTrace.h"
#include "foundation/UserDefaults.h"

namespace {

constexpr const char* ratioKey = "qv.filesSplitRatio";

// The stored ratio, read once; every files pane lays out again when any of them stores a new one.
class SharedRatio : public QObject {
    Q_OBJECT
public:
    static SharedRatio& shared() {
        static SharedRatio ratio;
        return ratio;
    }
    double value = UserDefaults::numberValue(QLatin1String(ratioKey), FilesSplitMath::defaultRatio);
signals:
    void changed();
};

}  // namespace

// 440 is the least tree (200) plus the least preview (240), so the bounds below can always both be
// met. An offer of 1008 gives 1000; an offer of 300 gives 440.
qreal FilesSplitMath::available(qreal offered) { return std::max<qreal>(std::max<qreal>(offered - divider, 0), 440); }

qreal FilesSplitMath::treeWidth(qreal available, double ratio) {
    // At 1000 available and 0.42 the tree gets 420; at 1200 it would be 504 and is held to 460.
    return std::min({available - minimumPreview, maximumTree, std::max<qreal>(minimumTree, ratio * available)});
}

qreal FilesSplitMath::clampedTree(qreal width, qreal available) {
    return std::max(minimumTree, std::min({width, maximumTree, available - minimumPreview}));
}

FilesSplit::FilesSplit(QObject* parent) : QObject(parent) {
    connect(&SharedRatio::shared(), &SharedRatio::changed, this, &FilesSplit::layoutChanged);
}

double FilesSplit::storedRatio() { return SharedRatio::shared().value; }

void FilesSplit::storeRatio(double ratio) {
    auto defaults = UserDefaults::standard();
    UserDefaults::store(*defaults, QLatin1String(ratioKey), ratio);
    // Set before the signal, because the panes read this value when they lay out again.
    SharedRatio::shared().value = ratio;
    emit SharedRatio::shared().changed();
}

void FilesSplit::setOfferedWidth(qreal width) {
    if (qFuzzyCompare(offered_, width)) return;
    offered_ = width;
    emit layoutChanged();
}

QString FilesSplit::widthText() const { return QString::number(qint64(treeWidth())) + QStringLiteral(" points"); }

void FilesSplit::dragChanged(qreal translation) {
    // A negative start means no drag. The first move notes the tree's width; later moves add their
    // whole travel to that width, not to the last result.
    if (dragStart_ < 0) dragStart_ = treeWidth();
    previewWidth_ = FilesSplitMath::clampedTree(dragStart_ + translation, availableWidth());
    emit dragLineChanged();
}

void FilesSplit::dragEnded(qreal translation) {
    // A release without any move before it starts from the current width.
    const qreal start = dragStart_ < 0 ? treeWidth() : dragStart_;
    const qreal width = FilesSplitMath::clampedTree(start + translation, availableWidth());
    // Reset before the signal, so that `dragging` already reads false.
    dragStart_ = -1;
    emit dragLineChanged();
    // The available width is at least 440, so this never divides by zero.
    storeRatio(width / availableWidth());
    QVTrace::event("files.split.commit", [] { return QStringLiteral("one layout update on release"); });
}

void FilesSplit::adjust(int direction) {
    // Steps from the width on screen, not from the ratio: at 1000 points a ratio of 0.6 shows 460,
    // and one step down stores 0.436. A direction of 0 counts as up.
    const qreal width = FilesSplitMath::clampedTree(
        treeWidth() + (direction >= 0 ? 1 : -1) * FilesSplitMath::accessibilityStep, availableWidth());
    storeRatio(width / availableWidth());
}

#include "FilesSplit.moc"
