#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include "markdown/ViewportMoves.h"

// The column of a markdown view's blocks: places its child items one under the other, `spacing`
// apart, in their order (an item hidden or without a size takes no place, as in a Column), and
// keeps the blocks outside the window's area out of the frame. Placing is one pass over the
// blocks with nothing but their sizes: a long answer holds thousands of blocks, and the stock
// Column pays for each block a search through all of them.
//
// The window's area, not the transcript list's: having Qt track the nearest clipping list for
// each block costs more than the few blocks it would also hide. A block away from it is hidden
// whole, so that it leaves the scene graph and a frame visits only the blocks the window shows;
// it keeps its place, its size and its text (selection and copy read the documents, which stay
// as they are). A block holding the keyboard focus is never hidden, so a selection being made
// stays. A block that waits to be laid out until it is seen ("deferred") is told so ("reached")
// once it lies in the window's area, in the polish pass before the frame that shows it, and
// told the opposite once it lies more than a window's height away from it, unless it holds the
// focus: so many laid-out blocks are alive at any time as a few windows show, however long the
// answer, and a small scroll back finds them made.
//
// Inside a Flickable, the text in view stays where it is when a block above it changes height
// (a part laid out as it comes into view from above holds its real height instead of an
// estimate): the Flickable is moved by the difference.
//
// A block with a `pullUp` property is drawn that much higher, over the end of the block before
// it: a later part of a long block goes on right under the part before, or on its last line.
// A column that is not shown keeps its blocks where they are until it is shown again.
class BlockColumn : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

public:
    explicit BlockColumn(QQuickItem* parent = nullptr);

    qreal spacing() const { return spacing_; }
    void setSpacing(qreal spacing);

signals:
    void spacingChanged();

private slots:
    // A block's pullUp changed.
    void pulledUp();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void updatePolish() override;

private:
    // Places the blocks; returns those that take a place, in order.
    const QList<QQuickItem*>& place();
    // `child` changed its size, its visibility or its pullUp: it and the blocks after it move.
    void changed(QQuickItem* child);
    void cull(const QList<QQuickItem*>& blocks);
    // Moves the Flickable by `shift`, so that the text in view stays where it is.
    static void keepInView(QQuickItem* flickable, qreal shift);
    // Whether a block takes its place: hidden by the culling alone, it does.
    bool takesPlace(QQuickItem* block) const;
    // The nearest Flickable the column scrolls in, if any.
    QQuickItem* scroller() const;
    // How far `block` is drawn over the block before it.
    qreal pullUp(QQuickItem* block);

    qreal spacing_ = 0;
    ViewportMoves* moves_;
    // The blocks in order as last placed, with their indices; the blocks from dirtyFrom_ on are
    // placed again at the next pass, every one after a change of the order.
    QList<QQuickItem*> children_;
    QHash<QQuickItem*, qsizetype> indexOf_;
    bool reordered_ = true;
    qsizetype dirtyFrom_ = 0;
    // Per block in order: where the column ends after it, and how many blocks up to it take a
    // place; the blocks that take a place, and the widest.
    QList<qreal> ends_;
    QList<qsizetype> placedBefore_;
    QList<QQuickItem*> placed_;
    qreal widest_ = 0;
    // The blocks drawn now, and the blocks added since the last pass.
    QList<QPointer<QQuickItem>> shown_;
    QList<QPointer<QQuickItem>> added_;
    // The blocks hidden because they are away from the window's area.
    QSet<QQuickItem*> culled_;
    // The blocks told they are reached.
    QSet<QQuickItem*> reached_;
    bool culling_ = false;
    // The index of the blocks' `pullUp` property, the same in every block of one kind.
    int pullUpIndex_ = -1;
};
