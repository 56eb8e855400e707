#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>

// A zone between two adjacent cards of the grid, or along one of its edges, where a dragged
// lane can be dropped or a new pane created; it lands at slot `insertIndex`.
struct GridGutter {
    struct Placement {
        // between: first is left of or above second; the edges name one slot.
        enum Kind { between, leftOf, rightOf, above, below };
        Kind kind = between;
        QString first;
        QString second;
        bool operator==(const Placement&) const = default;
    };
    enum class Axis { vertical, horizontal };

    QString id;
    Placement placement;
    QRectF rect;
    // Where the grid puts the gutter's plus button.
    QPointF center;
    Axis axis = Axis::vertical;
    int insertIndex = 0;
    bool operator==(const GridGutter&) const = default;
};
