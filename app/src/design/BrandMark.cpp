/*
 * Fetches a mask when the name changes, and on painting scales it to the item's device pixels,
 * colours it and centres it. The scaled copy is kept between paints, so a colour change repeats
 * only the tinting.
 */
#include "design/BrandMark.h"

#include <QPainter>
#include <QQuickWindow>
#include <cmath>

#include "design/BrandIcons.h"

BrandMark::BrandMark(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void BrandMark::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    mask_ = BrandIcons::image(name);
    scaled_ = {};
    emit nameChanged();
    update();
}

void BrandMark::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    emit colorChanged();
    update();
}

void BrandMark::paint(QPainter* painter) {
    if (mask_.isNull()) return;
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Device pixels, rounded up: a 15 by 20 item at ratio 1.5 gives 22.5, so 23.
    const int side = int(std::ceil(std::min(width(), height()) * ratio));
    if (side <= 0) return;
    // Area-averaged scaling keeps small marks smooth; tinting keeps only the shape.
    if (scaled_.width() != side) {
        scaled_ = mask_.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled_.setDevicePixelRatio(ratio);
    }
    // Painting on this copy detaches it, leaving the cached mask uncoloured for the next colour.
    QImage tinted = scaled_;
    QPainter tint(&tinted);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(tinted.rect(), color_);
    tint.end();
    const QSizeF drawn = QSizeF(tinted.size()) / ratio;
    painter->drawImage(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), tinted);
}
