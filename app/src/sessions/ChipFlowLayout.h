#pragma once

#include <QList>
#include <QPointF>
#include <QQuickItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

// Lays its children out in rows that wrap at its width, 8 points apart both ways, each child
// at its implicit size and each row as tall as its tallest child. Without a width of its own it
// lays out for 552 points. Its implicit size is what the rows take.
class ChipFlowLayout : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    static constexpr qreal gap = 8;
    static constexpr qreal openWidth = 552;

    struct Arrangement {
        QList<QPointF> origins;
        QSizeF size;
        bool operator==(const Arrangement&) const = default;
    };

    explicit ChipFlowLayout(QQuickItem* parent = nullptr);

    // Where items of these sizes go in this width, in item order, and the size they take: an
    // item starts a new row when it would end past the width, unless it is a row's first.
    static Arrangement arrange(const QList<QSizeF>& sizes, qreal width);

protected:
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    QList<QQuickItem*> placedChildren() const;
};
