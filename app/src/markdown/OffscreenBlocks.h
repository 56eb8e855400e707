#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "markdown/ViewportMoves.h"

// Keeps the blocks of a markdown view that lie outside the window's area from drawing, placed
// in the view's column without a size (so the column does not place it). The window's area, not
// the transcript list's: having Qt track the nearest clipping list for the item costs more
// than the few blocks it would also hide. Each block's
// contents are hidden while it is away: a long answer builds scene-graph nodes only for
// the parts the transcript shows, never for the parts that streamed past or lie above,
// while every block keeps its place, its size and its text
// (selection, copy and search read the documents, which stay as they are). A block
// holding the keyboard focus is never hidden, so a selection being made stays.
class OffscreenBlocks : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit OffscreenBlocks(QQuickItem* parent = nullptr);

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void updatePolish() override;

private:
    // Follows the column this item stands in: its size and its blocks.
    void watchColumn();

    ViewportMoves* moves_;
    QList<QMetaObject::Connection> columnConnections_;
};
