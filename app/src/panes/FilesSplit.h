#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The width a files pane gives its tree beside its preview: the stored share of the
// width ("qv.filesSplitRatio", one value for every files pane), kept between 200 and
// 460 points with at least 240 for the preview. A drag moves only a line; the columns
// are laid out again once, on release.
namespace FilesSplitMath {

inline constexpr qreal divider = 8;
inline constexpr qreal minimumTree = 200;
inline constexpr qreal maximumTree = 460;
inline constexpr qreal minimumPreview = 240;
inline constexpr qreal accessibilityStep = 24;
inline constexpr double defaultRatio = 0.42;

// The offered width less the divider, at least 0, then at least 440.
qreal available(qreal offered);
qreal treeWidth(qreal available, double ratio);
// A width held within the tree's bounds.
qreal clampedTree(qreal width, qreal available);

}  // namespace FilesSplitMath

class FilesSplit : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal offeredWidth READ offeredWidth WRITE setOfferedWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal availableWidth READ availableWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal treeWidth READ treeWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal previewColumnWidth READ previewColumnWidth NOTIFY layoutChanged)
    Q_PROPERTY(QString widthText READ widthText NOTIFY layoutChanged)
    // While a drag runs: the tree width under the pointer, where the live line is drawn.
    Q_PROPERTY(bool dragging READ dragging NOTIFY dragLineChanged)
    Q_PROPERTY(qreal previewWidth READ previewWidth NOTIFY dragLineChanged)

public:
    explicit FilesSplit(QObject* parent = nullptr);

    static double storedRatio();
    static void storeRatio(double ratio);

    qreal offeredWidth() const { return offered_; }
    void setOfferedWidth(qreal width);
    qreal availableWidth() const { return FilesSplitMath::available(offered_); }
    qreal treeWidth() const { return FilesSplitMath::treeWidth(availableWidth(), storedRatio()); }
    qreal previewColumnWidth() const { return availableWidth() - treeWidth(); }
    // "<tree width, truncated> points".
    QString widthText() const;
    bool dragging() const { return dragStart_ >= 0; }
    qreal previewWidth() const { return previewWidth_; }

    // translation: the pointer's horizontal travel since the drag began.
    Q_INVOKABLE void dragChanged(qreal translation);
    Q_INVOKABLE void dragEnded(qreal translation);
    // Accessibility increment (+1) or decrement (-1) of 24 points, stored at once.
    Q_INVOKABLE void adjust(int direction);

signals:
    void layoutChanged();
    void dragLineChanged();

private:
    qreal offered_ = 0;
    qreal dragStart_ = -1;
    qreal previewWidth_ = 0;
};
