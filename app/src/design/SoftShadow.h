#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// The drop shadow of a floating surface. Shadows are painted, never made with a
// layer effect: a layer over terminal or web content would re-render that content
// into a texture every frame. This item paints a blurred rounded rectangle once per
// size and sits beneath the surface it shadows, reaching `extent` beyond it.
class SoftShadow : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY shapeChanged)
    Q_PROPERTY(qreal blur READ blur WRITE setBlur NOTIFY shapeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shapeChanged)
    Q_PROPERTY(qreal extent READ extent NOTIFY shapeChanged)

public:
    explicit SoftShadow(QQuickItem* parent = nullptr);

    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    qreal blur() const { return blur_; }
    void setBlur(qreal blur);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    // How far the shadow reaches past the surface on every side.
    qreal extent() const { return std::ceil(blur_ * 1.5); }

    void paint(QPainter* painter) override;

signals:
    void shapeChanged();

private:
    void invalidate();

    qreal radius_ = 0;
    qreal blur_ = 0;
    QColor color_ = QColor(0, 0, 0, 115);
    QImage image_;
};
