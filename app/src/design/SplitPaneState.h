#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// The arithmetic of a resizable split: n panes along one axis with an 8-point gap
// between neighbours, each pane taking its share of the available length.
namespace SplitMath {

inline constexpr qreal gap = 8;
inline constexpr qreal minimumSideBySide = 200;
inline constexpr qreal minimumStacked = 120;
inline constexpr qreal accessibilityStep = 24;

// A = max(0, L - 8 * max(n - 1, 0)).
qreal available(qreal length, int count);
// The stored shares when they are one per pane, else equal shares.
QList<qreal> effective(const QList<qreal>& shares, int count);
// Without stored shares for every pane, a first pane that asks for a length (above 0)
// gets it, as far as every other pane keeps the smallest pane length (or an equal share
// when the split is too short for that); the others share the rest equally.
QList<qreal> effective(const QList<qreal>& shares, int count, qreal firstPreferred, qreal available, bool vertical);
// Moves divider i by delta points: the pair beside it keeps its total and neither
// pane gets shorter than the minimum while the pair is at least twice that long.
QList<qreal> resized(int divider, qreal delta, qreal available, const QList<qreal>& shares, bool vertical);
// The same with each pane's own smallest length in points: while the pair is shorter than its
// two minimums together, they give way in proportion.
QList<qreal> resized(int divider, qreal delta, qreal available, const QList<qreal>& shares,
                     const QList<qreal>& minimums);
// The shares with every pane at least its smallest length (points), the others giving way in
// proportion to their shares; when the split is too short for every minimum, each pane gets a
// part in proportion to its minimum.
QList<qreal> fitted(const QList<qreal>& shares, const QList<qreal>& minimums, qreal available);
// Start of the gap after pane i, from the split's leading or top edge.
qreal dividerPosition(int divider, qreal available, const QList<qreal>& shares);
// "<whole percent, truncated> percent".
QString percentText(qreal share);

}  // namespace SplitMath

// One split's view state: its shares, and while a divider is dragged the start
// shares and the preview of the result. The panes are laid out again only when a
// drag ends; during the drag only the preview moves.
class SplitPaneState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY layoutChanged)
    Q_PROPERTY(bool vertical READ vertical WRITE setVertical NOTIFY layoutChanged)
    Q_PROPERTY(qreal length READ length WRITE setLength NOTIFY layoutChanged)
    Q_PROPERTY(qreal firstPreferred READ firstPreferred WRITE setFirstPreferred NOTIFY layoutChanged)
    Q_PROPERTY(QList<qreal> effectiveShares READ effectiveShares NOTIFY layoutChanged)
    Q_PROPERTY(QList<qreal> dividerPositions READ dividerPositions NOTIFY layoutChanged)
    Q_PROPERTY(QStringList dividerValues READ dividerValues NOTIFY layoutChanged)
    Q_PROPERTY(int previewIndex READ previewIndex NOTIFY previewChanged)
    Q_PROPERTY(qreal previewPosition READ previewPosition NOTIFY previewChanged)
public:
    explicit SplitPaneState(QObject* parent = nullptr);

    int count() const { return count_; }
    void setCount(int count);
    bool vertical() const { return vertical_; }
    void setVertical(bool vertical);
    qreal length() const { return length_; }
    void setLength(qreal length);
    // The length the first pane asks for until the user resizes it; 0 for none.
    qreal firstPreferred() const { return firstPreferred_; }
    void setFirstPreferred(qreal length);

    qreal available() const { return SplitMath::available(length_, count_); }
    const QList<qreal>& shares() const { return shares_; }
    QList<qreal> effectiveShares() const {
        return SplitMath::effective(shares_, count_, firstPreferred_, available(), vertical_);
    }
    QList<qreal> dividerPositions() const;
    QStringList dividerValues() const;
    int previewIndex() const { return previewIndex_; }
    qreal previewPosition() const;
    const QList<qreal>& previewShares() const { return previewShares_; }

    // translation: the pointer's movement along the axis since the drag began.
    Q_INVOKABLE void dragChanged(int divider, qreal translation);
    Q_INVOKABLE void dragEnded(int divider, qreal translation);
    // Accessibility increment (+1) or decrement (-1): 24 points, stored at once.
    Q_INVOKABLE void adjust(int divider, int direction);

signals:
    void layoutChanged();
    void previewChanged();

private:
    QList<qreal> dragBase() const;

    int count_ = 1;
    bool vertical_ = false;
    qreal length_ = 0;
    qreal firstPreferred_ = 0;
    QList<qreal> shares_;
    QList<qreal> dragStart_;
    bool dragging_ = false;
    int previewIndex_ = -1;
    QList<qreal> previewShares_;
};
