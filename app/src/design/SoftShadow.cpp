/*
 * Paints a blurred rounded rectangle in two stages. The costly one draws the shape as an alpha
 * mask and blurs it, and image_ keeps the result until the size, radius or blur changes. The cheap
 * one runs on each paint and fills the mask with the colour, so a colour change needs only a
 * repaint.
 */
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
    if (radius <= 0) return;
    const int width = image.width();
    const int height = image.height();
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    std::vector<int> source(static_cast<size_t>(length));
    for (int line = 0; line < lines; ++line) {
        const auto pixel = [&](int i) -> uchar& {
            return horizontal ? image.scanLine(line)[i] : image.scanLine(i)[line];
        };
        // The line is copied first because the loop below overwrites pixels whose old values the
        // running sum still has to subtract.
        for (int i = 0; i < length; ++i) source[size_t(i)] = pixel(i);
        int sum = 0;
        for (int i = -radius; i <= radius; ++i) sum += source[size_t(std::clamp(i, 0, length - 1))];
        const int window = 2 * radius + 1;
        for (int i = 0; i < length; ++i) {
            pixel(i) = uchar(sum / window);
            sum += source[size_t(std::min(i + radius + 1, length - 1))];
            sum -= source[size_t(std::max(i - radius, 0))];
        }
    }
}

}  // namespace

SoftShadow::SoftShadow(QQuickItem* parent) : QQuickPaintedItem(parent) {
    connect(this, &QQuickItem::widthChanged, this, &SoftShadow::invalidate);
    connect(this, &QQuickItem::heightChanged, this, &SoftShadow::invalidate);
}

void SoftShadow::setRadius(qreal radius) {
    if (qFuzzyCompare(radius, radius_)) return;
    radius_ = radius;
    invalidate();
    emit shapeChanged();
}

void SoftShadow::setBlur(qreal blur) {
    if (qFuzzyCompare(blur, blur_)) return;
    blur_ = blur;
    invalidate();
    emit shapeChanged();
}

void SoftShadow::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
    emit shapeChanged();
}

void SoftShadow::invalidate() {
    image_ = {};
    update();
}

void SoftShadow::paint(QPainter* painter) {
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    if (pixels.isEmpty()) return;
    // invalidate() leaves a null image, whose size can't match, so this one test covers both a
    // cleared mask and a changed pixel size or ratio.
    if (image_.size() != pixels) {
        // The surface's shape as alpha, then three box passes each way: close to a
        // Gaussian with a standard deviation of half the blur radius.
        image_ = QImage(pixels, QImage::Format_Alpha8);
        image_.fill(0);
        QPainter shape(&image_);
        shape.setRenderHint(QPainter::Antialiasing);
        shape.scale(ratio, ratio);
        QPainterPath outline;
        // The item includes the shadow's margin, so the surface is found by insetting every side
        // by extent().
        const QRectF surface = boundingRect().adjusted(extent(), extent(), -extent(), -extent());
        outline.addRoundedRect(surface, radius_, radius_);
        shape.fillPath(outline, Qt::black);
        // Painting must end before boxBlur writes to the same image directly.
        shape.end();
        const qreal sigma = blur_ / 2 * ratio;
        // Three box passes of radius r have a variance of ((2r + 1)² - 1) / 4; this solves that
        // for r. A blur of 24 at ratio 1 gives sigma 12 and r = 11.51, rounded to 12, so the
        // passes reach 36 pixels, just the extent.
        const int box = int(std::round((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
        for (int pass = 0; pass < 3; ++pass) {
            boxBlur(image_, box, true);
            boxBlur(image_, box, false);
        }
        // Set only now, since the shape painter above scales by the ratio itself and would
        // otherwise scale twice.
        image_.setDevicePixelRatio(ratio);
    }
    QImage tinted(image_.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.setDevicePixelRatio(ratio);
    tinted.fill(color_);
    QPainter tint(&tinted);
    // DestinationIn keeps the fill colour but multiplies it by the mask's alpha.
    tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    tint.drawImage(QPointF(0, 0), image_);
    tint.end();
    painter->drawImage(QPointF(0, 0), tinted);
}
