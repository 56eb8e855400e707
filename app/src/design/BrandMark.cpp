#include "design/BrandMark.h"

#include <QPainter>
#include <QQuickWindow>
#include <cmath>

#include "design/BrandIcons.h"

BrandMark::BrandMark(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void BrandMark::setName(const QString& name) {
    if (name == m_name)
        return;
    m_name = name;
    m_mask = BrandIcons::image(name);
    m_scaled = {};
    emit nameChanged();
    update();
}

void BrandMark::setColor(const QColor& color) {
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void BrandMark::paint(QPainter* painter) {
    if (m_mask.isNull())
        return;
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const int side = int(std::ceil(std::min(width(), height()) * ratio));
    if (side <= 0)
        return;
    // Area-averaged scaling keeps small marks smooth; tinting keeps only the shape.
    if (m_scaled.width() != side) {
        m_scaled = m_mask.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        m_scaled.setDevicePixelRatio(ratio);
    }
    QImage tinted = m_scaled;
    QPainter tint(&tinted);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(tinted.rect(), m_color);
    tint.end();
    const QSizeF drawn = QSizeF(tinted.size()) / ratio;
    painter->drawImage(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), tinted);
}
