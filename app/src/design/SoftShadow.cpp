#include "design/SoftShadow.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// One pass of a running-average blur over the alpha channel, along rows or columns.
void boxBlur(QImage& image, int radius, bool horizontal) {
    if (radius <= 0)
        return;
    const int width = image.width();
    const int height = image.height();
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    std::vector<int> source(static_cast<size_t>(length));
    for (int line = 0; line < lines; ++line) {
        const auto pixel = [&](int i) -> uchar& {
            return horizontal ? image.scanLine(line)[i] : image.scanLine(i)[line];
        };
        for (int i = 0; i < length; ++i)
            source[size_t(i)] = pixel(i);
        int sum = 0;
        for (int i = -radius; i <= radius; ++i)
            sum += source[size_t(std::clamp(i, 0, length - 1))];
        const int window = 2 * radius + 1;
        for (int i = 0; i < length; ++i) {
            pixel(i) = uchar(sum / window);
            sum += source[size_t(std::min(i + radius + 1, length - 1))];
            sum -= source[size_t(std::max(i - radius, 0))];
        }
    }
}

} // namespace

SoftShadow::SoftShadow(QQuickItem* parent) : QQuickPaintedItem(parent) {
    connect(this, &QQuickItem::widthChanged, this, &SoftShadow::invalidate);
    connect(this, &QQuickItem::heightChanged, this, &SoftShadow::invalidate);
}

void SoftShadow::setRadius(qreal radius) {
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    invalidate();
    emit shapeChanged();
}

void SoftShadow::setBlur(qreal blur) {
    if (qFuzzyCompare(blur, m_blur))
        return;
    m_blur = blur;
    invalidate();
    emit shapeChanged();
}

void SoftShadow::setColor(const QColor& color) {
    if (color == m_color)
        return;
    m_color = color;
    update();
    emit shapeChanged();
}

void SoftShadow::invalidate() {
    m_image = {};
    update();
}

void SoftShadow::paint(QPainter* painter) {
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    if (pixels.isEmpty())
        return;
    if (m_image.size() != pixels) {
        // The surface's shape as alpha, then three box passes each way: close to a
        // Gaussian with a standard deviation of half the blur radius.
        m_image = QImage(pixels, QImage::Format_Alpha8);
        m_image.fill(0);
        QPainter shape(&m_image);
        shape.setRenderHint(QPainter::Antialiasing);
        shape.scale(ratio, ratio);
        QPainterPath outline;
        const QRectF surface = boundingRect().adjusted(extent(), extent(), -extent(), -extent());
        outline.addRoundedRect(surface, m_radius, m_radius);
        shape.fillPath(outline, Qt::black);
        shape.end();
        const qreal sigma = m_blur / 2 * ratio;
        const int box = int(std::round((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
        for (int pass = 0; pass < 3; ++pass) {
            boxBlur(m_image, box, true);
            boxBlur(m_image, box, false);
        }
        m_image.setDevicePixelRatio(ratio);
    }
    QImage tinted(m_image.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.setDevicePixelRatio(ratio);
    tinted.fill(m_color);
    QPainter tint(&tinted);
    tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    tint.drawImage(QPointF(0, 0), m_image);
    tint.end();
    painter->drawImage(QPointF(0, 0), tinted);
}
