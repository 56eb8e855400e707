#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

// The bounds of split preview lines, handed up the item tree: a split publishes the
// line it draws while a divider is dragged (`lines`, in its own coordinates), and any
// item above reads what it and every item inside it publish (`value`, in the reader's
// coordinates, in tree order; empty when no divider is dragged). An ancestor whose
// content could cover a split's line (the lane grid) draws the lines again from it.
// Attached to any item: SplitPreviewPreference.lines, SplitPreviewPreference.value.
class SplitPreviewPreference : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Attached to items")
    QML_ATTACHED(SplitPreviewPreference)
    Q_PROPERTY(QVariantList lines READ lines WRITE setLines NOTIFY linesChanged)
    Q_PROPERTY(QVariantList value READ value NOTIFY valueChanged)

public:
    explicit SplitPreviewPreference(QQuickItem* item);
    ~SplitPreviewPreference() override;

    static SplitPreviewPreference* qmlAttachedProperties(QObject* object);

    QVariantList lines() const { return lines_; }
    void setLines(const QVariantList& lines);
    QVariantList value() const { return value_; }

signals:
    void linesChanged();
    void valueChanged();

private:
    // Gathers `value` again from the publishers inside this item.
    void gather();
    // Every reader above (and at) this item gathers again.
    void tellReadersAbove();

    QPointer<QQuickItem> item_;
    QVariantList lines_;
    QVariantList value_;
};
